/*
 * Creates the library's error values and turns them into text. The factories set a kind plus
 * either a text or paths, and the `with_` methods return altered copies, so an existing error is
 * not changed by them. `message` gives the sentence for a user, `cause` the bare text of a wrapped
 * lower-level failure, and `debug` a form that shows the kind and its quoted contents. The two
 * kinds that carry paths build their wording from those paths when asked, not from the stored
 * text.
 */
#include <zorvel/error.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel {
namespace {

// Prepares the root for the screen in `shown_text`: trailing slashes go, so `/work/app//` becomes
// `/work/app`, but the size test keeps a root of `/` from becoming empty.
std::string shown_outside_path(const std::filesystem::path& path,
                               const std::filesystem::path& root) {
    std::string root_text = display_path(root);
    while (root_text.size() > 1 && root_text.back() == '/')
        root_text.pop_back();
    return secrets::shown_text(display_path(path),
                               {.roots = {std::move(root_text)}, .relative_to_root = false});
}

// Escapes the quote, the backslash and three common control characters; other bytes, including
// those of multi-byte characters, pass unchanged. The input `a"b` comes out as `"a\"b"`.
std::string debug_quoted(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// Relies on the declaration order of `ErrorKind`: a kind placed at or before `DirectoryWalk`
// counts as wrapped, and `cause` will then return its text. Add or move enumerators with that in
// mind.
bool is_wrapped(ErrorKind kind) {
    return kind <= ErrorKind::DirectoryWalk;
}

} // namespace

// There is no `default`, so a compiler can warn when a new kind lacks a case. The last return
// serves only values that match no case.
std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Io:
        return "Io";
    case ErrorKind::Yaml:
        return "Yaml";
    case ErrorKind::Json:
        return "Json";
    case ErrorKind::Sqlite:
        return "Sqlite";
    case ErrorKind::Glob:
        return "Glob";
    case ErrorKind::DirectoryWalk:
        return "DirectoryWalk";
    case ErrorKind::PathOutsideRoot:
        return "PathOutsideRoot";
    case ErrorKind::WorkspaceNotFound:
        return "WorkspaceNotFound";
    case ErrorKind::Git:
        return "Git";
    case ErrorKind::InvalidCommand:
        return "InvalidCommand";
    case ErrorKind::Vault:
        return "Vault";
    case ErrorKind::Peer:
        return "Peer";
    }
    return "Unknown";
}

// Spells each reason as its enumerator does. A value without a case reads as `none`, so a new
// reason left out here would look like no reason at all.
std::string_view failure_reason_name(FailureReason reason) {
    switch (reason) {
    case FailureReason::none:
        return "none";
    case FailureReason::root_missing:
        return "root_missing";
    case FailureReason::root_unchosen:
        return "root_unchosen";
    case FailureReason::state_busy:
        return "state_busy";
    case FailureReason::daemon_no_endpoint:
        return "daemon_no_endpoint";
    case FailureReason::daemon_endpoint_unreadable:
        return "daemon_endpoint_unreadable";
    case FailureReason::daemon_endpoint_half_written:
        return "daemon_endpoint_half_written";
    case FailureReason::daemon_endpoint_invalid:
        return "daemon_endpoint_invalid";
    case FailureReason::daemon_other_workspace:
        return "daemon_other_workspace";
    case FailureReason::daemon_stale_endpoint:
        return "daemon_stale_endpoint";
    case FailureReason::daemon_refused:
        return "daemon_refused";
    case FailureReason::daemon_broken_off:
        return "daemon_broken_off";
    case FailureReason::daemon_timed_out:
        return "daemon_timed_out";
    case FailureReason::daemon_not_http:
        return "daemon_not_http";
    case FailureReason::daemon_token_missing:
        return "daemon_token_missing";
    case FailureReason::daemon_token_refused:
        return "daemon_token_refused";
    case FailureReason::daemon_route_missing:
        return "daemon_route_missing";
    case FailureReason::daemon_record_missing:
        return "daemon_record_missing";
    case FailureReason::daemon_starting:
        return "daemon_starting";
    case FailureReason::daemon_request_rejected:
        return "daemon_request_rejected";
    case FailureReason::daemon_failed:
        return "daemon_failed";
    case FailureReason::daemon_reply_too_large:
        return "daemon_reply_too_large";
    case FailureReason::daemon_reply_invalid:
        return "daemon_reply_invalid";
    case FailureReason::daemon_reply_unsafe:
        return "daemon_reply_unsafe";
    }
    return "none";
}

// The conversion may not keep every byte of the name, so use the result for display and not to
// open the path again.
std::string display_path(const std::filesystem::path& path) {
    return text::lossy_utf8(path.native());
}

ZorvelError ZorvelError::io(std::string text) {
    return {ErrorKind::Io, std::move(text)};
}

// Keeps the number beside the system's words, since the words can differ between platforms. On
// Linux a missing file gives `No such file or directory (os error 2)`.
ZorvelError ZorvelError::io(const std::error_code& ec) {
    ZorvelError e{ErrorKind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
    // Compares with the portable condition and not a raw number, so the platform's own code for a
    // missing file matches. Callers can then tell this case by its code without parsing text.
    if (ec == std::errc::no_such_file_or_directory)
        e.code_ = RefusalCode::not_found;
    return e;
}

// Builds on the overload above, so the not-found code survives; only the text gains the quoted
// path in front.
ZorvelError ZorvelError::io(const std::filesystem::path& path, const std::error_code& ec) {
    ZorvelError e = io(ec);
    e.text_ = "`" + display_path(path) + "`: " + e.text_;
    return e;
}

ZorvelError ZorvelError::yaml(std::string text) {
    return {ErrorKind::Yaml, std::move(text)};
}

ZorvelError ZorvelError::json(std::string text) {
    return {ErrorKind::Json, std::move(text)};
}

ZorvelError ZorvelError::sqlite(std::string text) {
    return {ErrorKind::Sqlite, std::move(text)};
}

ZorvelError ZorvelError::glob(std::string text) {
    return {ErrorKind::Glob, std::move(text)};
}

ZorvelError ZorvelError::directory_walk(std::string text) {
    return {ErrorKind::DirectoryWalk, std::move(text)};
}

// The text stays empty because `message` and `debug` work from the two stored paths. The refusal
// code is set here so that every error made this way carries it.
ZorvelError ZorvelError::path_outside_root(std::filesystem::path path, std::filesystem::path root) {
    ZorvelError e{ErrorKind::PathOutsideRoot, {}};
    e.code_ = RefusalCode::outside_root;
    e.path_ = std::move(path);
    e.root_ = std::move(root);
    return e;
}

ZorvelError ZorvelError::workspace_not_found(std::filesystem::path path) {
    ZorvelError e{ErrorKind::WorkspaceNotFound, {}};
    e.path_ = std::move(path);
    return e;
}

ZorvelError ZorvelError::git(std::string text) {
    return {ErrorKind::Git, std::move(text)};
}

ZorvelError ZorvelError::invalid_command(std::string text) {
    return {ErrorKind::InvalidCommand, std::move(text)};
}

ZorvelError ZorvelError::vault(std::string text) {
    return {ErrorKind::Vault, std::move(text)};
}

// Takes the reason along with the text, because the text alone would not let a caller tell one
// peer failure from another.
ZorvelError ZorvelError::peer(std::string text, FailureReason reason) {
    ZorvelError e{ErrorKind::Peer, std::move(text)};
    e.reason_ = reason;
    return e;
}

// Works on a copy, so the result has to be used; kind, text, code and paths carry over.
ZorvelError ZorvelError::with_reason(FailureReason reason) const {
    ZorvelError e = *this;
    e.reason_ = reason;
    return e;
}

ZorvelError ZorvelError::with_code(RefusalCode code) const {
    ZorvelError e = *this;
    e.code_ = code;
    return e;
}

// Kind, code, reason and paths stay as they were. For the two path kinds the new text does not
// show in `message` or `debug`.
ZorvelError ZorvelError::with_text(std::string text) const {
    ZorvelError e = *this;
    e.text_ = std::move(text);
    return e;
}

// The prefix is added here and is not stored, so factories should be given text without it: `io`
// with `disk full` reads `I/O error: disk full`.
std::string ZorvelError::message() const {
    switch (kind_) {
    case ErrorKind::Io:
        return "I/O error: " + text_;
    case ErrorKind::Yaml:
        return "YAML error: " + text_;
    case ErrorKind::Json:
        return "JSON error: " + text_;
    case ErrorKind::Sqlite:
        return "SQLite error: " + text_;
    case ErrorKind::Glob:
        return "glob pattern error: " + text_;
    case ErrorKind::DirectoryWalk:
        return "directory walk error: " + text_;
    case ErrorKind::PathOutsideRoot:
        // The path is outside text (a caller's, or where a link led): quoted through the one
        // screen, so a target elsewhere on this machine or a pasted token never shows.
        return "path " + shown_outside_path(path_, root_) + " is outside workspace root "
               + display_path(root_);
    case ErrorKind::WorkspaceNotFound:
        return "no Larkspan workspace found from " + display_path(path_);
    case ErrorKind::Git:
        return "git command failed: " + text_;
    case ErrorKind::InvalidCommand:
        return "invalid command: " + text_;
    case ErrorKind::Vault:
        return "vault error: " + text_;
    case ErrorKind::Peer:
        // Shown without a prefix, so the text given to `peer` must stand as a full sentence on its
        // own.
        return text_;
    }
    return text_;
}

// Returns the text without the prefix that `message` adds, so the two can be shown together. Other
// kinds have no lower-level cause to give.
std::optional<std::string> ZorvelError::cause() const {
    if (is_wrapped(kind_))
        return text_;
    return std::nullopt;
}

// Path kinds show their paths, since their text is empty unless replaced; the others show the
// stored text. An invalid command with text `bad "x"` gives `InvalidCommand("bad \"x\"")`.
std::string ZorvelError::debug() const {
    const std::string name{error_kind_name(kind_)};
    switch (kind_) {
    case ErrorKind::PathOutsideRoot:
        return name + " { path: " + debug_quoted(display_path(path_))
               + ", root: " + debug_quoted(display_path(root_)) + " }";
    case ErrorKind::WorkspaceNotFound:
        return name + "(" + debug_quoted(display_path(path_)) + ")";
    default:
        return name + "(" + debug_quoted(text_) + ")";
    }
}

} // namespace zorvel

// The one failure type of the core library, and the Result alias every core
// function returns. Nothing in the core throws across a public function.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zorvel {

enum class ErrorKind {
    Io,
    Yaml,
    Json,
    Sqlite,
    Glob,
    DirectoryWalk,
    PathOutsideRoot,
    WorkspaceNotFound,
    Git,
    InvalidCommand,
    Vault,
    // A peer (the local daemon, the hosted service, the update server) or a file it keeps
    // failed or refused; the text is said as it stands, never as the caller's bad input.
    Peer,
};

// The kind's name as written in the debug form ("Io", "PathOutsideRoot", ...).
[[nodiscard]] std::string_view error_kind_name(ErrorKind kind);

// What a failure was, decided where it happened and carried beside its kind, so a caller
// can say it in its own words (or show a calm state) without reading the text.
enum class FailureReason {
    none,
    // The workspace root a caller named is no folder.
    root_missing,
    // No workspace root is named at all: nothing is chosen yet.
    root_unchosen,
    // Another program holds the state database for now.
    state_busy,
    // The local daemon's endpoint file: absent, unreadable, empty or cut short, or a record
    // that does not hold (another version, off loopback, blank fields).
    daemon_no_endpoint,
    daemon_endpoint_unreadable,
    daemon_endpoint_half_written,
    daemon_endpoint_invalid,
    // The endpoint file names a daemon serving another folder.
    daemon_other_workspace,
    // Nothing listens at the endpoint, and the daemon that wrote the file is gone.
    daemon_stale_endpoint,
    // Nothing listens at the endpoint.
    daemon_refused,
    // Accepted, then hung up before a whole reply.
    daemon_broken_off,
    // No whole reply within the request's time.
    daemon_timed_out,
    // What listens there does not speak HTTP.
    daemon_not_http,
    // The daemon needs a token and none could be read.
    daemon_token_missing,
    // The daemon refused the token (401, 403).
    daemon_token_refused,
    // The daemon does not know the route (404 on a route that names no record: an older
    // daemon).
    daemon_route_missing,
    // The daemon holds no record by the id the route names (404 on such a route).
    daemon_record_missing,
    // The daemon is still starting (503).
    daemon_starting,
    // Any other 4xx.
    daemon_request_rejected,
    // Any other status outside 2xx.
    daemon_failed,
    // The reply passed the size bound, or was not the JSON it must be.
    daemon_reply_too_large,
    daemon_reply_invalid,
    // The reply said it disclosed what no reply may (a disclosure flag held true).
    daemon_reply_unsafe,
};

// The reason's name as the system writes it ("daemon_refused", "root_missing", ...).
[[nodiscard]] std::string_view failure_reason_name(FailureReason reason);

// What in the input made an operation refuse or fail, decided where it did, for callers that
// choose by it (a stored conflict kind, a caller's own wording). Texts quote names from
// outside, so no decision reads them; this stays inside the programs and never goes on a wire.
enum class RefusalCode {
    none,
    // A NUL or control character in a path.
    control_character,
    // A component that is, or folds to, `.git`; the root `.zorvel`.
    git_directory,
    zorvel_directory,
    // A symbolic link on the way, the last component included.
    symbolic_link,
    // The workspace rules keep the path out of this use.
    excluded_by_rules,
    // The path leads outside the root.
    outside_root,
    // The entry is no regular file; there is no entry (an I/O failure of `ENOENT`).
    not_regular_file,
    not_found,
    // The bytes read are not those the snapshot recorded.
    changed_since_snapshot,
    // A child ran out of its time.
    timed_out,
    // A record repeats a key.
    duplicate_key,
    // A YAML text holds more than one document.
    several_documents,
    // A text is past what the reader holds at once (its nodes, a run it must look ahead
    // over): too large to judge, not broken.
    past_reader_bounds,
};

class ZorvelError {
public:
    // Wrapped kinds: `text` is the wrapped library failure's own message.
    [[nodiscard]] static ZorvelError io(std::string text);
    [[nodiscard]] static ZorvelError io(const std::error_code& ec);
    // The same about one file or folder, named: "`<path>`: <what the system said> (os error
    // N)". Replies show a workspace path from the workspace's root.
    [[nodiscard]] static ZorvelError io(const std::filesystem::path& path,
                                        const std::error_code& ec);
    [[nodiscard]] static ZorvelError yaml(std::string text);
    [[nodiscard]] static ZorvelError json(std::string text);
    [[nodiscard]] static ZorvelError sqlite(std::string text);
    [[nodiscard]] static ZorvelError glob(std::string text);
    [[nodiscard]] static ZorvelError directory_walk(std::string text);
    // Own kinds.
    [[nodiscard]] static ZorvelError path_outside_root(std::filesystem::path path,
                                                       std::filesystem::path root);
    [[nodiscard]] static ZorvelError workspace_not_found(std::filesystem::path path);
    [[nodiscard]] static ZorvelError git(std::string text);
    [[nodiscard]] static ZorvelError invalid_command(std::string text);
    [[nodiscard]] static ZorvelError vault(std::string text);
    [[nodiscard]] static ZorvelError peer(std::string text,
                                          FailureReason reason = FailureReason::none);

    [[nodiscard]] ErrorKind kind() const { return kind_; }

    // What the failure was; `none` unless the place that made it knew.
    [[nodiscard]] FailureReason reason() const { return reason_; }

    // The same failure marked with `reason`.
    [[nodiscard]] ZorvelError with_reason(FailureReason reason) const;

    // What in the input caused it; `none` unless the place that made it knew. Path refusals
    // (`PathOutsideRoot` always) carry one.
    [[nodiscard]] RefusalCode code() const { return code_; }

    // The same failure marked with `code`.
    [[nodiscard]] ZorvelError with_code(RefusalCode code) const;

    // The same kind and reason said in other words: a caller's wording of a failure it met.
    [[nodiscard]] ZorvelError with_text(std::string text) const;

    // The payload text: the wrapped failure's message or the own kind's sentence.
    [[nodiscard]] const std::string& text() const { return text_; }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // The full one-line display text, e.g. "invalid command: ...".
    [[nodiscard]] std::string message() const;

    // The wrapped failure's message for the six wrapped kinds; absent otherwise.
    [[nodiscard]] std::optional<std::string> cause() const;

    // Diagnostic form: `InvalidCommand("...")`, `PathOutsideRoot { path: "...", root: "..." }`.
    [[nodiscard]] std::string debug() const;

    bool operator==(const ZorvelError&) const = default;

private:
    ZorvelError(ErrorKind kind, std::string text)
        : kind_(kind)
        , text_(std::move(text)) {}

    ErrorKind kind_;
    FailureReason reason_ = FailureReason::none;
    RefusalCode code_ = RefusalCode::none;
    std::string text_;
    std::filesystem::path path_;
    std::filesystem::path root_;
};

template <class T>
using Result = std::expected<T, ZorvelError>;

[[nodiscard]] inline std::unexpected<ZorvelError> fail(ZorvelError error) {
    return std::unexpected<ZorvelError>(std::move(error));
}

// Shows a path as text, with bytes that are not valid UTF-8 replaced.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

} // namespace zorvel

#define ZORVEL_CONCAT_INNER_(a, b) a##b
#define ZORVEL_CONCAT_(a, b) ZORVEL_CONCAT_INNER_(a, b)

// Early return of the error of a Result expression; the value is discarded.
#define ZORVEL_TRY(expr)                                                                           \
    do {                                                                                           \
        auto&& zorvel_try_result_ = (expr);                                                        \
        if (!zorvel_try_result_)                                                                   \
            return ::zorvel::fail(std::move(zorvel_try_result_).error());                          \
    } while (0)

#define ZORVEL_TRY_ASSIGN_IMPL_(tmp, decl, expr)                                                   \
    auto tmp = (expr);                                                                             \
    if (!tmp)                                                                                      \
        return ::zorvel::fail(std::move(tmp).error());                                             \
    decl = std::move(*tmp)

// `ZORVEL_TRY_ASSIGN(auto value, compute());` declares `value` or returns the error.
#define ZORVEL_TRY_ASSIGN(decl, expr)                                                              \
    ZORVEL_TRY_ASSIGN_IMPL_(ZORVEL_CONCAT_(zorvel_try_tmp_, __LINE__), decl, expr)

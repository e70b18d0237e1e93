#include <zorvel/error.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel {
namespace {

std::string shown_outside_path(const std::filesystem::path& path,
                               const std::filesystem::path& root) {
    std::string root_text = display_path(root);
    while (root_text.size() > 1 && root_text.back() == '/')
        root_text.pop_back();
    return secrets::shown_text(display_path(path),
                               {.roots = {std::move(root_text)}, .relative_to_root = false});
}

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

bool is_wrapped(ErrorKind kind) {
    return kind <= ErrorKind::DirectoryWalk;
}

} // namespace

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
    }
    return "Unknown";
}

std::string display_path(const std::filesystem::path& path) {
    return text::lossy_utf8(path.native());
}

ZorvelError ZorvelError::io(std::string text) {
    return {ErrorKind::Io, std::move(text)};
}

ZorvelError ZorvelError::io(const std::error_code& ec) {
    return {ErrorKind::Io, ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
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

ZorvelError ZorvelError::path_outside_root(std::filesystem::path path, std::filesystem::path root) {
    ZorvelError e{ErrorKind::PathOutsideRoot, {}};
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
    }
    return text_;
}

std::optional<std::string> ZorvelError::cause() const {
    if (is_wrapped(kind_))
        return text_;
    return std::nullopt;
}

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

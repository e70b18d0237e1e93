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
};

// The kind's name as written in the debug form ("Io", "PathOutsideRoot", ...).
[[nodiscard]] std::string_view error_kind_name(ErrorKind kind);

class ZorvelError {
public:
    // Wrapped kinds: `text` is the wrapped library failure's own message.
    [[nodiscard]] static ZorvelError io(std::string text);
    [[nodiscard]] static ZorvelError io(const std::error_code& ec);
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

    [[nodiscard]] ErrorKind kind() const { return kind_; }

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

// Readers of tool arguments. The server checks every argument's type against the tool's
// schema before a handler runs (`type_refusal`), so a reader meets a wrong type only when
// called from elsewhere; it then counts as absent.
#pragma once

#include <zorvel/paths/paths.hpp>
#include <zorvel/support/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::mcp::args {

// The member `name` of an arguments object; null when absent or not an object.
[[nodiscard]] const zorvel::json::Json* member(const zorvel::json::Json& arguments,
                                               std::string_view name);

// A count: only a JSON integer that is non-negative (fits unsigned 64 bits).
[[nodiscard]] std::optional<std::uint64_t> count(const zorvel::json::Json& arguments,
                                                 std::string_view name);

// A position or id: only a JSON integer that fits signed 64 bits.
[[nodiscard]] std::optional<std::int64_t> integer(const zorvel::json::Json& arguments,
                                                  std::string_view name);

// A flag: only a JSON boolean.
[[nodiscard]] std::optional<bool> flag(const zorvel::json::Json& arguments, std::string_view name);

// A text: only a JSON string, as given (no trimming).
[[nodiscard]] std::optional<std::string> string(const zorvel::json::Json& arguments,
                                                std::string_view name);

// A required string identifier; error text "missing `{name}` argument" otherwise.
[[nodiscard]] std::expected<std::string, std::string>
required_string(const zorvel::json::Json& arguments, std::string_view name);

// A required integer id (signed 64 bits); error text "missing `{name}` argument" otherwise.
[[nodiscard]] std::expected<std::int64_t, std::string>
required_integer(const zorvel::json::Json& arguments, std::string_view name);

// The `project` argument (default ".") as an existing path inside the canonical
// workspace root, with its '/'-separated name below that root ("" for the root itself).
// A project that resolves (links followed) into a `.git` or `.zorvel` folder is refused.
struct WorkspaceProject {
    std::filesystem::path path;
    std::string name;
};

[[nodiscard]] std::expected<WorkspaceProject, std::string>
workspace_project(const std::filesystem::path& root, const zorvel::json::Json& arguments);

// Why the arguments are refused when a string anywhere in them (or a member name) holds a
// NUL character, which every path and C interface would silently cut; nothing otherwise.
// `where` names the value for the message ("" for the arguments object itself).
[[nodiscard]] std::optional<std::string> nul_refusal(const zorvel::json::Json& arguments,
                                                     const std::string& where = "");

// "missing `{name}` argument".
[[nodiscard]] std::string missing_argument(std::string_view name);

// An event filter: a string gives itself, an array its string elements (others skipped),
// anything else nothing; then split at commas, trimmed, empties dropped, sorted, unique,
// at most 200.
[[nodiscard]] std::vector<std::string> event_filter(const zorvel::json::Json& arguments,
                                                    std::string_view name);

// Outside text (an argument, a name, a reply value) as a message quotes it: in backquotes,
// cut to 80 characters, control characters replaced and `[redacted]` when secret-looking.
[[nodiscard]] std::string quoted_outside(std::string_view text);

// "unknown argument `{name}` (this tool takes `a`, `b`)" for the first member of the
// arguments object that the tool's input schema does not list (every schema is closed);
// nothing when all are listed or the arguments are not an object.
[[nodiscard]] std::optional<std::string>
unknown_argument_refusal(const zorvel::json::Json& arguments,
                         const zorvel::json::OrderedJson& input_schema);

// The largest integer any argument may hold, whatever its schema says.
inline constexpr std::int64_t k_max_integer_argument = std::numeric_limits<std::int64_t>::max();

// "argument `dry_run` must be a boolean" (or "an integer", "a string", "an array of
// strings", ...) for the first member whose JSON type the tool's input schema does not
// allow; an integer below the schema's `minimum` ("must be at least 1") or above its
// `maximum` or `k_max_integer_argument` ("must be at most 500") is refused too.
// Nothing is coerced: null, a numeric string or a fractional number are all refused.
[[nodiscard]] std::optional<std::string>
type_refusal(const zorvel::json::Json& arguments, const zorvel::json::OrderedJson& input_schema);

// The argument names that, in every tool that takes them, name a path in the workspace.
inline constexpr std::array<std::string_view, 4> k_workspace_path_arguments = {
    "path", "target", "source_path", "target_path"};

// `resolve_under_root` of a path argument, its error as display text.
[[nodiscard]] std::expected<zorvel::paths::WorkspacePath, std::string> workspace_path(
    const std::filesystem::path& root, std::string_view text, zorvel::paths::PathUse use);

// A path argument's text that is sent to the daemon: it must resolve under the root for
// `use` and name something below the root; its checked '/'-separated relative form is
// what may be sent.
[[nodiscard]] std::expected<std::string, std::string> daemon_path(const std::filesystem::path& root,
                                                                  std::string_view name,
                                                                  std::string_view text,
                                                                  zorvel::paths::PathUse use);

// Why a workspace path argument is refused before any tool looks at it: a control
// character, `..` out of the root, an absolute path elsewhere or a link out of the root
// (`resolve_under_root` for `local`). A path naming `.git` or the root `.zorvel/` passes
// to the tool, which answers those itself.
[[nodiscard]] std::optional<std::string> path_argument_refusal(const std::filesystem::path& root,
                                                               const zorvel::json::Json& arguments);

} // namespace larkspan::mcp::args

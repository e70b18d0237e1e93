// Helpers shared by the rule-set sources.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules::detail {

// The components of `path` below `root`, compared lexically; empty and `.` components
// are ignored on both sides. `PathOutsideRoot` when `root` is not a prefix.
[[nodiscard]] Result<std::vector<std::string>> components_below(const std::filesystem::path& root,
                                                                const std::filesystem::path& path);

// Joins components with `/`, lossy UTF-8; "." when empty. A `\` stays: on this system it
// is an ordinary byte of a file name, never a separator.
[[nodiscard]] std::string join_relative(const std::vector<std::string>& components);

[[nodiscard]] bool ends_with_any(std::string_view text,
                                 std::initializer_list<std::string_view> suffixes);

// An env template, the one rule of the rules and the doctor: in the file name, split at
// `.`, `-` and `_`, an `env` part that is not the first (`.env.example`, `.env-sample`,
// `prod.env.dist`, `example.env`) and an `example`, `sample`, `template`, `dist` or
// `defaults` part (or `tpl`, `tmpl`, `schema`: names and placeholders only). A name that
// ends in `local` holds one machine's values and is none.
[[nodiscard]] bool is_env_template(std::string_view path);

// A source or document file by its kind (the extension of its name, in any case: `.go`,
// `.rs`, `.py`, `.ts`, `.md`, ...): never a secret for the folder it stands in.
[[nodiscard]] bool is_source_file(std::string_view path);

// The path with its last name stripped of the decorations editors, file managers and
// tools give a copy (`~`, `#...#`, `.bak`, `.orig`, `.old`, `.save`, `.swp`, ` copy`,
// ` - Copy`, ` (1)`, in any case and any combination): each spelling the copy may stand
// for, the path itself excluded. Empty for a name with no decoration.
[[nodiscard]] std::vector<std::string> undecorated_paths(std::string_view path);

} // namespace zorvel::rules::detail

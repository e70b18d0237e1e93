// Workspace roots as a person typed them: `~` as a shell expands it, and the one check that
// a root names an existing folder before anything is served or written under it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::paths {

// A typed path with a leading `~` expanded as a shell does: `~` and `~/x` from HOME (the
// password database when HOME is unset), `~name` and `~name/x` from the password database;
// a name that is no user, and every other text, unchanged.
[[nodiscard]] std::string expand_typed_path(std::string_view text);

// Why `root` cannot be a workspace root, as one line; absent when it is an existing folder
// (or a link to one). "workspace root `{root}` does not exist" (or "is not a folder", or
// "cannot be looked at (...)" when a folder on its way may not be searched); a root
// that starts with `~` is one no shell expanded, and the line says so, naming the expansion
// when that is a folder. Control characters in the root are shown as `?`.
[[nodiscard]] std::optional<std::string> root_refusal(const std::filesystem::path& root);

} // namespace zorvel::paths

// The one spelling of a workspace-relative path that the virtual file system shows and
// plans: '/' between names, nothing for empty or "." components.
#pragma once

#include <string>
#include <string_view>

namespace zorvel::vfs {

// `path` with '\' turned into '/', empty and "." components dropped and the rest joined by
// single '/'s; "." when nothing is left. `./c.txt`, `c.txt/` and `.//c.txt` all give
// `c.txt`. ".." components and a leading '/' are not this function's concern: callers refuse
// them first.
[[nodiscard]] std::string clean_virtual_path(std::string_view path);

// True when `clean_virtual_path` would give `path` back unchanged (and it is not ".").
[[nodiscard]] bool is_clean_virtual_path(std::string_view path);

} // namespace zorvel::vfs

// The bounded walk shared by the rule doctor and the local-env fix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace zorvel::rules::detail {

enum class EntryType { Directory, RegularFile, Other };

// Yields `root` and everything below it, depth first in the order the file system lists
// entries, never entering symbolic links nor a directory `descend` refuses (the directory
// itself is still yielded), skipping what cannot be read, and stopping after `limit`
// entries or once the request's time budget is spent. Returns true when it stopped with
// entries left unexamined.
bool walk_tree(const std::filesystem::path& root,
               std::size_t limit,
               const std::function<bool(const std::filesystem::path&)>& descend,
               const std::function<void(const std::filesystem::path&, EntryType)>& visit);

} // namespace zorvel::rules::detail

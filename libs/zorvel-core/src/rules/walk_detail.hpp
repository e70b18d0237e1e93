// The bounded walk shared by the rule doctor and the local-env fix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace zorvel::rules::detail {

enum class EntryType { Directory, RegularFile, Other };

inline constexpr std::size_t k_walk_limit = 20000;

// Yields `root` and everything below it, depth first in the order the file system lists
// entries, never entering symbolic links, skipping what cannot be read, and stopping
// after `limit` entries.
void walk_tree(const std::filesystem::path& root,
               std::size_t limit,
               const std::function<void(const std::filesystem::path&, EntryType)>& visit);

} // namespace zorvel::rules::detail

// The walk of a workspace that a snapshot is made of: its files read on a pool of workers,
// its entries, skipped paths and stamps spooled in path order as they settle.
#pragma once

#include "snapshot/spool_detail.hpp"

#include <zorvel/error.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/spool.hpp>
#include <zorvel/support/folder_walk.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::snapshot::detail {

// What a walk leaves beside the spooled records.
struct WalkOutcome {
    StateSnapshot header;
    // Whether the entries came out of path order (a folder replaced mid-walk).
    bool out_of_order = false;
    bool stamps_changed = false;
    std::optional<std::string> not_hashed_from;
    ContentDigest content;
};

// Walks the workspace at `root` (canonical, open as `folders`) into `spool`, reusing the
// digests `previous` still vouches for. Fails when the top folder cannot be listed or a
// record cannot be spooled; a path that cannot be read is a skipped row, not a failure.
[[nodiscard]] Result<WalkOutcome> walk_workspace(const std::filesystem::path& root,
                                                 const rules::ZorvelRules& rules,
                                                 StampSource& previous,
                                                 SpoolFiles& spool,
                                                 files::FolderStack folders);

} // namespace zorvel::snapshot::detail

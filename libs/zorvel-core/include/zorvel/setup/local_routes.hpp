// Which local routes of a repair action are there to take: the `zorvel` command line and
// the workspace's daemon. Reports say what is on this machine, never what could be.
#pragma once

#include <filesystem>

namespace zorvel::setup {

struct LocalRoutes {
    bool cli = false;    // a `zorvel` program on this process's PATH
    bool daemon = false; // a daemon endpoint file for the workspace, naming a live daemon

    bool operator==(const LocalRoutes&) const = default;
};

// True when this process's PATH holds a `zorvel` program.
[[nodiscard]] bool zorvel_cli_on_path();

// The routes for a workspace or any folder inside it: the daemon endpoint file of the
// workspace root (the nearest folder holding `.zorvel/workspace.yaml`, else `near`
// itself), valid and with its process alive (or no process named). Reads files only.
[[nodiscard]] LocalRoutes local_routes(const std::filesystem::path& near);

} // namespace zorvel::setup

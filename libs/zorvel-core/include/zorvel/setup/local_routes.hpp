// Which local routes of a repair action are there to take: the `zorvel` command line and
// the workspace's daemon. Reports say what is on this machine, never what could be.
#pragma once

#include <filesystem>

namespace zorvel::setup {

struct LocalRoutes {
    bool cli = false;    // an executable `zorvel` file on this process's PATH
    bool daemon = false; // the workspace's daemon endpoint answers, or its pid is a live daemon

    bool operator==(const LocalRoutes&) const = default;
};

// True when this process's PATH holds an executable regular file named `zorvel`.
[[nodiscard]] bool zorvel_cli_on_path();

// The routes for a workspace or any folder inside it: the daemon endpoint file of the
// workspace root (the nearest folder holding `.zorvel/workspace.yaml`, else `near`
// itself), valid, and either its endpoint accepts a connection or its pid is a live
// process of the daemon's program (`zorveld`). Sends nothing; a connect is bounded.
[[nodiscard]] LocalRoutes local_routes(const std::filesystem::path& near);

} // namespace zorvel::setup

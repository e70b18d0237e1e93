#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/setup/local_routes.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/tool_checks.hpp>

#include <cerrno>
#include <system_error>

#include <signal.h>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

bool process_alive(std::uint32_t pid) {
    if (pid == 0)
        return true; // the file names no process: present is all that can be said
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool daemon_listed_at(const fs::path& dir) {
    const auto metadata = daemon::read_daemon_endpoint_metadata(dir);
    return metadata && *metadata && process_alive((*metadata)->pid);
}

} // namespace

bool zorvel_cli_on_path() {
    return resolve_executable_in_paths("zorvel", current_path_entries()).has_value();
}

LocalRoutes local_routes(const fs::path& near) {
    LocalRoutes routes;
    routes.cli = zorvel_cli_on_path();
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(near, ec);
    if (ec)
        dir = near.lexically_normal();
    // The workspace root's own file only: a project inside it could plant one of its own.
    fs::path root = dir;
    for (fs::path up = dir; !up.empty(); up = up.parent_path()) {
        if (fs::is_regular_file(up / ".zorvel" / "workspace.yaml", ec)) {
            root = up;
            break;
        }
        if (up == up.parent_path())
            break;
    }
    routes.daemon = daemon_listed_at(root);
    return routes;
}

} // namespace zorvel::setup

// Whether a Docker daemon answers: the client on the search path is not enough for a
// devcontainer or compose check. The daemon's socket is asked for `/_ping`; no program runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::setup {

struct DockerDaemonAnswer {
    bool answered = false;
    std::string where; // the socket asked, or what DOCKER_HOST names
};

// The socket of `DOCKER_HOST` when it is `unix://…`, else the system's socket, else the
// rootless one under XDG_RUNTIME_DIR; a DOCKER_HOST of another kind is not asked.
[[nodiscard]] DockerDaemonAnswer ask_docker_daemon(std::chrono::milliseconds deadline);

} // namespace zorvel::setup

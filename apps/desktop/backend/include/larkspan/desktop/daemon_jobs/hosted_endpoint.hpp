// The hosted-service endpoint the cloud relays hand to the daemon, which sends a cloud token
// there (the one a relay names, or its own default): normalised as typed, `https` or `http` on
// a loopback address, and only one a person saved for the workspace or a loopback one.
#pragma once

#include <zorvel/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include <larkspan/desktop/hosted/hosted_forms.hpp>

namespace larkspan::desktop::daemon_jobs {

// "cloud endpoint is required", "cloud endpoint is not a valid URL: {}", "cloud endpoint
// must use https unless it is a loopback address", or "cloud endpoint must be an endpoint
// saved in this workspace's settings or a loopback address" (`hosted_credential_endpoint`).
[[nodiscard]] inline zorvel::Result<std::string> hosted_endpoint(const std::filesystem::path& root,
                                                                 std::string_view text) {
    return cloud::hosted_credential_endpoint(root, text);
}

} // namespace larkspan::desktop::daemon_jobs

// The hosted-service endpoint the cloud relays hand to the daemon, which sends the hosted
// token there: normalised as typed, and only `https` or `http` on a loopback address.
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <string_view>

#include <larkspan/desktop/hosted/hosted_forms.hpp>

namespace larkspan::desktop::daemon_jobs {

// "cloud endpoint is required", "cloud endpoint is not a valid URL: {}", or "cloud endpoint
// must use https unless it is a loopback address".
[[nodiscard]] inline zorvel::Result<std::string> hosted_endpoint(std::string_view text) {
    return cloud::checked_hosted_endpoint(text);
}

} // namespace larkspan::desktop::daemon_jobs

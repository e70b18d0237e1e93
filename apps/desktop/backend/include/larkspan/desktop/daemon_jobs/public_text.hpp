// The hosted-service endpoint the cloud relays hand to the daemon (the identifiers beside it
// pass the public-metadata checks of `projects/input_checks.hpp`).
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <string_view>

namespace larkspan::desktop::daemon_jobs {

// The trimmed endpoint without trailing "/"s, as written. Fails with "cloud endpoint is
// required", "cloud endpoint is not a valid URL: {}", or, since a token is sent there, when
// it is neither `https` nor `http` on a loopback address.
[[nodiscard]] zorvel::Result<std::string> normalize_cloud_endpoint(std::string_view text);

} // namespace larkspan::desktop::daemon_jobs

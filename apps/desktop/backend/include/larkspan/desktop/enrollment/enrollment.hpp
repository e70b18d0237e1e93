// Device enrolment on the hosted service: the local device a hosted device call speaks for
// (registered in the workspace state database when missing), enrolment with a one-time
// invite, and enrolment requests that an organisation member decides. Results are the page's
// records as ordered JSON; no token is ever in them.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include <larkspan/desktop/support/command_context.hpp>

namespace larkspan::desktop::cloud {

inline constexpr std::string_view k_device_invite_prefix = "lq_join_";

struct DesktopDeviceEnrollmentInput {
    std::string endpoint;
    std::string invite_token;
    std::optional<std::string> org_id;
    std::optional<std::string> device_id;
    std::optional<std::string> display_name;
    std::optional<std::string> kind;
};

struct DesktopDeviceEnrollmentRequestInput {
    std::string endpoint;
    std::optional<std::string> access_token;
    std::optional<std::string> access_profile_id;
    std::string org_id;
    std::optional<std::string> device_id;
    std::optional<std::string> display_name;
    std::optional<std::string> kind;
    std::optional<std::string> reason;
};

// The status input is the request input's first five fields.
using DesktopDeviceEnrollmentRequestStatusInput = DesktopDeviceEnrollmentRequestInput;

[[nodiscard]] zorvel::Result<DesktopDeviceEnrollmentInput>
decode_desktop_device_enrollment_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopDeviceEnrollmentRequestInput>
decode_desktop_device_enrollment_request_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DesktopDeviceEnrollmentRequestStatusInput>
decode_desktop_device_enrollment_request_status_input(const zorvel::json::Json& value);

// `COMPUTERNAME`, else `HOSTNAME` (as set, when valid UTF-8), else "local-device".
[[nodiscard]] std::string default_desktop_device_name();

// The trimmed given id (registered and made current when it has no row), else the current
// device, else a new "dev-{ms}-{pid}" registered and made current.
[[nodiscard]] zorvel::Result<std::string>
ensure_desktop_cloud_device(zorvel::state::LocalState& state,
                            const std::optional<std::string>& device_id);

// `DesktopDeviceEnrollmentResult`: POST /v1/devices/enroll with the invite as bearer.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
submit_device_enrollment_for_root(CommandContext& context,
                                  const DesktopDeviceEnrollmentInput& input);

// `DesktopDeviceEnrollmentRequestResult`: POST /v1/devices/enrollment-requests/create.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
request_device_enrollment_for_root(CommandContext& context,
                                   const DesktopDeviceEnrollmentRequestInput& input);

// `DesktopDeviceEnrollmentRequestStatusResult`: POST /v1/devices/enrollment-requests/status.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
get_device_enrollment_request_status_for_root(
    CommandContext& context, const DesktopDeviceEnrollmentRequestStatusInput& input);

} // namespace larkspan::desktop::cloud

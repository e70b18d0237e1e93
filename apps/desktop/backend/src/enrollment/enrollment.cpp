/*
 * Enrols this machine as a device with a hosted service, either directly with an invite token or
 * through a request whose status can be asked for later. The three operations follow one path:
 * settle endpoint and credential, check the typed texts, find or register the local device, post a
 * JSON body, then check the reply before building a page from it. That order matters, because the
 * device step may write to the local state database and the earlier checks keep a refused input
 * from doing so. Field tables decide what each body and page contains.
 */
#include "enrollment_records.hpp"

#include <zorvel/device/registration.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <chrono>
#include <cstdlib>

#include <unistd.h>

#include <larkspan/desktop/enrollment/enrollment.hpp>
#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/page_inputs/url.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::cloud {

using detail::format_text;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace state = zorvel::state;
namespace fields = zorvel::fields;

namespace {

// Used for failures found on this side, before anything is sent. The unexpected value converts to
// whichever Result type the calling function returns.
std::unexpected<ZorvelError> enrollment_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// The hosted service's reply would not do: its failure, never the caller's input.
std::unexpected<ZorvelError> enrollment_refuse_reply(std::string text) {
    return zorvel::fail(ZorvelError::peer(std::move(text)));
}

// Both values are fixed at build time and go into request bodies and pages alike; nothing detects
// them at run time.
constexpr std::string_view k_os = "linux";
constexpr std::string_view k_arch = "x86_64";

// Each set of texts goes to hosted_request and, if the reply cannot be read, to hosted_parse_error
// as well, so both stages name the same call.
constexpr HostedCallTexts k_enroll{"cloud device enrollment", "enrollment", "a device enrollment"};
constexpr HostedCallTexts k_create{"cloud device enrollment request",
                                   "enrollment request",
                                   "a device enrollment request",
                                   "cloud device enrollment request failed"};
constexpr HostedCallTexts k_status{
    "cloud device enrollment status", "enrollment status", "a device enrollment status"};

zorvel::Result<std::string>
checked_url(const std::string& endpoint, std::string_view path, std::string_view what) {
    std::string url = endpoint + std::string(path);
    const auto parsed = parse_absolute_url(url);
    if (!parsed)
        return enrollment_refuse(
            format_text("cloud endpoint produced an invalid {} URL: {}", what, parsed.error()));
    return url;
}

// The display name: the trimmed input, else the row's stored name, else this machine's.
std::string display_name_for(const std::optional<std::string>& given,
                             const std::optional<state::StateDevice>& row) {
    if (auto trimmed = non_empty_owned(given))
        return *trimmed;
    // A device registered moments earlier was given the default name, so the last fallback matters
    // when no row was read or found.
    if (row)
        return row->name;
    return default_desktop_device_name();
}

// The texts of an enrolment that the user typed, checked before `local_device` may create the
// state database and register a device: a refused request leaves nothing behind.
struct TypedDeviceTexts {
    // Trimmed and shortened, ready to send. It stays empty when no reason was typed or the call
    // takes none.
    std::optional<std::string> reason;
};

// A null `reason` means the call has no such field, while a pointer to an empty optional means the
// user left it out; both give an empty result. Blank texts are skipped, since later steps replace
// or omit them.
zorvel::Result<TypedDeviceTexts>
check_typed_device_texts(const std::optional<std::string>& device_id,
                         const std::optional<std::string>& display_name,
                         const std::optional<std::string>& kind,
                         const std::optional<std::string>* reason) {
    TypedDeviceTexts checked;
    if (const auto id = non_empty_owned(device_id); id && desktop_text_contains_secret_value(*id))
        return enrollment_refuse("device id appears to contain a secret value");
    if (const auto name = non_empty_owned(display_name);
        name && desktop_text_contains_secret_value(*name))
        return enrollment_refuse("device display name appears to contain a secret value");
    if (const auto k = non_empty_owned(kind); k && desktop_text_contains_secret_value(*k))
        return enrollment_refuse("device kind appears to contain a secret value");
    if (reason != nullptr) {
        if (const auto trimmed = non_empty_owned(*reason)) {
            // The full text is examined before it is shortened, because cutting first could leave
            // part of a secret that the check no longer recognises.
            if (desktop_text_contains_secret_value(*trimmed))
                return enrollment_refuse(
                    "device enrollment request reason appears to contain a secret value");
            checked.reason = clamp_text(*trimmed, 240);
        }
    }
    return checked;
}

// Returns the id of an existing or newly registered device, and its stored row if asked for.
// Opening the state for writing and registering are the first lasting effects of an enrolment, so
// callers finish their input checks before coming here. A later failure of the hosted call does
// not undo a registration.
zorvel::Result<std::pair<std::string, std::optional<state::StateDevice>>>
local_device(CommandContext& context, const std::optional<std::string>& device_id, bool read_row) {
    ZORVEL_TRY_ASSIGN(auto* local, context.state_for_write());
    ZORVEL_TRY_ASSIGN(std::string id, ensure_desktop_cloud_device(*local, device_id));
    std::optional<state::StateDevice> row;
    if (read_row) {
        ZORVEL_TRY_ASSIGN(row, local->get_device(id));
    }
    return std::pair{std::move(id), std::move(row)};
}

// What a token-based call needs to reach the service. The token is used for the request and for
// searching the reply; it has no place in EnrollmentPage and so cannot reach a page through it.
struct RequestAccess {
    std::string endpoint;
    std::string org_id;
    bool access_profile_used = false;
    std::string token;
};

// Settles the endpoint first, then the organisation, then the token, because resolving the token
// takes both earlier values. It runs before the local state is opened, so a missing organisation
// or token leaves no device behind. `label` tells the resolver which action the token is for.
zorvel::Result<RequestAccess> request_access(const fs::path& root,
                                             const DesktopDeviceEnrollmentRequestInput& input,
                                             std::string_view label) {
    RequestAccess access;
    ZORVEL_TRY_ASSIGN(access.endpoint, hosted_credential_endpoint(root, input.endpoint));
    const auto org = non_empty_str(input.org_id);
    if (!org)
        return enrollment_refuse("org id is required");
    // Recorded separately because the resolved token no longer shows whether it came from the
    // input or from a stored profile.
    access.org_id = *org;
    access.access_profile_used =
        desktop_cloud_access_is_profile_backed(input.access_token, input.access_profile_id);
    ZORVEL_TRY_ASSIGN(access.token,
                      resolve_desktop_cloud_access_token(root,
                                                         access.endpoint,
                                                         access.org_id,
                                                         input.access_token,
                                                         input.access_profile_id,
                                                         label));
    return access;
}

// The device a hosted enrolment call names, as its body and its page write it.
struct EnrollingDevice {
    // Empty for an invite enrolment that names no organisation; the two token-based calls always
    // fill it, as request_access refuses a missing one.
    std::optional<std::string> org_id;
    std::string device_id;
    std::string display_name;
    std::string kind;
    std::optional<std::string> reason;
};

using Device = EnrollingDevice;

// Shared with the enrolment request below, so a field added here is sent by both calls. The status
// call has its own, shorter list.
constexpr auto k_enroll_body_fields =
    std::tuple{fields::field("org_id", &Device::org_id),
               fields::field("device_id", &Device::device_id),
               fields::field("display_name", &Device::display_name),
               fields::field("kind", &Device::kind),
               fields::constant("os", k_os),
               fields::constant("arch", k_arch)};

constexpr auto k_request_body_fields =
    std::tuple{k_enroll_body_fields, fields::field("reason", &Device::reason)};

// The status call identifies the device and no more. Its body object has an empty display name and
// kind, so adding those fields here would send blank values.
constexpr auto k_status_body_fields = std::tuple{fields::field("org_id", &Device::org_id),
                                                 fields::field("device_id", &Device::device_id)};

// A page built from the hosted reply, which it holds as read.
struct EnrollmentPage {
    std::string endpoint;
    EnrollingDevice device;
    // Stays false for an invite enrolment, whose page does not show it.
    bool access_profile_used = false;
    // Has to pass the flag checks of its operation before it is stored here, because the page
    // tables copy members out of it without judging them.
    OrderedJson reply;
};

using EP = EnrollmentPage;

// These values come from what was sent, not from the reply. The status operation compares the two
// itself; the other two operations do not.
constexpr auto k_enrollment_page_head_fields =
    std::tuple{fields::field("endpoint", &EP::endpoint),
               fields::field("org_id", &EP::device, &Device::org_id),
               fields::field("device_id", &EP::device, &Device::device_id)};

constexpr auto k_page_machine_fields =
    std::tuple{fields::field("display_name", &EP::device, &Device::display_name),
               fields::field("kind", &EP::device, &Device::kind),
               fields::constant("os", k_os),
               fields::constant("arch", k_arch)};

// "accepted" can be a constant because the page is built after the reply's own flag has been
// tested. The reply's "device" member appears under the name "cloud_device".
constexpr auto k_enroll_page_fields =
    std::tuple{k_enrollment_page_head_fields,
               k_page_machine_fields,
               fields::constant("accepted", true),
               schema::member("created", &EP::reply),
               schema::member("cloud_device", &EP::reply, "device"),
               fields::constant("token_value_returned", false),
               fields::constant("token_path_returned", false),
               larkspan::desktop::detail::k_nothing_sent_or_returned,
               schema::undeclared_count_part(&EP::reply)};

// The closing flags of an enrolment request answer and its status.
constexpr auto k_request_flags = std::tuple{larkspan::desktop::detail::k_hosted_token_flags,
                                            fields::constant("request_reasons_returned", false),
                                            fields::constant("decision_reasons_returned", false),
                                            larkspan::desktop::detail::k_nothing_sent_or_returned};

// The machine fields repeat what was sent, while "request" is copied from the reply. The reason is
// sent in the body but not written to the page from there.
constexpr auto k_request_page_fields =
    std::tuple{k_enrollment_page_head_fields,
               k_page_machine_fields,
               fields::constant("accepted", true),
               schema::member("request", &EP::reply),
               fields::field("access_profile_used", &EP::access_profile_used),
               k_request_flags,
               schema::undeclared_count_part(&EP::reply)};

// Leaves out the machine fields, which the status operation does not fill; including them would
// show an empty name and kind.
constexpr auto k_status_page_fields = std::tuple{
    k_enrollment_page_head_fields,
    fields::constant("accepted", true),
    schema::members(&EP::reply, "request_found", "request", "device_active", "device_revoked"),
    fields::field("access_profile_used", &EP::access_profile_used),
    k_request_flags,
    schema::undeclared_count_part(&EP::reply)};

} // namespace

zorvel::Result<DesktopDeviceEnrollmentInput>
decode_desktop_device_enrollment_input(const Json& value) {
    using In = DesktopDeviceEnrollmentInput;
    // The declared size has to match the number of rows: a larger one would add blank entries
    // without a compile error.
    static constexpr std::array<detail::RecordField<In>, 6> k_fields = {{
        {"endpoint", &In::endpoint},
        {"invite_token", &In::invite_token},
        {"org_id", &In::org_id},
        {"device_id", &In::device_id},
        {"display_name", &In::display_name},
        {"kind", &In::kind},
    }};
    return detail::read_record_fields(value, "DesktopDeviceEnrollmentInput", k_fields, 2);
}

namespace {

// Serves both token-based inputs. `field_count` selects a prefix of the name list, so the order of
// the list matters: the first five names are the ones both inputs share, and the last three belong
// to the enrolment request.
zorvel::Result<DesktopDeviceEnrollmentRequestInput>
decode_request(const Json& value, std::string_view name, std::size_t field_count) {
    static constexpr std::array<std::string_view, 8> k_fields = {"endpoint",
                                                                 "access_token",
                                                                 "access_profile_id",
                                                                 "org_id",
                                                                 "device_id",
                                                                 "display_name",
                                                                 "kind",
                                                                 "reason"};
    // A status input is opened with just the first five names, ending at "device_id"; the request
    // input is opened with all eight.
    ZORVEL_TRY_ASSIGN(
        const auto record,
        detail::InputRecord::open(value, name, std::span(k_fields).first(field_count), 4));
    DesktopDeviceEnrollmentRequestInput input;
    ZORVEL_TRY_ASSIGN(input.endpoint, record.required_string("endpoint"));
    ZORVEL_TRY_ASSIGN(input.access_token, record.optional_string("access_token"));
    ZORVEL_TRY_ASSIGN(input.access_profile_id, record.optional_string("access_profile_id"));
    ZORVEL_TRY_ASSIGN(input.org_id, record.required_string("org_id"));
    ZORVEL_TRY_ASSIGN(input.device_id, record.optional_string("device_id"));
    // Reads the last three fields only when their names were part of the opened list. With a count
    // of 5 they keep their empty defaults.
    if (field_count > 5) {
        ZORVEL_TRY_ASSIGN(input.display_name, record.optional_string("display_name"));
        ZORVEL_TRY_ASSIGN(input.kind, record.optional_string("kind"));
        ZORVEL_TRY_ASSIGN(input.reason, record.optional_string("reason"));
    }
    return input;
}

} // namespace

zorvel::Result<DesktopDeviceEnrollmentRequestInput>
decode_desktop_device_enrollment_request_input(const Json& value) {
    return decode_request(value, "DesktopDeviceEnrollmentRequestInput", 8);
}

zorvel::Result<DesktopDeviceEnrollmentRequestStatusInput>
decode_desktop_device_enrollment_request_status_input(const Json& value) {
    return decode_request(value, "DesktopDeviceEnrollmentRequestStatusInput", 5);
}

// The first variable that is set and holds valid UTF-8 wins. Other encodings are passed over,
// because the name ends up in the state database and in JSON.
std::string default_desktop_device_name() {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && zorvel::text::is_valid_utf8(value))
            return value;
    }
    return "local-device";
}

// Settles on a device id in a fixed order: a typed id, then the current device, then a generated
// one. A typed id that is already known is returned without making it current, while a newly
// registered device does become the current one. Blank input counts as no id.
zorvel::Result<std::string>
ensure_desktop_cloud_device(state::LocalState& local, const std::optional<std::string>& device_id) {
    // The given id is registered under this machine's default name. A display name typed by the
    // user is sent to the hosted service but is not stored here.
    const auto register_new = [&](const std::string& id) -> zorvel::Result<std::string> {
        ZORVEL_TRY(zorvel::device::register_device(local,
                                                   id,
                                                   default_desktop_device_name(),
                                                   zorvel::device::suggested_device_tags(),
                                                   zorvel::device::MakeCurrent::yes));
        return id;
    };
    if (const auto given = non_empty_owned(device_id)) {
        ZORVEL_TRY_ASSIGN(const auto row, local.get_device(*given));
        if (row)
            return *given;
        // An unknown id is taken as the wish for a new device, not as an error.
        return register_new(*given);
    }
    ZORVEL_TRY_ASSIGN(const auto current, local.current_device_id());
    if (current)
        return *current;
    // The generated id joins the time in milliseconds and the process id, as in
    // dev-1700000000000-4242, so two processes starting in the same millisecond still differ. A
    // clock set before 1970 counts as 0, which keeps a minus sign out of the id.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    return register_new(format_text("dev-{}-{}", millis, static_cast<long>(::getpid())));
}

// Enrols with an invite, which takes the place of an access token, so no profile or token is
// resolved here. The organisation is optional on this path.
zorvel::Result<OrderedJson>
submit_device_enrollment_for_root(CommandContext& context,
                                  const DesktopDeviceEnrollmentInput& input) {
    const auto& root = context.root();
    // The transport is checked before the state database is opened or a device registered.
    ZORVEL_TRY_ASSIGN(const std::string endpoint, hosted_credential_endpoint(root, input.endpoint));
    // Pasted tokens may carry spaces or a line break at the ends; the trimmed form is both the one
    // tested and the one sent.
    const std::string invite(zorvel::text::trim(input.invite_token));
    if (invite.empty())
        return enrollment_refuse("device invite token is required");
    if (invite.size() < k_device_invite_prefix.size()
        || !invite.starts_with(k_device_invite_prefix))
        return enrollment_refuse("device invite token has an unexpected prefix");
    // The null pointer says that this call has no reason field. The returned texts are not needed,
    // just the refusal.
    ZORVEL_TRY(check_typed_device_texts(input.device_id, input.display_name, input.kind, nullptr));

    // From here on the local state may have changed, even if a later step fails.
    ZORVEL_TRY_ASSIGN(const auto device, local_device(context, input.device_id, true));
    const std::string display_name = display_name_for(input.display_name, device.second);
    // The name may now come from the stored row or the environment, neither of which the earlier
    // check saw.
    if (desktop_text_contains_secret_value(display_name))
        return enrollment_refuse("device display name appears to contain a secret value");
    const std::string kind = non_empty_owned(input.kind).value_or("machine");
    const EnrollingDevice body{
        non_empty_owned(input.org_id), device.first, display_name, kind, std::nullopt};
    ZORVEL_TRY_ASSIGN(const std::string url,
                      checked_url(endpoint, "/v1/devices/enroll", "enrollment"));
    // The invite goes in as the credential argument and is not part of the JSON body.
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        hosted_request(k_enroll,
                       HostedMethod::post,
                       url,
                       invite,
                       zorvel::json::dump_compact(fields::write(body, k_enroll_body_fields))));
    // The reply is read against its record first, so the flag tests below work on a value of known
    // shape.
    auto reply = schema::read_text(text, records::device_enroll_response());
    if (!reply)
        return zorvel::fail(hosted_parse_error(k_enroll, reply.error()));
    if (!schema::flag(*reply, "accepted"))
        return enrollment_refuse_reply("cloud device enrollment was not accepted");
    // Checked after acceptance: even an accepted enrolment is not shown if the service says it
    // took in file contents or secret values. This reply uses "_accepted" names where the other
    // two use "_returned".
    if (schema::any_flag(*reply, {"file_contents_accepted", "secret_values_accepted"}))
        return enrollment_refuse_reply(
            "cloud device enrollment response reported sensitive material; refusing to display it");

    // The reply is moved into the page, so this has to be its last use.
    return fields::write(EnrollmentPage{endpoint, body, false, std::move(*reply)},
                         k_enroll_page_fields);
}

// Asks for enrolment on the strength of an access token, with an optional reason. Credentials and
// typed texts are settled before the device step, and the raw reply is searched before it is
// parsed.
zorvel::Result<OrderedJson>
request_device_enrollment_for_root(CommandContext& context,
                                   const DesktopDeviceEnrollmentRequestInput& input) {
    const auto& root = context.root();
    ZORVEL_TRY_ASSIGN(const RequestAccess access,
                      request_access(root, input, "request device enrollment"));
    ZORVEL_TRY_ASSIGN(
        const TypedDeviceTexts typed,
        check_typed_device_texts(input.device_id, input.display_name, input.kind, &input.reason));
    ZORVEL_TRY_ASSIGN(const auto device, local_device(context, input.device_id, true));
    // A stored name is checked too: it goes to the hosted service like a typed one.
    const std::string display_name = display_name_for(input.display_name, device.second);
    if (desktop_text_contains_secret_value(display_name))
        return enrollment_refuse("device display name appears to contain a secret value");
    const std::string kind = non_empty_owned(input.kind).value_or("machine");
    // Takes the checked and shortened reason, not the raw input. The same value is used for the
    // body and the echo test, so what is searched for is exactly what was sent.
    const std::optional<std::string> reason = typed.reason;
    const EnrollingDevice body{access.org_id, device.first, display_name, kind, reason};
    ZORVEL_TRY_ASSIGN(const std::string url,
                      checked_url(access.endpoint,
                                  "/v1/devices/enrollment-requests/create",
                                  "enrollment request"));
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        hosted_request(k_create,
                       HostedMethod::post,
                       url,
                       access.token,
                       zorvel::json::dump_compact(fields::write(body, k_request_body_fields))));
    // Works on the raw text, before parsing, so that members the record does not describe are
    // searched too. The error uses a fixed sentence and does not quote the reply.
    if (desktop_response_echoes_sensitive_text(text, access.token, reason))
        return enrollment_refuse_reply(
            "cloud device enrollment request response echoed sensitive input; refusing "
            "to display it");
    auto reply = schema::read_text(text, records::enrollment_request_create_response());
    if (!reply)
        return zorvel::fail(hosted_parse_error(k_create, reply.error()));
    if (!schema::flag(*reply, "accepted"))
        return enrollment_refuse_reply("cloud device enrollment request was not accepted");
    if (schema::any_flag(*reply, {"file_contents_returned", "secret_values_returned"}))
        return enrollment_refuse_reply(
            "cloud device enrollment request response reported sensitive material; "
            "refusing to display it");

    return fields::write(
        EnrollmentPage{access.endpoint, body, access.access_profile_used, std::move(*reply)},
        k_request_page_fields);
}

// Asks how an earlier enrolment request stands. Local device handling is the same as for the
// request itself, so without a typed id or a current device this call registers a new one and asks
// about that.
zorvel::Result<OrderedJson> get_device_enrollment_request_status_for_root(
    CommandContext& context, const DesktopDeviceEnrollmentRequestStatusInput& input) {
    const auto& root = context.root();
    ZORVEL_TRY_ASSIGN(const RequestAccess access,
                      request_access(root, input, "check device enrollment request status"));
    // The device id is the one typed text this call sends besides the organisation; absent
    // optionals pass the other checks.
    ZORVEL_TRY(check_typed_device_texts(input.device_id, std::nullopt, std::nullopt, nullptr));
    // The stored row is not read, because no display name is sent.
    ZORVEL_TRY_ASSIGN(const auto device, local_device(context, input.device_id, false));
    const EnrollingDevice body{access.org_id, device.first, {}, {}, std::nullopt};
    ZORVEL_TRY_ASSIGN(const std::string url,
                      checked_url(access.endpoint,
                                  "/v1/devices/enrollment-requests/status",
                                  "enrollment status"));
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        hosted_request(k_status,
                       HostedMethod::post,
                       url,
                       access.token,
                       zorvel::json::dump_compact(fields::write(body, k_status_body_fields))));
    // Only the token is searched for, since a status call sends no reason.
    if (text.find(access.token) != std::string::npos)
        return enrollment_refuse_reply(
            "cloud device enrollment status response echoed sensitive input; refusing to "
            "display it");
    auto reply = schema::read_text(text, records::enrollment_request_status_response());
    if (!reply)
        return zorvel::fail(hosted_parse_error(k_status, reply.error()));
    // The answer must be about the organisation and device that were asked for. Otherwise the
    // page, whose head shows the sent ids, would put another device's status under them.
    if (!schema::flag(*reply, "accepted") || schema::text(*reply, "org_id") != access.org_id
        || schema::text(*reply, "device_id") != device.first)
        return enrollment_refuse_reply(
            "cloud device enrollment status response was inconsistent; refusing to display it");
    // This reply also has flags for request and decision reasons. Refusing when one is set keeps
    // the page in line with its constant false flags for the same two.
    if (schema::any_flag(*reply,
                         {"request_reasons_returned",
                          "decision_reasons_returned",
                          "file_contents_returned",
                          "secret_values_returned"}))
        return enrollment_refuse_reply(
            "cloud device enrollment status response reported sensitive material; "
            "refusing to display it");

    return fields::write(
        EnrollmentPage{access.endpoint, body, access.access_profile_used, std::move(*reply)},
        k_status_page_fields);
}

} // namespace larkspan::desktop::cloud

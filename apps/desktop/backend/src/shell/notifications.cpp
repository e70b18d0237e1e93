/*
 * Validates desktop notification requests, words them, and checks whether the packaged app is
 * configured to show them. The decoders turn JSON into typed input; the send path then checks
 * flags, dedupe key, kind and count before passing a title and body to the sink. The status path
 * applies the same flag check and answers from a fixed table, while the packaging preflight parses
 * two configuration texts into blockers and warnings. The field tuples shape the JSON replies, and
 * no state is kept here between calls.
 */
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>

#include <larkspan/desktop/embedded/bundle_config.hpp>
#include <larkspan/desktop/shell/notifications.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

// Limits both the number shown in the text and the count returned to the caller: 5000 becomes 999
// in each.
constexpr std::uint64_t k_notification_shown_cap = 999;
constexpr std::size_t k_max_dedupe_key_bytes = 64;

// The names read_send_input looks up. Of these, dedupe_key is the only one read as optional.
constexpr std::array<std::string_view, 6> k_send_fields = {"kind",
                                                           "count",
                                                           "request_permission",
                                                           "dedupe_key",
                                                           "file_contents_returned",
                                                           "secret_values_returned"};
constexpr std::array<std::string_view, 3> k_status_fields = {
    "request_permission", "file_contents_returned", "secret_values_returned"};

// Zero takes the plural, as in "0 jobs". Callers pass the uncapped count, which gives the same
// answer because the cap is well above one.
std::string suffix(std::uint64_t count) {
    return count == 1 ? "" : "s";
}

// Checks shape only. A request with a disclosure flag set to true still decodes, and is refused
// later by send_desktop_notification_for_app.
zorvel::Result<DesktopNotificationInput> read_send_input(const Json& value) {
    ZORVEL_TRY_ASSIGN(const auto record,
                      detail::InputRecord::open(
                          value, "DesktopNotificationInput", k_send_fields, k_send_fields.size()));
    DesktopNotificationInput input;
    ZORVEL_TRY_ASSIGN(input.kind, record.required_string("kind"));
    ZORVEL_TRY_ASSIGN(input.count, record.required_u64("count"));
    ZORVEL_TRY_ASSIGN(input.request_permission, record.required_bool("request_permission"));
    ZORVEL_TRY_ASSIGN(input.dedupe_key, record.optional_string("dedupe_key"));
    ZORVEL_TRY_ASSIGN(input.file_contents_returned, record.required_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(input.secret_values_returned, record.required_bool("secret_values_returned"));
    return input;
}

// The disclosure flags must be present even though only false is accepted later, so a caller has
// to state them explicitly.
zorvel::Result<DesktopNotificationPermissionInput> read_status_input(const Json& value) {
    ZORVEL_TRY_ASSIGN(
        const auto record,
        detail::InputRecord::open(
            value, "DesktopNotificationPermissionInput", k_status_fields, k_status_fields.size()));
    DesktopNotificationPermissionInput input;
    ZORVEL_TRY_ASSIGN(input.request_permission, record.required_bool("request_permission"));
    ZORVEL_TRY_ASSIGN(input.file_contents_returned, record.required_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(input.secret_values_returned, record.required_bool("secret_values_returned"));
    return input;
}

using SendResult = DesktopNotificationSendResult;
using PackagingResult = DesktopNotificationPackagingPreflightResult;

// Shared tail of the status and send replies, nested as one element in both tuples, so a flag
// added here appears in both.
constexpr auto k_notification_flags =
    std::tuple{zorvel::fields::constant("skipped_reason", nullptr),
               detail::k_token_flags,
               zorvel::fields::constant("raw_event_returned", false),
               zorvel::fields::constant("detail_json_returned", false),
               zorvel::fields::nothing_returned()};

// The entries spelled out here are constants, so permission_requested stays false even when the
// input sets request_permission.
constexpr auto k_status_reply_fields =
    std::tuple{zorvel::fields::constant("available", true),
               zorvel::fields::constant("permission_state", "granted"),
               zorvel::fields::constant("permission_granted", true),
               zorvel::fields::constant("permission_requested", false),
               zorvel::fields::constant("notification_sent", false),
               k_notification_flags};

// "sent" can be a constant because a send result is built only after the sink accepted the
// notification; every refusal returns an error instead.
constexpr auto k_send_reply_fields =
    std::tuple{zorvel::fields::constant("sent", true),
               zorvel::fields::field("kind", &SendResult::kind),
               zorvel::fields::field("count", &SendResult::count),
               zorvel::fields::field("dedupe_key", &SendResult::dedupe_key),
               zorvel::fields::constant("permission_state", "granted"),
               zorvel::fields::constant("permission_granted", true),
               zorvel::fields::constant("permission_requested", false),
               k_notification_flags};

// The checks of the packaged configuration, never its path or text.
constexpr auto k_packaging_fields = std::tuple{
    zorvel::fields::constant("available", true),
    zorvel::fields::constant("platform", "linux"),
    zorvel::fields::constant("runtime_channel", "release"),
    zorvel::fields::field("product_name_configured", &PackagingResult::product_name_configured),
    zorvel::fields::field("identifier_configured", &PackagingResult::identifier_configured),
    zorvel::fields::field("bundle_active", &PackagingResult::bundle_active),
    zorvel::fields::field("bundle_targets_configured", &PackagingResult::bundle_targets_configured),
    zorvel::fields::field("icon_configured", &PackagingResult::icon_configured),
    zorvel::fields::constant("icon_embedded", true),
    zorvel::fields::constant("native_notification_plugin_registered", true),
    zorvel::fields::constant("native_notification_bridge_registered", true),
    zorvel::fields::field("webview_notification_permission_exposed",
                          &PackagingResult::webview_notification_permission_exposed),
    zorvel::fields::constant("webview_notification_permission_required", false),
    zorvel::fields::constant("permission_state", "granted"),
    zorvel::fields::constant("permission_granted", true),
    zorvel::fields::constant("package_smoke_required", true),
    zorvel::fields::computed("ready_for_packaged_smoke",
                             [](const PackagingResult& r) { return r.blockers.empty(); }),
    zorvel::fields::field("blockers", &PackagingResult::blockers),
    zorvel::fields::field("warnings", &PackagingResult::warnings),
    zorvel::fields::constant("config_path_returned", false),
    zorvel::fields::constant("raw_config_returned", false),
    detail::k_token_flags,
    zorvel::fields::nothing_returned()};

} // namespace

// Flattens the library error to its text, so callers of the decoder handle a plain string and not
// the error type.
std::expected<DesktopNotificationInput, std::string>
decode_desktop_notification_input(const Json& value) {
    auto input = read_send_input(value);
    if (!input)
        return std::unexpected(input.error().text());
    return *input;
}

// Same conversion as for send input: the typed value on success, the error's text otherwise.
std::expected<DesktopNotificationPermissionInput, std::string>
decode_desktop_notification_permission_input(const Json& value) {
    auto input = read_status_input(value);
    if (!input)
        return std::unexpected(input.error().text());
    return *input;
}

// Accepts short lowercase identifiers that don't look like they name sensitive material.
// "job_failed:42" passes, while "Job" fails on its capital. An empty key passes, since no check
// below can reject it.
bool desktop_notification_dedupe_key_is_safe(std::string_view key) {
    // The limit is inclusive: 64 bytes pass, 65 don't.
    if (key.size() > k_max_dedupe_key_bytes)
        return false;
    // Comparing explicit ranges keeps the result independent of locale, and bytes outside ASCII
    // fail. Since capitals are refused here, the word search below needs lowercase forms only.
    for (const char c : key) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-';
        if (!allowed)
            return false;
    }
    static constexpr std::array<std::string_view, 6> k_refused = {
        "secret", "token", "password", "credential", "private", "key"};
    // Matches anywhere in the key, not just whole words, so "monkey_alert" is refused because it
    // contains "key".
    return std::none_of(k_refused.begin(), k_refused.end(), [key](std::string_view word) {
        return key.find(word) != std::string_view::npos;
    });
}

// Also defines which kinds are supported: a kind without a branch here gives nullopt, which the
// send path turns into an error. A new kind therefore needs its branch here, and must arrive with
// a positive count unless the zero rule in the send path is extended.
std::optional<DesktopNotificationText> desktop_notification_text(std::string_view kind,
                                                                 std::uint64_t count) {
    const std::uint64_t n = std::min(count, k_notification_shown_cap);
    // With a count of 1 the body is "1 daemon job failed."; with 1500 it is "999 daemon jobs
    // failed."
    if (kind == "job_failed")
        return DesktopNotificationText{
            "Larkspan jobs need attention",
            detail::format_text("{} daemon job{} failed.", n, suffix(count))};
    if (kind == "approval_pending")
        return DesktopNotificationText{
            "Larkspan approvals pending",
            detail::format_text("{} agent request{} need review.", n, suffix(count))};
    // The device, vault and daemon kinds use fixed sentences, so their count never shows in the
    // text, though it is still checked and returned by the send path.
    if (kind == "device_enrollment_pending")
        return DesktopNotificationText{"Larkspan device approval pending",
                                       "This machine is waiting for admin approval."};
    if (kind == "device_enrollment_decided")
        return DesktopNotificationText{"Larkspan device approval decided",
                                       "This machine's enrollment request has a new decision."};
    if (kind == "vault_pull_fulfilled")
        return DesktopNotificationText{"Larkspan vault pull finished",
                                       "A trusted local vault pull finished."};
    // The singular is written out because the verb changes along with the noun: "lease expires"
    // against "leases expire".
    if (kind == "lease_expiring")
        return DesktopNotificationText{
            "Larkspan secret leases expiring",
            count == 1 ? std::string("1 local secret lease expires soon.")
                       : detail::format_text("{} local secret leases expire soon.", n)};
    if (kind == "daemon_offline")
        return DesktopNotificationText{"Larkspan daemon offline",
                                       "Local daemon health is offline."};
    if (kind == "readiness_attention")
        return DesktopNotificationText{
            "Larkspan setup needs attention",
            detail::format_text("{} readiness item{} need review.", n, suffix(count))};
    return std::nullopt;
}

// Every check runs before the sink is called, so a refused request shows nothing. The order also
// decides which error a caller sees: an unknown kind with a count of zero is reported as
// unsupported, not as a bad count.
zorvel::Result<DesktopNotificationSendResult>
send_desktop_notification_for_app(NotificationSink& host, const DesktopNotificationInput& input) {
    // The flags are declarations by the caller; if either one is true, the request is turned down
    // before its other fields are examined.
    if (input.file_contents_returned || input.secret_values_returned)
        return zorvel::fail(
            ZorvelError::invalid_command("notification input included sensitive disclosure flags"));
    // An absent key is fine and skips the check; only a supplied one has to pass it.
    if (input.dedupe_key && !desktop_notification_dedupe_key_is_safe(*input.dedupe_key))
        return zorvel::fail(ZorvelError::invalid_command("notification dedupe key is unsafe"));
    const auto text = desktop_notification_text(input.kind, input.count);
    if (!text)
        return zorvel::fail(ZorvelError::invalid_command("unsupported desktop notification kind"));
    // An offline daemon is a state and not a number of items, so zero is accepted for that kind
    // alone.
    if (input.count == 0 && input.kind != "daemon_offline")
        return zorvel::fail(
            ZorvelError::invalid_command("notification count must be greater than zero"));
    // The sink's error text goes through redact_error_text before it is wrapped into the message
    // the caller receives.
    if (auto shown = host.show_notification(text->title, text->body); !shown)
        return zorvel::fail(ZorvelError::invalid_command(detail::format_text(
            "desktop notification operation failed: {}", redact_error_text(shown.error().text()))));
    // The count is capped again so that the reply agrees with the text shown. The dedupe key is
    // returned as received; no earlier keys are stored or compared here.
    return DesktopNotificationSendResult{
        .kind = input.kind,
        .count = std::min(input.count, k_notification_shown_cap),
        .dedupe_key = input.dedupe_key,
    };
}

// Doesn't consult a notification sink: once the flags pass, the reply comes from
// k_status_reply_fields.
zorvel::Result<OrderedJson>
desktop_notification_status_for_app(const DesktopNotificationPermissionInput& input) {
    if (input.file_contents_returned || input.secret_values_returned)
        return zorvel::fail(ZorvelError::invalid_command(
            "notification status input included sensitive disclosure flags"));
    return zorvel::fields::write(input, k_status_reply_fields);
}

// Separates unreadable input from incomplete input. Text that doesn't parse returns an error,
// whereas a readable configuration with settings missing still returns a result, with the gaps
// listed in blockers.
zorvel::Result<DesktopNotificationPackagingPreflightResult>
desktop_notification_packaging_preflight(std::string_view config_text,
                                         std::string_view capability_text) {
    auto config = zorvel::json::parse(config_text);
    if (!config)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("desktop notification packaging config is invalid: {}",
                                redact_error_text(config.error().text()))));
    // Parsed before any check runs, so a broken capability text yields an error and never a partly
    // filled result.
    auto capability = zorvel::json::parse(capability_text);
    if (!capability)
        return zorvel::fail(ZorvelError::invalid_command(
            detail::format_text("desktop notification capability config is invalid: {}",
                                redact_error_text(capability.error().text()))));

    DesktopNotificationPackagingPreflightResult result;
    result.product_name_configured = detail::configured_text(*config, "productName");
    result.identifier_configured = detail::configured_text(*config, "identifier");
    const detail::BundleChecks bundle = detail::bundle_checks(*config);
    result.bundle_active = bundle.active;
    result.bundle_targets_configured = bundle.targets_configured;
    result.icon_configured = bundle.icon_configured;
    // The flag is assigned only when the capability is an object whose "permissions" is an array;
    // other shapes are not an error.
    if (capability->is_object()) {
        if (const auto permissions = capability->find("permissions");
            permissions != capability->end() && permissions->is_array()) {
            // One matching entry is enough: ["core:default", "notification:default"] sets the
            // flag, and an empty array gives false.
            result.webview_notification_permission_exposed =
                std::any_of(permissions->begin(), permissions->end(), [](const Json& entry) {
                    // The type test must come first, so that get is reached only for strings and
                    // entries of other types count as no match.
                    return entry.is_string()
                           && entry.get<std::string>().starts_with("notification:");
                });
        }
    }
    // Copies the flags by value, so it has to be built after all five are set. Its order is the
    // order of the reported codes.
    const std::array<std::pair<bool, std::string_view>, 5> checks = {{
        {result.product_name_configured, "missing-product-name"},
        {result.identifier_configured, "missing-app-identifier"},
        {result.bundle_active, "bundle-inactive"},
        {result.bundle_targets_configured, "missing-bundle-targets"},
        {result.icon_configured, "missing-bundle-icon"},
    }};
    // A configuration lacking only an identifier and an active bundle yields
    // "missing-app-identifier", then "bundle-inactive".
    for (const auto& [passed, code] : checks) {
        if (!passed)
            result.blockers.emplace_back(code);
    }
    // A warning and not a blocker: ready_for_packaged_smoke looks at blockers alone, so it can be
    // true while this code is present.
    if (!result.webview_notification_permission_exposed)
        result.warnings.emplace_back("webview-notification-plugin-permission-not-exposed");
    return result;
}

// Only for successful sends, because the field table states "sent" and the granted permission as
// constants.
OrderedJson to_json(const DesktopNotificationSendResult& result) {
    return zorvel::fields::write(result, k_send_reply_fields);
}

// Readiness is worked out from the blockers at this point and not stored in the result, so the two
// can't disagree.
OrderedJson to_json(const DesktopNotificationPackagingPreflightResult& result) {
    return zorvel::fields::write(result, k_packaging_fields);
}

} // namespace larkspan::desktop

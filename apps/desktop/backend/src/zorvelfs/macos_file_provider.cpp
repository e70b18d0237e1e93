// macOS File Provider through the daemon: domain plans (register is a plan plus a refusal
// of apply), local unregister previews, the availability preview, and serves.
#include "daemon_call.hpp"
#include "macos_records.hpp"

#include <zorvel/support/text.hpp>

#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/workspace_path.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

using namespace detail;
namespace api = daemon_api;

namespace {

using ProviderPlan = DaemonMacosFileProviderPlanResponse;
using Preflight = DaemonNativePreflightBrief;

// What a plan and the register command's dry run both show first.
constexpr auto k_plan_head = std::tuple{
    fields::field("path", &ProviderPlan::path),
    fields::field("domain_identifier", &ProviderPlan::domain_identifier),
    fields::field("display_name", &ProviderPlan::display_name),
    fields::field("extension_bundle_identifier", &ProviderPlan::extension_bundle_identifier),
    fields::field("document_storage_path", &ProviderPlan::document_storage_path),
    fields::field("placeholder_count", &ProviderPlan::placeholder_count)};

// A plan as shown: its labels already sanitised, the preflight as counts and texts.
constexpr auto k_plan_fields = std::tuple{
    k_plan_head,
    fields::field("directory_placeholder_count", &ProviderPlan::directory_placeholder_count),
    fields::field("file_placeholder_count", &ProviderPlan::file_placeholder_count),
    fields::field("replicated_extension_required", &ProviderPlan::replicated_extension_required),
    fields::field("domain_registration_available", &ProviderPlan::domain_registration_available),
    fields::field("ready_to_register", &ProviderPlan::ready_to_register),
    fields::field("materialization_supported", &ProviderPlan::materialization_supported),
    fields::field("enumeration_supported", &ProviderPlan::enumeration_supported),
    fields::computed("blocker_count",
                     [](const ProviderPlan& plan) { return plan.preflight.blockers.size(); }),
    fields::computed("warning_count",
                     [](const ProviderPlan& plan) { return plan.preflight.warnings.size(); }),
    fields::field("blockers", &ProviderPlan::preflight, &Preflight::blockers),
    fields::field("warnings", &ProviderPlan::preflight, &Preflight::warnings),
    fields::constant("mutates_filesystem", false),
    fields::constant("native_api_called", false)};

// A plan as the register command's dry run shows it: off macOS nothing is registered.
constexpr auto k_macos_register_fields = std::tuple{
    k_plan_head,
    fields::constant("dry_run", true),
    fields::constant("confirm", false),
    fields::constant("os_supported", false),
    fields::constant("extension_bundle_embedded", false),
    fields::constant("registration_available", false),
    fields::computed("plan_blocker_count",
                     [](const ProviderPlan& plan) { return plan.preflight.blockers.size(); }),
    fields::computed("plan_warning_count",
                     [](const ProviderPlan& plan) { return plan.preflight.warnings.size(); }),
    fields::constant("register_attempted", false),
    fields::constant("registered", false),
    fields::constant("outcome", nullptr),
    fields::constant("mutates_filesystem", false),
    fields::constant("native_api_called", false)};

// An unregister preview: answered locally, the checked identifier and nothing removed.
struct UnregisterPreview {
    // Holds the trimmed text that passed the identifier check, not the raw input.
    std::string domain_identifier;
};

// Every member after the identifier is a constant, so the preview can't claim that a domain was
// removed. It ends with the shared closing fields, because this record is returned as it is and
// doesn't go through result_with.
constexpr auto k_macos_unregister_fields =
    std::tuple{fields::field("domain_identifier", &UnregisterPreview::domain_identifier),
               fields::constant("dry_run", true),
               fields::constant("confirm", false),
               fields::constant("os_supported", false),
               fields::constant("extension_bundle_embedded", false),
               fields::constant("unregistration_available", false),
               fields::constant("remove_attempted", false),
               fields::constant("removed", false),
               fields::constant("outcome", nullptr),
               fields::constant("user_data_deleted", false),
               fields::constant("mutates_filesystem", false),
               fields::constant("native_api_called", false),
               k_closing_fields};

// The availability preview: the pending pin and evict operations a run would take.
struct AvailabilityPreview {
    // Stays unset when the caller gave no identifier. When set, it has passed the same identifier
    // check that unregister uses.
    std::optional<std::string> domain_identifier;
    // Counts the pending pin and evict operations taken from the queue, and never goes above the
    // requested limit.
    std::uint64_t selected_count = 0;
    // The pins among the selected operations, so it never exceeds selected_count. The evict count
    // is found by unsigned subtraction and relies on this: with 5 selected and 2 pins it is 3, but
    // more pins than selected would wrap round to a huge number.
    std::uint64_t pin_count = 0;
};

// The applied and failed counts are fixed at zero because a real apply ends in a refusal and never
// reaches this table. Only the identifier, the two stored counts and the evict count derived from
// them vary.
constexpr auto k_macos_availability_fields = std::tuple{
    fields::field("domain_identifier", &AvailabilityPreview::domain_identifier),
    fields::constant("dry_run", true),
    fields::constant("confirm", false),
    fields::constant("os_supported", false),
    fields::constant("extension_bundle_embedded", false),
    fields::constant("availability_available", false),
    fields::field("selected_count", &AvailabilityPreview::selected_count),
    fields::field("pin_count", &AvailabilityPreview::pin_count),
    fields::computed("evict_count",
                     [](const AvailabilityPreview& p) { return p.selected_count - p.pin_count; }),
    fields::constant("applied_count", 0),
    fields::constant("failed_count", 0),
    fields::constant("first_failure_outcome", nullptr),
    fields::constant("workspace_files_deleted", false),
    fields::constant("native_api_called", false)};

using ServeRow = DaemonMacosFileProviderServeRowResponse;
// The row's two disclosure flags are left out on purpose: the list call tests them on each row
// before this table is used, and they are not for display.
constexpr auto k_serve_row_fields =
    std::tuple{fields::field("id", &ServeRow::id),
               fields::field("domain_identifier", &ServeRow::domain_identifier),
               fields::field("scope", &ServeRow::scope),
               fields::field("source_label", &ServeRow::source_label),
               fields::field("provider_backed", &ServeRow::provider_backed),
               fields::field("fetch_count", &ServeRow::fetch_count),
               fields::field("bytes_served", &ServeRow::bytes_served),
               fields::field("failure_count", &ServeRow::failure_count)};

// Wraps the rows so that the table below can write their count next to them as one object.
struct ServeList {
    // Rows in the order the daemon sent them, each already tested for disclosure by the list call.
    std::vector<ServeRow> serves;
};

// The count is taken from the vector itself, so it can't disagree with the rows written after it.
// An empty list gives a count of 0.
constexpr auto k_serve_list_fields = std::tuple{
    fields::computed("serve_count", [](const ServeList& list) { return list.serves.size(); }),
    fields::nested("serves", &ServeList::serves, k_serve_row_fields)};

using ServeCreate = DaemonMacosFileProviderServeCreateResponse;
// Written only after the connect call has checked that the dry_run, confirm, connected and
// serve_id members fit together, so those values are shown just as the daemon sent them.
constexpr auto k_serve_create_fields =
    std::tuple{fields::field("domain_identifier", &ServeCreate::domain_identifier),
               fields::field("scope", &ServeCreate::scope),
               fields::field("dry_run", &ServeCreate::dry_run),
               fields::field("confirm", &ServeCreate::confirm),
               fields::field("provider_backed", &ServeCreate::provider_backed),
               fields::field("source_label", &ServeCreate::source_label),
               fields::field("manifest_entry_count", &ServeCreate::manifest_entry_count),
               fields::field("scope_entry_count", &ServeCreate::scope_entry_count),
               fields::field("ready_to_serve", &ServeCreate::ready_to_serve),
               fields::field("connected", &ServeCreate::connected),
               fields::field("serve_id", &ServeCreate::serve_id)};

using ServeDisconnect = DaemonMacosFileProviderServeDisconnectResponse;
// The daemon names the identifier "id" in this reply; it is shown as "serve_id", the name the
// create result also uses.
constexpr auto k_serve_disconnect_fields =
    std::tuple{fields::field("serve_id", &ServeDisconnect::id),
               fields::field("domain_identifier", &ServeDisconnect::domain_identifier),
               fields::field("disconnected", &ServeDisconnect::disconnected),
               fields::field("fetch_count", &ServeDisconnect::fetch_count),
               fields::field("bytes_served", &ServeDisconnect::bytes_served),
               fields::field("failure_count", &ServeDisconnect::failure_count)};

// A plan the daemon answered, its labels sanitised, and whether the call used a token.
struct CheckedPlan {
    // A copy of the reply with four labels replaced by their sanitised forms. The path was checked
    // but not rewritten, and the counts and flags are the daemon's own.
    ProviderPlan shown;
    // Copied from the opened call's metadata, so callers can report it without holding on to the
    // call.
    bool auth_used = false;
};

// Shared by the plan and register commands. It opens the call, checks the input, asks the daemon,
// and then goes through the reply in two passes: first the flags that say whether contents or
// secrets were returned or anything was changed, then the text to be displayed. The first failure
// returns at once, so a caller never gets a partly checked plan.
Result<CheckedPlan> checked_plan(const fs::path& root,
                                 const DesktopZorvelFsMacosFileProviderPlanInput& input) {
    const auto& request = api::k_macos_plan;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    // An absent limit means 1000, while an explicit 0 is refused instead of being read as "no
    // limit". The check runs after the call is opened, so a failure to open is reported first.
    const std::uint64_t limit = input.limit.value_or(1000);
    if (limit == 0)
        return zorvel::fail(
            refuse("ZorvelFS macOS File Provider plan limit must be greater than zero"));
    // An absent path is passed on as an empty string, which WholeWorkspace::allowed permits, so a
    // plan can cover the whole workspace and not just one folder.
    ZORVEL_TRY_ASSIGN(const std::string path,
                      desktop_workspace_file_path(root,
                                                  input.path.value_or(""),
                                                  "macOS File Provider plan path",
                                                  WholeWorkspace::allowed));
    Query query;
    // The path and limit are set from values checked above. The four labels go out as the caller
    // gave them; it is the values that come back in the reply that are sanitised below.
    query.always("path", path)
        .number("limit", limit)
        .text("domain_identifier", input.domain_identifier)
        .text("display_name", input.display_name)
        .text("extension_bundle_identifier", input.extension_bundle_identifier)
        .text("document_storage_path", input.document_storage_path);
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_macos_plan));
    // A plan must be read-only, so a reply that reports a filesystem change or a native call is
    // refused just like one that reports contents or secrets. The flags sit at three levels, the
    // reply, its preflight and its placeholder plan, and one raised flag at any of them is enough.
    bool unsafe =
        discloses(reply.file_contents_returned, reply.secret_values_returned)
        || discloses(reply.preflight.file_contents_returned, reply.preflight.secret_values_returned)
        || discloses(reply.placeholder_plan.file_contents_returned,
                     reply.placeholder_plan.secret_values_returned)
        || reply.mutates_filesystem || reply.native_api_called;
    // Each operation carries its own pair of flags, so the totals above are not relied on alone.
    // One flagged operation among many refuses the whole plan.
    for (const auto& op : reply.placeholder_plan.operations)
        unsafe = unsafe || discloses(op.file_contents_returned, op.secret_values_returned);
    if (unsafe)
        return zorvel::fail(
            refuse_reply("daemon ZorvelFS macOS File Provider plan response included "
                         "unsafe fields; refusing to display it in desktop"));
    constexpr std::string_view k_path_label = "macOS File Provider plan path";
    // The returned path is tested twice, once as a relative path and once as public text. Both go
    // through reply_check, since the value comes from the daemon and not from the user.
    ZORVEL_TRY(reply_check(cloud::validate_desktop_relative_path(reply.path, k_path_label)));
    ZORVEL_TRY(reply_check(cloud::desktop_validate_public_metadata(reply.path, k_path_label)));
    ZORVEL_TRY_ASSIGN(const std::string domain,
                      sanitize_macos_file_provider_required_label(
                          reply.domain_identifier, "domain identifier", 255));
    // The general label check allows separators, so they are refused here for the domain
    // identifier. For example, "team/docs" and "C:docs" both fail, while "team.docs" passes.
    if (domain.find_first_of("/:\\") != std::string::npos)
        return zorvel::fail(refuse_reply(
            "macOS File Provider domain identifier was not safe to display in desktop"));
    ZORVEL_TRY_ASSIGN(
        const std::string display,
        sanitize_macos_file_provider_required_label(reply.display_name, "display name", 128));
    ZORVEL_TRY_ASSIGN(
        const std::string bundle,
        sanitize_macos_file_provider_bundle_identifier(reply.extension_bundle_identifier));
    ZORVEL_TRY_ASSIGN(
        const std::string storage,
        sanitize_macos_file_provider_document_storage_path(reply.document_storage_path));
    // The copy is made only after all checks have passed. The four assignments must stay: without
    // them the untrimmed labels, and a storage path that may hold backslashes, would be shown.
    ProviderPlan shown = reply;
    shown.domain_identifier = domain;
    shown.display_name = display;
    shown.extension_bundle_identifier = bundle;
    shown.document_storage_path = storage;
    return CheckedPlan{std::move(shown), call.metadata.auth_required};
}

} // namespace

// Shows the checked plan in full, with both placeholder counts and the preflight texts. All input
// and reply checks happen in checked_plan, so any failure there is returned unchanged.
Result<OrderedJson> plan_zorvelfs_macos_file_provider_domain_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderPlanInput& input) {
    ZORVEL_TRY_ASSIGN(const CheckedPlan plan, checked_plan(root, input));
    return result_with(root, true, plan.auth_used, fields::write(plan.shown, k_plan_fields));
}

// Without apply this returns the dry run. With apply it always ends in a refusal, but which one
// depends on how far it gets: missing confirmation stops it before the daemon is contacted, and a
// bad plan is reported before the missing macOS support.
Result<OrderedJson> register_zorvelfs_macos_file_provider_domain_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderRegisterInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before registering a macOS File Provider domain"));
    ZORVEL_TRY_ASSIGN(const CheckedPlan plan, checked_plan(root, input.plan));
    // Reached only with confirmation and a plan that passed. This must stay ahead of the return
    // below, whose table states dry_run as true and would misreport a requested apply.
    if (apply)
        return zorvel::fail(refuse("macOS File Provider domain registration requires macOS and an "
                                   "app bundle that embeds the Larkspan File Provider extension"));
    return result_with(
        root, true, plan.auth_used, fields::write(plan.shown, k_macos_register_fields));
}

// Needs no workspace root because it makes no daemon call, and for the same reason it writes the
// record directly instead of wrapping it with result_with.
Result<OrderedJson> unregister_zorvelfs_macos_file_provider_domain_for_root(
    const DesktopZorvelFsMacosFileProviderUnregisterInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(
            refuse("confirmed approval is required before removing a macOS File Provider domain"));
    // Checked before the apply refusal below, so a malformed identifier gets its own message
    // whether or not apply was requested.
    ZORVEL_TRY_ASSIGN(
        const std::string domain,
        validate_macos_file_provider_domain_identifier_input(input.domain_identifier));
    if (apply)
        return zorvel::fail(refuse("macOS File Provider domain removal requires macOS and an app "
                                   "bundle that embeds the Larkspan File Provider extension"));
    return fields::write(UnregisterPreview{domain}, k_macos_unregister_fields);
}

// Reads the queue of native operations and counts those a run would take. The domain identifier is
// checked and repeated in the preview but is not part of the query, so the counts cover the
// adapter's queue and not one domain.
Result<OrderedJson> apply_zorvelfs_macos_file_provider_availability_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderAvailabilityInput& input) {
    const bool apply = input.apply.value_or(false);
    if (apply && !input.confirmed.value_or(false))
        return zorvel::fail(refuse(
            "confirmed approval is required before applying macOS File Provider availability"));
    // An absent limit means 100, lower than the 1000 a plan uses. It is applied here while
    // counting and is not sent to the daemon.
    const std::uint64_t limit = input.limit.value_or(100);
    if (limit == 0)
        return zorvel::fail(
            refuse("macOS File Provider availability limit must be greater than zero"));
    std::optional<std::string> domain;
    // An identifier is optional here, unlike for unregister and connect. A given one must still
    // pass the check, and a bad one fails before any daemon call is opened.
    if (const auto given = cloud::non_empty_owned(input.domain_identifier)) {
        ZORVEL_TRY_ASSIGN(domain, validate_macos_file_provider_domain_identifier_input(*given));
    }
    const auto& request = api::k_macos_availability_queue;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    Query query;
    // Both values are fixed, so the caller can't widen the query to other adapters.
    query.always("all", "false").always("adapter", "macos_file_provider");
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_native_ops));
    if (discloses(reply.file_contents_returned, reply.secret_values_returned))
        return zorvel::fail(refuse_reply("daemon native operation queue response included unsafe "
                                         "fields; refusing to display it in desktop"));
    AvailabilityPreview preview{domain, 0, 0};
    // The limit bounds the operations selected, not those looked at, so skipped entries use none
    // of it. With limit 2 and a queue of pending pin, finished pin, pending evict, pending pin,
    // the second is skipped and the loop stops at the fourth: selected_count is 2, pin_count is 1
    // and the evict count shown is 1.
    for (const auto& op : reply.operations) {
        if (preview.selected_count >= limit)
            break;
        // Other actions in the queue are passed over, as is a pin or evict whose status is
        // anything but "pending".
        if (op.status != "pending" || (op.action != "mark_evictable" && op.action != "mark_pinned"))
            continue;
        ++preview.selected_count;
        preview.pin_count += op.action == "mark_pinned" ? 1 : 0;
    }
    // Comes after the queue has been read, so a confirmed apply still reports a daemon or
    // disclosure failure first. Nothing in the queue is changed before this refusal.
    if (apply)
        return zorvel::fail(refuse("macOS File Provider availability apply requires macOS, an app "
                                   "bundle embedding the extension, and a registered domain "
                                   "identifier"));
    return result_with(root,
                       true,
                       call.metadata.auth_required,
                       fields::write(preview, k_macos_availability_fields));
}

// Fetches all serve rows and tests each one before any is written. A single flagged row refuses
// the whole list, so the user never sees a list with rows silently left out.
Result<OrderedJson> list_zorvelfs_macos_file_provider_serves_for_root(const fs::path& root) {
    const auto& request = api::k_macos_serves;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const auto rows,
                      request_record(call, request, request.path, Query{}, read_macos_serve_rows));
    for (const auto& row : rows)
        if (discloses(row.file_contents_returned, row.secret_values_returned))
            return zorvel::fail(refuse_reply("daemon macOS File Provider serve row included unsafe "
                                             "fields; refusing to display it in desktop"));
    return result_with(root,
                       true,
                       call.metadata.auth_required,
                       fields::write(ServeList{rows}, k_serve_list_fields));
}

// The one command here that passes apply on to the daemon instead of refusing it. Without apply
// the daemon is asked for a dry run through the same request, so both cases share the input checks
// and the reply checks.
Result<OrderedJson> connect_zorvelfs_macos_file_provider_serve_for_root(
    const fs::path& root, const DesktopZorvelFsMacosFileProviderServeInput& input) {
    const bool apply = input.apply.value_or(false);
    const bool confirmed = input.confirmed.value_or(false);
    if (apply && !confirmed)
        return zorvel::fail(
            refuse("confirmed approval is required before creating a macOS File Provider serve"));
    // The identifier is required even for a dry run and is tested before the call is opened.
    const auto domain = cloud::non_empty_owned(input.domain_identifier);
    if (!domain)
        return zorvel::fail(refuse("macOS File Provider serve requires a domain identifier"));
    const auto& request = api::k_macos_serve_create;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const std::string path,
                      desktop_workspace_file_path(root,
                                                  input.path.value_or(""),
                                                  "macOS File Provider serve path",
                                                  WholeWorkspace::allowed));
    using Field = zorvel::object_providers::CredentialField;
    // The daemon sends the credentials these variables hold to this endpoint.
    ZORVEL_TRY_ASSIGN(const auto provider_endpoint,
                      cloud::desktop_optional_credential_endpoint(
                          root, input.provider_endpoint, "macOS File Provider endpoint"));
    // The endpoint has to be resolved first, because both variable checks take it as an argument.
    // What is passed on is the name of a variable, not its value.
    ZORVEL_TRY_ASSIGN(const auto access_key_env,
                      cloud::desktop_optional_credential_env(root,
                                                             input.access_key_env,
                                                             Field::access_key,
                                                             provider_endpoint,
                                                             "macOS File Provider access key env"));
    ZORVEL_TRY_ASSIGN(const auto secret_key_env,
                      cloud::desktop_optional_credential_env(root,
                                                             input.secret_key_env,
                                                             Field::secret_key,
                                                             provider_endpoint,
                                                             "macOS File Provider secret key env"));
    Query query;
    // An unconfirmed apply was refused above, so the two flags always go out equal: both true for
    // a real serve, both false for a dry run, even if the caller set confirmed without apply.
    query.always("domain_identifier", *domain)
        .always("path", path)
        .flag("apply", apply)
        .flag("confirm", apply && confirmed)
        .text("provider", input.provider)
        .text("provider_endpoint", provider_endpoint)
        .text("region", input.region)
        .text("access_key_env", access_key_env)
        .text("secret_key_env", secret_key_env);
    // Sent only when it is true; false and absent both leave the parameter out, so the daemon sees
    // no difference between them.
    if (input.force_path_style.value_or(false))
        query.always("force_path_style", "true");
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call, request, request.path, query, read_macos_serve_create));
    // Besides the disclosure flags, the reply must make sense as a whole. A reply that is neither
    // a dry run nor confirmed is refused, and so is a dry run that has a serve id or says it is
    // connected, since a dry run must not leave a live serve behind.
    if (reply.file_contents_returned || reply.secret_values_returned
        || (!reply.dry_run && !reply.confirm)
        || (reply.dry_run && (reply.serve_id.has_value() || reply.connected)))
        return zorvel::fail(
            refuse_reply("daemon macOS File Provider serve response included unsafe "
                         "fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(reply, k_serve_create_fields));
}

// There is no dry run here: without confirmation the call stops before the daemon is contacted,
// and with it the request is sent. The serve id travels in the request path, so the query is
// empty.
Result<OrderedJson> disconnect_zorvelfs_macos_file_provider_serve_for_root(const fs::path& root,
                                                                           std::uint64_t serve_id,
                                                                           bool confirmed) {
    if (!confirmed)
        return zorvel::fail(refuse(
            "confirmed approval is required before disconnecting a macOS File Provider serve"));
    const auto& request = api::k_macos_serve_disconnect;
    ZORVEL_TRY_ASSIGN(const auto call, open_daemon_call(root, request));
    ZORVEL_TRY_ASSIGN(const auto reply,
                      request_record(call,
                                     request,
                                     api::path_with_id(request.path, serve_id),
                                     Query{},
                                     read_macos_serve_disconnect));
    // This test guards only what is displayed. By now the daemon has already handled the
    // disconnect, so a refusal here doesn't mean the serve is still connected.
    if (discloses(reply.file_contents_returned, reply.secret_values_returned))
        return zorvel::fail(
            refuse_reply("daemon macOS File Provider serve disconnect response included "
                         "unsafe fields; refusing to display it in desktop"));
    return result_with(
        root, true, call.metadata.auth_required, fields::write(reply, k_serve_disconnect_fields));
}

} // namespace larkspan::desktop::zorvelfs

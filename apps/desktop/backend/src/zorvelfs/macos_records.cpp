#include "macos_records.hpp"

#include "../support/text_format.hpp"
#include "daemon_call.hpp"
#include "text_checks.hpp"

#include <zorvel/support/text.hpp>

#include <array>

#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

using larkspan::desktop::detail::format_text;

namespace {

Result<DaemonNativeOperationDraftResponse> read_placeholder_operation(const Json& value) {
    static constexpr std::array<std::string_view, 2> k_fields = {"file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(
        const auto r,
        RecordView::open(value, "DaemonNativePlaceholderOperationDisclosure", k_fields, 0));
    DaemonNativeOperationDraftResponse op;
    ZORVEL_TRY_ASSIGN(op.file_contents_returned, r.def_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(op.secret_values_returned, r.def_bool("secret_values_returned"));
    return op;
}

Result<DaemonNativePlaceholderPlanDisclosure> read_placeholder_plan(const Json& value) {
    static constexpr std::array<std::string_view, 3> k_fields = {
        "operations", "file_contents_returned", "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(
        const auto r,
        RecordView::open(value, "DaemonNativePlaceholderPlanDisclosure", k_fields, 3));
    DaemonNativePlaceholderPlanDisclosure plan;
    ZORVEL_TRY_ASSIGN(
        plan.operations,
        r.def_list<DaemonNativeOperationDraftResponse>("operations", read_placeholder_operation));
    ZORVEL_TRY_ASSIGN(plan.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(plan.secret_values_returned, r.req_bool("secret_values_returned"));
    return plan;
}

Result<DaemonMacosFileProviderServeRowResponse> read_serve_row(const Json& value) {
    static constexpr std::array<std::string_view, 10> k_fields = {"id",
                                                                  "domain_identifier",
                                                                  "scope",
                                                                  "source_label",
                                                                  "provider_backed",
                                                                  "fetch_count",
                                                                  "bytes_served",
                                                                  "failure_count",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(
        const auto r,
        RecordView::open(value, "DaemonMacosFileProviderServeRowResponse", k_fields, 8));
    DaemonMacosFileProviderServeRowResponse row;
    ZORVEL_TRY_ASSIGN(row.id, r.req_u64("id"));
    ZORVEL_TRY_ASSIGN(row.domain_identifier, r.req_str("domain_identifier"));
    ZORVEL_TRY_ASSIGN(row.scope, r.req_str("scope"));
    ZORVEL_TRY_ASSIGN(row.source_label, r.req_str("source_label"));
    ZORVEL_TRY_ASSIGN(row.provider_backed, r.req_bool("provider_backed"));
    ZORVEL_TRY_ASSIGN(row.fetch_count, r.req_u64("fetch_count"));
    ZORVEL_TRY_ASSIGN(row.bytes_served, r.req_u64("bytes_served"));
    ZORVEL_TRY_ASSIGN(row.failure_count, r.req_u64("failure_count"));
    ZORVEL_TRY_ASSIGN(row.file_contents_returned, r.def_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(row.secret_values_returned, r.def_bool("secret_values_returned"));
    return row;
}

} // namespace

Result<DaemonMacosFileProviderPlanResponse> read_macos_plan(const Json& value) {
    static constexpr std::array<std::string_view, 19> k_fields = {"path",
                                                                  "domain_identifier",
                                                                  "display_name",
                                                                  "extension_bundle_identifier",
                                                                  "document_storage_path",
                                                                  "preflight",
                                                                  "placeholder_plan",
                                                                  "placeholder_count",
                                                                  "directory_placeholder_count",
                                                                  "file_placeholder_count",
                                                                  "replicated_extension_required",
                                                                  "domain_registration_available",
                                                                  "ready_to_register",
                                                                  "materialization_supported",
                                                                  "enumeration_supported",
                                                                  "mutates_filesystem",
                                                                  "native_api_called",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(const auto r,
                      RecordView::open(value, "DaemonMacosFileProviderPlanResponse", k_fields, 19));
    DaemonMacosFileProviderPlanResponse p;
    ZORVEL_TRY_ASSIGN(p.path, r.req_str("path"));
    ZORVEL_TRY_ASSIGN(p.domain_identifier, r.req_str("domain_identifier"));
    ZORVEL_TRY_ASSIGN(p.display_name, r.req_str("display_name"));
    ZORVEL_TRY_ASSIGN(p.extension_bundle_identifier, r.req_str("extension_bundle_identifier"));
    ZORVEL_TRY_ASSIGN(p.document_storage_path, r.req_str("document_storage_path"));
    ZORVEL_TRY_ASSIGN(p.preflight, r.req_record("preflight", read_preflight_brief));
    ZORVEL_TRY_ASSIGN(p.placeholder_plan, r.req_record("placeholder_plan", read_placeholder_plan));
    ZORVEL_TRY_ASSIGN(p.placeholder_count, r.req_u64("placeholder_count"));
    ZORVEL_TRY_ASSIGN(p.directory_placeholder_count, r.req_u64("directory_placeholder_count"));
    ZORVEL_TRY_ASSIGN(p.file_placeholder_count, r.req_u64("file_placeholder_count"));
    ZORVEL_TRY_ASSIGN(p.replicated_extension_required, r.req_bool("replicated_extension_required"));
    ZORVEL_TRY_ASSIGN(p.domain_registration_available, r.req_bool("domain_registration_available"));
    ZORVEL_TRY_ASSIGN(p.ready_to_register, r.req_bool("ready_to_register"));
    ZORVEL_TRY_ASSIGN(p.materialization_supported, r.req_bool("materialization_supported"));
    ZORVEL_TRY_ASSIGN(p.enumeration_supported, r.req_bool("enumeration_supported"));
    ZORVEL_TRY_ASSIGN(p.mutates_filesystem, r.req_bool("mutates_filesystem"));
    ZORVEL_TRY_ASSIGN(p.native_api_called, r.req_bool("native_api_called"));
    ZORVEL_TRY_ASSIGN(p.file_contents_returned, r.req_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(p.secret_values_returned, r.req_bool("secret_values_returned"));
    return p;
}

Result<DaemonMacosFileProviderServeCreateResponse> read_macos_serve_create(const Json& value) {
    static constexpr std::array<std::string_view, 13> k_fields = {"domain_identifier",
                                                                  "scope",
                                                                  "dry_run",
                                                                  "confirm",
                                                                  "provider_backed",
                                                                  "source_label",
                                                                  "manifest_entry_count",
                                                                  "scope_entry_count",
                                                                  "ready_to_serve",
                                                                  "connected",
                                                                  "serve_id",
                                                                  "file_contents_returned",
                                                                  "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(
        const auto r,
        RecordView::open(value, "DaemonMacosFileProviderServeCreateResponse", k_fields, 11));
    DaemonMacosFileProviderServeCreateResponse c;
    ZORVEL_TRY_ASSIGN(c.domain_identifier, r.req_str("domain_identifier"));
    ZORVEL_TRY_ASSIGN(c.scope, r.req_str("scope"));
    ZORVEL_TRY_ASSIGN(c.dry_run, r.req_bool("dry_run"));
    ZORVEL_TRY_ASSIGN(c.confirm, r.req_bool("confirm"));
    ZORVEL_TRY_ASSIGN(c.provider_backed, r.req_bool("provider_backed"));
    ZORVEL_TRY_ASSIGN(c.source_label, r.req_str("source_label"));
    ZORVEL_TRY_ASSIGN(c.manifest_entry_count, r.req_u64("manifest_entry_count"));
    ZORVEL_TRY_ASSIGN(c.scope_entry_count, r.req_u64("scope_entry_count"));
    ZORVEL_TRY_ASSIGN(c.ready_to_serve, r.req_bool("ready_to_serve"));
    ZORVEL_TRY_ASSIGN(c.connected, r.req_bool("connected"));
    ZORVEL_TRY_ASSIGN(c.serve_id, r.opt_u64("serve_id"));
    ZORVEL_TRY_ASSIGN(c.file_contents_returned, r.def_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(c.secret_values_returned, r.def_bool("secret_values_returned"));
    return c;
}

Result<std::vector<DaemonMacosFileProviderServeRowResponse>>
read_macos_serve_rows(const Json& value) {
    return RecordView::list_of<DaemonMacosFileProviderServeRowResponse>(value, read_serve_row);
}

Result<DaemonMacosFileProviderServeDisconnectResponse>
read_macos_serve_disconnect(const Json& value) {
    static constexpr std::array<std::string_view, 8> k_fields = {"id",
                                                                 "domain_identifier",
                                                                 "disconnected",
                                                                 "fetch_count",
                                                                 "bytes_served",
                                                                 "failure_count",
                                                                 "file_contents_returned",
                                                                 "secret_values_returned"};
    ZORVEL_TRY_ASSIGN(
        const auto r,
        RecordView::open(value, "DaemonMacosFileProviderServeDisconnectResponse", k_fields, 6));
    DaemonMacosFileProviderServeDisconnectResponse d;
    ZORVEL_TRY_ASSIGN(d.id, r.req_u64("id"));
    ZORVEL_TRY_ASSIGN(d.domain_identifier, r.req_str("domain_identifier"));
    ZORVEL_TRY_ASSIGN(d.disconnected, r.req_bool("disconnected"));
    ZORVEL_TRY_ASSIGN(d.fetch_count, r.req_u64("fetch_count"));
    ZORVEL_TRY_ASSIGN(d.bytes_served, r.req_u64("bytes_served"));
    ZORVEL_TRY_ASSIGN(d.failure_count, r.req_u64("failure_count"));
    ZORVEL_TRY_ASSIGN(d.file_contents_returned, r.def_bool("file_contents_returned"));
    ZORVEL_TRY_ASSIGN(d.secret_values_returned, r.def_bool("secret_values_returned"));
    return d;
}

Result<std::string> sanitize_macos_file_provider_required_label(std::string_view value,
                                                                std::string_view label,
                                                                std::size_t max_bytes) {
    const std::string text(zorvel::text::trim(value));
    if (text.empty() || text.size() > max_bytes || has_control_character(text))
        return zorvel::fail(refuse(
            format_text("macOS File Provider {} was not safe to display in desktop", label)));
    if (desktop_text_contains_secret_value(text))
        return zorvel::fail(
            refuse(format_text("macOS File Provider {} appears to contain a secret value", label)));
    return text;
}

Result<std::string> sanitize_macos_file_provider_bundle_identifier(std::string_view value) {
    ZORVEL_TRY_ASSIGN(std::string text,
                      sanitize_macos_file_provider_required_label(value, "extension bundle", 255));
    bool ok = text.front() != '.' && text.back() != '.' && text.find("..") == std::string::npos
              && text.find('.') != std::string::npos;
    for (const char c : text)
        ok = ok
             && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                 || c == '-' || c == '.');
    if (!ok)
        return zorvel::fail(
            refuse("macOS File Provider extension bundle was not safe to display in desktop"));
    return text;
}

Result<std::string> sanitize_macos_file_provider_document_storage_path(std::string_view value) {
    ZORVEL_TRY_ASSIGN(std::string text,
                      sanitize_macos_file_provider_required_label(value, "document storage", 512));
    for (char& c : text)
        if (c == '\\')
            c = '/';
    if (text.front() == '/' || text.find(':') != std::string::npos)
        return zorvel::fail(
            refuse("macOS File Provider document storage was not safe to display in desktop"));
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('/', start);
        const std::string_view piece = std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return zorvel::fail(
                refuse("macOS File Provider document storage contained unsafe path segments"));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return text;
}

Result<std::string> validate_macos_file_provider_domain_identifier_input(std::string_view value) {
    const std::string text(zorvel::text::trim(value));
    if (text.empty() || text.size() > 128)
        return zorvel::fail(
            refuse("macOS File Provider domain identifier must be 1-128 characters"));
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
              || c == '-' || c == '_'))
            return zorvel::fail(
                refuse("macOS File Provider domain identifier may only use letters, "
                       "digits, dots, dashes, and underscores"));
    return text;
}

} // namespace larkspan::desktop::zorvelfs::detail

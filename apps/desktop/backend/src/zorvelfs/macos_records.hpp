// The macOS File Provider replies as the desktop reads them (domain plan, serves), and the
// sanitisers that make the daemon's texts safe to show.
#pragma once

#include "linux_fuse_records.hpp"
#include "record_view.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

// Holds the disclosure flags of a placeholder plan and of its drafted operations, without the
// drafts' other content. A flag can be set on one draft while the plan's own two stay false, so
// both levels have to be checked before anything is shown.
struct DaemonNativePlaceholderPlanDisclosure {
    std::vector<DaemonNativeOperationDraftResponse> operations;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Disclosure is reported at several depths: this record's own two booleans, the two inside
// `placeholder_plan`, and two more on each drafted operation there. False at one level says
// nothing about the others. Booleans and counts start at false and zero, so a default-constructed
// plan claims neither readiness nor an effect.
struct DaemonMacosFileProviderPlanResponse {
    std::string path;
    std::string domain_identifier;
    std::string display_name;
    std::string extension_bundle_identifier;
    std::string document_storage_path;
    DaemonNativePreflightBrief preflight;
    DaemonNativePlaceholderPlanDisclosure placeholder_plan;
    std::uint64_t placeholder_count = 0;
    std::uint64_t directory_placeholder_count = 0;
    std::uint64_t file_placeholder_count = 0;
    bool replicated_extension_required = false;
    bool domain_registration_available = false;
    bool ready_to_register = false;
    bool materialization_supported = false;
    bool enumeration_supported = false;
    bool mutates_filesystem = false;
    bool native_api_called = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

struct DaemonMacosFileProviderServeCreateResponse {
    std::string domain_identifier;
    std::string scope;
    bool dry_run = false;
    bool confirm = false;
    bool provider_backed = false;
    std::string source_label;
    std::uint64_t manifest_entry_count = 0;
    std::uint64_t scope_entry_count = 0;
    bool ready_to_serve = false;
    bool connected = false;
    // Empty when the reply names no serve, which a plain integer could not tell apart from a serve
    // numbered 0.
    std::optional<std::uint64_t> serve_id;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// A listed row has a plain integer id, whereas the create reply holds an optional one.
struct DaemonMacosFileProviderServeRowResponse {
    std::uint64_t id = 0;
    std::string domain_identifier;
    std::string scope;
    std::string source_label;
    bool provider_backed = false;
    std::uint64_t fetch_count = 0;
    std::uint64_t bytes_served = 0;
    std::uint64_t failure_count = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// Carries the same three counters as a listed row, so the totals can be reported together with the
// disconnect.
struct DaemonMacosFileProviderServeDisconnectResponse {
    std::uint64_t id = 0;
    std::string domain_identifier;
    bool disconnected = false;
    std::uint64_t fetch_count = 0;
    std::uint64_t bytes_served = 0;
    std::uint64_t failure_count = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

// A failed read comes back inside the `Result`, and `[[nodiscard]]` makes the compiler warn when a
// caller drops it.
[[nodiscard]] Result<DaemonMacosFileProviderPlanResponse> read_macos_plan(const Json& value);
[[nodiscard]] Result<DaemonMacosFileProviderServeCreateResponse>
read_macos_serve_create(const Json& value);
// An empty vector is a successful read without rows and stays distinct from a failed one.
[[nodiscard]] Result<std::vector<DaemonMacosFileProviderServeRowResponse>>
read_macos_serve_rows(const Json& value);
[[nodiscard]] Result<DaemonMacosFileProviderServeDisconnectResponse>
read_macos_serve_disconnect(const Json& value);

// Trimmed, 1..max_bytes, no control character, not secret-looking.
[[nodiscard]] Result<std::string> sanitize_macos_file_provider_required_label(
    std::string_view value, std::string_view label, std::size_t max_bytes);
// Returns an owned string, so the result stays valid after the buffer behind `value` is gone.
[[nodiscard]] Result<std::string>
sanitize_macos_file_provider_bundle_identifier(std::string_view value);
[[nodiscard]] Result<std::string>
sanitize_macos_file_provider_document_storage_path(std::string_view value);
// A typed domain identifier: trimmed, 1..128 bytes of letters, digits, '.', '-', '_'.
[[nodiscard]] Result<std::string>
validate_macos_file_provider_domain_identifier_input(std::string_view value);

} // namespace larkspan::desktop::zorvelfs::detail

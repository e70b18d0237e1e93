// The cloud activity feed the daemon relays from the hosted service: the page's filter and
// cursor input, the daemon's page, and the screened page for the page. A page is passed on
// whole or refused whole.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::daemon_jobs {

// The `input` of `list_cloud_events`.
struct DesktopCloudEventListInput {
    std::string endpoint{};
    std::string org_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> kind{};
    std::optional<std::uint64_t> limit{};
    std::optional<std::int64_t> after_accepted_at{};
    std::optional<std::string> after_event_id{};
    std::optional<std::string> token_env{}; // a variable NAME, never a token

    bool operator==(const DesktopCloudEventListInput&) const = default;
};

struct DaemonCloudEventFeedEntry {
    std::string workspace_id{};
    std::optional<std::string> org_id{};
    std::string device_id{};
    std::int64_t accepted_at = 0;
    std::string event_id{};
    std::string kind{};
    std::int64_t occurred_at = 0;
    std::optional<std::string> project{};
    std::optional<std::string> session{};
    std::optional<std::string> subject{};
    zorvel::json::Json metadata{}; // null when absent

    bool operator==(const DaemonCloudEventFeedEntry&) const = default;
};

// The reply of GET /cloud/events/list.
struct DaemonCloudEventListReport {
    std::string root{};
    std::string org_id{};
    std::optional<std::string> workspace_id{};
    std::optional<std::string> device_id{};
    std::optional<std::string> kind{};
    std::optional<std::int64_t> after_accepted_at{};
    std::optional<std::string> after_event_id{};
    std::uint64_t limit = 0;
    std::uint64_t event_count = 0;
    bool has_more = false;
    std::optional<std::int64_t> next_after_accepted_at{};
    std::optional<std::string> next_after_event_id{};
    std::vector<DaemonCloudEventFeedEntry> events{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool endpoint_returned = false;
    bool token_env_returned = false;
    // Metadata members the page does not show (nested, secret-named, hidden characters);
    // written as `undeclared_members_dropped` when any.
    std::uint64_t undeclared_members_dropped = 0;

    bool operator==(const DaemonCloudEventListReport&) const = default;
};

// The command's result: the accepted report and the endpoint record's auth flag; the fixed
// disclosure flags are written by `to_json`.
struct DesktopCloudEventListResult {
    DaemonCloudEventListReport page{};
    bool daemon_auth_used = false;
};

// Reads the input (an object, or an array of the nine values in order).
[[nodiscard]] zorvel::Result<DesktopCloudEventListInput>
read_cloud_event_list_input(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DaemonCloudEventListReport>
read_cloud_event_list_report(const zorvel::json::Json& value);

// True when a string anywhere in the value looks secret or names a secret, token, password,
// credential, private key or access key; object keys are not tested.
[[nodiscard]] bool
desktop_cloud_event_metadata_contains_sensitive_text(const zorvel::json::Json& value);

// Screens the report (private flags, then secret-looking texts, then metadata) and builds
// the result; the first refusal fails the whole page. Metadata then keeps only its plain
// members (`zorvel::daemon::keep_plain_metadata`), what it lost counted in the report.
[[nodiscard]] zorvel::Result<DesktopCloudEventListResult>
desktop_cloud_event_list_result(DaemonCloudEventListReport report, bool daemon_auth_used);

// Checks the filters and cursor, asks the daemon for one page and screens it.
[[nodiscard]] zorvel::Result<DesktopCloudEventListResult>
list_cloud_events_for_root(const std::filesystem::path& root, DesktopCloudEventListInput input);

[[nodiscard]] zorvel::json::OrderedJson to_json(const DesktopCloudEventListResult& result);

} // namespace larkspan::desktop::daemon_jobs

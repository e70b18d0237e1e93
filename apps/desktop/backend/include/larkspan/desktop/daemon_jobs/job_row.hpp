// The local daemon's background-job row and the `GET /jobs` list as the desktop reads them,
// the screen for the row's free-form values, and the list pipeline every job family shares.
//
// Reuse: a job family (provider hydration, remote-command execution, direct-transfer provider
// run) supplies its kind, its `DaemonRequest` (labels) with the list refusal text, and a row
// mapper `Result<Row>(const std::filesystem::path& root, DaemonNativeWorkerJobResponse row,
// bool auth_used)`; `list_daemon_jobs` does the rest (fetch, flag check, kind filter, newest
// first, limit). Replies that embed a row read it with `read_daemon_job_row`.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/support/false_flags.hpp>

namespace larkspan::desktop::daemon_jobs {

inline constexpr std::string_view k_provider_hydration_kind = "fs.provider.tree.hydrate";
inline constexpr std::string_view k_remote_command_execution_kind = "cloud.remote_command.execute";
inline constexpr std::string_view k_direct_transfer_provider_run_kind =
    "cloud.direct_transfer.provider_run";

// One job as the daemon describes it; fields in the daemon's declared order.
struct DaemonNativeWorkerJobResponse {
    std::uint64_t id = 0;
    std::string kind{};
    std::optional<std::string> subject{};
    std::string status{};
    std::uint8_t progress_percent = 0;
    bool replay_available = false;
    bool replay_request_returned = false;
    std::optional<std::uint64_t> transfer_bytes_completed{};
    std::optional<std::uint64_t> transfer_bytes_total{};
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at{};
    std::optional<std::int64_t> started_at{};
    std::optional<std::int64_t> finished_at{};
    std::optional<std::int64_t> cancel_requested_at{};
    std::vector<zorvel::json::Json> repair_actions{};
    std::optional<bool> result_available{};
    std::optional<bool> error_available{};
    std::optional<bool> result_returned{};
    std::optional<bool> error_returned{};
    std::optional<zorvel::json::Json> result{}; // absent for a missing or null result
    std::optional<zorvel::json::Json> progress_detail{};
    std::optional<std::string> error{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const DaemonNativeWorkerJobResponse&) const = default;
};

// The reply of `GET /jobs`.
struct DaemonJobListResponse {
    std::vector<DaemonNativeWorkerJobResponse> jobs{};
    std::uint64_t count = 0;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    bool operator==(const DaemonJobListResponse&) const = default;
};

// Reads one row; a missing required key, a wrong type or an out-of-range number fails with
// the reader's JSON error (callers turn it into their reply-decoding message).
[[nodiscard]] zorvel::Result<DaemonNativeWorkerJobResponse>
read_daemon_job_row(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DaemonJobListResponse>
read_daemon_job_list(const zorvel::json::Json& value);

// True when a job's free-form value must not be shown: a secret-looking string, or an object
// with a secret-looking key or a true member that is a disclosure flag, at any depth: one the
// core's reply screen names (`zorvel::daemon::is_disclosure_flag`) or one of their form
// (`*_returned`, `*_accepted`, `*_sent`), in any case. The one screen of the direct-transfer,
// provider-hydration and FUSE jobs' `result`.
[[nodiscard]] bool direct_transfer_provider_job_value_unsafe(const zorvel::json::Json& value);

// True for the statuses a retry can start from: exactly "failed", "canceled", "interrupted".
[[nodiscard]] bool job_status_retryable(std::string_view status);

// A job list's limit: 10 when absent, 0 becomes 1, at most 50.
[[nodiscard]] std::uint64_t effective_job_limit(const std::optional<std::uint64_t>& limit);

// True when a job's free-form text is present and looks like a secret value.
[[nodiscard]] bool job_text_looks_secret(const std::optional<std::string>& text);

// The id a job's subject names after one of `prefixes`: trimmed, not empty, and only ASCII
// letters, digits, `-`, `.` and `_`; none for any other subject.
[[nodiscard]] std::optional<std::string>
job_subject_id(const std::optional<std::string>& subject,
               std::initializer_list<std::string_view> prefixes);

// One row from `{request.path}/{job_id}`; `auth_used` says whether the call carried the token.
// An unreadable row fails with the request's reply-decoding message.
[[nodiscard]] zorvel::Result<DaemonNativeWorkerJobResponse>
fetch_daemon_job_row(const std::filesystem::path& root,
                     const daemon_api::DaemonRequest& request,
                     std::uint64_t job_id,
                     bool& auth_used);

// The reply of a family's retry route, read whole before anything in it is judged.
struct DaemonJobRetryReply {
    std::uint64_t source_job_id = 0;
    bool retried = false;
    DaemonNativeWorkerJobResponse job{};
    bool replay_request_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    // The reply speaks of another job or admits a request, file contents or secret values.
    [[nodiscard]] bool refused(std::uint64_t job_id) const {
        return source_job_id != job_id || replay_request_returned || file_contents_returned
               || secret_values_returned;
    }
};

// One entry of a family's replay reply.
struct DaemonJobReplayEntry {
    std::uint64_t source_job_id = 0;
    std::string source_status{};
    std::string action{};
    bool replayable = false;
    std::optional<DaemonNativeWorkerJobResponse> job{};
    std::optional<std::string> error{};
    bool replay_request_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    // The entry admits a request, file contents or secret values, carries secret-looking
    // text, or (on a dry run) a job.
    [[nodiscard]] bool refused(bool apply) const;
};

// The reply of a family's replay route, read whole before anything in it is judged.
struct DaemonJobReplayReply {
    bool dry_run = false;
    bool apply = false;
    bool confirm = false;
    std::uint64_t requested_limit = 0;
    std::uint64_t effective_limit = 0;
    std::uint64_t candidate_count = 0;
    std::uint64_t replayable_count = 0;
    std::uint64_t replayed_count = 0;
    std::uint64_t blocked_count = 0;
    bool truncated = false;
    std::vector<DaemonJobReplayEntry> entries{};
    bool replay_request_returned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;

    // The reply admits a request, file contents or secret values, or does not echo the asked
    // mode: applied exactly when asked, a dry run otherwise, confirmed only on a confirmed apply.
    [[nodiscard]] bool refused(bool asked_apply, bool confirmed) const {
        return replay_request_returned || file_contents_returned || secret_values_returned
               || apply != asked_apply || dry_run == asked_apply
               || confirm != (asked_apply && confirmed);
    }
};

// A missing required key or a wrong type fails with the reader's JSON error.
[[nodiscard]] zorvel::Result<DaemonJobRetryReply>
read_daemon_job_retry_reply(const zorvel::json::Json& value);
[[nodiscard]] zorvel::Result<DaemonJobReplayReply>
read_daemon_job_replay_reply(const zorvel::json::Json& value);

// What every family's list result carries; `jobs` newest first and cut to `limit`.
template <class Row>
struct DaemonJobListing {
    std::string root{};
    bool daemon_auth_used = false;
    std::uint64_t total_daemon_job_count = 0;
    std::uint64_t family_job_count = 0; // rows of the family's kind before the limit
    std::uint64_t limit = 0;
    std::vector<Row> jobs{};
};

// Writes the list result; `count_key` names the family count
// (`provider_hydration_job_count`, `remote_command_job_count`, `provider_job_count`).
template <class Row>
[[nodiscard]] zorvel::json::OrderedJson listing_to_json(const DaemonJobListing<Row>& listing,
                                                        std::string_view count_key) {
    namespace fields = zorvel::fields;
    using Listing = DaemonJobListing<Row>;
    return fields::write(
        listing,
        std::tuple{
            fields::field("root", &Listing::root),
            fields::constant("daemon_endpoint_configured", true),
            fields::field("daemon_auth_used", &Listing::daemon_auth_used),
            fields::field("total_daemon_job_count", &Listing::total_daemon_job_count),
            fields::field(count_key, &Listing::family_job_count),
            fields::computed("returned_job_count", [](const Listing& l) { return l.jobs.size(); }),
            fields::field("limit", &Listing::limit),
            fields::field("jobs", &Listing::jobs),
            detail::k_token_flags,
            fields::nothing_returned()});
}

// The job rows of one family: `GET /jobs` with the request's labels, the list refused with
// `list_refusal` when it admits file contents or secret values, rows of other kinds skipped,
// each kept row mapped (the first refusal fails the whole list), sorted by id highest first
// (stable), cut to the effective limit. Transport failures keep their messages.
template <class Mapper>
[[nodiscard]] auto list_daemon_jobs(const std::filesystem::path& root,
                                    const daemon_api::DaemonRequest& request,
                                    std::string_view kind,
                                    std::string_view list_refusal,
                                    const std::optional<std::uint64_t>& limit,
                                    Mapper mapper)
    -> zorvel::Result<DaemonJobListing<
        typename decltype(mapper(root, DaemonNativeWorkerJobResponse{}, false))::value_type>> {
    using Row = typename decltype(mapper(root, DaemonNativeWorkerJobResponse{}, false))::value_type;
    ZORVEL_TRY_ASSIGN(DaemonCall call, prepare_daemon_call(root, request, request.path));
    ZORVEL_TRY_ASSIGN(zorvel::json::Json body, send_daemon_call(call, request));
    ZORVEL_TRY_ASSIGN(DaemonJobListResponse reply,
                      decode_reply(read_daemon_job_list(body), request.request_label));
    if (reply.file_contents_returned || reply.secret_values_returned)
        return zorvel::fail(zorvel::ZorvelError::invalid_command(std::string(list_refusal)));

    struct Mapped {
        std::uint64_t id;
        Row row;
    };

    std::vector<Mapped> mapped;
    for (DaemonNativeWorkerJobResponse& row : reply.jobs) {
        if (row.kind != kind)
            continue;
        const std::uint64_t id = row.id;
        ZORVEL_TRY_ASSIGN(Row shown, mapper(root, std::move(row), call.metadata.auth_required));
        mapped.push_back(Mapped{id, std::move(shown)});
    }
    std::stable_sort(
        mapped.begin(), mapped.end(), [](const Mapped& a, const Mapped& b) { return a.id > b.id; });

    DaemonJobListing<Row> listing;
    listing.root = root.string();
    listing.daemon_auth_used = call.metadata.auth_required;
    listing.total_daemon_job_count = reply.count;
    listing.family_job_count = mapped.size();
    listing.limit = effective_job_limit(limit);
    for (std::size_t i = 0; i < mapped.size() && i < listing.limit; ++i)
        listing.jobs.push_back(std::move(mapped[i].row));
    return listing;
}

// What one key of a shown job row holds: the row's own values, the subject's id as the family
// reads it, availability as seen (`result_available`: a result or error is present) or as
// the daemon states it when it does (`stated_*`), or a closing `false` flag.
enum class JobColumn {
    root,
    endpoint_configured,
    auth_used,
    job_id,
    kind,
    subject,
    subject_id,
    status,
    progress_percent,
    transfer_bytes_completed,
    transfer_bytes_total,
    created_at,
    updated_at,
    started_at,
    finished_at,
    cancel_requested_at,
    repair_action_count,
    replay_available,
    retry_available,
    result_available,
    error_available,
    stated_result_available,
    stated_error_available,
    closed,
};

struct JobColumnSpec {
    const char* key;
    JobColumn column;
};

// The shown row: each column in table order under its key.
[[nodiscard]] zorvel::json::OrderedJson job_row_json(const std::filesystem::path& root,
                                                     const DaemonNativeWorkerJobResponse& row,
                                                     bool daemon_auth_used,
                                                     const std::optional<std::string>& subject_id,
                                                     std::span<const JobColumnSpec> columns);

// A job family whose rows are shown as the JSON records its mapper builds: the kind its rows
// carry, the mapper, and its list's refusal text and count key.
struct JsonJobFamily {
    std::string_view kind;
    zorvel::Result<zorvel::json::OrderedJson> (*row)(const std::filesystem::path& root,
                                                     DaemonNativeWorkerJobResponse row,
                                                     bool daemon_auth_used);
    std::string_view list_refusal;
    std::string_view count_key;
};

// One row of the family from `{request.path}/{job_id}`, mapped.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
family_job(const std::filesystem::path& root,
           const JsonJobFamily& family,
           const daemon_api::DaemonRequest& request,
           std::uint64_t job_id);

// The family's rows from `list_daemon_jobs` as the list result.
[[nodiscard]] zorvel::Result<zorvel::json::OrderedJson>
family_jobs(const std::filesystem::path& root,
            const JsonJobFamily& family,
            const daemon_api::DaemonRequest& request,
            const std::optional<std::uint64_t>& limit);

} // namespace larkspan::desktop::daemon_jobs

/*
 * Serves the desktop's requests about direct-transfer provider-run jobs by asking the daemon to
 * fetch, cancel, list, retry or replay them and shaping the answers into ordered JSON. Get, cancel
 * and list go to shared job helpers with one family record, while retry and replay prepare, send
 * and decode their own calls. The same row check serves the family record, retry and replay,
 * refusing a job of the wrong kind or with signs of disclosed data. Cancel, retry and an applying
 * replay need confirmation before anything is sent.
 */
#include "support.hpp"

#include <zorvel/support/fields.hpp>

#include <array>

#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/transfers/transfers.hpp>

namespace larkspan::desktop::transfers {

using daemon_jobs::DaemonCall;
using daemon_jobs::DaemonNativeWorkerJobResponse;
using daemon_jobs::ReplyObject;
using detail::refuse;
using detail::refuse_reply;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

constexpr std::string_view k_unexpected_kind =
    "daemon direct-transfer provider-run job response had an unexpected job kind";
constexpr std::string_view k_unsafe_row =
    "daemon direct-transfer provider-run job response included unsafe fields; refusing to display "
    "it in desktop";
constexpr std::string_view k_retry_refusal =
    "daemon direct-transfer provider-run retry response included unsafe or mismatched fields; "
    "refusing to display it in desktop";
constexpr std::string_view k_replay_refusal =
    "daemon direct-transfer provider-run replay response included unsafe or mismatched fields; "
    "refusing to display it in desktop";
constexpr std::string_view k_replay_entry_refusal =
    "daemon direct-transfer provider-run replay entry included unsafe fields; refusing to display "
    "it in desktop";

namespace fields = zorvel::fields;

// Every reply and entry closes on the same fixed flags: nothing secret or replayable leaves.
constexpr auto k_closing_flags = std::tuple{fields::constant("replay_request_returned", false),
                                            larkspan::desktop::detail::k_token_flags,
                                            fields::nothing_returned()};

// The retry reply: the daemon's answer about the job, and the job as its row shows it.
struct ProviderRunRetry {
    std::string root{};
    bool daemon_auth_used = false;
    std::uint64_t source_job_id = 0;
    bool retried = false;
    // Starts empty and is filled last, because the row check that produces it can still refuse the
    // whole retry.
    OrderedJson job{};
};

// A member added to the struct stays out of the JSON until it is listed here. The endpoint flag
// can be a constant, since this is written after a daemon call has succeeded.
constexpr auto k_retry_fields =
    std::tuple{fields::field("root", &ProviderRunRetry::root),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &ProviderRunRetry::daemon_auth_used),
               fields::field("source_job_id", &ProviderRunRetry::source_job_id),
               fields::field("retried", &ProviderRunRetry::retried),
               fields::field("job", &ProviderRunRetry::job),
               k_closing_flags};

// A reduced copy of one daemon replay entry: the job is rebuilt as a checked row, and of the error
// just its presence is kept.
struct ProviderRunReplayEntry {
    std::uint64_t source_job_id = 0;
    std::string source_status{};
    std::string action{};
    bool replayable = false;
    bool error_available = false;
    // Stays empty when the daemon's entry carries no job; that alone does not refuse the reply.
    std::optional<OrderedJson> job{};
};

constexpr auto k_replay_entry_fields =
    std::tuple{fields::field("source_job_id", &ProviderRunReplayEntry::source_job_id),
               fields::field("source_status", &ProviderRunReplayEntry::source_status),
               fields::field("action", &ProviderRunReplayEntry::action),
               fields::field("replayable", &ProviderRunReplayEntry::replayable),
               fields::field("error_available", &ProviderRunReplayEntry::error_available),
               fields::constant("error_returned", false),
               fields::field("job", &ProviderRunReplayEntry::job),
               k_closing_flags};

// The replay reply: the daemon's counts as it sent them, each entry as shown.
struct ProviderRunReplay {
    std::string root{};
    bool daemon_auth_used = false;
    // Holds the counts, flags and limits. Its own entries vector has been moved out by the time it
    // lands here, so entries must be read from the member below.
    daemon_jobs::DaemonJobReplayReply reply{};
    std::vector<ProviderRunReplayEntry> entries{};
};

using Replay = ProviderRunReplay;
using ReplayReply = daemon_jobs::DaemonJobReplayReply;
// The values from dry_run to truncated reach through the nested reply with a second member
// pointer. The returned count is worked out here from the entries vector: three shown entries give
// 3, even if candidate_count says 10.
constexpr auto k_replay_fields = std::tuple{
    fields::field("root", &Replay::root),
    fields::constant("daemon_endpoint_configured", true),
    fields::field("daemon_auth_used", &Replay::daemon_auth_used),
    fields::field("dry_run", &Replay::reply, &ReplayReply::dry_run),
    fields::field("apply", &Replay::reply, &ReplayReply::apply),
    fields::field("confirm", &Replay::reply, &ReplayReply::confirm),
    fields::field("requested_limit", &Replay::reply, &ReplayReply::requested_limit),
    fields::field("effective_limit", &Replay::reply, &ReplayReply::effective_limit),
    fields::field("candidate_count", &Replay::reply, &ReplayReply::candidate_count),
    fields::field("replayable_count", &Replay::reply, &ReplayReply::replayable_count),
    fields::field("replayed_count", &Replay::reply, &ReplayReply::replayed_count),
    fields::field("blocked_count", &Replay::reply, &ReplayReply::blocked_count),
    fields::field("truncated", &Replay::reply, &ReplayReply::truncated),
    fields::computed("returned_entry_count", [](const Replay& r) { return r.entries.size(); }),
    fields::nested("entries", &Replay::entries, k_replay_entry_fields),
    k_closing_flags};

using daemon_jobs::JobColumn;

// The shown row, in order.
constexpr std::array<daemon_jobs::JobColumnSpec, 27> k_row_columns = {{
    {"root", JobColumn::root},
    {"daemon_endpoint_configured", JobColumn::endpoint_configured},
    {"daemon_auth_used", JobColumn::auth_used},
    {"job_id", JobColumn::job_id},
    {"kind", JobColumn::kind},
    {"subject", JobColumn::subject},
    {"transfer_id", JobColumn::subject_id},
    {"status", JobColumn::status},
    {"progress_percent", JobColumn::progress_percent},
    {"transfer_bytes_completed", JobColumn::transfer_bytes_completed},
    {"transfer_bytes_total", JobColumn::transfer_bytes_total},
    {"created_at", JobColumn::created_at},
    {"updated_at", JobColumn::updated_at},
    {"started_at", JobColumn::started_at},
    {"finished_at", JobColumn::finished_at},
    {"cancel_requested_at", JobColumn::cancel_requested_at},
    {"repair_action_count", JobColumn::repair_action_count},
    {"replay_available", JobColumn::replay_available},
    {"retry_available", JobColumn::retry_available},
    {"result_available", JobColumn::stated_result_available},
    {"error_available", JobColumn::stated_error_available},
    {"result_returned", JobColumn::closed},
    {"error_returned", JobColumn::closed},
    {"token_path_returned", JobColumn::closed},
    {"token_value_returned", JobColumn::closed},
    {"file_contents_returned", JobColumn::closed},
    {"secret_values_returned", JobColumn::closed},
}};

} // namespace

// Hands over both spellings of the subject prefix, with an underscore and with a hyphen. The
// result is optional, so code using it must cope with a subject that yields no id.
std::optional<std::string>
desktop_direct_transfer_provider_job_transfer_id(const std::optional<std::string>& subject) {
    return daemon_jobs::job_subject_id(subject, {"direct_transfer:", "direct-transfer:"});
}

// Turns one daemon job row into the row the desktop shows, or refuses it. Retry, replay and the
// queue call in provider_run.cpp use it directly, and the family record carries it for get, cancel
// and list, so a check changed here reaches well beyond one route.
zorvel::Result<OrderedJson> desktop_direct_transfer_provider_run_job_result(
    const std::filesystem::path& root, DaemonNativeWorkerJobResponse row, bool daemon_auth_used) {
    if (row.kind != daemon_jobs::k_direct_transfer_provider_run_kind)
        return refuse_reply(std::string(k_unexpected_kind));
    // The two optional flags count as false when the daemon leaves them out; a stated true refuses
    // the row. The result is examined only if present, and that test must stay ahead of the
    // dereference. One hit refuses the whole row, so no field is blanked out and the rest shown.
    if (row.file_contents_returned || row.secret_values_returned || row.replay_request_returned
        || row.result_returned.value_or(false) || row.error_returned.value_or(false)
        || (row.result && daemon_jobs::direct_transfer_provider_job_value_unsafe(*row.result))
        || daemon_jobs::job_text_looks_secret(row.error)
        || daemon_jobs::job_text_looks_secret(row.subject)
        || desktop_text_contains_secret_value(row.status))
        return refuse_reply(std::string(k_unsafe_row));
    return daemon_jobs::job_row_json(root,
                                     row,
                                     daemon_auth_used,
                                     desktop_direct_transfer_provider_job_transfer_id(row.subject),
                                     k_row_columns);
}

namespace {

// Ties the shared helpers to this job family. Get, cancel and list pass the same record, so the
// expected kind, the row check and the refusal text stay alike for the three.
constexpr daemon_jobs::JsonJobFamily k_family = {
    daemon_jobs::k_direct_transfer_provider_run_kind,
    desktop_direct_transfer_provider_run_job_result,
    "daemon direct-transfer provider job list included unsafe disclosure flags; refusing to "
    "display it in desktop",
    "provider_job_count",
};

} // namespace

zorvel::Result<OrderedJson>
get_direct_transfer_provider_run_job_for_root(const std::filesystem::path& root,
                                              std::uint64_t job_id) {
    return daemon_jobs::family_job(root, k_family, daemon_api::k_provider_run_job, job_id);
}

zorvel::Result<OrderedJson> cancel_direct_transfer_provider_run_job_for_root(
    const std::filesystem::path& root, std::uint64_t job_id, bool confirmed) {
    // Checked before the daemon is contacted, so an unconfirmed cancel changes nothing.
    if (!confirmed)
        return refuse(
            "confirmed approval is required before canceling a direct-transfer provider run job");
    return daemon_jobs::family_job(root, k_family, daemon_api::k_provider_run_job_cancel, job_id);
}

zorvel::Result<OrderedJson>
list_direct_transfer_provider_run_jobs_for_root(const std::filesystem::path& root,
                                                const std::optional<std::uint64_t>& limit) {
    return daemon_jobs::family_jobs(root, k_family, daemon_api::k_provider_run_jobs, limit);
}

// Makes two daemon calls: a read of the job to learn its kind, then the retry itself. If the first
// fails or shows a wrong kind, the method ends with nothing rerun. A refusal after the second call
// concerns display alone, as the retry request has been sent by then.
zorvel::Result<OrderedJson> retry_direct_transfer_provider_run_job_for_root(
    const std::filesystem::path& root, std::uint64_t job_id, bool confirmed) {
    if (!confirmed)
        return refuse(
            "confirmed approval is required before retrying a direct-transfer provider run job");

    // The retry route serves every job kind: make sure this id is a provider-run job before
    // asking the daemon to run anything again.
    bool auth_used = false;
    ZORVEL_TRY_ASSIGN(
        const DaemonNativeWorkerJobResponse existing,
        daemon_jobs::fetch_daemon_job_row(root, daemon_api::k_provider_run_job, job_id, auth_used));
    if (existing.kind != daemon_jobs::k_direct_transfer_provider_run_kind)
        return refuse_reply(std::string(k_unexpected_kind));

    const auto& request = daemon_api::k_provider_run_job_retry;
    ZORVEL_TRY_ASSIGN(const DaemonCall call,
                      daemon_jobs::prepare_daemon_call(
                          root, request, daemon_api::path_with_id(request.path, job_id)));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonJobRetryReply reply,
                      daemon_jobs::decode_reply(daemon_jobs::read_daemon_job_retry_reply(body),
                                                request.request_label));
    if (reply.refused(job_id))
        return refuse_reply(std::string(k_retry_refusal));
    ProviderRunRetry out{.root = root.string(),
                         .daemon_auth_used = call.metadata.auth_required,
                         .source_job_id = reply.source_job_id,
                         .retried = reply.retried};
    // The job in the retry reply passes the full row check, kind included, because the earlier
    // lookup looked at a separate response. reply.job can be moved out here, as the id and the
    // retried flag have been copied already.
    ZORVEL_TRY_ASSIGN(out.job,
                      desktop_direct_transfer_provider_run_job_result(
                          root, std::move(reply.job), call.metadata.auth_required));
    return fields::write(out, k_retry_fields);
}

zorvel::Result<OrderedJson>
replay_direct_transfer_provider_run_jobs_for_root(const std::filesystem::path& root,
                                                  bool apply,
                                                  bool confirmed,
                                                  const std::optional<std::uint64_t>& limit) {
    // A preview needs no approval: apply false passes whether or not confirmed is set. Apply true
    // with confirmed false is the one combination refused.
    if (apply && !confirmed)
        return refuse("confirmed approval is required before replaying interrupted "
                      "direct-transfer provider run jobs");
    const auto& request = daemon_api::k_provider_run_replay;
    daemon_api::Query query;
    query.number("limit", daemon_api::clamp_limit(limit, 25, 50));
    // Confirm can be a literal true because the guard above has already turned away apply without
    // confirmation. A preview sends neither flag.
    if (apply)
        query.flag("apply", true).flag("confirm", true);
    ZORVEL_TRY_ASSIGN(const DaemonCall call,
                      daemon_jobs::prepare_daemon_call(
                          root, request, query.append_to(std::string(request.path))));
    ZORVEL_TRY_ASSIGN(const Json body, daemon_jobs::send_daemon_call(call, request));
    const bool auth_used = call.metadata.auth_required;

    ZORVEL_TRY_ASSIGN(daemon_jobs::DaemonJobReplayReply reply,
                      daemon_jobs::decode_reply(daemon_jobs::read_daemon_job_replay_reply(body),
                                                request.request_label));
    if (reply.refused(apply, confirmed))
        return refuse_reply(std::string(k_replay_refusal));

    ProviderRunReplay out{.root = root.string(), .daemon_auth_used = auth_used};
    // The entries are taken out first, since moving the whole reply would carry them into
    // out.reply and leave the loop nothing to walk. The counts and limits travel with the second
    // move.
    std::vector<daemon_jobs::DaemonJobReplayEntry> entries = std::move(reply.entries);
    out.reply = std::move(reply);
    for (daemon_jobs::DaemonJobReplayEntry& entry : entries) {
        // One refused entry discards the whole answer, so the desktop gets no partial list. The
        // check has to come before the moves below, which take the entry's strings away.
        if (entry.refused(apply))
            return refuse_reply(std::string(k_replay_entry_refusal));
        ProviderRunReplayEntry shown{.source_job_id = entry.source_job_id,
                                     .source_status = std::move(entry.source_status),
                                     .action = std::move(entry.action),
                                     .replayable = entry.replayable,
                                     .error_available = entry.error.has_value()};
        // A job that fails the row check fails the whole replay with that check's message. For an
        // applying replay the request has already gone out, so the refusal does not undo it.
        if (entry.job) {
            ZORVEL_TRY_ASSIGN(shown.job,
                              desktop_direct_transfer_provider_run_job_result(
                                  root, std::move(*entry.job), auth_used));
        }
        out.entries.push_back(std::move(shown));
    }
    return fields::write(out, k_replay_fields);
}

} // namespace larkspan::desktop::transfers

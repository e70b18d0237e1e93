#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <limits>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/setup/bootstrap_review.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::setup {

namespace fs = std::filesystem;
namespace dt = daemon_transport;
namespace api = daemon_api;
namespace fields = zorvel::fields;
using zorvel::Result;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

constexpr std::string_view k_job_kind = "setup.bootstrap.command.run";
constexpr std::size_t k_timeline_limit = 8;
constexpr std::size_t k_timeline_text_limit = 160;
constexpr std::array<const char*, 5> k_disclosure_keys = {"command_text_returned",
                                                          "stdout_returned",
                                                          "stderr_returned",
                                                          "file_contents_returned",
                                                          "secret_values_returned"};
constexpr std::array<const char*, 7> k_entry_text_keys = {
    "code", "label", "status", "step_key", "tool", "option_code", "platform"};

ZorvelError bootstrap_jobs_refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// A reply of the daemon refused: the daemon's failure, never the caller's input.
ZorvelError bootstrap_jobs_refuse_reply(std::string text) {
    return ZorvelError::peer(std::move(text));
}

bool sensitive(std::string_view text) {
    return setup_bootstrap_command_looks_sensitive(text);
}

const Json* jobs_member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool true_at(const Json& object, const char* key) {
    const Json* v = jobs_member(object, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::optional<std::int64_t> fits_i64(const Json& v) {
    if (!v.is_number_integer())
        return std::nullopt;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
}

// An integer of at least 0 (parsed JSON holds such numbers as unsigned, built ones may not).
std::optional<std::uint64_t> non_negative(const Json& v) {
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Cut to 160 code points (no ellipsis).
std::string cut(const std::string& text) {
    std::size_t i = 0;
    std::size_t kept = 0;
    while (i < text.size() && kept < k_timeline_text_limit) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        ++kept;
    }
    return text.substr(0, i);
}

std::optional<std::string> text_at(const Json& object, const char* key) {
    const Json* v = jobs_member(object, key);
    if (v == nullptr || !v->is_string())
        return std::nullopt;
    return cut(v->get<std::string>());
}

ZorvelError bad_reply(std::string_view label, std::string_view why) {
    return ZorvelError::json(
        detail::format_text("daemon {} reply could not be read: {}", label, why));
}

// The job row's fields the desktop reads; a missing or mistyped required one is a bad reply.
struct JobRow {
    std::uint64_t id = 0;
    std::string kind;
    std::optional<std::string> subject;
    std::string status;
    std::uint8_t progress_percent = 0;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    std::optional<std::int64_t> cancel_requested_at;
    std::uint64_t repair_action_count = 0;
    const Json* result = nullptr;
    std::optional<std::string> error;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

Result<JobRow> read_job_row(const Json& job, std::string_view label) {
    if (!job.is_object())
        return std::unexpected(bad_reply(label, "expected a job object"));
    JobRow row;
    const auto missing = [&label](const char* key) {
        return std::unexpected(
            bad_reply(label, detail::format_text("missing or invalid field `{}`", key)));
    };
    const Json* id = jobs_member(job, "id");
    if (id == nullptr || !non_negative(*id))
        return missing("id");
    row.id = *non_negative(*id);
    const Json* kind = jobs_member(job, "kind");
    const Json* status = jobs_member(job, "status");
    if (kind == nullptr || !kind->is_string())
        return missing("kind");
    if (status == nullptr || !status->is_string())
        return missing("status");
    row.kind = kind->get<std::string>();
    row.status = status->get<std::string>();
    if (const Json* s = jobs_member(job, "subject")) {
        if (!s->is_string())
            return missing("subject");
        row.subject = s->get<std::string>();
    }
    const Json* progress = jobs_member(job, "progress_percent");
    const auto percent = progress != nullptr ? non_negative(*progress) : std::nullopt;
    if (!percent || *percent > 255)
        return missing("progress_percent");
    row.progress_percent = static_cast<std::uint8_t>(*percent);
    const Json* created = jobs_member(job, "created_at");
    if (created == nullptr || !fits_i64(*created))
        return missing("created_at");
    row.created_at = *fits_i64(*created);
    const auto optional_time = [&job](const char* key, std::optional<std::int64_t>& out) {
        const Json* v = jobs_member(job, key);
        if (v == nullptr)
            return true;
        out = fits_i64(*v);
        return out.has_value();
    };
    for (auto [key, out] : {std::pair{"updated_at", &row.updated_at},
                            std::pair{"started_at", &row.started_at},
                            std::pair{"finished_at", &row.finished_at},
                            std::pair{"cancel_requested_at", &row.cancel_requested_at}})
        if (!optional_time(key, *out))
            return missing(key);
    if (const Json* repairs = jobs_member(job, "repair_actions")) {
        if (!repairs->is_array())
            return missing("repair_actions");
        row.repair_action_count = repairs->size();
    }
    row.result = jobs_member(job, "result");
    if (const Json* e = jobs_member(job, "error")) {
        if (!e->is_string())
            return missing("error");
        row.error = e->get<std::string>();
    }
    row.file_contents_returned = true_at(job, "file_contents_returned");
    row.secret_values_returned = true_at(job, "secret_values_returned");
    return row;
}

bool entry_value_unsafe(const Json& element) {
    for (const char* key : k_disclosure_keys)
        if (true_at(element, key))
            return true;
    for (const char* key : k_entry_text_keys) {
        const Json* v = jobs_member(element, key);
        if (v != nullptr && v->is_string() && sensitive(v->get_ref<const std::string&>()))
            return true;
    }
    return false;
}

bool entry_unsafe(const DesktopSetupBootstrapJobTimelineEntry& e) {
    if (e.command_text_returned || e.stdout_returned || e.stderr_returned
        || e.file_contents_returned || e.secret_values_returned)
        return true;
    for (const auto* text : {&e.code, &e.label, &e.status})
        if (sensitive(*text))
            return true;
    for (const auto* text : {&e.step_key, &e.tool, &e.option_code, &e.platform})
        if (*text && sensitive(**text))
            return true;
    return false;
}

DesktopSetupBootstrapJobTimelineEntry synthesized(std::string code,
                                                  std::string label,
                                                  std::string status,
                                                  std::int64_t at,
                                                  std::uint8_t progress,
                                                  const std::optional<std::string>& subject) {
    DesktopSetupBootstrapJobTimelineEntry entry;
    entry.code = std::move(code);
    entry.label = std::move(label);
    entry.status = std::move(status);
    entry.occurred_at = at;
    entry.progress_percent = progress;
    entry.step_key = subject;
    if (subject) {
        if (const auto colon = subject->find(':'); colon != std::string::npos) {
            entry.tool = subject->substr(0, colon);
            entry.option_code = subject->substr(colon + 1);
        }
    }
    return entry;
}

std::vector<DesktopSetupBootstrapJobTimelineEntry> synthesized_timeline(const JobRow& row) {
    std::vector<DesktopSetupBootstrapJobTimelineEntry> out;
    out.push_back(synthesized("queued",
                              "Queued reviewed setup bootstrap command",
                              "queued",
                              row.created_at,
                              0,
                              row.subject));
    if (row.started_at)
        out.push_back(synthesized("started",
                                  "Started approved setup bootstrap command",
                                  "running",
                                  *row.started_at,
                                  std::clamp<std::uint8_t>(row.progress_percent, 10, 99),
                                  row.subject));
    if (row.cancel_requested_at)
        out.push_back(synthesized("cancel_requested",
                                  "Cancellation requested",
                                  "cancel_requested",
                                  *row.cancel_requested_at,
                                  row.progress_percent,
                                  row.subject));
    if (row.finished_at) {
        const std::string label = row.status == "canceled" ? "Setup bootstrap command canceled"
                                  : row.status == "interrupted"
                                      ? "Setup bootstrap command interrupted"
                                  : row.status == "completed" ? "Setup bootstrap command completed"
                                                              : "Setup bootstrap command failed";
        out.push_back(synthesized(
            row.status, label, row.status, *row.finished_at, row.progress_percent, row.subject));
    }
    return out;
}

Result<dt::DaemonCall>
prepare(const fs::path& root, const api::DaemonRequest& request, std::string path) {
    return dt::prepare_daemon_request(root, std::move(path), request.operation_label);
}

} // namespace

namespace {

using Entry = DesktopSetupBootstrapJobTimelineEntry;
using Job = DesktopSetupBootstrapQueuedJobResult;

constexpr auto k_timeline_entry_fields =
    std::tuple{fields::field("code", &Entry::code),
               fields::field("label", &Entry::label),
               fields::field("status", &Entry::status),
               fields::field("progress_percent", &Entry::progress_percent),
               fields::field("occurred_at", &Entry::occurred_at),
               fields::field("step_key", &Entry::step_key),
               fields::field("tool", &Entry::tool),
               fields::field("option_code", &Entry::option_code),
               fields::field("platform", &Entry::platform),
               fields::field("duration_ms", &Entry::duration_ms),
               fields::field("exit_code", &Entry::exit_code),
               fields::field("timed_out", &Entry::timed_out),
               fields::field("command_text_returned", &Entry::command_text_returned),
               fields::field("stdout_returned", &Entry::stdout_returned),
               fields::field("stderr_returned", &Entry::stderr_returned),
               fields::disclosure_flags<Entry>()};

// Neither the job's result nor its error is passed on, only whether there is one.
constexpr auto k_not_returned = std::tuple{fields::constant("result_returned", false),
                                           fields::constant("error_returned", false),
                                           fields::constant("command_text_returned", false),
                                           fields::constant("stdout_returned", false),
                                           fields::constant("stderr_returned", false),
                                           detail::k_token_flags,
                                           fields::nothing_returned()};

constexpr auto k_queued_job_fields =
    std::tuple{fields::field("root", &Job::root),
               fields::constant("daemon_endpoint_configured", true),
               fields::field("daemon_auth_used", &Job::daemon_auth_used),
               fields::field("job_id", &Job::job_id),
               fields::field("kind", &Job::kind),
               fields::field("subject", &Job::subject),
               fields::field("status", &Job::status),
               fields::field("progress_percent", &Job::progress_percent),
               fields::field("created_at", &Job::created_at),
               fields::field("updated_at", &Job::updated_at),
               fields::field("started_at", &Job::started_at),
               fields::field("finished_at", &Job::finished_at),
               fields::field("cancel_requested_at", &Job::cancel_requested_at),
               fields::field("repair_action_count", &Job::repair_action_count),
               fields::nested("timeline", &Job::timeline, k_timeline_entry_fields),
               fields::field("timeline_truncated", &Job::timeline_truncated),
               fields::field("result_available", &Job::result_available),
               fields::field("error_available", &Job::error_available),
               k_not_returned};

} // namespace

OrderedJson to_json(const DesktopSetupBootstrapJobTimelineEntry& entry) {
    return fields::write(entry, k_timeline_entry_fields);
}

OrderedJson to_json(const DesktopSetupBootstrapQueuedJobResult& job) {
    return fields::write(job, k_queued_job_fields);
}

std::optional<DesktopSetupBootstrapJobTimelineEntry>
desktop_setup_bootstrap_timeline_entry_from_value(const Json& value) {
    DesktopSetupBootstrapJobTimelineEntry entry;
    auto code = text_at(value, "code");
    auto label = text_at(value, "label");
    auto status = text_at(value, "status");
    const Json* at = jobs_member(value, "occurred_at");
    if (!code || !label || !status || at == nullptr || !fits_i64(*at))
        return std::nullopt;
    entry.code = std::move(*code);
    entry.label = std::move(*label);
    entry.status = std::move(*status);
    entry.occurred_at = *fits_i64(*at);
    if (const Json* p = jobs_member(value, "progress_percent"); p != nullptr) {
        const auto percent = non_negative(*p);
        if (percent && *percent <= 100)
            entry.progress_percent = static_cast<std::uint8_t>(*percent);
    }
    if (const Json* d = jobs_member(value, "duration_ms"); d != nullptr)
        entry.duration_ms = non_negative(*d);
    if (const Json* x = jobs_member(value, "exit_code"); x != nullptr) {
        const auto wide = fits_i64(*x);
        if (wide && *wide >= std::numeric_limits<std::int32_t>::min()
            && *wide <= std::numeric_limits<std::int32_t>::max())
            entry.exit_code = static_cast<std::int32_t>(*wide);
    }
    entry.step_key = text_at(value, "step_key");
    entry.tool = text_at(value, "tool");
    entry.option_code = text_at(value, "option_code");
    entry.platform = text_at(value, "platform");
    entry.timed_out = true_at(value, "timed_out");
    entry.command_text_returned = true_at(value, "command_text_returned");
    entry.stdout_returned = true_at(value, "stdout_returned");
    entry.stderr_returned = true_at(value, "stderr_returned");
    entry.file_contents_returned = true_at(value, "file_contents_returned");
    entry.secret_values_returned = true_at(value, "secret_values_returned");
    return entry;
}

Result<DesktopSetupBootstrapQueuedJobResult> desktop_setup_bootstrap_queued_job_result(
    const fs::path& root, const Json& job, bool auth_required) {
    ZORVEL_TRY_ASSIGN(const JobRow row, read_job_row(job, "setup bootstrap command job"));
    if (row.kind != k_job_kind)
        return std::unexpected(bootstrap_jobs_refuse_reply(
            "daemon setup bootstrap job response had an unexpected job kind"));

    const Json* timeline_value =
        row.result != nullptr ? jobs_member(*row.result, "timeline") : nullptr;
    bool unsafe = row.file_contents_returned || row.secret_values_returned
                  || (row.error && sensitive(*row.error))
                  || (row.subject && sensitive(*row.subject));
    if (row.result != nullptr && row.result->is_object())
        for (const char* key : k_disclosure_keys)
            unsafe = unsafe || true_at(*row.result, key);
    if (timeline_value != nullptr && timeline_value->is_array())
        for (const Json& element : *timeline_value)
            unsafe = unsafe || entry_value_unsafe(element);
    if (unsafe)
        return std::unexpected(bootstrap_jobs_refuse_reply(
            "daemon setup bootstrap job response included unsafe fields; "
            "refusing to display it in desktop"));

    std::vector<DesktopSetupBootstrapJobTimelineEntry> timeline;
    if (timeline_value != nullptr && timeline_value->is_array())
        for (const Json& element : *timeline_value)
            if (auto entry = desktop_setup_bootstrap_timeline_entry_from_value(element))
                timeline.push_back(std::move(*entry));
    if (timeline.empty())
        timeline = synthesized_timeline(row);
    std::stable_sort(timeline.begin(), timeline.end(), [](const auto& a, const auto& b) {
        return a.occurred_at < b.occurred_at;
    });
    std::vector<DesktopSetupBootstrapJobTimelineEntry> kept;
    for (auto& entry : timeline) {
        if (!kept.empty() && kept.back().code == entry.code
            && kept.back().occurred_at == entry.occurred_at
            && kept.back().step_key == entry.step_key)
            continue;
        kept.push_back(std::move(entry));
    }
    DesktopSetupBootstrapQueuedJobResult result;
    result.timeline_truncated = kept.size() > k_timeline_limit;
    if (result.timeline_truncated)
        kept.resize(k_timeline_limit);
    for (const auto& entry : kept)
        if (entry_unsafe(entry))
            return std::unexpected(
                bootstrap_jobs_refuse_reply("daemon setup bootstrap job timeline included unsafe "
                                            "fields; refusing to display it in desktop"));

    result.root = zorvel::display_path(root);
    result.daemon_auth_used = auth_required;
    result.job_id = row.id;
    result.kind = row.kind;
    result.subject = row.subject;
    result.status = row.status;
    result.progress_percent = row.progress_percent;
    result.created_at = row.created_at;
    result.updated_at = row.updated_at.value_or(row.created_at);
    result.started_at = row.started_at;
    result.finished_at = row.finished_at;
    result.cancel_requested_at = row.cancel_requested_at;
    result.repair_action_count = row.repair_action_count;
    result.timeline = std::move(kept);
    result.result_available = row.result != nullptr;
    result.error_available = row.error.has_value();
    return result;
}

Result<DesktopSetupBootstrapQueuedJobResult>
queue_setup_bootstrap_command_job_for_root(const fs::path& root,
                                           const SetupBootstrapCommandExecutionInput& input) {
    if (!input.confirmed)
        return std::unexpected(bootstrap_jobs_refuse(
            "confirmed approval is required before queuing a setup bootstrap job"));
    if (sensitive(input.command))
        return std::unexpected(
            bootstrap_jobs_refuse("bootstrap command appears to contain sensitive material"));
    ZORVEL_TRY_ASSIGN(const auto dir, bootstrap_project_dir(root, input.project));
    ZORVEL_TRY_ASSIGN(const auto plan, checked_setup_bootstrap_plan(dir, input.platform));
    const std::string_view tool = zorvel::text::trim(input.tool);
    const std::string_view option_code = zorvel::text::trim(input.option_code);
    const std::string_view command = zorvel::text::trim(input.command);
    if (tool.empty() || option_code.empty() || command.empty())
        return std::unexpected(
            bootstrap_jobs_refuse("bootstrap step tool, option code, and command are required"));
    ZORVEL_TRY(desktop_setup_bootstrap_reviewed_command(plan.steps, tool, option_code, command));
    ZORVEL_TRY_ASSIGN(const auto call,
                      prepare(root, api::k_bootstrap_job, std::string(api::k_bootstrap_job.path)));
    const Json body = zorvel::json::to_sorted(to_json(input));
    ZORVEL_TRY_ASSIGN(const Json reply,
                      dt::desktop_daemon_json(call,
                                              api::k_bootstrap_job.method,
                                              api::k_bootstrap_job.request_label,
                                              api::k_bootstrap_job.limit,
                                              &body));
    return desktop_setup_bootstrap_queued_job_result(root, reply, call.metadata.auth_required);
}

Result<DesktopSetupBootstrapQueuedJobResult>
get_setup_bootstrap_command_job_for_root(const fs::path& root, std::uint64_t job_id) {
    const auto& request = api::k_bootstrap_job_status;
    ZORVEL_TRY_ASSIGN(const auto call,
                      prepare(root, request, api::path_with_id(request.path, job_id)));
    ZORVEL_TRY_ASSIGN(
        const Json reply,
        dt::desktop_daemon_json(call, request.method, request.request_label, request.limit));
    return desktop_setup_bootstrap_queued_job_result(root, reply, call.metadata.auth_required);
}

Result<DesktopSetupBootstrapQueuedJobResult> cancel_setup_bootstrap_command_job_for_root(
    const fs::path& root, std::uint64_t job_id, bool confirmed) {
    if (!confirmed)
        return std::unexpected(bootstrap_jobs_refuse(
            "confirmed approval is required before canceling a setup bootstrap job"));
    const auto& request = api::k_bootstrap_job_cancel;
    ZORVEL_TRY_ASSIGN(const auto call,
                      prepare(root, request, api::path_with_id(request.path, job_id)));
    ZORVEL_TRY_ASSIGN(
        const Json reply,
        dt::desktop_daemon_json(call, request.method, request.request_label, request.limit));
    return desktop_setup_bootstrap_queued_job_result(root, reply, call.metadata.auth_required);
}

} // namespace larkspan::desktop::setup

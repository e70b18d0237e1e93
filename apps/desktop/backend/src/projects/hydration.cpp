// Hydrating one project through the daemon, and the daemon's background job that hydrates
// every ready project. The daemon clones; the desktop checks and reshapes its replies.
#include "daemon_reply.hpp"

#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <array>
#include <utility>

#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/page_inputs/input_checks.hpp>
#include <larkspan/desktop/projects/projects.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::projects {
namespace {

namespace dt = daemon_transport;
namespace fields = zorvel::fields;
using reply::ReplyReader;
using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

// For refusals of the caller's own input, such as an empty path or a missing confirmation.
// Refusals of what the daemon sent go through hydration_refuse_reply, so the two kinds of error
// stay apart.
std::unexpected<ZorvelError> hydration_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// A reply of the daemon refused: the daemon's failure, never the caller's input.
std::unexpected<ZorvelError> hydration_refuse_reply(std::string text) {
    return zorvel::fail(ZorvelError::peer(std::move(text)));
}

// Flags the desktop writes false whatever the daemon said: a reply that said true was
// refused before.
constexpr auto k_hydration_reply_flags = std::tuple{fields::constant("remote_returned", false),
                                                    fields::constant("target_path_returned", false),
                                                    detail::k_token_flags,
                                                    fields::nothing_returned()};

// A constant because the hydration views are built from a daemon's reply alone; when the daemon
// cannot be reached the call fails and no view is written.
constexpr auto k_daemon_endpoint_configured = fields::constant("daemon_endpoint_configured", true);

// One project of the hydrate-ready job's progress, its texts cut to what the page shows.
struct Checkpoint {
    // Has been checked as a relative path before it is cut, so the shown text may be a shortened
    // path and is for display only.
    std::string path;
    std::optional<std::string> branch;
    std::string clone_mode;
    std::string status;
    std::string action;
    std::string reason;
    std::uint64_t progress_percent = 0;
};

constexpr auto k_checkpoint_fields =
    std::tuple{fields::field("path", &Checkpoint::path),
               fields::field("branch", &Checkpoint::branch),
               fields::field("clone_mode", &Checkpoint::clone_mode),
               fields::field("status", &Checkpoint::status),
               fields::field("action", &Checkpoint::action),
               fields::field("reason", &Checkpoint::reason),
               fields::field("progress_percent", &Checkpoint::progress_percent),
               fields::constant("project_path_returned", true),
               fields::constant("remote_returned", false),
               fields::constant("target_path_returned", false),
               fields::nothing_returned()};

// The result of hydrating one project. `hydrated` is not stored: it is written as the opposite of
// already_present, so the two cannot disagree.
struct HydrateView {
    std::string root;
    bool daemon_auth_used = false;
    std::string path;
    std::optional<std::string> branch;
    std::string clone_mode;
    bool already_present = false;
};

constexpr auto k_hydrate_view_fields = std::tuple{
    fields::field("root", &HydrateView::root),
    k_daemon_endpoint_configured,
    fields::field("daemon_auth_used", &HydrateView::daemon_auth_used),
    fields::field("path", &HydrateView::path),
    fields::field("branch", &HydrateView::branch),
    fields::field("clone_mode", &HydrateView::clone_mode),
    fields::field("already_present", &HydrateView::already_present),
    fields::computed("hydrated", [](const HydrateView& v) { return !v.already_present; }),
    k_hydration_reply_flags};

// One wording for every cause, so the error does not reveal which field or project was refused.
constexpr std::string_view k_unsafe_row =
    "daemon ready project hydration job response included unsafe fields; refusing to display it "
    "in desktop";

// The lenient lookup beside ReplyReader: a missing key, or a value that is no object, gives a null
// pointer and marks nothing as failed. A member that is JSON null still gives a valid pointer, so
// callers test the type themselves. The pointer leads into `value` and lives only as long as it
// does.
const Json* member(const Json& value, const char* key) {
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// Anything but an unsigned number counts as 0, so a missing key, -1 and "4" all read as 0.
// Progress and result documents may lack counts without failing the job.
std::uint64_t job_count(const Json& value, const char* key) {
    const Json* m = member(value, key);
    return m != nullptr && m->is_number_unsigned() ? m->get<std::uint64_t>() : 0;
}

// Only a real boolean true gives true; a missing member, null, 1 or "true" reads as false.
bool job_flag(const Json& value, const char* key) {
    const Json* m = member(value, key);
    return m != nullptr && m->is_boolean() && m->get<bool>();
}

// Two kinds of nothing have to be kept apart: a missing or non-string member is success with an
// empty optional, while a text that looks secret is a failure. The caller does the cutting after
// this check.
zorvel::Result<std::optional<std::string>> progress_string(const Json& value, const char* key) {
    const Json* m = member(value, key);
    if (m == nullptr || !m->is_string())
        return std::optional<std::string>();
    const auto text = m->get<std::string>();
    ZORVEL_TRY(reply::check_secret(text, "project hydrate-ready progress metadata"));
    // The checks read the whole text; only what is shown is cut.
    return std::optional<std::string>(text);
}

// Unlike the strict readers, this lets a missing or mistyped flag pass; only a boolean true makes
// the value unsafe.
bool has_unsafe_flags(const Json& value) {
    for (const char* key : {"remote_returned",
                            "target_returned",
                            "target_path_returned",
                            "token_path_returned",
                            "token_value_returned",
                            "file_contents_returned",
                            "secret_values_returned"})
        if (const Json* m = member(value, key); m != nullptr && m->is_boolean() && m->get<bool>())
            return true;
    return false;
}

// Looks for the payload itself and not for the flag that announces it. Any value but null counts,
// so even an empty string or false under "remote" refuses the reply.
bool has_private_payload_keys(const Json& value) {
    for (const char* key : {"remote", "target", "target_path", "token_path", "token_value"})
        if (const Json* m = member(value, key); m != nullptr && !m->is_null())
            return true;
    return false;
}

// Covers the texts of whole documents and of their list elements alike, so one element will
// usually have only some of these keys. Values that are not strings are skipped.
bool has_secret_text(const Json& value) {
    for (const char* key : {"project_filter",
                            "status",
                            "action",
                            "reason",
                            "error",
                            "branch",
                            "clone_mode",
                            "phase",
                            "current_path",
                            "kind"})
        if (const Json* m = member(value, key);
            m != nullptr && m->is_string()
            && desktop_text_contains_secret_value(m->get<std::string>()))
            return true;
    return false;
}

// Applies the three checks to one element and adds the path, which has to read as relative. The
// error text of check_relative is dropped, because the caller answers with the single wording of
// k_unsafe_row.
bool element_sensitive(const Json& element) {
    if (has_unsafe_flags(element) || has_private_payload_keys(element) || has_secret_text(element))
        return true;
    const Json* path = member(element, "path");
    return path != nullptr && path->is_string()
           && !reply::check_relative(path->get<std::string>(), "project hydrate-ready result path");
}

// Checks a document and every element of its list, including those the view will not show. An
// absent document is accepted, since a job need not have a result or progress yet. list_key is
// "projects" for a result and "checkpoints" for progress.
bool document_unsafe(const Json* document, const char* list_key) {
    if (document == nullptr || document->is_null())
        return false;
    if (has_unsafe_flags(*document) || has_private_payload_keys(*document)
        || has_secret_text(*document))
        return true;
    const Json* list = member(*document, list_key);
    if (list != nullptr && list->is_array())
        for (const Json& element : *list)
            if (element_sensitive(element))
                return true;
    return false;
}

// Converts one progress element. Only the path is required; the other members fall back to a
// default when missing or not strings. Each text is checked at full length and cut afterwards,
// since cutting first could hide the part of a text the check needs to see.
zorvel::Result<Checkpoint> checkpoint(const Json& element) {
    const Json* path = member(element, "path");
    if (path == nullptr || !path->is_string())
        return hydration_refuse_reply("project hydrate-ready progress checkpoint omitted path");
    const std::string path_text = path->get<std::string>();
    ZORVEL_TRY(reply::check_relative(path_text, "project hydrate-ready progress checkpoint path"));
    // The fallback covers a missing or non-string member only; an empty string from the daemon is
    // kept as it is.
    auto text_or = [&](const char* key, std::string fallback) {
        const Json* m = member(element, key);
        return m != nullptr && m->is_string() ? m->get<std::string>() : fallback;
    };
    // Has no fallback: without a branch string the view shows null, so the page does not name a
    // branch the daemon did not report.
    std::optional<std::string> branch;
    if (const Json* b = member(element, "branch"); b != nullptr && b->is_string()) {
        ZORVEL_TRY(
            reply::check_secret(b->get<std::string>(), "project hydrate-ready progress branch"));
        branch = clamp_text(b->get<std::string>(), 160);
    }
    const std::string clone_mode = text_or("clone_mode", "blobless");
    ZORVEL_TRY(reply::check_secret(clone_mode, "project hydrate-ready progress clone mode"));
    const std::string status = text_or("status", "checkpoint");
    const std::string action = text_or("action", "hydrate");
    // Falls back to the status, which is why status is read first. An element with neither gets
    // "checkpoint" for both.
    const std::string reason = text_or("reason", status);
    ZORVEL_TRY(reply::check_secret(status, "project hydrate-ready progress status"));
    ZORVEL_TRY(reply::check_secret(action, "project hydrate-ready progress action"));
    ZORVEL_TRY(reply::check_secret(reason, "project hydrate-ready progress reason"));
    // A percentage outside 0 to 100 is shown as 0 and not as the nearest bound: 100 stays 100,
    // while 101 and -1 become 0. Fractions such as 55.5 are not integers and leave the 0 as well.
    std::uint64_t percent = 0;
    if (const Json* p = member(element, "progress_percent");
        p != nullptr && p->is_number_integer() && !p->is_number_float()) {
        const auto n = p->get<std::int64_t>();
        percent = n >= 0 && n <= 100 ? static_cast<std::uint64_t>(n) : 0;
    }
    return Checkpoint{.path = clamp_text(path_text, 160),
                      .branch = branch,
                      .clone_mode = clamp_text(clone_mode, 80),
                      .status = clamp_text(status, 80),
                      .action = clamp_text(action, 80),
                      .reason = clamp_text(reason, 120),
                      .progress_percent = percent};
}

// With status_terminal this covers the known states. A status in neither list makes the view both
// not active and not terminal, and is not an error. A job whose cancellation was only requested
// still counts as active.
bool status_active(std::string_view s) {
    return s == "queued" || s == "running" || s == "cancel_requested";
}

bool status_terminal(std::string_view s) {
    return s == "failed" || s == "canceled" || s == "completed" || s == "interrupted";
}

// The job row's fields the builder reads, strictly typed.
struct JobRow {
    // The members from here to the flags mirror the daemon's row; ReadyJobView derives from this
    // struct, so the written view takes them over without copying each one.
    std::uint64_t id = 0;
    std::string kind, status;
    std::optional<std::string> subject, error;
    std::uint64_t progress_percent = 0;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at, started_at, finished_at, cancel_requested_at;
    std::uint64_t repair_action_count = 0;
    // Both pointers lead into the reply body given to read_row and are null when the member is
    // absent or null. The body has to outlive the row and every view copied from it.
    const Json* result = nullptr;
    const Json* progress = nullptr;
    bool replay_request_returned = false, file_contents_returned = false,
         secret_values_returned = false;
};

// As with the plan's counts, the index links reading and writing: counts[3] is read from
// "hydrated_count" and written under that name. The array in ReadyJobView takes its size from this
// table.
constexpr const char* k_ready_job_counts[] = {"ready_count",
                                              "candidate_count",
                                              "planned_count",
                                              "hydrated_count",
                                              "failed_count",
                                              "skipped_count",
                                              "blocked_count",
                                              "already_present_count",
                                              "remote_missing_count",
                                              "non_empty_target_count"};

// The job as the page shows it: the row, what its progress says, and the result's counts
// (the progress's while it runs); neither the result nor the error itself.
struct ReadyJobView : JobRow {
    // The members below are filled from the request and from the progress and result documents,
    // after the base has been copied from the row.
    std::string root{};
    bool daemon_auth_used = false;
    bool active = false;
    bool terminal = false;
    std::string progress_phase{};
    std::optional<std::string> current_path{};
    std::uint64_t current_index = 0;
    std::uint64_t total_count = 0;
    std::vector<Checkpoint> checkpoints{};
    bool confirmed = false;
    bool dry_run = false;
    bool applied = false;
    std::array<std::uint64_t, std::size(k_ready_job_counts)> counts{};
};

template <std::size_t... I>
constexpr auto ready_job_count_fields(std::index_sequence<I...>) {
    // One computed field per name in k_ready_job_counts, each lambda bound to its index at compile
    // time.
    return std::tuple{fields::computed(k_ready_job_counts[I],
                                       [](const ReadyJobView& v) { return v.counts[I]; })...};
}

// The result and error texts stay out of this list; the page learns only whether they exist,
// through the computed available fields. updated_at falls back to created_at, so a job that has
// not been updated since it was created still has a time there.
constexpr auto k_ready_job_fields = std::tuple{
    fields::field("root", &ReadyJobView::root),
    k_daemon_endpoint_configured,
    fields::field("daemon_auth_used", &ReadyJobView::daemon_auth_used),
    fields::field("job_id", &JobRow::id),
    fields::field("kind", &JobRow::kind),
    fields::field("subject", &JobRow::subject),
    fields::field("status", &JobRow::status),
    fields::field("progress_percent", &JobRow::progress_percent),
    fields::field("created_at", &JobRow::created_at),
    fields::computed("updated_at",
                     [](const ReadyJobView& v) { return v.updated_at.value_or(v.created_at); }),
    fields::field("started_at", &JobRow::started_at),
    fields::field("finished_at", &JobRow::finished_at),
    fields::field("cancel_requested_at", &JobRow::cancel_requested_at),
    fields::field("repair_action_count", &JobRow::repair_action_count),
    fields::field("active", &ReadyJobView::active),
    fields::field("terminal", &ReadyJobView::terminal),
    fields::computed("result_available", [](const ReadyJobView& v) { return v.result != nullptr; }),
    fields::computed("progress_available",
                     [](const ReadyJobView& v) { return v.progress != nullptr; }),
    fields::computed("error_available", [](const ReadyJobView& v) { return v.error.has_value(); }),
    fields::constant("result_returned", false),
    fields::constant("error_returned", false),
    fields::field("progress_phase", &ReadyJobView::progress_phase),
    fields::field("current_path", &ReadyJobView::current_path),
    fields::field("current_index", &ReadyJobView::current_index),
    fields::field("total_count", &ReadyJobView::total_count),
    fields::computed("checkpoint_count",
                     [](const ReadyJobView& v) { return v.checkpoints.size(); }),
    fields::nested("checkpoints", &ReadyJobView::checkpoints, k_checkpoint_fields),
    fields::field("confirmed", &ReadyJobView::confirmed),
    fields::field("dry_run", &ReadyJobView::dry_run),
    fields::field("applied", &ReadyJobView::applied),
    ready_job_count_fields(std::make_index_sequence<std::size(k_ready_job_counts)>()),
    k_hydration_reply_flags};

// Reads the row strictly and gives nothing on any mismatch. The reader covers the counts, texts
// and flags; the times need their own lambda because they are signed and four of them may be null.
std::optional<JobRow> read_row(const Json& body) {
    ReplyReader r(body);
    JobRow row;
    row.id = r.count("id");
    row.kind = r.text("kind");
    row.subject = r.optional_text("subject");
    row.status = r.text("status");
    row.progress_percent = r.count("progress_percent");
    row.error = r.optional_text("error");
    // Only the number of repair actions is kept, though the member must be an array for the row to
    // read.
    row.repair_action_count = r.array("repair_actions").size();
    row.replay_request_returned = r.flag("replay_request_returned");
    row.file_contents_returned = r.flag("file_contents_returned");
    row.secret_values_returned = r.flag("secret_values_returned");
    // Checked before the times, so a malformed row is given up early. A percentage of 300 refuses
    // the row; up to 255 is accepted here.
    if (r.failed() || row.progress_percent > 255)
        return std::nullopt;
    // The outer optional says whether the member was acceptable, the inner one whether it had a
    // value. An absent updated_at gives an engaged outer with an empty inner, and "soon" gives an
    // empty outer. For a required time, absence is an empty outer too.
    auto time = [&](const char* key, bool required) -> std::optional<std::optional<std::int64_t>> {
        const Json* m = member(body, key);
        if (m == nullptr || m->is_null())
            return required ? std::nullopt
                            : std::optional<std::optional<std::int64_t>>(std::in_place);
        if (!m->is_number_integer())
            return std::nullopt;
        return std::optional<std::int64_t>(m->get<std::int64_t>());
    };
    const auto created = time("created_at", true);
    if (!created)
        return std::nullopt;
    // Both dereferences hold: with required set, an engaged outer optional always comes with a
    // number inside.
    row.created_at = **created;
    // Pairs each key with the address of its member so the same rule serves all four. An absent
    // time leaves its slot empty; one of the wrong type refuses the row.
    for (auto [key, slot] : {std::pair{"updated_at", &row.updated_at},
                             std::pair{"started_at", &row.started_at},
                             std::pair{"finished_at", &row.finished_at},
                             std::pair{"cancel_requested_at", &row.cancel_requested_at}}) {
        const auto value = time(key, false);
        if (!value)
            return std::nullopt;
        *slot = *value;
    }
    // Absent and null are treated alike, so result_available is true only when there is something
    // other than null to look at.
    if (const Json* m = member(body, "result"); m != nullptr && !m->is_null())
        row.result = m;
    if (const Json* m = member(body, "progress_detail"); m != nullptr && !m->is_null())
        row.progress = m;
    return row;
}

// Queueing, polling and canceling all end here, since the daemon answers each of them with the
// job's row. Every reply therefore passes the same checks and gives the page the same view. The
// body stays alive in `call` until the view is written, which the row's pointers need.
zorvel::Result<OrderedJson>
call_job(const std::filesystem::path& root,
         const daemon_api::DaemonRequest& request,
         const std::string& path,
         const std::vector<std::pair<std::string, std::string>>& query) {
    ZORVEL_TRY_ASSIGN(
        const auto call,
        reply::call_daemon(
            root, request.operation_label, request.method, path, request.request_label, query));
    return desktop_project_hydrate_ready_job_result(root, call.body, call.metadata.auth_required);
}

} // namespace

// Builds the view of a single hydration from a nested reply: the project's facts sit under
// "report", the disclosure flags beside it. Shape is judged first, then the flags, then the texts.
zorvel::Result<OrderedJson> desktop_project_hydrate_result(const std::filesystem::path& root,
                                                           const Json& body,
                                                           bool auth_required) {
    ReplyReader r(body);
    // A missing "report" marks the outer reader as failed, and the reads below go on regardless;
    // nothing read is used until both readers have been tested.
    ReplyReader report(r.object("report"));
    const std::string path = report.text("path");
    const auto branch = report.optional_text("branch");
    const std::string clone_mode = report.text("clone_mode");
    const bool already_present = report.flag("already_present");
    // The single | evaluates both sides. With ||, a true first flag would skip the second, and a
    // reply lacking that second flag would be reported as a disclosure and not as a malformed
    // reply.
    const bool disclosed = r.flag("file_contents_returned") | r.flag("secret_values_returned");
    if (r.failed() || report.failed())
        return zorvel::fail(daemon_transport::desktop_reply_invalid("project hydrate"));
    // Refused as the daemon's failure before any text of the reply is looked at further.
    if (disclosed)
        return hydration_refuse_reply(
            "project hydrate response included sensitive disclosure flags");
    ZORVEL_TRY(reply::check_relative(path, "project hydrate result path"));
    if (branch)
        ZORVEL_TRY(reply::check_secret(*branch, "project hydrate branch"));
    ZORVEL_TRY(reply::check_secret(clone_mode, "project hydrate clone mode"));
    const HydrateView view{.root = zorvel::display_path(root),
                           .daemon_auth_used = auth_required,
                           .path = path,
                           .branch = branch,
                           .clone_mode = clone_mode,
                           .already_present = already_present};
    return fields::write(view, k_hydrate_view_fields);
}

// Checks the path before the daemon is called, then has the reply checked on its own terms: the
// path that is shown comes from the reply, not from the input.
zorvel::Result<OrderedJson>
hydrate_desktop_project_for_root(const std::filesystem::path& root,
                                 const DesktopProjectHydrateInput& input) {
    // An empty input path gives no value here and is refused as the caller's error, without a
    // request to the daemon.
    const auto path = non_empty_str(input.path);
    if (!path)
        return hydration_refuse("project path is required");
    ZORVEL_TRY(reply::check_relative(*path, "project hydrate path"));
    ZORVEL_TRY_ASSIGN(const auto call,
                      reply::call_daemon(root,
                                         daemon_api::k_project_hydrate.operation_label,
                                         daemon_api::k_project_hydrate.method,
                                         daemon_api::k_project_hydrate.path,
                                         daemon_api::k_project_hydrate.request_label,
                                         {{"path", *path}}));
    return desktop_project_hydrate_result(root, call.body, call.metadata.auth_required);
}

// Checks a job row in three stages before anything is shown: its shape, its kind, then every flag,
// key and text that could carry something private. Only after that is the view put together, in
// which missing progress details get defaults while a bad checkpoint still fails the whole reply.
zorvel::Result<OrderedJson> desktop_project_hydrate_ready_job_result(
    const std::filesystem::path& root, const Json& body, bool auth_required) {
    const auto row = read_row(body);
    if (!row)
        return zorvel::fail(daemon_transport::desktop_reply_invalid("ready project hydration job"));
    // The row's id alone does not say what kind of job it belongs to, so asking for the id of
    // another job is refused here and not shown as a hydration.
    if (row->kind != "projects.hydrate_ready")
        return hydration_refuse_reply(
            "daemon ready project hydration job response had an unexpected job kind");
    // Runs over the full result and progress documents, so an unsafe ninth checkpoint refuses the
    // job even though only eight are converted below.
    if (row->file_contents_returned || row->secret_values_returned || row->replay_request_returned
        || document_unsafe(row->result, "projects") || document_unsafe(row->progress, "checkpoints")
        || (row->error && desktop_text_contains_secret_value(*row->error))
        || (row->subject && desktop_text_contains_secret_value(*row->subject))
        || desktop_text_contains_secret_value(row->kind)
        || desktop_text_contains_secret_value(row->status))
        return hydration_refuse_reply(std::string(k_unsafe_row));

    // Takes the place of an absent progress or result. It is no object, so each lookup through
    // `member` finds nothing and the defaults apply without further null tests. It is static so
    // that references to it stay valid.
    static const Json k_none;
    const Json& progress = row->progress != nullptr ? *row->progress : k_none;
    // Copies the row into the base part and leaves the other members at their defaults. The copied
    // pointers still lead into `body`.
    ReadyJobView view{*row};
    if (const Json* list = member(progress, "checkpoints"); list != nullptr && list->is_array()) {
        // At most the first eight checkpoints of the list are shown, so checkpoint_count says how
        // many are in the view and not how many the daemon sent.
        for (std::size_t i = 0; i < list->size() && i < 8; ++i) {
            // One checkpoint without a path, or with a text that fails its check, fails the whole
            // reply. Those after the eighth are not converted, so a missing path there has no
            // effect.
            ZORVEL_TRY_ASSIGN(auto converted, checkpoint((*list)[i]));
            view.checkpoints.push_back(std::move(converted));
        }
    }
    ZORVEL_TRY_ASSIGN(const auto current_path, progress_string(progress, "current_path"));
    // progress_string has checked for secrets only; the current path must also be relative before
    // it may be shown.
    if (current_path)
        ZORVEL_TRY(reply::check_relative(*current_path, "project hydrate-ready progress path"));
    const bool terminal = status_terminal(row->status);
    ZORVEL_TRY_ASSIGN(const auto phase, progress_string(progress, "phase"));
    view.root = zorvel::display_path(root);
    view.daemon_auth_used = auth_required;
    view.active = status_active(row->status);
    view.terminal = terminal;
    // A phase from the daemon wins. Without one, a finished job shows its status, so "completed"
    // reads as "completed", while a running or queued one reads as "pending".
    view.progress_phase =
        phase ? clamp_text(*phase, 160) : (terminal ? row->status : std::string("pending"));
    if (current_path)
        view.current_path = clamp_text(*current_path, 160);
    view.current_index = job_count(progress, "current_index");
    view.total_count = job_count(progress, "total_count");
    // The three flags below come from the result alone, so they are false for as long as the job
    // has none.
    const Json& result = row->result != nullptr ? *row->result : k_none;
    view.confirmed = job_flag(result, "confirmed");
    view.dry_run = job_flag(result, "dry_run");
    view.applied = job_flag(result, "applied");
    // The choice is made once for all counts. As soon as a result exists, a count it lacks is
    // shown as 0 and is not looked up in the progress.
    const Json& counts = row->result != nullptr ? *row->result : progress;
    for (std::size_t i = 0; i < view.counts.size(); ++i)
        view.counts[i] = job_count(counts, k_ready_job_counts[i]);
    return fields::write(view, k_ready_job_fields);
}

// Starts the background job and returns its first row as the view; following it further is up to
// get_project_hydrate_ready_job_for_root.
zorvel::Result<OrderedJson>
queue_project_hydrate_ready_job_for_root(const std::filesystem::path& root,
                                         const DesktopProjectHydrateReadyJobInput& input) {
    // The test comes before the filter is read and before the daemon is contacted, so an
    // unconfirmed request has no effect at all.
    if (!input.confirmed)
        return hydration_refuse(
            "confirmed approval is required before queuing ready project hydration");
    ZORVEL_TRY_ASSIGN(const auto filter,
                      desktop_project_filter(input.project, "project hydrate-ready filter"));
    // "confirmed" can be a fixed "true" because the guard above has already turned away everything
    // else.
    std::vector<std::pair<std::string, std::string>> query{{"confirmed", "true"},
                                                           {"dry_run", "false"}};
    // `all` and the limit are sent only when set; otherwise the keys are left out and the daemon
    // applies its own handling of their absence.
    if (input.all)
        query.emplace_back("all", "true");
    if (input.limit)
        query.emplace_back("limit", std::to_string(*input.limit));
    if (filter)
        query.emplace_back("project", *filter);
    return call_job(root,
                    daemon_api::k_hydrate_ready_job,
                    std::string(daemon_api::k_hydrate_ready_job.path),
                    query);
}

// Needs no confirmation, as it only asks for the job's present row. The id goes into the path, so
// the query is empty.
zorvel::Result<OrderedJson>
get_project_hydrate_ready_job_for_root(const std::filesystem::path& root, std::uint64_t job_id) {
    const auto& request = daemon_api::k_ready_hydration_job;
    return call_job(root, request, daemon_api::path_with_id(request.path, job_id), {});
}

// Returns the row as the daemon gives it after the request. That may still be "cancel_requested",
// which the view marks as active, so a successful return does not mean the job has stopped.
zorvel::Result<OrderedJson> cancel_project_hydrate_ready_job_for_root(
    const std::filesystem::path& root, std::uint64_t job_id, bool confirmed) {
    if (!confirmed)
        return hydration_refuse(
            "confirmed approval is required before canceling ready project hydration");
    const auto& request = daemon_api::k_ready_hydration_cancel;
    return call_job(root, request, daemon_api::path_with_id(request.path, job_id), {});
}

} // namespace larkspan::desktop::projects

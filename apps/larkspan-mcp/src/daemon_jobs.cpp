/*
 * Turns job rows and job lists received as JSON from the daemon into results with a fixed set of
 * fields, for provider hydration and remote-command jobs. A table per family holds what differs
 * between the two, and job_row does the main work: it cuts a copy of the row to its declared
 * members, checks kind and flags, screens the text and fills a JobRow. job_result writes that row
 * through a field list; job_list_result picks the family's rows from a list, rebuilds each with
 * job_row, then sorts and cuts them. A failed check yields refusal text instead of a result, so
 * one refused row of the family fails the whole list.
 */
#include "daemon_jobs.hpp"

#include "daemon_reply_detail.hpp"

#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include <larkspan/mcp/arguments.hpp>

namespace larkspan::mcp::daemon {

using zorvel::json::Json;

namespace {

// What differs between the two job families, kept as data so that job_row and job_list_result can
// share one flow. The views point at string literals and constants, so they stay valid for the
// whole run.
struct Family {
    std::string_view kind;
    std::string_view label; // job row reader label
    std::string_view noun;  // "provider hydration" / "remote-command"
    std::vector<std::string_view> row_flags;
    // The members job_row screens but does not copy out. The label goes into the refusal text of
    // remote-command rows; provider hydration rows are refused under a fixed label set in
    // provider_hidden_value.
    std::vector<std::pair<std::string_view, std::string_view>> hidden; // key, label
    std::string_view derived_key;
    std::string_view derived_label;
    std::string_view list_label;
    std::string_view count_key;
    std::string_view list_flag; // the one list flag that differs
};

// Both tables are function-local statics, built once on first use, so the returned reference stays
// good after the call. Anything other than provider_hydration gets the remote-command table, so a
// third JobFamily value would need its own branch here.
const Family& family_of(JobFamily family) {
    static const Family provider{
        .kind = k_provider_hydration_kind,
        .label = "provider hydration job",
        .noun = "provider hydration",
        .row_flags = {"replay_request_returned",
                      "file_contents_returned",
                      "secret_values_returned"},
        .hidden = {{"result", ""}, {"error", ""}, {"message", ""}, {"repair_actions", ""}},
        .derived_key = "path",
        .derived_label = "provider hydration job path",
        .list_label = "provider hydration job list",
        .count_key = "provider_hydration_job_count",
        .list_flag = "replay_request_returned"};
    static const Family remote{
        .kind = k_remote_command_kind,
        .label = "remote-command job",
        .noun = "remote-command",
        .row_flags = {"file_contents_returned", "secret_values_returned"},
        .hidden = {{"result", "remote-command job result"},
                   {"error", "remote-command job error"},
                   {"message", "remote-command job message"},
                   {"repair_actions", "remote-command job repair actions"},
                   {"progress_detail", "remote-command job progress detail"}},
        .derived_key = "command_id",
        .derived_label = "remote-command id",
        .list_label = "remote-command job list",
        .count_key = "remote_command_job_count",
        .list_flag = "progress_detail_returned"};
    return family == JobFamily::provider_hydration ? provider : remote;
}

using zorvel::daemon::ReplyMember;
using zorvel::daemon::ReplyRecord;

// The daemon's job row as the tools read it: its result, error, message, repair actions and
// progress detail are free-form, screened and never handed on.
constexpr std::array<ReplyMember, 25> k_job_row_members{{{"id"},
                                                         {"kind"},
                                                         {"subject"},
                                                         {"status"},
                                                         {"progress_percent"},
                                                         {"created_at"},
                                                         {"updated_at"},
                                                         {"started_at"},
                                                         {"finished_at"},
                                                         {"cancel_requested_at"},
                                                         {"replay_available"},
                                                         {"replay_request_returned"},
                                                         {"transfer_bytes_completed"},
                                                         {"transfer_bytes_total"},
                                                         {"result_available"},
                                                         {"error_available"},
                                                         {"result_returned"},
                                                         {"error_returned"},
                                                         {"file_contents_returned"},
                                                         {"secret_values_returned"},
                                                         {"result", nullptr, true},
                                                         {"error", nullptr, true},
                                                         {"message", nullptr, true},
                                                         {"repair_actions", nullptr, true},
                                                         {"progress_detail", nullptr, true}}};
// A member that is not in this record is gone from the row before job_row reads it. A new daemon
// field therefore needs an entry here as well as a JobRow member and a place in a field list.
constexpr ReplyRecord k_job_row{k_job_row_members};

// The job list; each row is rebuilt (and counted) on its own.
constexpr std::array<ReplyMember, 4> k_job_list_members{
    {{"jobs", nullptr, true}, {"count"}, {"file_contents_returned"}, {"secret_values_returned"}}};
// job_list_result reads the jobs, the count and both flags after the reply is cut to this record,
// so all four have to be declared here.
constexpr ReplyRecord k_job_list{k_job_list_members};

// True just for the JSON boolean true. The type test comes first because get<bool>() is meant for
// a boolean, while callers pass values of whatever type the daemon sent.
bool is_true_value(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

// Walks the value depth first and stops at the first refusal. Strings are screened where they
// stand, arrays and objects are entered, and numbers, booleans and nulls pass. The refusal names
// the job body in general, not the key or text that caused it.
Checked<void> provider_hidden_value(const Json& value) {
    if (value.is_string()) {
        if (reply_text_looks_secret(value.get_ref<const std::string&>()))
            return std::unexpected(
                refusal("provider hydration job body", "included a secret-looking value"));
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto checked = provider_hidden_value(item); !checked)
                return checked;
    } else if (value.is_object()) {
        // A key is checked before its value is entered, because a flag can be judged only with its
        // name in hand: once the recursion sees a bare true, it passes.
        for (const auto& item : value.items()) {
            const std::string& key = item.key();
            const bool flag = zorvel::daemon::is_disclosure_form(key);
            // Two cases share this refusal: a disclosure-form key set to true, and a key whose own
            // text looks secret, whatever its value. A disclosure-form key set to false goes on to
            // the recursive call and passes.
            if ((flag && is_true_value(item.value())) || reply_text_looks_secret(key))
                return std::unexpected(
                    refusal("provider hydration job body", "reported sensitive disclosure"));
            if (auto checked = provider_hidden_value(item.value()); !checked)
                return checked;
        }
    }
    return {};
}

// The same depth-first walk as provider_hidden_value, except that the caller supplies the label.
// It is handed down unchanged, so a secret nested deep inside the error member is still refused as
// "remote-command job error".
Checked<void> remote_hidden_value(const Json& value, std::string_view label) {
    if (value.is_string()) {
        if (reply_text_looks_secret(value.get_ref<const std::string&>()))
            return std::unexpected(refusal(label, "included a secret-looking value"));
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (auto checked = remote_hidden_value(item, label); !checked)
                return checked;
    } else if (value.is_object()) {
        for (const auto& item : value.items()) {
            // Free-form, so a flag is known by its form, not only by the core's set.
            const bool flag = zorvel::daemon::is_disclosure_form(item.key());
            if ((flag && is_true_value(item.value())) || reply_text_looks_secret(item.key()))
                return std::unexpected(refusal(label, "reported sensitive disclosure"));
            if (auto checked = remote_hidden_value(item.value(), label); !checked)
                return checked;
        }
    }
    // Reached by plain values that need no refusal and by containers whose children all passed; an
    // empty array or object passes too.
    return {};
}

// The first `count` Unicode scalar values of UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count) {
    // Counts scalars started so far, not bytes, so the cut cannot fall inside a multi-byte
    // character of valid UTF-8.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx, so any other byte starts a new scalar. For
        // "aéb" with count 2 the bytes are 61 C3 A9 62: 61 and C3 are counted, A9 is skipped, and
        // at 62 the limit is met, which returns the first three bytes, "aé".
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            // Tested when the next scalar starts, not when the last wanted one does, so the
            // continuation bytes of the last one are kept.
            if (seen == count)
                return std::string(text.substr(0, i));
            ++seen;
        }
    }
    // The text holds no more than count scalars, so it is returned whole.
    return std::string(text);
}

// An explicit null counts as absent, so a row with "error": null reports error_available as false.
bool present(const Json& row, std::string_view key) {
    const Json* value = args::member(row, key);
    return value != nullptr && !value->is_null();
}

namespace fields = zorvel::fields;

// A job row's fields up to the one its family derives from the subject, and after it.
constexpr auto k_row_head_fields = std::tuple{live_daemon_fields<JobRow>(),
                                              fields::field("job_id", &JobRow::job_id),
                                              fields::field("kind", &JobRow::kind),
                                              fields::field("subject", &JobRow::subject)};

// Shared by both families' row lists. The constants are written as false whatever the daemon sent;
// they state that the screened members are left out, so handing one of those members on would mean
// changing its constant too.
constexpr auto k_row_body_fields =
    std::tuple{fields::field("status", &JobRow::status),
               fields::field("progress_percent", &JobRow::progress_percent),
               fields::field("created_at", &JobRow::created_at),
               fields::field("updated_at", &JobRow::updated_at),
               fields::field("started_at", &JobRow::started_at),
               fields::field("finished_at", &JobRow::finished_at),
               fields::field("cancel_requested_at", &JobRow::cancel_requested_at),
               fields::field("repair_action_count", &JobRow::repair_action_count),
               fields::field("result_available", &JobRow::result_available),
               fields::field("error_available", &JobRow::error_available),
               fields::field("message_available", &JobRow::message_available),
               fields::constant("result_returned", false),
               fields::constant("error_returned", false),
               fields::constant("message_returned", false),
               fields::constant("repair_actions_returned", false),
               daemon_token_not_returned(),
               fields::nothing_returned()};

// JobRow::derived goes out as "path" here and as "command_id" in the remote-command list. Replay,
// retry and transfer fields appear in this list alone.
constexpr auto k_provider_row_fields =
    std::tuple{k_row_head_fields,
               fields::field("path", &JobRow::derived),
               k_row_body_fields,
               fields::field("replay_available", &JobRow::replay_available),
               fields::field("retry_available", &JobRow::retry_available),
               fields::field("transfer_bytes_completed", &JobRow::transfer_bytes_completed),
               fields::field("transfer_bytes_total", &JobRow::transfer_bytes_total),
               fields::constant("replay_request_returned", false),
               undeclared_dropped_field<JobRow>()};

constexpr auto k_remote_row_fields = std::tuple{k_row_head_fields,
                                                fields::field("command_id", &JobRow::derived),
                                                k_row_body_fields,
                                                fields::field("active", &JobRow::active),
                                                fields::constant("progress_detail_returned", false),
                                                undeclared_dropped_field<JobRow>()};

// A family's page of rows, newest first.
struct JobList {
    bool auth_used = false;
    // Falls back to the length of the jobs array when the reply gives no usable count, and covers
    // jobs of all kinds, so it can be larger than count.
    std::uint64_t total = 0;    // every job the daemon counted
    // Taken before the limit is applied, so count greater than returned tells a reader that rows
    // were cut.
    std::uint64_t count = 0;    // the family's rows
    std::uint64_t returned = 0; // the rows kept under the limit
    std::uint64_t limit = 0;
    std::vector<JobRow> jobs;
    // Undeclared members removed from the list reply itself plus those removed from the rows that
    // are returned.
    std::uint64_t dropped = 0;
};

// The list fields are split into head, tail and flags so that each family can put its own count
// key and its own constant flag between the shared parts.
constexpr auto k_list_head_fields = std::tuple{
    live_daemon_fields<JobList>(), fields::field("total_daemon_job_count", &JobList::total)};

constexpr auto k_list_tail_fields =
    std::tuple{fields::field("returned_job_count", &JobList::returned),
               fields::field("limit", &JobList::limit),
               fields::field("jobs", &JobList::jobs),
               fields::constant("job_results_returned", false),
               fields::constant("job_errors_returned", false),
               fields::constant("job_messages_returned", false),
               fields::constant("repair_actions_returned", false)};

constexpr auto k_list_flags_fields = std::tuple{
    daemon_token_not_returned(), fields::nothing_returned(), undeclared_dropped_field<JobList>()};

constexpr auto k_provider_list_fields =
    std::tuple{k_list_head_fields,
               fields::field("provider_hydration_job_count", &JobList::count),
               k_list_tail_fields,
               fields::constant("replay_request_returned", false),
               k_list_flags_fields};

constexpr auto k_remote_list_fields =
    std::tuple{k_list_head_fields,
               fields::field("remote_command_job_count", &JobList::count),
               k_list_tail_fields,
               fields::constant("progress_detail_returned", false),
               k_list_flags_fields};

} // namespace

std::string_view job_kind(JobFamily family) {
    return family_of(family).kind;
}

// The noun is turned into a std::string first because a string_view cannot be joined to a literal
// with +. job_row uses this text when a row's kind is not the family's.
std::string unexpected_job_kind(JobFamily family) {
    return refusal(std::string(family_of(family).noun) + " job response",
                   "had an unexpected job kind");
}

// Gives no path when the subject is absent, has neither prefix, or has nothing after it. For
// example, "path: src/a.txt" loses its five-character prefix, is trimmed again and gives
// "src/a.txt".
std::optional<std::string>
mcp_provider_hydration_job_path(const std::optional<std::string>& subject) {
    if (!subject)
        return std::nullopt;
    const auto trimmed = zorvel::text::trim(*subject);
    // Both prefixes are 5 characters long, which is why one substr(5) serves for either. Changing
    // a prefix means changing both numbers.
    if (trimmed.size() < 5 || !(trimmed.starts_with("path:") || trimmed.starts_with("path=")))
        return std::nullopt;
    const auto rest = zorvel::text::trim(trimmed.substr(5));
    if (rest.empty())
        return std::nullopt;
    // The limit is 160 Unicode scalars, not bytes: a path of 200 two-byte characters comes back as
    // 160 characters in 320 bytes. Nothing in the result marks that it was shortened.
    return first_scalars(rest, 160);
}

// Unlike the path, an id is never shortened: it is returned whole or not at all. An unfit id gives
// nullopt, not a refusal, so job_row can still return the row without one.
std::optional<std::string>
mcp_remote_command_execution_job_command_id(const std::optional<std::string>& subject) {
    if (!subject)
        return std::nullopt;
    const auto trimmed = zorvel::text::trim(*subject);
    // Both spellings are 15 characters long, matching the substr(15) below.
    if (trimmed.size() < 15
        || !(trimmed.starts_with("remote-command:") || trimmed.starts_with("remote_command:")))
        return std::nullopt;
    const auto rest = zorvel::text::trim(trimmed.substr(15));
    if (!mcp_safe_identifier(rest) || reply_text_looks_secret(rest))
        return std::nullopt;
    return std::string(rest);
}

// Builds a JobRow or returns the text of the first check that fails, never a partly filled row.
// All checks come before the JobRow is made, and the work is done on a copy, so the caller's JSON
// is left as it was.
Checked<JobRow> job_row(JobFamily which, const Json& sent, bool auth_used) {
    const Family& family = family_of(which);
    const std::string noun(family.noun);
    if (!sent.is_object())
        return std::unexpected("daemon " + noun + " job response was not an object");
    // Read from the members the row's record declares; what else came is only counted.
    Json row = sent;
    // Has to run before the first read, so that the code below sees declared members only. The
    // count ends up in JobRow::dropped.
    const std::uint64_t dropped = zorvel::daemon::keep_declared_members(row, k_job_row);
    auto kind = mcp_string_field(row, "kind", family.label);
    if (!kind)
        return std::unexpected(std::move(kind.error()));
    // Checked ahead of the other fields so that a row of the wrong family is reported as such, and
    // not as a row with some missing or odd field.
    if (*kind != family.kind)
        return std::unexpected(unexpected_job_kind(which));
    // A flag that fails its check refuses the whole row, not just the member it speaks of.
    for (const auto flag : family.row_flags)
        if (auto checked = mcp_assert_false_flag(row, flag, family.label); !checked)
            return std::unexpected(std::move(checked.error()));
    auto id = mcp_u64_field(row, "id", family.label);
    if (!id)
        return std::unexpected(std::move(id.error()));
    auto status = mcp_string_field(row, "status", family.label);
    if (!status)
        return std::unexpected(std::move(status.error()));
    // Status is handed on as text, so it is screened like the subject before it is used.
    if (auto checked = mcp_validate_public_metadata(*status, noun + " job status"); !checked)
        return std::unexpected(std::move(checked.error()));
    // The result has two layers: the outer one holds a read error, the inner one is empty when the
    // row has no subject. Hence *subject is tested for presence and **subject is the text.
    auto subject = mcp_optional_string_field(row, "subject", family.label);
    if (!subject)
        return std::unexpected(std::move(subject.error()));
    if (*subject)
        if (auto checked = mcp_validate_public_metadata(**subject, noun + " job subject"); !checked)
            return std::unexpected(std::move(checked.error()));
    // Derived here because the subject is moved into the JobRow at the end.
    auto derived = which == JobFamily::provider_hydration
                       ? mcp_provider_hydration_job_path(*subject)
                       : mcp_remote_command_execution_job_command_id(*subject);
    // The derived value is screened again under its own label, as it goes out as a separate field.
    // Having none is no error.
    if (derived)
        if (auto checked = mcp_validate_public_metadata(*derived, family.derived_label); !checked)
            return std::unexpected(std::move(checked.error()));
    // Screens the free-form members even though their content is not returned: a secret-looking
    // value inside one refuses the row. Afterwards only their presence and the number of repair
    // actions are used.
    for (const auto& [key, label] : family.hidden) {
        const Json* value = args::member(row, key);
        if (value == nullptr || value->is_null())
            continue;
        auto checked = which == JobFamily::provider_hydration ? provider_hidden_value(*value)
                                                              : remote_hidden_value(*value, label);
        if (!checked)
            return std::unexpected(std::move(checked.error()));
    }
    auto progress = mcp_u64_field(row, "progress_percent", family.label);
    if (!progress)
        return std::unexpected(std::move(progress.error()));
    // created_at is required because it also stands in for updated_at when that is absent.
    auto created = mcp_i64_field(row, "created_at", family.label);
    if (!created)
        return std::unexpected(std::move(created.error()));
    // These pointers look into the local row, so it must stay unchanged until the JobRow is built.
    const Json* repair = args::member(row, "repair_actions");
    const Json* replay = args::member(row, "replay_available");
    const bool replay_available = replay != nullptr && is_true_value(*replay);
    const bool provider = which == JobFamily::provider_hydration;
    // Statuses from which a retry is offered, provided the job is a provider hydration one with
    // replay available. "failed" with replay_available true gives retry_available true; "running"
    // gives false. A status in neither this list nor the next sets neither retry_available nor
    // active.
    const bool ended = *status == "failed" || *status == "canceled" || *status == "interrupted";
    // Worked out before the return because status is moved into the JobRow there, ahead of the
    // members that use these results.
    const bool active =
        *status == "queued" || *status == "running" || *status == "cancel_requested";
    // A progress of 140 is capped to 100. Three entries in repair_actions give a count of 3, while
    // an absent member or one that is not an array gives 0. Fields of the other family are forced
    // to false or nullopt here, even if the daemon sent them.
    return JobRow{
        .family = which,
        .auth_used = auth_used,
        .job_id = *id,
        .kind = std::move(*kind),
        .subject = std::move(*subject),
        .derived = std::move(derived),
        .status = std::move(*status),
        .progress_percent = std::min<std::uint64_t>(*progress, 100),
        .created_at = *created,
        .updated_at = mcp_optional_i64_field(row, "updated_at").value_or(*created),
        .started_at = mcp_optional_i64_field(row, "started_at"),
        .finished_at = mcp_optional_i64_field(row, "finished_at"),
        .cancel_requested_at = mcp_optional_i64_field(row, "cancel_requested_at"),
        .repair_action_count = repair != nullptr && repair->is_array() ? repair->size() : 0,
        .result_available = present(row, "result"),
        .error_available = present(row, "error"),
        .message_available = present(row, "message"),
        .replay_available = provider && replay_available,
        .retry_available = provider && replay_available && ended,
        .transfer_bytes_completed =
            provider ? mcp_optional_u64_field(row, "transfer_bytes_completed") : std::nullopt,
        .transfer_bytes_total =
            provider ? mcp_optional_u64_field(row, "transfer_bytes_total") : std::nullopt,
        .active = !provider && active,
        .dropped = dropped,
    };
}

// The family stored in the row picks the field list, so a JobRow must carry the family it was
// built for; otherwise its derived value would be written under the wrong key.
zorvel::json::OrderedJson to_json(const JobRow& row) {
    if (row.family == JobFamily::provider_hydration)
        return fields::write(row, k_provider_row_fields);
    return fields::write(row, k_remote_row_fields);
}

// Joins job_row and to_json for a single job. Refusal text from job_row is passed on unchanged.
Checked<Json> job_result(JobFamily which, const Json& sent, bool auth_used) {
    auto row = job_row(which, sent, auth_used);
    if (!row)
        return std::unexpected(std::move(row.error()));
    return to_json(*row);
}

Checked<Json> mcp_provider_hydration_job_result(const Json& row, bool auth_used) {
    return job_result(JobFamily::provider_hydration, row, auth_used);
}

Checked<Json> mcp_remote_command_execution_job_result(const Json& row, bool auth_used) {
    return job_result(JobFamily::remote_command, row, auth_used);
}

// Checks the list itself first, then keeps, rebuilds, sorts and cuts the family's rows. The limit
// applies to that family's rows alone, after jobs of other kinds have been left out.
Checked<Json>
job_list_result(JobFamily which, const Json& sent, std::uint64_t limit, bool auth_used) {
    const Family& family = family_of(which);
    const std::string list_label(family.list_label);
    if (!sent.is_object())
        return std::unexpected("daemon " + list_label + " was not an object");
    Json reply = sent;
    // Counts what was removed at list level only; each row's undeclared members are counted by
    // job_row and added further down.
    std::uint64_t dropped = zorvel::daemon::keep_declared_members(reply, k_job_list);
    for (const std::string_view flag : {"file_contents_returned", "secret_values_returned"})
        if (auto checked = mcp_assert_false_flag(reply, flag, list_label); !checked)
            return std::unexpected(std::move(checked.error()));
    const Json* jobs = args::member(reply, "jobs");
    // A missing jobs member is refused, but an empty array is a valid list with zero rows.
    if (jobs == nullptr || !jobs->is_array())
        return std::unexpected("daemon " + list_label + " did not include jobs");
    const std::uint64_t total = mcp_optional_u64_field(reply, "count").value_or(jobs->size());
    std::vector<JobRow> kept;
    for (const auto& row : *jobs) {
        const Json* kind = args::member(row, "kind");
        // Other kinds are skipped before job_row is called, since it would refuse them and so fail
        // a mixed list. Rows without a string kind are skipped as well.
        if (kind == nullptr || !kind->is_string()
            || kind->get_ref<const std::string&>() != family.kind)
            continue;
        auto rebuilt = job_row(which, row, auth_used);
        // One refused row ends the whole call, even if the limit would have cut that row later.
        if (!rebuilt)
            return std::unexpected(std::move(rebuilt.error()));
        kept.push_back(std::move(*rebuilt));
    }
    // Sorting has to come before the cut, so that the limit keeps the highest ids: ids 3, 9, 5
    // with a limit of 2 give 9, 5. Rows with equal ids stay in the daemon's order.
    std::stable_sort(kept.begin(), kept.end(), [](const JobRow& a, const JobRow& b) {
        return a.job_id > b.job_id;
    });
    // Must be read before the resize, or count would always equal returned.
    const std::uint64_t count = kept.size();
    if (kept.size() > limit)
        kept.resize(limit);
    // Runs after the cut, so rows beyond the limit add nothing to the total.
    for (const JobRow& row : kept)
        dropped += row.dropped;
    // Members are initialised in the order written, so kept.size() is read before kept is moved
    // into jobs. Swapping those two members in JobList would break this.
    const JobList list{.auth_used = auth_used,
                       .total = total,
                       .count = count,
                       .returned = kept.size(),
                       .limit = limit,
                       .jobs = std::move(kept),
                       .dropped = dropped};
    if (which == JobFamily::provider_hydration)
        return fields::write<Json>(list, k_provider_list_fields);
    return fields::write<Json>(list, k_remote_list_fields);
}

// Changes the caller's reply: undeclared members are removed from it. "job" must stay declared so
// that the nested row is still there to be rebuilt by job_row.
std::uint64_t retry_reply_dropped(Json& reply) {
    static constexpr std::array<ReplyMember, 6> k_members{{{"source_job_id"},
                                                           {"retried"},
                                                           {"job", nullptr, true},
                                                           {"replay_request_returned"},
                                                           {"file_contents_returned"},
                                                           {"secret_values_returned"}}};
    static constexpr ReplyRecord k_retry{k_members};
    return zorvel::daemon::keep_declared_members(reply, k_retry);
}

} // namespace larkspan::mcp::daemon

// The rules, cloud policy and snapshot tools: path explanation, the rule doctor and its
// local-env fix, policy status and repair, and snapshots taken under the rules.
#include <zorvel/cloud_policy/repair.hpp>
#include <zorvel/cloud_policy/status.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/snapshot/snapshot.hpp>
#include <zorvel/snapshot/spool.hpp>
#include <zorvel/snapshot/store.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/workspace/index.hpp>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <larkspan/mcp/arguments.hpp>
#include <larkspan/mcp/reply_bound.hpp>
#include <larkspan/mcp/response.hpp>
#include <larkspan/mcp/server.hpp>
#include <larkspan/mcp/state_access.hpp>

namespace larkspan::mcp {
namespace {

using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace rules = zorvel::rules;
namespace snapshot = zorvel::snapshot;
namespace state = zorvel::state;
namespace fields = zorvel::fields;

// Passed into the audit details of both repairs, the local-env rules and the cloud policy, so
// their events name the same surface.
constexpr std::string_view k_surface = "mcp";

// The rule doctor's answer, after a local-env fix with the fix's own report first.
struct RulesDoctorAnswer {
    // Stays empty for a plain doctor call, which is why its field is written through
    // field_or_absent.
    std::optional<rules::RuleDoctorFixReport> fix{};
    rules::RuleDoctorReport doctor{};
};

constexpr auto k_rules_doctor_answer_fields =
    std::tuple{fields::field_or_absent("fix", &RulesDoctorAnswer::fix),
               fields::field("doctor", &RulesDoctorAnswer::doctor),
               fields::nothing_returned()};

// One page of a snapshot: the header, the entries and where the page stands in the whole;
// `create_snapshot` adds how the walk went, `get_snapshot` the header's skipped count.
struct SnapshotPage {
    snapshot::StateSnapshot snapshot{};
    std::vector<snapshot::SnapshotEntry> entries{};
    // Worked out from the header's file count, the requested offset and the number of entries
    // taken, so it is filled after the page has been read.
    reply_bound::PageMarks marks{};
    // Either true or absent: create_snapshot sets it when the walk stopped early and otherwise
    // leaves it out. A missing value on a later page therefore says nothing about the walk.
    std::optional<bool> incomplete{};
    std::optional<std::string> incomplete_reason{};
    // Set by create_snapshot alone, to the persist choice it acted on.
    std::optional<bool> persisted{};
    std::optional<std::string> next_page_tool{};
    std::optional<std::uint64_t> skipped_count{};
};

// The two constants are written on every page whatever it holds, so a change that starts returning
// skipped paths or secret values must change them as well.
constexpr auto k_snapshot_page_fields =
    std::tuple{fields::field("snapshot", &SnapshotPage::snapshot),
               fields::field("entries", &SnapshotPage::entries),
               reply_bound::page_mark_fields(&SnapshotPage::marks),
               fields::constant("skipped_paths_returned", false),
               fields::constant("secret_values_returned", false),
               fields::field_or_absent("incomplete", &SnapshotPage::incomplete),
               fields::field_or_absent("incomplete_reason", &SnapshotPage::incomplete_reason),
               fields::field_or_absent("persisted", &SnapshotPage::persisted),
               fields::field_or_absent("next_page_tool", &SnapshotPage::next_page_tool),
               fields::field_or_absent("skipped_count", &SnapshotPage::skipped_count)};

// Returns the std::unexpected wrapper, so one return statement works in handlers and helpers whose
// success types differ.
std::unexpected<ToolFailure> error_text(const zorvel::ZorvelError& error) {
    return std::unexpected(ToolFailure(error));
}

// A read-write handle on the server root's database (created and migrated when absent).
std::expected<std::reference_wrapper<state::LocalState>, std::string>
open_for_write(Context& context) {
    return state_access::open_state_for_write(context);
}

// A read-only handle, or nothing when the database does not exist (never created).
std::expected<state_access::StateRead, std::string> open_for_read(Context& context) {
    // The result has two levels: an error when the database couldn't be opened, and an empty
    // handle when there is none. Callers test `db` first and then `*db` before reading.
    return state_access::open_state_for_read(context);
}

// Used after an applied fix or repair, because the event's detail is made from the finished
// report. It needs a writable database and creates one if there is none.
std::expected<void, ToolFailure>
record(Context& context, std::string_view kind, std::string_view subject, Json detail) {
    auto db = open_for_write(context);
    if (!db)
        return std::unexpected(db.error());
    auto recorded = db->get().record_event(kind, subject, std::move(detail));
    if (!recorded)
        return error_text(recorded.error());
    return {};
}

std::expected<rules::RuleDoctorReport, ToolFailure>
run_doctor(const rules::ZorvelRules& loaded, const std::optional<std::string>& path) {
    // The doctor walks what the index walks and names the findings git tracks.
    const auto facts = zorvel::workspace::rules_doctor_facts(loaded.root);
    // Without a path the doctor runs over the loaded rules' own root; with one, the path has to
    // pass the rules' check before the bounded walk starts.
    if (!path)
        return loaded.doctor(facts);
    auto walk_root = loaded.checked_walk_root(*path);
    if (!walk_root)
        return error_text(walk_root.error());
    // The same facts go into both branches, so findings in a subdirectory are judged as they are
    // in a run over the whole root.
    return loaded.doctor_for_walk_root(*walk_root, rules::k_doctor_walk_bound, facts);
}

ToolOutcome explain_rules(const McpServer& server, Context&, const Json& arguments) {
    // The argument is checked before the rules are loaded, so a call without a path gets that
    // error even where the rules themselves can't be read.
    auto path = args::required_string(arguments, "path");
    if (!path)
        return std::unexpected(path.error());
    auto loaded = rules::ZorvelRules::load(server.root());
    if (!loaded)
        return error_text(loaded.error());
    auto explanation = loaded->explain(*path);
    if (!explanation)
        return error_text(explanation.error());
    return response::structured_with_error(OrderedJson(*explanation), false);
}

ToolOutcome get_rules_doctor(const McpServer& server, Context&, const Json& arguments) {
    auto loaded = rules::ZorvelRules::load(server.root());
    if (!loaded)
        return error_text(loaded.error());
    // Findings come back as data with the error flag off; the error path below is for a doctor
    // that couldn't run.
    auto doctor = run_doctor(*loaded, args::string(arguments, "path"));
    if (!doctor)
        return std::unexpected(doctor.error());
    return response::structured_with_error(
        fields::write(RulesDoctorAnswer{.doctor = std::move(*doctor)},
                      k_rules_doctor_answer_fields),
        false);
}

ToolOutcome fix_local_env_rules(const McpServer& server, Context& context, const Json& arguments) {
    // An omitted flag means the fix is applied, the opposite of repair_policy, where an omitted
    // flag means a dry run.
    const bool dry_run = args::flag(arguments, "dry_run").value_or(false);
    const std::optional<std::string> path = args::string(arguments, "path");
    auto loaded = rules::ZorvelRules::load(server.root());
    if (!loaded)
        return error_text(loaded.error());
    // Read just by the branch with a path; the branch without one picks between two separate
    // methods. Both follow `dry_run`, so a change to one has to be made to the other.
    const auto mode = dry_run ? rules::FixMode::DryRun : rules::FixMode::Apply;
    // The fix walks what the doctor walks.
    const auto facts = zorvel::workspace::rules_doctor_facts(loaded->root);
    // A lambda gives the early return inside ZORVEL_TRY_ASSIGN a function of the matching result
    // type. A refused path thus lands in `fix` and is turned into a tool error below.
    zorvel::Result<rules::RuleDoctorFixReport> fix =
        [&]() -> zorvel::Result<rules::RuleDoctorFixReport> {
        if (!path)
            return dry_run ? loaded->preview_local_env_rules_fix(facts)
                           : loaded->fix_local_env_rules(facts);
        ZORVEL_TRY_ASSIGN(auto walk_root, loaded->checked_walk_root(*path));
        return loaded->local_env_rules_fix_for(
            walk_root, rules::LocalEnvEntries::FullPaths, mode, facts);
    }();
    if (!fix)
        return error_text(fix.error());
    // A dry run records no event. For an applied fix the event comes before the second doctor run,
    // so it is kept even if that run then fails.
    if (!dry_run) {
        auto recorded = record(context,
                               "rules_local_env_repair_requested",
                               ".zorvellocal",
                               rules::rules_fix_audit_detail(k_surface, *fix));
        if (!recorded)
            return std::unexpected(recorded.error());
    }
    // Reloaded so that the lines just added count.
    auto reloaded = rules::ZorvelRules::load(server.root());
    if (!reloaded)
        return error_text(reloaded.error());
    // Runs on the reloaded rules with the path the fix was given, so the doctor's findings cover
    // the same part of the workspace as the fix.
    auto doctor = run_doctor(*reloaded, path);
    if (!doctor)
        return std::unexpected(doctor.error());
    return response::structured_with_error(
        fields::write(RulesDoctorAnswer{.fix = std::move(*fix), .doctor = std::move(*doctor)},
                      k_rules_doctor_answer_fields),
        false);
}

ToolOutcome get_policy_status(const McpServer& server, Context&, const Json&) {
    auto report = zorvel::cloud_policy::cloud_policy_status(server.root());
    if (!report)
        return error_text(report.error());
    return response::structured(OrderedJson(*report));
}

ToolOutcome repair_policy(const McpServer& server, Context& context, const Json& arguments) {
    // An omitted flag means a dry run, so the policy is repaired only when a caller sends
    // `dry_run: false`.
    const bool dry_run = args::flag(arguments, "dry_run").value_or(true);
    auto report = zorvel::cloud_policy::repair_cloud_policy(
        server.root(),
        dry_run ? zorvel::cloud_policy::RepairMode::DryRun
                : zorvel::cloud_policy::RepairMode::Apply);
    if (!report)
        return error_text(report.error());
    // Goes by what the report says was done and not by the argument, so the event follows the
    // repair's own account.
    if (!report->dry_run) {
        auto recorded =
            record(context,
                   "cloud_policy_repair_requested",
                   ".zorvel/local/cloud-policy.yaml",
                   zorvel::cloud_policy::cloud_policy_repair_audit_detail(k_surface, *report));
        if (!recorded)
            return std::unexpected(recorded.error());
    }
    return response::structured_with_error(OrderedJson(*report), false);
}

// Snapshots taken with `persist: false` live as long as the session: their later pages
// are read here. A few are kept, the oldest let go first.
class SessionSnapshots {
public:
    // Both values are taken by copy or move, so the kept snapshot doesn't depend on the caller's
    // objects.
    void keep(std::string root, snapshot::SpooledSnapshot spooled) {
        const std::lock_guard lock(mutex_);
        kept_.emplace_back(std::move(root), std::move(spooled));
        // New snapshots go to the back and the front is dropped, so keeping a ninth lets the first
        // go. Its later pages can then no longer be read from here.
        while (kept_.size() > k_kept)
            kept_.pop_front();
    }

    // Both root and id must match, so an id taken under another root is not found. The result is a
    // copy made under the lock, which lets the caller read entries while other calls keep or drop
    // snapshots.
    std::optional<snapshot::SpooledSnapshot> find(std::string_view root, std::string_view id) {
        const std::lock_guard lock(mutex_);
        for (const auto& [kept_root, spooled] : kept_)
            if (kept_root == root && spooled.header.snapshot_id == id)
                return spooled;
        // Not an error: get_snapshot takes this as the sign to look in the database.
        return std::nullopt;
    }

private:
    // Counts snapshots over all roots together, not for each root.
    static constexpr std::size_t k_kept = 8;
    // Guards `kept_`; both methods hold it for their whole body, since keeping a snapshot can
    // invalidate a search that is under way.
    std::mutex mutex_;
    std::deque<std::pair<std::string, snapshot::SpooledSnapshot>> kept_;
};

SessionSnapshots& session_snapshots() {
    // Created on the first call and kept until the process ends, so snapshots outlive the request
    // that made them. The language makes this first creation safe when several threads arrive at
    // once.
    static SessionSnapshots kept;
    return kept;
}

// Entries for one page, taken as they are read: at most `limit`, and no more than the reply
// bound carries (each entry goes out twice, as structured content and as text). An entry's
// lfs mark is the one its snapshot recorded; the file as it is now is never read.
class PageTaker {
public:
    // Zero inside the class means no limit on the count, so a caller's limit of 0 is raised to 1.
    // No limit gives 0, 0 gives 1 and 50 gives 50.
    explicit PageTaker(std::optional<std::uint64_t> limit)
        : limit_(limit ? std::max<std::uint64_t>(*limit, 1) : std::uint64_t{0}) {}

    // Returning false refuses the entry and ends the page. The entry is moved from only at the
    // end, after both tests have passed.
    bool operator()(snapshot::SnapshotEntry&& entry) {
        if (limit_ != 0 && taken_ >= limit_)
            return false;
        // An estimate of the entry's share of the reply. A 40-byte path costs 3 * (40 + 160) = 600
        // when its lfs mark was recorded without a size, and 3 * (40 + 200) = 720 when it has a
        // size or no mark was recorded.
        const std::size_t cost =
            3 * (entry.path.size() + (entry.lfs_size || !entry.lfs_recorded ? 200 : 160));
        // The first entry is taken however large it is. Without that, one oversized entry would
        // give an empty page, and a client paging by the number returned would never get past it.
        if (taken_ > 0 && bytes_ + cost > k_budget)
            return false;
        // Added after both tests, so a refused entry changes neither the byte sum nor the count.
        bytes_ += cost;
        ++taken_;
        entries_.push_back(std::move(entry));
        return true;
    }

    [[nodiscard]] std::uint64_t taken() const { return taken_; }

    // Moves the entries out, so it is meant to be called once, when reading is over. The count is
    // kept apart and stays right afterwards.
    std::vector<snapshot::SnapshotEntry> take_entries() { return std::move(entries_); }

private:
    // Holds back 256 * 1024 = 262144 bytes of the reply bound, since the header, page marks and
    // other fields are not part of the per-entry estimate.
    static constexpr std::size_t k_budget = reply_bound::k_max_reply_bytes - 256 * 1024;
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    std::size_t bytes_ = 0;
    std::vector<snapshot::SnapshotEntry> entries_;
};

std::function<bool(snapshot::SnapshotEntry&&)> taking(PageTaker& page) {
    // Holds a reference, so `page` must outlive the returned function. A std::function built from
    // the PageTaker itself would own a copy, and the entries would gather there and not in the
    // caller's object.
    return [&page](snapshot::SnapshotEntry&& entry) { return page(std::move(entry)); };
}

SnapshotPage
snapshot_page(const snapshot::StateSnapshot& header, std::uint64_t offset, PageTaker& page) {
    // The count is what was really taken, which can be lower than the limit when the entries ran
    // out or the byte budget was reached.
    const std::uint64_t returned = page.taken();
    // With 120 files, an offset of 100 and 20 entries taken, page_marks gets 120, 100 and 20. The
    // total comes from the header, so it covers the whole snapshot and not just this page.
    return SnapshotPage{.snapshot = header,
                        .entries = page.take_entries(),
                        .marks = reply_bound::page_marks(header.file_count, offset, returned)};
}

ToolOutcome create_snapshot(const McpServer& server, Context& context, const Json& arguments) {
    // Decides where later pages come from: true stores the snapshot in the database, false keeps
    // it in the session, where newer ones can push it out.
    const bool persist = args::flag(arguments, "persist").value_or(true);
    const std::uint64_t offset = args::count(arguments, "offset").value_or(0);
    auto root = snapshot::canonical_workspace_root(server.root());
    if (!root)
        return error_text(root.error());
    // Walked once: the first page comes from the walk's own spool, the next ones from
    // `get_snapshot`, which reads the stored (or, unpersisted, the session's) snapshot.
    auto spooled = [&] {
        // The stamps are local to the lambda, so they are released once the walk is done and
        // before the database is opened for writing below.
        auto stamps = snapshot::stored_stamps_at(*root);
        return snapshot::spool_snapshot(*root, *stamps);
    }();
    if (!spooled)
        return error_text(spooled.error());
    if (persist) {
        // The whole spool is stored before any page is read, whatever the limit and offset, so
        // get_snapshot can serve the rest. If storing fails, the call ends without showing a page
        // that has no stored snapshot behind it.
        auto db = open_for_write(context);
        if (!db)
            return std::unexpected(db.error());
        auto stored = snapshot::record_spooled_snapshot(*db, *spooled);
        if (!stored)
            return error_text(stored.error());
    } else {
        // The spool is copied in because the first page is still read from it below. The key is
        // server.root() as text, and get_snapshot must look it up with the same spelling.
        session_snapshots().keep(server.root().string(), *spooled);
    }
    // Limits the page alone; the walk and the stored snapshot are not cut by it.
    PageTaker page(args::count(arguments, "limit"));
    if (auto read = spooled->read_entries(offset, taking(page)); !read)
        return error_text(read.error());
    SnapshotPage out = snapshot_page(spooled->header, offset, page);
    // A walk the request's time cut short is never shown as the whole workspace.
    if (spooled->not_hashed_from) {
        // Set together with the reason, which is made from the point where hashing stopped. A full
        // walk leaves both out of the answer.
        out.incomplete = true;
        out.incomplete_reason = snapshot::out_of_time_reason(*spooled->not_hashed_from);
    }
    out.persisted = persist;
    // Given in every answer, even when this page already holds the last entry; the page marks are
    // what tell a client where it stands.
    out.next_page_tool = "get_snapshot";
    return response::structured_with_error(fields::write(out, k_snapshot_page_fields), false);
}

ToolOutcome list_snapshots(const McpServer&, Context& context, const Json& arguments) {
    // The cap applies to the caller's number and to the default of 20 alike, so a very large limit
    // is lowered without an error.
    const std::uint64_t limit =
        std::min(args::count(arguments, "limit").value_or(20), snapshot::k_list_snapshots_max);
    // Starts as an array, so a workspace without a database answers with an empty list and not
    // with null or an error.
    OrderedJson out = OrderedJson::array();
    auto db = open_for_read(context);
    if (!db)
        return std::unexpected(db.error());
    // The outer test above caught a failed open; this one skips the query when there is no
    // database to read.
    if (*db) {
        auto listed = snapshot::list_snapshots(**db, limit);
        if (!listed)
            return error_text(listed.error());
        for (const auto& row : *listed)
            out.push_back(row);
    }
    return response::structured_with_error(out, false);
}

ToolOutcome get_snapshot(const McpServer& server, Context& context, const Json& arguments) {
    auto id = args::required_string(arguments, "snapshot_id");
    if (!id)
        return std::unexpected(id.error());
    const std::uint64_t offset = args::count(arguments, "offset").value_or(0);
    // Built once because two places below return it: no database at all, and no header found. A
    // client sees the same text for both.
    const std::string not_found = "snapshot " + args::quoted_outside(*id) + " was not found";
    PageTaker page(args::count(arguments, "limit"));
    std::optional<snapshot::StateSnapshot> header;
    // The session is searched first, since a snapshot taken with `persist: false` is not in the
    // database. The find result is a copy and stays valid for the read below.
    if (auto kept = session_snapshots().find(server.root().string(), *id)) {
        if (auto read = kept->read_entries(offset, taking(page)); !read)
            return error_text(read.error());
        header = kept->header;
    } else {
        // Opened for reading, so asking for an unknown id does not create a database.
        auto db = open_for_read(context);
        if (!db)
            return std::unexpected(db.error());
        if (!*db)
            return std::unexpected(not_found);
        // The entries flow into `page` through the callback while the header comes back as the
        // result, so one read gives both parts of the answer.
        auto stored = snapshot::read_snapshot_page(**db, *id, offset, taking(page));
        if (!stored)
            return error_text(stored.error());
        header = std::move(*stored);
    }
    // A header that is still empty means neither the session nor the database gave a snapshot for
    // this id.
    if (!header)
        return std::unexpected(not_found);
    SnapshotPage out = snapshot_page(*header, offset, page);
    // Comes from the header, so it counts for the whole snapshot and is the same on each page.
    out.skipped_count = header->skipped_count;
    return response::structured_with_error(fields::write(out, k_snapshot_page_fields), false);
}

} // namespace

// Each handler here has the same three-parameter shape, so they are added directly, without
// wrapping lambdas.
void register_rules_tools(ToolTable& table) {
    table.add("explain_rules", explain_rules);
    table.add("get_rules_doctor", get_rules_doctor);
    table.add("fix_local_env_rules", fix_local_env_rules);
    table.add("get_policy_status", get_policy_status);
    table.add("repair_policy", repair_policy);
    table.add("create_snapshot", create_snapshot);
    table.add("list_snapshots", list_snapshots);
    table.add("get_snapshot", get_snapshot);
}

} // namespace larkspan::mcp

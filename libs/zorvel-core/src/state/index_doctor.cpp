#include <zorvel/state/events.hpp>
#include <zorvel/state/index_doctor.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/state/short_changes.hpp>
#include <zorvel/state/statement.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::state {
namespace fs = std::filesystem;

namespace {

constexpr auto k_state_index_project_doctor_fields =
    std::tuple{fields::field("project", &StateIndexProjectDoctor::project),
               fields::field("path", &StateIndexProjectDoctor::path),
               fields::field("path_exists", &StateIndexProjectDoctor::path_exists),
               fields::field("git_metadata_exists", &StateIndexProjectDoctor::git_metadata_exists),
               fields::field("status", &StateIndexProjectDoctor::status),
               fields::field("issue", &StateIndexProjectDoctor::issue),
               fields::field("next_actions", &StateIndexProjectDoctor::next_actions),
               fields::disclosure_flags<StateIndexProjectDoctor>()};

constexpr auto k_ignored_answer_fields =
    std::tuple{fields::field("event_id", &IgnoredAnswer::event_id),
               fields::field("kind", &IgnoredAnswer::kind),
               fields::field("reason", &IgnoredAnswer::reason)};

constexpr auto k_foreign_file_fields = std::tuple{fields::field("path", &ForeignFile::path),
                                                  fields::field("reason", &ForeignFile::reason)};

constexpr auto k_state_index_repair_candidate_fields =
    std::tuple{fields::field("project", &StateIndexRepairCandidate::project),
               fields::field("status", &StateIndexRepairCandidate::status),
               fields::field("action", &StateIndexRepairCandidate::action),
               fields::field("pruned", &StateIndexRepairCandidate::pruned),
               fields::disclosure_flags<StateIndexRepairCandidate>()};

constexpr auto k_state_index_repair_report_fields = std::tuple{
    fields::field("root", &StateIndexRepairReport::root),
    fields::field("state_exists", &StateIndexRepairReport::state_exists),
    fields::field("dry_run", &StateIndexRepairReport::dry_run),
    fields::field("applied", &StateIndexRepairReport::applied),
    fields::field("prune_missing", &StateIndexRepairReport::prune_missing),
    fields::field("checked_count", &StateIndexRepairReport::checked_count),
    fields::field("issue_count", &StateIndexRepairReport::issue_count),
    fields::field("prune_candidate_count", &StateIndexRepairReport::prune_candidate_count),
    fields::field("pruned_count", &StateIndexRepairReport::pruned_count),
    fields::field("retained_count", &StateIndexRepairReport::retained_count),
    fields::field("candidates", &StateIndexRepairReport::candidates),
    fields::field("next_actions", &StateIndexRepairReport::next_actions),
    fields::field("doctor_before", &StateIndexRepairReport::doctor_before),
    fields::field("doctor_after", &StateIndexRepairReport::doctor_after),
    fields::disclosure_flags<StateIndexRepairReport>()};

} // namespace

json::OrderedJson to_json(const StateIndexProjectDoctor& p) {
    return fields::write(p, k_state_index_project_doctor_fields);
}

json::OrderedJson to_json(const IgnoredAnswer& a) {
    return fields::write(a, k_ignored_answer_fields);
}

json::OrderedJson to_json(const ForeignFile& f) {
    return fields::write(f, k_foreign_file_fields);
}

namespace {

// `unread_reason`, and `incomplete` with its reason, appear only when they apply.
constexpr auto k_state_index_doctor_report_fields = std::tuple{
    fields::field("root", &StateIndexDoctorReport::root),
    fields::field("state_exists", &StateIndexDoctorReport::state_exists),
    fields::field("project_count", &StateIndexDoctorReport::project_count),
    fields::field("ok_count", &StateIndexDoctorReport::ok_count),
    fields::field("missing_path_count", &StateIndexDoctorReport::missing_path_count),
    fields::field("missing_git_metadata_count",
                  &StateIndexDoctorReport::missing_git_metadata_count),
    fields::field("invalid_path_count", &StateIndexDoctorReport::invalid_path_count),
    fields::field("issue_count", &StateIndexDoctorReport::issue_count),
    fields::field_or_absent("unread_reason", &StateIndexDoctorReport::unread_reason),
    fields::field("next_actions", &StateIndexDoctorReport::next_actions),
    fields::field("projects", &StateIndexDoctorReport::projects),
    fields::field("ignored_answer_count", &StateIndexDoctorReport::ignored_answer_count),
    fields::field("ignored_answers", &StateIndexDoctorReport::ignored_answers),
    fields::field("foreign_files", &StateIndexDoctorReport::foreign_files),
    fields::computed_or_absent("incomplete",
                               [](const StateIndexDoctorReport& r) {
                                   return r.incomplete_reason ? std::optional(true) : std::nullopt;
                               }),
    fields::field_or_absent("incomplete_reason", &StateIndexDoctorReport::incomplete_reason),
    fields::disclosure_flags<StateIndexDoctorReport>()};

} // namespace

json::OrderedJson to_json(const StateIndexDoctorReport& r) {
    return fields::write(r, k_state_index_doctor_report_fields);
}

json::OrderedJson to_json(const StateIndexRepairCandidate& c) {
    return fields::write(c, k_state_index_repair_candidate_fields);
}

json::OrderedJson to_json(const StateIndexRepairReport& r) {
    return fields::write(r, k_state_index_repair_report_fields);
}

namespace maintenance {
namespace {

constexpr std::size_t k_listed_ignored_answers = 50;

fs::path checked_root(const fs::path& root) {
    std::error_code ec;
    auto canonical = fs::canonical(root, ec);
    return ec ? root : canonical;
}

// The root as one argument of a hint that can be pasted into a shell as it stands.
std::string root_arg(std::string_view root_text) {
    return text::quote_command_arg(root_text);
}

// Whether `dir/.git` is a repository's: a folder, or a gitfile naming one. `missing` only when
// nothing is there; anything there that cannot be read or leads to no folder is `unreadable`,
// with why.
files::PathPresence git_metadata_presence(const fs::path& dir) {
    const fs::path git = dir / ".git";
    auto entry = files::entry_presence(git);
    if (entry.presence == files::Presence::missing || entry.presence == files::Presence::unreadable)
        return entry;
    auto folder = files::folder_presence(git);
    if (folder.presence == files::Presence::present)
        return folder;
    const auto unreadable = [](std::string why) {
        return files::PathPresence{files::Presence::unreadable, ZorvelError::io(std::move(why))};
    };
    auto read = files::read_bounded(git, 4096);
    if (!read)
        return {files::Presence::unreadable, read.error()};
    if (read->refusal != files::Refusal::none)
        return {files::Presence::unreadable, folder.why};
    std::string_view named = read->content;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r'))
        named.remove_suffix(1);
    if (!named.starts_with("gitdir: ") || named.find('\n') != std::string_view::npos)
        return unreadable("`" + display_path(git) + "` is neither a folder nor a gitfile");
    named.remove_prefix(8);
    const fs::path target = fs::path(named).is_absolute() ? fs::path(named) : dir / fs::path(named);
    if (files::folder_presence(target).presence == files::Presence::present)
        return {files::Presence::present, std::nullopt};
    return unreadable("`" + display_path(git) + "` names `" + text::lossy_utf8(named)
                      + "`, which is no folder that can be read");
}

StateIndexProjectDoctor
check_project(const fs::path& root, const std::string& root_text, const StateProject& row) {
    StateIndexProjectDoctor d;
    d.project = row.path;
    if (!state_project_path_is_safe(row.path)) {
        d.path = "<invalid>";
        d.status = "invalid_path";
        d.issue = "indexed project path is outside the workspace";
        d.next_actions.push_back("zorvel index " + root_arg(root_text));
        return d;
    }
    const fs::path joined = root / fs::path(row.path);
    d.path = display_path(joined);
    // A folder there and unreadable is no missing one: its checks below say what failed.
    if (files::folder_presence(joined).presence == files::Presence::missing) {
        d.status = "missing_path";
        d.issue = "indexed project path is missing";
        d.next_actions.push_back("restore or hydrate `" + text::quote_command_arg(row.path)
                                 + "` and run `zorvel index " + root_arg(root_text) + "`");
        return d;
    }
    d.path_exists = true;
    const auto git = git_metadata_presence(joined);
    if (git.presence == files::Presence::missing) {
        d.status = "missing_git_metadata";
        d.issue = "Git metadata is missing";
        d.next_actions.push_back("zorvel index " + root_arg(root_text));
        return d;
    }
    d.git_metadata_exists = true;
    // There and unknown: never called missing, never pruned.
    if (git.presence != files::Presence::present) {
        d.status = "unreadable_git_metadata";
        d.issue = "Git metadata could not be read: "
                  + (git.why ? git.why->text() : std::string("it is not a folder"));
        d.next_actions.push_back("fix or restore `" + text::quote_command_arg(row.path)
                                 + "/.git`, then run `zorvel index " + root_arg(root_text) + "`");
        return d;
    }
    d.status = "ok";
    return d;
}

} // namespace

Result<StateIndexDoctorReport> state_index_doctor(const fs::path& root) {
    auto opened = LocalState::open_read_only(root);
    if (!opened)
        return state_index_doctor(root, fail(opened.error()));
    return state_index_doctor(root, *opened ? &**opened : nullptr);
}

Result<StateIndexDoctorReport> state_index_doctor(const fs::path& root,
                                                  Result<LocalState*> opened) {
    const fs::path checked = checked_root(root);
    StateIndexDoctorReport report;
    report.root = display_path(checked);
    // A handle the open gave is of a database of ours.
    report.foreign_files = foreign_files(root, opened && *opened != nullptr);
    if (!report.foreign_files.empty())
        report.next_actions.push_back(
            "files this machine's key does not vouch for are not used, and nothing is moved "
            "without the person's word: to start the state afresh, run `repair_state_index` "
            "with `start_afresh: true` and `dry_run: false` in a full-mode session (the file "
            "is kept aside as `larkspan.sqlite.came-with-folder`)");
    // Held by another program: the file is there, and the report says what it could not
    // read rather than answering as if there were no state or no issue.
    if (!opened && opened.error().reason() == FailureReason::state_busy) {
        report.state_exists = true;
        report.unread_reason =
            "the indexed projects and answers could not be read: " + opened.error().text();
        report.issue_count = 1;
        return report;
    }
    ZORVEL_TRY_ASSIGN(auto* state, opened);
    if (!state) {
        report.next_actions.push_back("zorvel index " + root_arg(report.root));
        return report;
    }
    report.state_exists = true;
    ZORVEL_TRY_ASSIGN(const auto rows, list_projects(*state));
    std::uint64_t unreadable_count = 0;
    for (const auto& row : rows) {
        // What the request's time did not reach is said, never counted as healthy.
        if (budget::spent()) {
            report.incomplete_reason =
                budget::spent_reason() + "; " + std::to_string(rows.size() - report.projects.size())
                + " of " + std::to_string(rows.size()) + " indexed projects were not checked";
            break;
        }
        auto d = check_project(checked, report.root, row);
        if (d.status == "ok")
            ++report.ok_count;
        else if (d.status == "missing_path")
            ++report.missing_path_count;
        else if (d.status == "missing_git_metadata")
            ++report.missing_git_metadata_count;
        else if (d.status == "unreadable_git_metadata")
            ++unreadable_count;
        else
            ++report.invalid_path_count;
        report.projects.push_back(std::move(d));
    }
    report.project_count = rows.size();
    report.issue_count = report.missing_path_count + report.missing_git_metadata_count
                         + report.invalid_path_count + unreadable_count;
    if (report.issue_count > 0)
        report.next_actions.push_back("zorvel index " + root_arg(report.root));
    ZORVEL_TRY_ASSIGN(auto ignored, ignored_answers(*state, k_listed_ignored_answers));
    report.ignored_answer_count = ignored.count;
    report.ignored_answers = std::move(ignored.rows);
    if (report.ignored_answer_count > 0) {
        report.next_actions.push_back(
            "decision rows that answer no earlier request are ignored; if the state database "
            "came with the folder, move `.zorvel/state/larkspan.sqlite` aside");
    }
    return report;
}

namespace {

// A repair's event: the doctor's counts from before it and what was pruned, no path.
struct RepairDetail {
    std::string_view surface;
    const StateIndexDoctorReport* before = nullptr;
    std::uint64_t prune_candidate_count = 0;
    std::uint64_t pruned_count = 0;
};

using Doctor = StateIndexDoctorReport;

constexpr auto k_repair_detail_fields = std::tuple{
    fields::field("surface", &RepairDetail::surface),
    fields::field("state_exists", &RepairDetail::before, &Doctor::state_exists),
    fields::computed("checked_count",
                     [](const RepairDetail& d) {
                         return static_cast<std::uint64_t>(d.before->projects.size());
                     }),
    fields::field("issue_count", &RepairDetail::before, &Doctor::issue_count),
    fields::field("prune_candidate_count", &RepairDetail::prune_candidate_count),
    fields::field("pruned_count", &RepairDetail::pruned_count),
    fields::field("missing_path_count", &RepairDetail::before, &Doctor::missing_path_count),
    fields::field(
        "missing_git_metadata_count", &RepairDetail::before, &Doctor::missing_git_metadata_count),
    fields::field("invalid_path_count", &RepairDetail::before, &Doctor::invalid_path_count),
    fields::constant("project_paths_returned", false),
    fields::nothing_returned()};

} // namespace

json::Json state_index_repair_audit_detail_value(std::string_view surface,
                                                 const StateIndexDoctorReport& before,
                                                 std::uint64_t candidate_count,
                                                 std::uint64_t pruned_count) {
    const RepairDetail detail{.surface = surface,
                              .before = &before,
                              .prune_candidate_count = candidate_count,
                              .pruned_count = pruned_count};
    return fields::write<json::Json>(detail, k_repair_detail_fields);
}

Result<StateIndexRepairReport> repair_state_index(const fs::path& root,
                                                  bool prune_missing,
                                                  bool dry_run,
                                                  std::string_view surface) {
    ZORVEL_TRY_ASSIGN(auto before, state_index_doctor(root));
    StateIndexRepairReport report;
    report.root = before.root;
    report.state_exists = before.state_exists;
    report.dry_run = dry_run;
    report.prune_missing = prune_missing;
    report.checked_count = before.projects.size();
    report.issue_count = before.issue_count;
    if (prune_missing) {
        for (const auto& p : before.projects) {
            // What is there and cannot be read is not missing: it stays in the index.
            if (p.status == "ok" || p.status == "unreadable_git_metadata")
                continue;
            StateIndexRepairCandidate c;
            c.project = p.project;
            c.status = p.status;
            report.candidates.push_back(std::move(c));
        }
    }
    report.prune_candidate_count = report.candidates.size();
    const bool applies =
        !report.candidates.empty() && before.state_exists && prune_missing && !dry_run;
    if (applies) {
        std::uint64_t pruned = 0;
        {
            ZORVEL_TRY_ASSIGN(auto state, LocalState::open_at(default_state_path(root)));
            ZORVEL_TRY_ASSIGN(
                auto find,
                Statement::prepare(state.db(), "SELECT path FROM projects WHERE path = ?1"));
            ZORVEL_TRY_ASSIGN(
                auto stmt, Statement::prepare(state.db(), "DELETE FROM projects WHERE path = ?1"));
            // The doctor ran before these changes: a row re-indexed or a folder restored
            // since then is healthy again and stays. Each short change looks again under
            // its own lock; a kill between two leaves the rest for a rerun.
            const fs::path checked = checked_root(root);
            const auto prune_range =
                [&](Transaction&, std::size_t begin, std::size_t end) -> Result<void> {
                for (auto i = begin; i < end; ++i) {
                    auto& c = report.candidates[i];
                    find.reset();
                    ZORVEL_TRY(find.bind_text(1, c.project));
                    ZORVEL_TRY_ASSIGN(const bool indexed, find.step());
                    find.reset();
                    if (!indexed) {
                        c.pruned = true; // already gone from the index
                        continue;
                    }
                    if (check_project(checked, before.root, StateProject{.path = c.project}).status
                        == "ok")
                        continue;
                    stmt.reset();
                    ZORVEL_TRY(stmt.bind_text(1, c.project));
                    ZORVEL_TRY(stmt.run());
                    pruned += state.db().changes();
                    c.pruned = true;
                }
                return {};
            };
            ZORVEL_TRY(in_short_changes(state.db(), report.candidates.size(), prune_range));
            ZORVEL_TRY(
                state.record_event("state_index_repaired",
                                   ".",
                                   state_index_repair_audit_detail_value(
                                       surface, before, report.prune_candidate_count, pruned)));
        }
        report.applied = true;
        report.pruned_count = pruned;
        ZORVEL_TRY_ASSIGN(auto after, state_index_doctor(root));
        report.retained_count = after.project_count;
        report.doctor_after = std::move(after);
    } else {
        report.retained_count = before.project_count > report.prune_candidate_count
                                    ? before.project_count - report.prune_candidate_count
                                    : 0;
    }
    if (!prune_missing && before.issue_count > 0)
        report.next_actions.push_back("zorvel state repair " + root_arg(before.root)
                                      + " --prune-missing");
    else if (dry_run && !report.candidates.empty())
        report.next_actions.push_back("zorvel state repair " + root_arg(before.root)
                                      + " --prune-missing --apply");
    else if (report.candidates.empty() && before.state_exists)
        report.next_actions.emplace_back("no stale index entries to prune");
    else
        report.next_actions.push_back("zorvel index " + root_arg(before.root));
    report.doctor_before = std::move(before);
    return report;
}

} // namespace maintenance

} // namespace zorvel::state

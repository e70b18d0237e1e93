/*
 * Walks a workspace under its sync rules and turns what it meets into a list of issues: secret
 * files, local env files without a local rule, names Windows may refuse, and include rules that
 * could bring credentials back. Findings about files are gathered during the walk and adjusted
 * afterwards by what git tracks. A second walk with the same descent builds the missing
 * `.zorvellocal` lines and, when asked, writes them. Both walks stop early on an entry bound or a
 * spent time budget, and each must deal with that before its result is used.
 */
#include "rules/rules_detail.hpp"
#include "rules/walk_detail.hpp"

#include <zorvel/paths/paths.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/rules/glob.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/audit_surface.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include <fcntl.h>

namespace zorvel::rules {
namespace {

// Changes only the bytes a to z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Takes `.env.local` and the per-mode form, so `web/.env.production.local` matches while
// `.env.production` does not. The doctor and the fix both use this test, which keeps them agreed
// on what counts.
bool is_local_env_file(std::string_view path) {
    return path.ends_with(".env.local")
           || (path.find(".env.") != std::string_view::npos && path.ends_with(".local"));
}

// The comparison is exact, so the caller must pass the stem in upper case.
bool is_reserved_windows_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 11> names = {
        "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    return std::find(names.begin(), names.end(), stem) != names.end();
}

// Checks each component of a `/` separated path. For `docs/aux.txt`, `docs` passes, then `aux.txt`
// has the stem `aux`, which becomes `AUX` and makes the path not portable.
bool is_windows_portable(std::string_view path) {
    std::size_t start = 0;
    // The bound includes path.size() so that a trailing slash leaves one last empty component,
    // which passes, instead of an index past the end.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // The stem ends at the first dot, since Windows reserves a device name whatever extension
        // follows. Without a dot, find returns npos and the stem is the whole component.
        const std::string_view stem = component.substr(0, component.find('.'));
        if (is_reserved_windows_name(ascii_upper(stem))
            || component.find_first_of("<>|") != std::string_view::npos)
            return false;
        if (end == path.size())
            break;
        start = end + 1;
    }
    return true;
}

bool is_protected_directory(std::string_view path) {
    return detail::ends_with_any(path, {"node_modules", ".venv", "target", ".next", ".turbo"});
}

// Compares paths by their parts alone, without touching the disk: empty parts and `.` are dropped,
// so `a/./b/` equals `a/b`. Symlinks and `..` are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p) {
            const std::string s = part.string();
            if (!s.empty() && s != ".")
                out.push_back(s);
        }
        return out;
    };
    return parts(a) == parts(b);
}

// A directory the rules ignore as a whole (dependency and build folders, the user's own
// ignore lines) is not entered: nothing below it is synced or handed on. One the user's
// include rules bring back is still walked.
bool is_ignored_directory(const ZorvelRules& rules,
                          const fs::path& directory,
                          const RuleContext& context) {
    // The root itself, or a folder that cannot be placed below it, is never called ignored here,
    // so the walk can at least begin.
    auto relative = normalize_relative(rules.root, directory);
    if (!relative || *relative == ".")
        return false;
    return rules.explain_relative(*relative, context).decision == RuleDecision::Ignored;
}

// A file is a finding by what it is and what the rules decide for it: any file the rules
// block, and a credential file they sync (the user's own rules included it). A source or
// document file is never one for a word in its name.
std::optional<RuleDoctorIssue>
secret_path_issue(const ZorvelRules& rules, const fs::path& entry, const std::string& rel) {
    const bool credential = rules.is_credential_file(rel);
    // A decision from the path alone. It settles most files before the costlier steps below: the
    // content scan or the second explain on the real entry.
    const RuleDecision quick = rules.explain_relative(rel, RuleContext::default_context()).decision;
    // Content is read only for a file that would be synced and that no name marks. An ignored or
    // local-only file with an ordinary name leaves here unread.
    if (!credential && quick != RuleDecision::Blocked) {
        // No name marks it: what it holds may (the judgement `explain_outgoing` makes).
        if (quick != RuleDecision::Synced)
            return std::nullopt;
        const auto found = content_secret_at(AT_FDCWD, entry.c_str(), credential_name_test(rules));
        if (found == secrets::ContentSecret::none)
            return std::nullopt;
        return rule_doctor_issue("high",
                                 "blocked_secret_content",
                                 rel,
                                 "`" + secrets::shown_text(rel)
                                     + "` is blocked from sync and agents: "
                                     + std::string(secrets::content_secret_reason(found)),
                                 false);
    }
    // The size the user's own size rules may ask about.
    auto explained = rules.explain(entry);
    // If the full explanation fails, the decision from the path stands in, so a credential file is
    // still reported rather than dropped.
    const RuleDecision decision = explained ? explained->decision : quick;
    switch (decision) {
    case RuleDecision::Blocked:
        return rule_doctor_issue("high",
                                 "blocked_secret_path",
                                 rel,
                                 "likely secret file is blocked from sync and agents",
                                 false);
    case RuleDecision::Synced:
    case RuleDecision::Included:
        return rule_doctor_issue("high",
                                 "synced_secret_path",
                                 rel,
                                 "`" + secrets::shown_text(rel)
                                     + "` looks like a secret file and is synced; add it to "
                                       "`.zorvellocal` to keep it local",
                                 false);
    case RuleDecision::Ignored:
    case RuleDecision::LocalOnly:
        // Kept on this machine by the user's own rules: nothing to look at.
        return std::nullopt;
    }
    // Each case above returns; this covers a value outside the listed ones.
    return std::nullopt;
}

// A finding about one file (a secret file, a local env file without its local rule) and the
// file it names.
struct FileFinding {
    // An index into the report's issues, not a pointer, because the vector may reallocate as later
    // issues are added.
    std::size_t issue;
    fs::path entry;
};

// Findings git tracks say so: a tracked file whose content holds no secret is a fixture the
// repository publishes anyway, kept from sync by its name alone, and only `info`, blocking
// nothing (a local rule would keep nothing git does not already hand out).
void name_tracked_findings(RuleDoctorReport& report,
                           const std::vector<FileFinding>& findings,
                           const RuleDoctorFacts& facts) {
    // Also spares the caller's `tracked` callback a call with no paths.
    if (findings.empty())
        return;
    std::vector<std::string> paths;
    paths.reserve(findings.size());
    // Each finding must point at an issue that has a path, since it is dereferenced here
    // unchecked; the walk sets one for both kinds it records. A file with two findings appears
    // twice.
    for (const auto& finding : findings)
        paths.push_back(*report.issues[finding.issue].path);
    // One call asks about all paths together, so the callback need not run once per file.
    const std::set<std::string> tracked = facts.tracked(paths);
    for (const auto& finding : findings) {
        RuleDoctorIssue& issue = report.issues[finding.issue];
        if (!tracked.contains(*issue.path))
            continue;
        // An issue found by content has already been judged, so it is not read again. The others
        // were raised by name, and their content decides here whether they keep their severity.
        const bool holds_secret =
            issue.code == "blocked_secret_content"
            || content_secret_at(AT_FDCWD, finding.entry.c_str()) != secrets::ContentSecret::none;
        if (holds_secret) {
            issue.message += "; git tracks it";
        } else {
            // This also lifts the block from a missing local rule: a tracked `.env.local` without
            // a secret goes from `medium` and blocking to `info` and not blocking.
            issue.severity = "info";
            issue.blocking = false;
            issue.message += "; git tracks it and its content holds no secret";
        }
    }
}

// Paths that stand for what a pattern may match: each built-in credential entry with its
// wildcards filled and, for a folder, a file below it.
const std::vector<std::string>& credential_exemplars() {
    // Built on first use and kept for the run; initialization of a function-local static is
    // thread-safe in C++.
    static const std::vector<std::string> exemplars = [] {
        std::vector<std::string> out;
        const auto add = [&](std::string_view pattern) {
            std::string path(pattern);
            // A pattern written `*.pem` would become `x.pem`, and a folder written `keys/` would
            // become `keys/x`. The result is a plain path that a rule can be tried on.
            std::replace(path.begin(), path.end(), '*', 'x');
            if (path.ends_with('/'))
                path += "x";
            out.push_back(std::move(path));
        };
        for (const auto pattern : k_safety_table)
            add(pattern);
        for (const auto pattern : k_credential_table)
            add(pattern);
        return out;
    }();
    return exemplars;
}

// Starts the file only when the fix creates `.zorvellocal`; an existing file keeps its own
// beginning.
constexpr std::string_view k_zorvellocal_header = "# Local-only Larkspan rules for this machine.\n";

} // namespace

bool RuleDoctorReport::has_blocking_issues() const {
    return blocking_issue_count() > 0;
}

std::uint64_t RuleDoctorReport::blocking_issue_count() const {
    return static_cast<std::uint64_t>(std::count_if(
        issues.begin(), issues.end(), [](const RuleDoctorIssue& i) { return i.blocking; }));
}

// Goes by the code and not by severity or `blocking`, so it stays true for a tracked env file
// whose issue was lowered to `info`.
bool RuleDoctorReport::has_local_env_policy_gap() const {
    return std::any_of(issues.begin(), issues.end(), [](const RuleDoctorIssue& i) {
        return i.code == "local_env_missing_local_rule";
    });
}

namespace {

// Used both for a single issue and for the issues nested in a report, so an issue has the same
// shape in either place.
constexpr auto k_rule_issue_fields =
    std::tuple{fields::field("severity", &RuleDoctorIssue::severity),
               fields::field("code", &RuleDoctorIssue::code),
               fields::field("path", &RuleDoctorIssue::path),
               fields::field("message", &RuleDoctorIssue::message),
               fields::field("blocking", &RuleDoctorIssue::blocking)};

constexpr auto k_rule_doctor_fields =
    std::tuple{fields::field("root", &RuleDoctorReport::root),
               fields::nested("issues", &RuleDoctorReport::issues, k_rule_issue_fields),
               fields::field("walk_truncated", &RuleDoctorReport::walk_truncated),
               // Both keys only when the time ran out.
               fields::computed_or_absent("incomplete",
                                          [](const RuleDoctorReport& r) {
                                              // Derived from the reason, so the flag and its
                                              // explanation cannot disagree.
                                              return r.incomplete_reason ? std::optional<bool>(true)
                                                                         : std::nullopt;
                                          }),
               fields::field_or_absent("incomplete_reason", &RuleDoctorReport::incomplete_reason)};

// What the caller of a fix gets. The audit table below repeats these fields, so a field added here
// has to be considered there as well.
constexpr auto k_rule_fix_fields =
    std::tuple{fields::field("root", &RuleDoctorFixReport::root),
               fields::field("zorvellocal_path", &RuleDoctorFixReport::zorvellocal_path),
               fields::field("local_env_rules_added", &RuleDoctorFixReport::local_env_rules_added),
               fields::field("applied", &RuleDoctorFixReport::applied),
               fields::field("dry_run", &RuleDoctorFixReport::dry_run)};

// The audit adds the count and says no contents or secrets were read.
constexpr auto k_rule_fix_audit_fields = std::tuple{
    fields::field("root", &RuleDoctorFixReport::root),
    fields::field("zorvellocal_path", &RuleDoctorFixReport::zorvellocal_path),
    fields::field("local_env_rules_added", &RuleDoctorFixReport::local_env_rules_added),
    fields::computed("added_count",
                     [](const RuleDoctorFixReport& r) {
                         return static_cast<std::uint64_t>(r.local_env_rules_added.size());
                     }),
    fields::field("applied", &RuleDoctorFixReport::applied),
    fields::field("dry_run", &RuleDoctorFixReport::dry_run),
    fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const RuleDoctorIssue& issue) {
    return fields::write(issue, k_rule_issue_fields);
}

json::OrderedJson to_json(const RuleDoctorReport& report) {
    return fields::write(report, k_rule_doctor_fields);
}

json::OrderedJson to_json(const RuleDoctorFixReport& report) {
    return fields::write(report, k_rule_fix_fields);
}

RuleDoctorIssue rule_doctor_issue(std::string severity,
                                  std::string code,
                                  std::optional<std::string> path,
                                  std::string message,
                                  bool blocking) {
    return RuleDoctorIssue{
        .severity = std::move(severity),
        .code = std::move(code),
        .path = std::move(path),
        .message = std::move(message),
        .blocking = blocking,
    };
}

// Tells whether an include rule could expose credentials, in two steps: first the pattern itself
// is read as a path, then the rule is tried on sample credential paths. The second step catches
// wide patterns that name no credential themselves but still match one.
bool is_sensitive_pattern(const ZorvelRules& rules, const CompiledRule& rule) {
    // The pattern read as a path names a credential file, or the rule would bring one back.
    std::string literal(text::trim(rule.pattern));
    // A folder pattern is tested without its trailing slashes, so `secrets//` is read as
    // `secrets`. The size check leaves a lone `/` as it is.
    while (literal.size() > 1 && literal.ends_with('/'))
        literal.pop_back();
    if (rules.is_credential_file(literal))
        return true;
    const RuleContext context = RuleContext::default_context();
    return std::any_of(
        credential_exemplars().begin(), credential_exemplars().end(), [&](const std::string& path) {
            // A sample counts only if these rules also see it as a credential file; filling the
            // wildcards alone does not prove that.
            return rules.is_credential_file(path) && rule.applies(path, context);
        });
}

json::Json rules_fix_audit_detail(std::string_view surface, const RuleDoctorFixReport& report) {
    return audit::with_surface(fields::write<json::Json>(report, k_rule_fix_audit_fields), surface);
}

// Turns a requested walk root into an absolute path, or fails if it leaves the workspace. The `..`
// and prefix checks work on the text of the path; the canonical check then follows symlinks on
// disk.
Result<fs::path> ZorvelRules::checked_walk_root(const fs::path& path) const {
    for (const auto& part : path) {
        if (part == "..")
            return fail(ZorvelError::path_outside_root(path, root));
    }
    fs::path absolute = absolutize(root, path);
    ZORVEL_TRY(normalize_relative(root, absolute));
    // The walk follows the walk root itself, so one that is (or sits below) a symlink
    // out of the workspace would list names from outside it.
    std::error_code ec;
    const fs::path resolved = fs::canonical(absolute, ec);
    // A path that cannot be resolved, such as one that does not exist, is judged by the textual
    // checks alone.
    if (!ec) {
        // Both sides are made canonical before they are compared. A workspace reached through a
        // symlink would otherwise seem not to contain its own folders.
        const auto canonical_base = paths::canonical_root(root);
        if (!canonical_base || !paths::is_inside(*canonical_base, resolved))
            return fail(ZorvelError::path_outside_root(path, root));
    }
    // The unresolved form is returned, so entries found below it can still be made relative to
    // `root` as it was given.
    return absolute;
}

RuleDoctorReport ZorvelRules::doctor(const RuleDoctorFacts& facts) const {
    return doctor_for_walk_root(root, k_doctor_walk_bound, facts);
}

// Runs the checks over one subtree, with paths in the report relative to the workspace root.
// Include rules are judged first, then the walk adds issues per entry, then git facts adjust them,
// and last comes a note if the walk was cut short.
RuleDoctorReport ZorvelRules::doctor_for_walk_root(const fs::path& walk_root,
                                                   std::size_t limit,
                                                   const RuleDoctorFacts& facts) const {
    RuleDoctorReport report;
    report.root = display_path(root);
    // Include rules belong to the workspace as a whole, so a walk of a subfolder does not repeat
    // their issues.
    if (same_path(walk_root, root)) {
        for (const CompiledRule& rule : include) {
            if (is_sensitive_pattern(*this, rule)) {
                report.issues.push_back(rule_doctor_issue(
                    "high",
                    "dangerous_include",
                    ".zorvelinclude",
                    "include rule `" + rule.pattern + "` looks like it may expose secrets",
                    true));
            }
        }
    }
    const RuleContext context = RuleContext::default_context();
    // A folder is entered only if the rules do not ignore it and the caller does not leave it out.
    // `left_out` may be unset, so it is tested before the call.
    const auto descend = [&](const fs::path& directory) {
        return !is_ignored_directory(*this, directory, context)
               && !(facts.left_out && facts.left_out(directory));
    };
    std::vector<FileFinding> findings;
    const bool cut = detail::walk_tree(
        walk_root, limit, descend, [&](const fs::path& entry, detail::EntryType type) {
            auto relative = normalize_relative(root, entry);
            if (!relative)
                return;
            const std::string& rel = *relative;
            // The workspace root and anything inside its `.git` folder are not subjects for the
            // checks below.
            if (rel == "." || rel.starts_with(".git/"))
                return;
            // The whole relative path is tested, so a folder named `aux` is reported and so is
            // each entry visited below it.
            if (!is_windows_portable(rel)) {
                report.issues.push_back(rule_doctor_issue("medium",
                                                          "windows_portability",
                                                          rel,
                                                          "path may not be portable to Windows",
                                                          false));
            }
            if (type == detail::EntryType::Directory && is_protected_directory(rel)) {
                report.issues.push_back(rule_doctor_issue(
                    "info",
                    "protected_dependency_directory",
                    rel,
                    "dependency/build directory is protected by default Zorvel Rules",
                    false));
            }
            if (type == detail::EntryType::RegularFile) {
                if (auto issue = secret_path_issue(*this, entry, rel)) {
                    // The index is taken before the issue is appended, so size() is exactly the
                    // position the issue is about to get. Swapping the two lines would point one
                    // past it.
                    findings.push_back({report.issues.size(), entry});
                    report.issues.push_back(std::move(*issue));
                }
                // Independent of the secret check above, so one file can yield two issues, each
                // with its own finding. Any matching local rule is enough to silence this one.
                if (is_local_env_file(rel) && !first_match(local, rel, context)) {
                    findings.push_back({report.issues.size(), entry});
                    report.issues.push_back(rule_doctor_issue(
                        "medium",
                        "local_env_missing_local_rule",
                        rel,
                        "local env file exists without a matching .zorvellocal entry",
                        true));
                }
            }
        });
    auto scope = normalize_relative(root, walk_root);
    // The walk can be cut by the entry limit or by time. Only a spent budget takes this branch;
    // the limit is handled at the end.
    if (cut && budget::spent()) {
        // What the request's time did not reach is no clean part of the tree: said, and
        // blocking, so no reader takes the shorter list for the whole.
        report.incomplete_reason = budget::spent_reason() + "; `"
                                   + secrets::shown_text(scope ? *scope : ".")
                                   + "` was not walked to its end";
        report.issues.push_back(
            rule_doctor_issue("medium",
                              "walk_incomplete",
                              scope ? std::optional<std::string>(*scope) : std::nullopt,
                              *report.incomplete_reason,
                              true));
        // Returns before the git step, so findings in an incomplete report keep the severity and
        // blocking flag they were given during the walk.
        return report;
    }
    // The callback is optional. Without it, findings stay as the walk recorded them.
    if (facts.tracked)
        name_tracked_findings(report, findings, facts);
    report.walk_truncated = cut;
    if (report.walk_truncated) {
        // A bound against runaway trees only: a warning, never a reason to refuse.
        report.issues.push_back(
            rule_doctor_issue("medium",
                              "walk_truncated",
                              scope ? std::optional<std::string>(*scope) : std::nullopt,
                              "walk stopped after " + std::to_string(limit)
                                  + " entries; paths beyond were not examined",
                              false));
    }
    return report;
}

Result<RuleDoctorFixReport>
ZorvelRules::local_env_rules_fix_for(const fs::path& walk_root,
                                     LocalEnvEntries entries,
                                     FixMode mode,
                                     const RuleDoctorFacts& facts) const {
    // Collects a rule for each local env file that lacks one, then returns the list or also writes
    // it, depending on the mode. Nothing is written until the walk has ended without an error and
    // within its time.
    const RuleContext context = RuleContext::default_context();
    // A set drops duplicates and sorts. With file names only, `web/.env.local` and
    // `api/.env.local` give the single line `local:.env.local`, and the order does not depend on
    // the walk.
    std::set<std::string> added;
    std::optional<ZorvelError> failure;
    // The doctor's descent, so the fix adds a rule for no file the doctor did not name.
    const auto descend = [&](const fs::path& directory) {
        return !is_ignored_directory(*this, directory, context)
               && !(facts.left_out && facts.left_out(directory));
    };
    (void)detail::walk_tree(walk_root,
                            k_doctor_walk_bound,
                            descend,
                            [&](const fs::path& entry, detail::EntryType type) {
                                // The callback returns nothing and cannot stop the walk, so after
                                // a failure the remaining entries just pass through and the first
                                // error is kept.
                                if (failure || type != detail::EntryType::RegularFile)
                                    return;
                                auto relative = normalize_relative(root, entry);
                                if (!relative) {
                                    // The doctor skips an entry it cannot place below the root;
                                    // here it fails the whole fix, before any write.
                                    failure = relative.error();
                                    return;
                                }
                                const std::string& rel = *relative;
                                if (!is_local_env_file(rel) || first_match(local, rel, context))
                                    return;
                                std::string text = rel;
                                if (entries == LocalEnvEntries::FileNames) {
                                    // A file at the root has no slash, and its relative path is
                                    // already its name.
                                    const std::size_t slash = rel.rfind('/');
                                    if (slash != std::string::npos)
                                        text = rel.substr(slash + 1);
                                }
                                // A name with a line break would add lines of its own choosing to
                                // the file.
                                if (text.find_first_of("\r\n") != std::string::npos)
                                    return;
                                // Escaped so that characters with a meaning in globs stand for
                                // themselves and the rule matches this name rather than a wider
                                // set.
                                added.insert(escape_glob_literal(text));
                            });
    if (failure)
        return fail(std::move(*failure));
    // A fix from part of the tree would read as the whole fix.
    if (budget::spent())
        return fail(ZorvelError::io(budget::spent_reason()
                                    + "; the tree was not walked to its end and `.zorvellocal` "
                                      "was not changed"));

    RuleDoctorFixReport report;
    report.root = display_path(root);
    const fs::path target = root / ".zorvellocal";
    report.zorvellocal_path = display_path(target);
    // Filled in a dry run too, so a preview lists the same lines an apply would add.
    report.local_env_rules_added.assign(added.begin(), added.end());
    report.dry_run = mode == FixMode::DryRun;
    // With nothing to add the file is neither read nor created, and `applied` is not set to true.
    if (mode == FixMode::Apply && !added.empty()) {
        // A failed read returns here, before the write, so an unreadable file is not replaced by a
        // fresh one.
        ZORVEL_TRY_ASSIGN(auto existing, records::read_record_if_present(target));
        std::string content = existing ? std::move(*existing) : std::string(k_zorvellocal_header);
        // Without this, the first new rule would join an unfinished last line: `local:tmp/`
        // without a line break would become `local:tmp/local:.env.local`.
        if (!content.ends_with('\n'))
            content += '\n';
        for (const std::string& line : report.local_env_rules_added)
            content += "local:" + line + "\n";
        // The old content and the new lines go out in one atomic replacement, so a reader sees the
        // file from before or after the fix. `applied` is set only once that succeeded.
        ZORVEL_TRY(files::write_file_atomic(target, content));
        report.applied = true;
    }
    return report;
}

// Writes bare file names over the whole workspace, so one line can cover files of the same name in
// several folders.
Result<RuleDoctorFixReport> ZorvelRules::fix_local_env_rules(const RuleDoctorFacts& facts) const {
    return local_env_rules_fix_for(root, LocalEnvEntries::FileNames, FixMode::Apply, facts);
}

// Same scope and entry form as the applying call, differing only in the mode, so the preview
// matches what an apply would do on an unchanged tree.
Result<RuleDoctorFixReport>
ZorvelRules::preview_local_env_rules_fix(const RuleDoctorFacts& facts) const {
    return local_env_rules_fix_for(root, LocalEnvEntries::FileNames, FixMode::DryRun, facts);
}

} // namespace zorvel::rules

/*
 * Inspects a project folder and produces one report on whether its setup can be repeated and
 * whether this machine has the tools for it. detect_setup_with_paths does the work in one pass: it
 * collects the files present, turns gaps and conflicts into issues and repair actions, checks
 * tools against the given PATH entries, and finally derives readiness, next actions, groups and
 * status. The order matters, since later steps read lists the earlier ones fill. The other
 * detection entry points supply the PATH of the process or a git scope and hand over to it.
 */
#include "setup/json_detail.hpp"
#include "setup/manifest_detail.hpp"
#include "setup/text_detail.hpp"

#include <zorvel/setup/ecosystem_files.hpp>
#include <zorvel/setup/mise_files.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/setup/version_requirements.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/unreadable_file.hpp>

#include <algorithm>
#include <cstdlib>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

struct Lockfile {
    std::string_view file;
    std::string_view manager;
};

// Order decides: the first entry found in the project names the package manager, though the files
// of later entries are still listed. A project with both pnpm-lock.yaml and Cargo.lock is reported
// as pnpm. A go.mod counts as a lockfile here, so a Go project does not get the missing-lockfile
// issue.
constexpr Lockfile k_lockfiles[] = {
    {"pnpm-lock.yaml", "pnpm"},
    {"bun.lock", "bun"},
    {"bun.lockb", "bun"},
    {"yarn.lock", "yarn"},
    {"package-lock.json", "npm"},
    {"Cargo.lock", "cargo"},
    {"uv.lock", "uv"},
    {"poetry.lock", "poetry"},
    {"go.mod", "go"},
    {"deno.lock", "deno"},
};

constexpr std::string_view k_toolchain_files[] = {
    k_tool_versions_file,
    "flake.nix",
    "shell.nix",
    "rust-toolchain",
    "rust-toolchain.toml",
    ".node-version",
    ".python-version",
    ".nvmrc",
    "devcontainer.json",
    ".devcontainer/devcontainer.json",
};

constexpr std::string_view k_service_files[] = {
    "docker-compose.yml",
    "docker-compose.yaml",
    "compose.yml",
    "compose.yaml",
    "Dockerfile",
};

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Any manager other than bun, npm and pnpm gets the Yarn wording, so a further JavaScript manager
// needs its own branch before the last return.
std::string pin_action_text(std::string_view manager, const std::string& file) {
    if (manager == "bun")
        return "add package.json packageManager with the intended Bun version for " + file
               + "; new machines and agents can then verify the Bun toolchain before setup";
    if (manager == "npm")
        return "add package.json packageManager if this project intentionally stays on npm, or "
               "migrate new "
               "work to pinned pnpm/Bun before replaying "
               + file + " elsewhere";
    if (manager == "pnpm")
        return "add package.json packageManager with the intended pnpm version for " + file
               + "; Corepack can then activate the pinned release on every machine and agent";
    return "add package.json packageManager if this project intentionally stays on Yarn; Corepack "
           "can then "
           "activate the pinned release for "
           + file;
}

void push_action(std::vector<SetupRepairAction>& actions,
                 std::string code,
                 std::string target,
                 std::string text,
                 bool mutates,
                 bool approval) {
    actions.push_back(SetupRepairAction{
        .code = std::move(code),
        .target = std::move(target),
        .action = std::move(text),
        .mutates_local_state = mutates,
        .requires_user_approval = approval,
    });
}

// The tests depend on their order. A conflict implies an issue, as the caller derives both from
// the same list. Unchecked things are mentioned just when there are no issues and no missing
// tools, so with 2 missing tools, 3 unchecked things and no issues the headline is "Install or
// activate 2 missing setup tool(s)".
std::string readiness_headline(bool has_conflict,
                               bool has_issues,
                               std::uint64_t unavailable,
                               std::uint64_t not_checked) {
    const std::string count = std::to_string(unavailable);
    if (!has_issues && unavailable == 0 && not_checked > 0)
        return "Setup is not checked: " + std::to_string(not_checked)
               + " thing(s) Larkspan does not check, see `not_checked`";
    if (!has_issues && unavailable == 0)
        return "Setup metadata and machine tools are ready";
    if (has_conflict && unavailable > 0)
        return "Fix setup metadata conflicts and install or activate " + count
               + " missing setup tool(s)";
    if (has_conflict)
        return "Fix setup metadata conflicts before this project is reproducible";
    if (has_issues && unavailable > 0)
        return "Add missing setup metadata and install or activate " + count
               + " missing setup tool(s)";
    if (has_issues)
        return "Add missing setup metadata so this project can be replayed";
    return "Install or activate " + count + " missing setup tool(s)";
}

} // namespace

// Toolchain files come first, then package files not yet listed. A package.json can be in both
// lists, once for its version declarations and once for packageManager, and this keeps it from
// appearing twice.
std::vector<std::string> project_files(const SetupReport& report) {
    std::vector<std::string> out = report.toolchain_files;
    for (const std::string& file : report.package_files) {
        if (!contains(out, file))
            out.push_back(file);
    }
    return out;
}

// Keeps empty segments, so "/a::/b" gives three entries with an empty path in the middle, and an
// empty string gives one empty path.
std::vector<fs::path> split_path_list(std::string_view value) {
    std::vector<fs::path> entries;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = value.find(':', start);
        entries.emplace_back(value.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        // At most the length of the text, so after a trailing colon substr yields an empty last
        // entry instead of throwing.
        start = end + 1;
    }
    return entries;
}

// An unset PATH gives no entries, while a PATH set to an empty string gives one empty entry
// through split_path_list.
std::vector<fs::path> current_path_entries() {
    const char* value = std::getenv("PATH");
    if (!value)
        return {};
    return split_path_list(value);
}

SetupReport detect_setup(const fs::path& root) {
    return detect_setup_with_paths(root, current_path_entries());
}

// Records a problem together with the step that repairs it, with the same fix text in both. The
// one flag fills both switches of the action, changes local state and needs approval; use
// push_action where they differ, as for a missing tool.
void push_setup_issue(std::vector<SetupIssue>& issues,
                      std::vector<SetupRepairAction>& actions,
                      std::string kind,
                      std::string message,
                      std::string fix,
                      std::string action_code,
                      std::string action_target,
                      bool flag) {
    // The action takes a copy of fix first, because the issue then moves it away.
    push_action(actions, std::move(action_code), std::move(action_target), fix, flag, flag);
    issues.push_back(
        SetupIssue{.kind = std::move(kind), .message = std::move(message), .fix = std::move(fix)});
}

SetupReport detect_setup_with_paths(const fs::path& root,
                                    std::vector<fs::path> path_entries,
                                    std::string_view shown_folder) {
    git::Scope unscoped;
    return detect_setup_with_paths(unscoped, root, std::move(path_entries), shown_folder);
}

// Does the whole detection, following the numbered steps. Findings go into the report as they are
// met and the summary fields come last, so a new check has to be placed before the notes and
// readiness steps to be counted. path_entries is consumed by the tool checks.
SetupReport detect_setup_with_paths(git::Scope& scope,
                                    const fs::path& root,
                                    std::vector<fs::path> path_entries,
                                    std::string_view shown_folder) {
    SetupReport report;
    report.root = display_path(root);

    // 1. Lockfiles.
    for (const auto& lockfile : k_lockfiles) {
        if (!detail::project_file_exists(root, lockfile.file))
            continue;
        report.package_files.emplace_back(lockfile.file);
        if (!report.package_manager)
            report.package_manager = std::string(lockfile.manager);
    }
    // Has to be taken now: package.json may join package_files further down, and would then pass
    // for a lockfile.
    const bool lockfile_found = !report.package_files.empty();

    // 2. The packageManager declaration.
    const std::optional<PackageManagerSpec> spec = package_json_package_manager_spec(root);

    // 3 to 6. Toolchain files (every mise config file mise itself would read here first),
    // then the manifests that declare versions.
    report.toolchain_files = mise_config_files(root, MiseEnvironments::selected);
    for (std::string_view file : k_toolchain_files) {
        if (detail::project_file_exists(root, file))
            report.toolchain_files.emplace_back(file);
    }
    // package.json counts as a toolchain file just when it declares a version through Volta,
    // devEngines or engines. Without one of these it does not keep the no-toolchain issue from
    // being raised.
    if (auto text = detail::read_project_file(root, "package.json")) {
        if (!parse_package_json_volta(*text, "package.json").empty()
            || !parse_package_json_dev_engines_runtime(*text, "package.json").empty()
            || !parse_package_json_engines(*text, "package.json").empty())
            report.toolchain_files.emplace_back("package.json");
    }
    if (auto text = detail::read_project_file(root, "pnpm-workspace.yaml")) {
        if (!parse_pnpm_workspace_node_version(*text, "pnpm-workspace.yaml").empty())
            report.toolchain_files.emplace_back("pnpm-workspace.yaml");
    }
    if (auto text = detail::read_project_file(root, "pyproject.toml")) {
        if (!parse_pyproject_python_requirements(*text, "pyproject.toml").empty())
            report.toolchain_files.emplace_back("pyproject.toml");
    }
    // The version and manifest files of the other ecosystems: each asks for its tool.
    const std::vector<std::string> ecosystem = present_ecosystem_files(root);
    for (const std::string& file : ecosystem)
        report.toolchain_files.push_back(file);

    // 7. Service files.
    for (std::string_view file : k_service_files) {
        if (detail::project_file_exists(root, file))
            report.service_files.emplace_back(file);
    }

    // Every setup file noticed here that is there yet does not read as its format: named
    // with where it broke, never read as absent or as fine.
    std::vector<std::string> noticed{
        "package.json", "pnpm-workspace.yaml", "pyproject.toml", "Cargo.toml"};
    // The four fixed names are checked although they may not be in any list, as with a
    // package.json that declares no version. A file that is in a list as well is named twice.
    for (const auto* list : {&report.package_files, &report.toolchain_files, &report.service_files})
        noticed.insert(noticed.end(), list->begin(), list->end());
    detail::SetupFileFindings findings = detail::check_setup_files(root, shown_folder, noticed);
    std::optional<std::string> package_json_unreadable;
    for (const auto& manifest : findings.unreadable) {
        report.unreadable_files.push_back(manifest.message);
        // The findings carry the file name as shown to the user, so the comparison builds the same
        // form from shown_folder. The message is kept for the package manager intent at the end.
        if (manifest.file == workspace_file_name(shown_folder, "package.json"))
            package_json_unreadable = manifest.message;
        // Pushed without a repair action, unlike the other issues, so it shows in status and
        // headline but not in the next actions.
        report.issues.push_back(SetupIssue{
            .kind = "unreadable_file",
            .message = manifest.message,
            .fix = "fix `" + manifest.file + "` so it parses, then check setup again",
        });
    }

    // 8 and 9. Package-manager issue and the declaration's manager.
    const bool package_json_exists = detail::project_file_exists(root, "package.json");
    // Without a lockfile a package.json asks for one to be created; failing that, and without a
    // file of another ecosystem, the advice is to add a manifest. A project with just a Gemfile
    // raises neither.
    if (!lockfile_found) {
        if (package_json_exists)
            push_setup_issue(report.issues,
                             report.repair_actions,
                             "package_manager",
                             "package.json exists but no package-manager lockfile was detected",
                             "run the intended package manager install command and commit the "
                             "generated lockfile",
                             "create_package_lockfile",
                             "package.json",
                             true);
        // A Gemfile, pom.xml or mix.exs is the project's own manifest: no advice to add one.
        else if (ecosystem.empty())
            push_setup_issue(
                report.issues,
                report.repair_actions,
                "package_manager",
                "no package manager or lockfile detected",
                "add a lockfile or setup manifest so Larkspan can replay install steps",
                "add_setup_manifest",
                ".",
                true);
        // The declaration names the manager just when there is no lockfile; otherwise the lockfile
        // found first keeps its say.
        if (spec)
            report.package_manager = spec->manager;
    }
    if (spec && !contains(report.package_files, "package.json"))
        report.package_files.emplace_back("package.json");

    // 10 to 13. Conflicts, pin suggestion, legacy Bun lockfile.
    const std::vector<PackageManagerConflict> conflicts =
        package_manager_conflicts(root, report.package_files);
    // A suggestion, not an issue: it adds a repair action without lowering the status. It waits
    // until there is no conflict, since a conflict has to be settled before one manager can be
    // pinned.
    if (conflicts.empty() && !spec && package_json_exists) {
        for (const std::string& file : report.package_files) {
            if (auto manager = js_package_lockfile_manager(file)) {
                push_action(report.repair_actions,
                            "pin_package_manager",
                            "package.json",
                            pin_action_text(*manager, file),
                            true,
                            true);
                break;
            }
        }
    }
    // Also an action without an issue. With bun.lock present nothing is suggested, even if
    // bun.lockb is still there.
    if (!contains(report.package_files, "bun.lock") && contains(report.package_files, "bun.lockb"))
        push_action(report.repair_actions,
                    "modernize_bun_lockfile",
                    "bun.lockb",
                    "migrate the legacy binary Bun lockfile to the current text bun.lock format "
                    "with a reviewed "
                    "Bun install/lockfile-only run, then commit bun.lock and remove bun.lockb "
                    "after checking the "
                    "diff",
                    true,
                    true);
    for (const auto& conflict : conflicts) {
        push_setup_issue(
            report.issues,
            report.repair_actions,
            "package_manager_conflict",
            "conflicting JavaScript package manager metadata: "
                + text::join(conflict.sources, "; "),
            "choose one JavaScript package manager and remove or update the conflicting "
            "lockfiles/packageManager metadata",
            "resolve_package_manager_conflict",
            conflict.path,
            true);
    }

    // 14. Toolchain metadata.
    if (report.toolchain_files.empty())
        push_setup_issue(
            report.issues,
            report.repair_actions,
            "toolchain",
            "no toolchain version file detected",
            "add mise, asdf, Volta, rust-toolchain, .node-version, .python-version, Nix, or "
            "devcontainer metadata",
            "add_toolchain_metadata",
            ".",
            true);

    // What git lists of the repository, asked once for the checks below.
    const TrackedSetupFiles tracked = tracked_setup_files(scope, root);

    // 15 to 17. Tool checks, version conflicts, missing tools.
    report.tool_checks = setup_tool_checks_with_paths(root,
                                                      report.package_manager,
                                                      report.package_files,
                                                      report.toolchain_files,
                                                      report.service_files,
                                                      std::move(path_entries),
                                                      tracked);
    // Reads the tool checks just filled, so it cannot move above them. Each conflict covers one
    // tool and lists its declarations and the files they came from.
    for (const auto& conflict : setup_version_conflicts(report.tool_checks)) {
        push_setup_issue(report.issues,
                         report.repair_actions,
                         "version_conflict",
                         "conflicting exact " + conflict.tool
                             + " version declarations: " + text::join(conflict.declarations, "; "),
                         "align declared " + conflict.tool + " versions across "
                             + text::join(conflict.sources, ", ")
                             + " or remove duplicate version metadata",
                         "resolve_version_conflict",
                         conflict.tool,
                         true);
    }
    // A pin verification found unmet is not ready, whatever the tools' presence says.
    const auto mismatches = remembered_mismatches(root, report.tool_checks);
    // Raises both an issue and an action per unmet pin. The flag is false, so the action is marked
    // as neither changing local state nor needing approval. A mismatch without a recorded version
    // is reported as "unknown", and one without a command shows the tool name instead.
    for (const auto& mismatch : mismatches) {
        const std::string installed = mismatch.installed_version.value_or("unknown");
        const std::string pin = secrets::shown_text(mismatch.requirement);
        const std::string tool = secrets::shown_text(mismatch.tool);
        push_setup_issue(report.issues,
                         report.repair_actions,
                         "version_mismatch",
                         "verification found " + tool + " " + installed + " (`"
                             + mismatch.command.value_or(tool) + "`) where `" + mismatch.source
                             + "` pins `" + pin + "`",
                         "install or activate a " + tool + " that meets `" + pin + "` from `"
                             + mismatch.source + "`, then verify setup versions again",
                         "install_matching_setup_tool",
                         mismatch.tool,
                         false);
    }
    bool has_requirement = false;
    for (const auto& check : report.tool_checks) {
        // Noted before the skip for available tools, so a pin on a present tool counts too.
        has_requirement = has_requirement || !check.version_requirements.empty();
        if (check.available)
            continue;
        // Commands a and b required by files x and y read as "install or activate `a or b` for x,
        // y", with the hint added after a semicolon if there is one.
        std::string text = "install or activate `" + text::join(check.candidate_commands, " or ")
                           + "` for " + text::join(check.required_by, ", ");
        if (check.activation_hint)
            text += "; " + *check.activation_hint;
        // Goes in as an action without an issue, so a missing tool lowers the machine state and
        // readiness but not status. It needs approval, yet is not marked as changing local state.
        push_action(
            report.repair_actions, "install_setup_tool", check.name, std::move(text), false, true);
        ++report.tool_unavailable_count;
    }

    // 18. Notes.
    for (const auto& issue : report.issues)
        report.notes.push_back(issue.message);
    for (const auto& check : report.tool_checks) {
        if (!check.available)
            report.notes.push_back(check.message);
    }

    // What nothing checked: no tool at all, or pins Larkspan does not compare.
    if (report.tool_checks.empty())
        report.not_checked.emplace_back("no setup tool was checked for this project");
    // Moves the notes alone; findings.unreadable is still needed for the headline.
    for (std::string& note : findings.not_checked)
        report.not_checked.push_back(std::move(note));
    for (UncheckedPin& pin :
         unchecked_version_pins(root, project_files(report), report.tool_checks, tracked))
        report.not_checked.push_back(std::move(pin.note));
    if (tracked.unlisted)
        report.not_checked.push_back(*tracked.unlisted);
    // Comes after the last addition to not_checked; entries added later would be missing from the
    // notes.
    for (const std::string& note : report.not_checked)
        report.notes.push_back(note);

    // 19. Readiness.
    const bool has_conflict =
        std::any_of(report.issues.begin(), report.issues.end(), [](const SetupIssue& issue) {
            // These kinds have to match the texts pushed above letter for letter. A new kind not
            // listed here gives "missing" instead of "fix".
            return issue.kind == "version_conflict" || issue.kind == "package_manager_conflict"
                   || issue.kind == "unreadable_file" || issue.kind == "version_mismatch";
        });
    const bool has_issues = !report.issues.empty();
    // Missing tools count here, unlike in status. One missing tool and no issue gives "missing";
    // nothing missing and one unchecked note gives "not_checked"; a version mismatch gives "fix".
    if (!has_issues && report.tool_unavailable_count == 0)
        report.readiness_state = report.not_checked.empty() ? "ready" : "not_checked";
    else if (has_conflict)
        report.readiness_state = "fix";
    else
        report.readiness_state = "missing";
    // A first version from the counts. The two blocks below may overwrite it, and the last to
    // write wins: an unreadable file outranks a version mismatch, which outranks this.
    report.readiness_headline = readiness_headline(
        has_conflict, has_issues, report.tool_unavailable_count, report.not_checked.size());
    // A pin verification found unmet is said as what it is, not as a metadata conflict.
    if (!mismatches.empty())
        for (const auto& issue : report.issues)
            if (issue.kind == "version_mismatch") {
                report.readiness_headline =
                    "An installed setup tool does not meet the version the project pins: "
                    + issue.message;
                break;
            }
    // A file that does not parse is what must be fixed first: said by name and place.
    if (!findings.unreadable.empty()) {
        // Taking the front and subtracting one below both rely on the list not being empty. Three
        // unreadable files name the first and end with "(and 2 more files that do not parse)"; two
        // end with "(and 1 more file that does not parse)".
        const detail::UnreadableManifest& first = findings.unreadable.front();
        report.readiness_headline =
            "Fix `" + text::replace_control_characters(first.file, "?") + "`: " + first.reason;
        if (const std::size_t more = findings.unreadable.size() - 1; more > 0)
            report.readiness_headline += " (and " + std::to_string(more)
                                         + (more == 1 ? " more file that does not parse)"
                                                      : " more files that do not parse)");
    }

    // 20 and 21. Next actions and groups.
    for (const auto& action : report.repair_actions)
        push_unique_action(report.next_actions, setup_repair_next_action(action));
    // Verification is the next step just when no repair action is left and some tool has a
    // declared version to compare.
    if (report.repair_actions.empty() && has_requirement)
        push_unique_action(report.next_actions, setup_verify_next_action(root));
    report.action_groups = setup_action_groups(root, report.repair_actions, report.tool_checks);

    // 22 and 23.
    report.javascript_package_manager_intent =
        derive_package_manager_intent(spec, report.package_files);
    if (package_json_unreadable) {
        // What package.json pins is unknown, never "nothing": the intent says so.
        auto& intent = report.javascript_package_manager_intent;
        // There may be no intent to amend, so one is made with package.json as its source. An
        // existing one keeps its source and gets a new recommendation.
        if (!intent) {
            intent.emplace();
            intent->source = "package.json";
        }
        intent->recommendation = "fix `" + workspace_file_name(shown_folder, "package.json")
                                 + "` so it parses before pinning a package manager";
        intent->unreadable = package_json_unreadable;
    }
    // An unmet pin outranks missing tools: one of each gives "mismatch", not "missing".
    report.machine_state =
        mismatches.empty() ? setup_machine_state(report.tool_unavailable_count, report.not_checked)
                           : "mismatch";
    report.machine_ready = report.machine_state == "ready";
    // Looks at issues and unchecked things, not at missing tools. A project with no issues,
    // nothing unchecked and one missing tool has status "ready" and ready = true, while
    // machine_state and readiness_state are both "missing". Code that asks about the machine has
    // to read machine_ready.
    if (!report.issues.empty())
        report.status = "missing";
    else
        report.status = report.not_checked.empty() ? "ready" : "not_checked";
    report.ready = report.status == "ready";
    return report;
}

// A missing tool hides unchecked things; "ready" needs zero missing tools and an empty list.
// Version mismatches are not seen here, so the caller handles them first.
std::string setup_machine_state(std::uint64_t tool_unavailable_count,
                                const std::vector<std::string>& not_checked) {
    if (tool_unavailable_count > 0)
        return "missing";
    return not_checked.empty() ? "ready" : "not_checked";
}

namespace {

constexpr auto k_setup_issue_fields = std::tuple{fields::field("kind", &SetupIssue::kind),
                                                 fields::field("message", &SetupIssue::message),
                                                 fields::field("fix", &SetupIssue::fix)};

// field_or_absent leaves the intent out of the JSON when there is none, so readers have to allow
// for the missing key.
constexpr auto k_setup_report_fields =
    std::tuple{fields::field("root", &SetupReport::root),
               fields::field("status", &SetupReport::status),
               fields::field("readiness_state", &SetupReport::readiness_state),
               fields::field("readiness_headline", &SetupReport::readiness_headline),
               fields::field("package_manager", &SetupReport::package_manager),
               fields::field_or_absent("javascript_package_manager_intent",
                                       &SetupReport::javascript_package_manager_intent),
               fields::field("package_files", &SetupReport::package_files),
               fields::field("toolchain_files", &SetupReport::toolchain_files),
               fields::field("service_files", &SetupReport::service_files),
               fields::field("machine_ready", &SetupReport::machine_ready),
               fields::field("machine_state", &SetupReport::machine_state),
               fields::field("not_checked", &SetupReport::not_checked),
               fields::field("unreadable_files", &SetupReport::unreadable_files),
               fields::field("tool_unavailable_count", &SetupReport::tool_unavailable_count),
               fields::field("tool_checks", &SetupReport::tool_checks),
               fields::field("ready", &SetupReport::ready),
               fields::field("issues", &SetupReport::issues),
               fields::field("repair_actions", &SetupReport::repair_actions),
               fields::field("action_groups", &SetupReport::action_groups),
               fields::field("next_actions", &SetupReport::next_actions),
               fields::field("notes", &SetupReport::notes)};

} // namespace

json::OrderedJson to_json(const SetupIssue& issue) {
    return fields::write(issue, k_setup_issue_fields);
}

json::OrderedJson to_json(const SetupReport& report) {
    return fields::write(report, k_setup_report_fields);
}

} // namespace zorvel::setup

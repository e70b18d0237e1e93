/*
 * Checks what the rule doctor reports for a workspace and how the fix built on it adds rules to
 * `.zorvellocal`. The walking tests lay out files, load the rules, run the doctor over the whole
 * tree or one scope, and compare issue codes grouped by path. After a rule file changes the rules
 * are loaded again, so the next report is judged against the files on disk. The two ways a walk
 * can stop early are kept apart: an entry bound gives a warning, while a spent time budget gives a
 * blocking finding. The last tests follow the fix from preview to the exact bytes written.
 */
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/budget.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::rules {
namespace {

namespace fs = std::filesystem;

// Codes keep the report's order within a path, so the expected lists below check order as well as
// content. An issue without a path lands under the empty key. Test for absence with `count` or
// `contains`: indexing the map with a missing path inserts an empty entry.
std::map<std::string, std::vector<std::string>> codes_by_path(const RuleDoctorReport& report) {
    std::map<std::string, std::vector<std::string>> out;
    for (const RuleDoctorIssue& issue : report.issues)
        out[issue.path.value_or("")].push_back(issue.code);
    return out;
}

// Binary mode keeps line feeds as they are on disk, which the exact comparisons need. A file that
// cannot be opened reads as an empty string, so a missing file and an empty one look the same
// here.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Codes = std::vector<std::string>;

// One workspace holds a sample for each finding, and the files are empty apart from the include
// file, so the findings come from paths and rules, not from contents.
TEST(RuleDoctor, reports_each_finding_for_its_path) {
    test::TempWorkspace ws;
    ws.write(".zorvelinclude", "config/.env.example\nsecrets.json\nsrc/\n");
    ws.write(".env.local", "");
    ws.write(".env", "");
    ws.write("config/.env.example", "");
    ws.write("web/.env.production.local", "");
    ws.write("notes/aux.txt", "");
    ws.write("CON/readme.md", "");
    ws.write("a<b.txt", "");
    ws.write("com5.txt", "");
    ws.write("a:b.txt", "");
    ws.write(".git/secret-config", "");
    ws.write("proj/.git/credentials", "");
    // Both directories stay empty: the dependency finding is about the directory itself and needs
    // no file inside it.
    fs::create_directories(ws.root() / "mytarget");
    fs::create_directories(ws.root() / "app" / "node_modules");

    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const RuleDoctorReport report = rules->doctor();
    EXPECT_EQ(report.root, ws.root().string());
    auto by_path = codes_by_path(report);

    // The template include brings back no secret; `secrets.json` is a credential file.
    EXPECT_EQ(by_path[".zorvelinclude"], (Codes{"dangerous_include"}));
    // A local env file draws two codes, the secret finding first and then the missing local rule.
    // A plain `.env` draws just the first.
    EXPECT_EQ(by_path[".env.local"],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));
    EXPECT_EQ(by_path[".env"], (Codes{"blocked_secret_path"}));
    EXPECT_EQ(by_path["web/.env.production.local"],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));
    EXPECT_EQ(by_path["notes/aux.txt"], (Codes{"windows_portability"}));
    EXPECT_EQ(by_path["CON/readme.md"], (Codes{"windows_portability"}));
    EXPECT_EQ(by_path["a<b.txt"], (Codes{"windows_portability"}));
    EXPECT_EQ(by_path["mytarget"], (Codes{"protected_dependency_directory"}));
    EXPECT_EQ(by_path["app/node_modules"], (Codes{"protected_dependency_directory"}));
    // Directories the built-in ignore table drops whole are listed but not entered.
    for (const char* quiet : {"config/.env.example",
                              "com5.txt",
                              "a:b.txt",
                              ".git/secret-config",
                              "proj/.git/credentials",
                              "."})
        EXPECT_EQ(by_path.count(quiet), 0U) << quiet;

    EXPECT_TRUE(report.has_local_env_policy_gap());
    // Three is the one dangerous include plus the missing local rules for `.env.local` and
    // `web/.env.production.local`. The portability, dependency and secret path findings in the
    // same report do not add to it.
    EXPECT_EQ(report.blocking_issue_count(), 3U);
    const auto first_include =
        std::find_if(report.issues.begin(), report.issues.end(), [](const auto& i) {
            return i.code == "dangerous_include";
        });
    ASSERT_NE(first_include, report.issues.end());
    EXPECT_EQ(first_include->message,
              "include rule `secrets.json` looks like it may expose secrets");
    EXPECT_EQ(first_include->severity, "high");
    EXPECT_TRUE(first_include->blocking);
}

// Creates `count` empty files, `f0` up to `f<count-1>`, making parent directories as needed. Each
// stream is a temporary that closes at the end of its statement, so thousands of files do not hold
// thousands of open handles.
void write_many(const fs::path& directory, std::size_t count) {
    fs::create_directories(directory);
    for (std::size_t i = 0; i < count; ++i)
        std::ofstream(directory / ("f" + std::to_string(i)));
}

// Runs in stages over one growing workspace, so each stage depends on the files and rule files
// left by the one before it.
TEST(RuleDoctor, skips_ignored_directories_and_flags_a_walk_cut_at_its_bound) {
    test::TempWorkspace ws;
    // More entries than the walk bound, all inside directories the walk does not enter.
    write_many(ws.root() / "app" / "node_modules" / "pkg", 12000);
    // Together the two trees hold 12000 + 9000 = 21000 files. The report must still come out
    // whole, with the one real finding in `zz` reached.
    write_many(ws.root() / "proj" / ".git" / "objects", 9000);
    ws.write("zz/.env.local", "");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const RuleDoctorReport pruned = rules->doctor();
    EXPECT_FALSE(pruned.walk_truncated);
    EXPECT_EQ(codes_by_path(pruned)["zz/.env.local"],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));
    auto fix = rules->preview_local_env_rules_fix();
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->local_env_rules_added, (Codes{".env.local"}));

    // A directory the user's include rules bring back is still walked.
    ws.write("dist/.env.local", "");
    ws.write(".zorvelinclude", "dist/\n");
    auto included = ZorvelRules::load(ws.root());
    ASSERT_TRUE(included);
    EXPECT_EQ(codes_by_path(included->doctor())["dist/.env.local"],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));
    // Without the include file `dist/` is no longer brought back, so its env file stays out of the
    // later stages.
    fs::remove(ws.root() / ".zorvelinclude");

    // Past the old fixed bound the walk goes on to the end; only a runaway bound cuts it,
    // and then as a warning that leaves the report clean.
    write_many(ws.root() / "data", 20001);
    ws.write("zzz/.env.local", "");
    // This covers `zz/.env.local`, leaving `zzz/.env.local` as the file that still lacks a local
    // rule. Once that file is removed below, no policy gap is left, and the check for blocking
    // issues then tests the truncation warning by itself.
    ws.write(".zorvellocal", "local:zz/.env.local\n");
    auto reloaded = ZorvelRules::load(ws.root());
    ASSERT_TRUE(reloaded);
    const RuleDoctorReport whole = reloaded->doctor();
    EXPECT_FALSE(whole.walk_truncated);
    EXPECT_EQ(codes_by_path(whole)["zzz/.env.local"],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));
    fs::remove(ws.root() / "zzz" / ".env.local");
    auto fixed = ZorvelRules::load(ws.root());
    ASSERT_TRUE(fixed);
    // `data` alone holds 20001 files, so a bound of 500 cuts the walk whatever order the entries
    // come in. The warning is the last issue and names the workspace root as `.`.
    const RuleDoctorReport cut = fixed->doctor_for_walk_root(ws.root(), 500);
    EXPECT_TRUE(cut.walk_truncated);
    ASSERT_FALSE(cut.issues.empty());
    EXPECT_EQ(cut.issues.back().code, "walk_truncated");
    EXPECT_EQ(cut.issues.back().path, ".");
    EXPECT_FALSE(cut.issues.back().blocking);
    EXPECT_FALSE(cut.has_blocking_issues());
    json::OrderedJson out = cut;
    EXPECT_EQ(out["walk_truncated"], true);
}

// What the request's time did not reach is said and blocks, never a shorter list of findings
// read as the whole tree; the fix writes nothing from part of the tree.
TEST(RuleDoctor, a_walk_the_budget_cut_short_says_so_and_never_reads_clean) {
    test::TempWorkspace ws;
    ws.write("app/src/main.c", "int main;\n");
    ws.write("zz/.env.local", "");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    // The `incomplete` key is left out of the JSON of a finished walk rather than written as
    // false, so its presence alone tells a reader that the tree was not covered.
    const json::OrderedJson whole = rules->doctor();
    EXPECT_FALSE(whole.contains("incomplete"));
    // Pairs each walk root with the way the message must name it: relative to the workspace, with
    // the root itself shown as `.`.
    for (const auto& [scope, shown] : std::vector<std::pair<fs::path, std::string>>{
             {ws.root(), "."}, {ws.root() / "app", "app"}}) {
        // A budget of zero milliseconds is spent from the start and holds until the end of this
        // pass. The rules were loaded before it, so the walk is what runs out of time and not the
        // load.
        const budget::Scope spent(std::chrono::milliseconds(0));
        const RuleDoctorReport cut = rules->doctor_for_walk_root(scope);
        const std::string said =
            budget::spent_reason() + "; `" + shown + "` was not walked to its end";
        EXPECT_EQ(cut.incomplete_reason, said);
        // Running out of time is not reported as truncation. The two must stay distinct because
        // `walk_truncated` leaves the report clean, while `walk_incomplete` blocks.
        EXPECT_FALSE(cut.walk_truncated);
        EXPECT_TRUE(cut.has_blocking_issues());
        ASSERT_FALSE(cut.issues.empty());
        EXPECT_EQ(cut.issues.back().code, "walk_incomplete");
        EXPECT_EQ(cut.issues.back().message, said);
        EXPECT_FALSE(codes_by_path(cut).contains("zz/.env.local"));
        const json::OrderedJson out = cut;
        EXPECT_EQ(out["incomplete"], true);
        EXPECT_EQ(out["incomplete_reason"], said);
    }
    const budget::Scope spent(std::chrono::milliseconds(0));
    // Both calls run before the loop body starts, so the preview and the writing fix have each
    // been tried under the spent budget. The check after the loop then shows that neither created
    // `.zorvellocal`.
    for (const auto& fix : {rules->preview_local_env_rules_fix(), rules->fix_local_env_rules()}) {
        ASSERT_FALSE(fix);
        EXPECT_EQ(fix.error().text(),
                  budget::spent_reason()
                      + "; the tree was not walked to its end and `.zorvellocal` was not changed");
    }
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvellocal"));
}

TEST(RuleDoctor, does_not_enter_folders_the_user_ignores) {
    test::TempWorkspace ws;
    ws.write(".zorvelignore", "generated/\n");
    // Three times the bound of 1000 used below: if the walk entered `generated/`, or counted what
    // lies in it, the report would be marked as truncated.
    write_many(ws.root() / "generated" / "big", 3000);
    ws.write("generated/.env.local", "");
    ws.write("kept/.env.local", "");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const RuleDoctorReport report = rules->doctor_for_walk_root(ws.root(), 1000);
    EXPECT_FALSE(report.walk_truncated);
    auto by_path = codes_by_path(report);
    EXPECT_EQ(by_path.count("generated/.env.local"), 0U);
    EXPECT_EQ(by_path["kept/.env.local"],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));
}

// The walk reaches every folder through its parent, so a path longer than one call can name
// is examined as any other.
TEST(RuleDoctor, finds_what_lies_below_a_path_too_long_to_name) {
    test::TempWorkspace ws;
    // The expected key comes from the tree helper and has the same workspace-relative form as
    // other findings. Depth alone must not mark the walk as truncated.
    const test::DeepTree tree(ws.root(), "d", 2300, ".env.local");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const RuleDoctorReport report = rules->doctor();
    EXPECT_FALSE(report.walk_truncated);
    EXPECT_EQ(codes_by_path(report)[tree.leaf_below_base()],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));
}

// Shared by the table rows that expect `blocked_secret_path`, so a change of wording in the doctor
// is matched in one place.
constexpr const char* k_blocked_message = "likely secret file is blocked from sync and agents";

// The likely-secret finding judges a file by what it is and follows the rules' own
// decision for it.
struct SecretCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores, as GoogleTest requires.
    std::string name;
    std::string rule_files; // "<file>=<text>" or empty
    std::string path;
    std::string code; // empty: no finding
    std::string message;
};

class SecretFinding : public testing::TestWithParam<SecretCase> {};

// Builds a workspace from one row, finds the doctor's issue for the row's path and checks it
// against the row. It then asks `explain` about the same path, so the doctor and the rules cannot
// drift apart unnoticed.
TEST_P(SecretFinding, says_what_the_rules_decide) {
    const SecretCase& c = GetParam();
    test::TempWorkspace ws;
    if (!c.rule_files.empty()) {
        // Splits at the first `=`, so `php/composer.json={}` writes `{}` to `php/composer.json`,
        // and a later `=` would stay in the text. A row that is not empty must contain one:
        // without it `eq + 1` wraps to zero and the whole string would serve as both name and
        // text.
        const auto eq = c.rule_files.find('=');
        ws.write(c.rule_files.substr(0, eq), c.rule_files.substr(eq + 1));
    }
    // Every row gets the same contents, so the difference between a finding and none comes from
    // the path and the rule files.
    ws.write(c.path, "TOKEN=x\n");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const RuleDoctorReport report = rules->doctor();
    // The missing local rule code is passed over because it can stand on the same path as the
    // secret finding, and this test is about the latter.
    const auto found = std::find_if(report.issues.begin(), report.issues.end(), [&](const auto& i) {
        return i.path == c.path && i.code != "local_env_missing_local_rule";
    });
    if (c.code.empty()) {
        // `found->code` is evaluated only when the check fails, and then `found` points at a real
        // issue, so the end iterator is not dereferenced.
        EXPECT_EQ(found, report.issues.end()) << found->code;
        return;
    }
    ASSERT_NE(found, report.issues.end());
    EXPECT_EQ(found->code, c.code);
    EXPECT_EQ(found->message, c.message);
    EXPECT_EQ(found->severity, "high");
    // High severity does not imply blocking: a secret path finding is reported as high yet leaves
    // the blocking count alone.
    EXPECT_FALSE(found->blocking);
    const auto explained = rules->explain(c.path);
    ASSERT_TRUE(explained);
    // Holds in both directions: `blocked_secret_path` needs a Blocked decision, and
    // `synced_secret_path` needs any other one.
    EXPECT_EQ(found->code == "blocked_secret_path", explained->decision == RuleDecision::Blocked);
}

// An empty code means that the path must draw no secret finding. Some rows are best read as pairs:
// `auth.json` is a secret beside `composer.json` but not under `locales/en`, and `.envrc` is
// reported until a local rule covers it. The `notes/plan.md` row shows that a user's block rule
// yields the finding even for an ordinary document.
INSTANTIATE_TEST_SUITE_P(
    RuleDoctor,
    SecretFinding,
    testing::Values(
        SecretCase{"envrc", "", ".envrc", "blocked_secret_path", k_blocked_message},
        SecretCase{"credentials_json_in_a_project",
                   "",
                   "api/config/credentials.json",
                   "blocked_secret_path",
                   k_blocked_message},
        SecretCase{"netrc", "", "home/.netrc", "blocked_secret_path", k_blocked_message},
        SecretCase{"composer_auth_beside_composer_json",
                   "php/composer.json={}",
                   "php/auth.json",
                   "blocked_secret_path",
                   k_blocked_message},
        // The user's own include brings a credential file back: it is named as synced.
        SecretCase{"included_back",
                   ".zorvelinclude=deploy/\n",
                   "deploy/.yarnrc.yml",
                   "synced_secret_path",
                   "`deploy/.yarnrc.yml` looks like a secret file and is synced; add it to "
                   "`.zorvellocal` to keep it local"},
        SecretCase{"safety_table", "", "app/.env", "blocked_secret_path", k_blocked_message},
        SecretCase{
            "secrets_folder", "", "secrets/api.txt", "blocked_secret_path", k_blocked_message},
        SecretCase{"user_block",
                   ".zorvelignore=block:*.envrc\n",
                   "web/.envrc",
                   "blocked_secret_path",
                   k_blocked_message},
        SecretCase{"user_block_of_a_source_file",
                   ".zorvelignore=block:notes/*.md\n",
                   "notes/plan.md",
                   "blocked_secret_path",
                   k_blocked_message},
        SecretCase{"kept_local", ".zorvellocal=.envrc\n", ".envrc", "", ""},
        SecretCase{"dev_template", "", ".env.dev.example", "", ""},
        SecretCase{"production_template", "", "web/.env.production.sample", "", ""},
        SecretCase{"dash_template", "", "web/.env-example", "", ""},
        SecretCase{"dist_template", "", ".env.dist", "", ""},
        SecretCase{"defaults_template", "", ".env.defaults", "", ""},
        // Source and document files are not secrets for a word in their names.
        SecretCase{"page_about_a_tool", "", "pages/common/impacket-secretsdump.md", "", ""},
        SecretCase{"credentials_source", "", "crates/uv-auth/src/credentials.rs", "", ""},
        SecretCase{"secret_prompt_source", "", "cli/prompt_secret.ts", "", ""},
        SecretCase{"migration", "", "db/migrate/20240101_add_secret_to_users.rb", "", ""},
        SecretCase{"folder_named_for_secrets", "", "docs/secret-handling/index.md", "", ""},
        SecretCase{"translation_auth_json", "", "locales/en/auth.json", "", ""}),
    [](const auto& c) { return c.param.name; });

TEST(RuleDoctor, scoped_doctor_reports_workspace_paths_without_include_findings) {
    test::TempWorkspace ws;
    ws.write(".zorvelinclude", "secrets.json\n");
    ws.write("app/.env.local", "");
    ws.write("other/.env.local", "");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    // A scope given by a user goes through `checked_walk_root` first, and the path it returns is
    // what the walk starts from.
    auto walk_root = rules->checked_walk_root("app");
    ASSERT_TRUE(walk_root);
    const RuleDoctorReport report = rules->doctor_for_walk_root(*walk_root);
    EXPECT_EQ(report.root, ws.root().string());
    auto by_path = codes_by_path(report);
    // A single key shows that neither `other/.env.local` nor the dangerous include was reported.
    // Paths stay relative to the workspace, not to the scope, hence `app/.env.local` below.
    EXPECT_EQ(by_path.size(), 1U);
    EXPECT_EQ(by_path["app/.env.local"],
              (Codes{"blocked_secret_path", "local_env_missing_local_rule"}));

    // The workspace root spelled with a trailing `.` is still the whole workspace.
    const RuleDoctorReport whole = rules->doctor_for_walk_root(ws.root() / ".");
    EXPECT_EQ(codes_by_path(whole)[".zorvelinclude"], (Codes{"dangerous_include"}));
}

TEST(RuleDoctor, checked_walk_root_refuses_parent_components_and_outside_paths) {
    test::TempWorkspace ws;
    test::TempDir outside;
    outside.write("sub/.env.local", "");
    // The link's own path lies inside the workspace but its target does not, so `out` and
    // `out/sub` can only be refused by resolving the link. `app/../app` is refused for its parent
    // component, although it would end up inside.
    std::filesystem::create_directory_symlink(outside.path(), ws.root() / "out");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    for (const char* path : {"app/../app", "..", "/etc", "out", "out/sub"}) {
        auto r = rules->checked_walk_root(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().kind(), ErrorKind::PathOutsideRoot);
    }
    // Existence is not part of the check: a path that is absent but stays inside is accepted and
    // returned joined to the root.
    auto missing = rules->checked_walk_root("not/there");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, ws.root() / "not/there");
}

// The report is filled by hand, so the counting is tested without a walk. Three of the four issues
// carry the blocking flag; a default report has no issues and therefore none that block.
TEST(RuleDoctorReport, counts_blocking_issues) {
    RuleDoctorReport report;
    report.issues.push_back(
        rule_doctor_issue("high", "dangerous_include", ".zorvelinclude", "m", true));
    report.issues.push_back(
        rule_doctor_issue("medium", "local_env_missing_local_rule", "a", "m", true));
    report.issues.push_back(
        rule_doctor_issue("medium", "local_env_missing_local_rule", "b", "m", true));
    report.issues.push_back(
        rule_doctor_issue("info", "protected_dependency_directory", "c", "m", false));
    EXPECT_EQ(report.blocking_issue_count(), 3U);
    EXPECT_TRUE(report.has_blocking_issues());
    EXPECT_TRUE(report.has_local_env_policy_gap());
    EXPECT_FALSE(RuleDoctorReport{}.has_blocking_issues());
}

TEST(LocalEnvFix, lists_file_names_or_full_paths_and_writes_only_when_applied) {
    test::TempWorkspace ws;
    ws.write("a/.env.local", "");
    ws.write("b/.env.local", "");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);

    auto preview = rules->preview_local_env_rules_fix();
    ASSERT_TRUE(preview);
    // The two files share a name, so a single rule by file name covers both. Full paths, asked for
    // below, need one rule for each file.
    EXPECT_EQ(preview->local_env_rules_added, (Codes{".env.local"}));
    EXPECT_FALSE(preview->applied);
    EXPECT_TRUE(preview->dry_run);
    EXPECT_FALSE(fs::exists(ws.root() / ".zorvellocal"));

    auto full =
        rules->local_env_rules_fix_for(ws.root(), LocalEnvEntries::FullPaths, FixMode::DryRun);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->local_env_rules_added, (Codes{"a/.env.local", "b/.env.local"}));

    auto applied = rules->fix_local_env_rules();
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->applied);
    EXPECT_FALSE(applied->dry_run);
    EXPECT_EQ(applied->zorvellocal_path, (ws.root() / ".zorvellocal").string());
    // With no `.zorvellocal` on disk, the fix creates it with a heading comment before the first
    // rule.
    EXPECT_EQ(read(ws.root() / ".zorvellocal"),
              "# Local-only Larkspan rules for this machine.\nlocal:.env.local\n");

    // Loading again brings in the rule just written. The gap is then closed, and a second fix
    // finds nothing to add and reports itself as not applied.
    auto reloaded = ZorvelRules::load(ws.root());
    ASSERT_TRUE(reloaded);
    EXPECT_FALSE(reloaded->doctor().has_local_env_policy_gap());
    auto again = reloaded->fix_local_env_rules();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->local_env_rules_added.empty());
    EXPECT_FALSE(again->applied);

    // The whole object is compared, so a key added to the audit detail fails here until it is
    // listed. The first argument, `mcp`, comes back as `surface`.
    const json::Json detail = {{"added_count", 1},
                               {"applied", true},
                               {"dry_run", false},
                               {"file_contents_returned", false},
                               {"local_env_rules_added", {".env.local"}},
                               {"root", ws.root().string()},
                               {"secret_values_returned", false},
                               {"surface", "mcp"},
                               {"zorvellocal_path", (ws.root() / ".zorvellocal").string()}};
    EXPECT_EQ(rules_fix_audit_detail("mcp", *applied), detail);
}

TEST(LocalEnvFix, appends_after_existing_text_with_a_line_feed) {
    struct Case {
        std::string before;
        std::string after;
    };

    // A missing final line feed is added before the new rule, so that `local:x` does not run into
    // it, and one already there is not doubled. An existing empty file gets a bare line feed and
    // no heading, unlike a file the fix creates.
    for (const Case& c : {Case{"local:x", "local:x\nlocal:.env.local\n"},
                          Case{"local:x\n", "local:x\nlocal:.env.local\n"},
                          Case{"", "\nlocal:.env.local\n"}}) {
        test::TempWorkspace ws;
        ws.write(".zorvellocal", c.before);
        ws.write("w/.env.local", "");
        auto rules = ZorvelRules::load(ws.root());
        ASSERT_TRUE(rules);
        auto fix = rules->fix_local_env_rules();
        ASSERT_TRUE(fix);
        EXPECT_EQ(read(ws.root() / ".zorvellocal"), c.after);
    }
}

TEST(LocalEnvFix, file_names_cannot_inject_rules) {
    test::TempWorkspace ws;
    ws.write("a/x*.env.local", "");
    // Written as it is, this name would end the rule at the line feed and leave `*.env.local` as a
    // rule of its own on the next line. The fix therefore adds nothing for it.
    ws.write("b/evil\n*.env.local", "");
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    auto fix = rules->fix_local_env_rules();
    ASSERT_TRUE(fix);
    // The star is wrapped as `[*]`, which matches a literal star in the pattern.
    EXPECT_EQ(fix->local_env_rules_added, (Codes{"x[*].env.local"}));
    EXPECT_EQ(read(ws.root() / ".zorvellocal"),
              "# Local-only Larkspan rules for this machine.\nlocal:x[*].env.local\n");

    auto reloaded = ZorvelRules::load(ws.root());
    ASSERT_TRUE(reloaded);
    const RuleContext context = RuleContext::default_context();
    // The rule written must still match the file it was made for, and must not match
    // `xy.env.local`, which a bare `x*.env.local` would cover.
    EXPECT_TRUE(first_match(reloaded->local, "a/x*.env.local", context));
    EXPECT_FALSE(first_match(reloaded->local, "c/xy.env.local", context));
}

} // namespace
} // namespace zorvel::rules

#include <zorvel/paths/names.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvel::rules {
namespace {

constexpr std::uint64_t k_mib = 1048576;

// One workspace whose rule files use every prefix and pattern form.
class RuleTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        workspace_ = new test::TempWorkspace();
        workspace_->write(".zorvelignore",
                          "# comment\n"
                          "  # indented comment\n"
                          "build # output\n"
                          "*.bak\n"
                          "block:*.sqlite\n"
                          "os:windows:*.dll\n"
                          "os: linux:*.so\n"
                          "os:linux:*.o\n"
                          "machine:laptop:scratch/\n"
                          "size>10mb:*.bin\n"
                          "size>big:*.big\n"
                          "size>1.5MB:*.half\n"
                          "out\\\n"
                          "gen//\n"
                          "OS:linux:*.so\n"
                          "local:os:linux:x\n"
                          "*.{tmp2,{tmp3,tmp4}}\n"
                          "logs/**/*.txt\n"
                          "file[0-9].dat\n"
                          "file[!0-9].raw\n"
                          "a,b.txt\n");
        workspace_->write(".zorvelinclude", "dist/\nkeep.log\n");
        workspace_->write(".zorvellocal", ".env.local\nlocal-notes/\nPrivate[A-C]/\n");
        auto loaded = ZorvelRules::load(workspace_->root());
        ASSERT_TRUE(loaded) << loaded.error().message();
        rules_ = new ZorvelRules(std::move(*loaded));
    }

    static void TearDownTestSuite() {
        delete rules_;
        delete workspace_;
    }

    static test::TempWorkspace* workspace_;
    static ZorvelRules* rules_;
};

test::TempWorkspace* RuleTable::workspace_ = nullptr;
ZorvelRules* RuleTable::rules_ = nullptr;

struct RuleCase {
    std::string name;
    std::string path;
    std::optional<std::uint64_t> size;
    RuleDecision decision;
    std::optional<RuleSource> source; // absent: no rule matched
    std::string pattern;
};

class RuleDecisions : public RuleTable, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleDecisions, decides_in_list_order_with_source_and_reason) {
    const RuleCase& c = GetParam();
    RuleContext context = RuleContext::default_context();
    context.file_size = c.size;
    const RuleExplanation e = rules_->explain_relative(c.path, context);
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(rule_decision_name(e.decision), rule_decision_name(c.decision));
    if (!c.source) {
        EXPECT_TRUE(e.matches.empty());
        return;
    }
    ASSERT_EQ(e.matches.size(), 1U);
    EXPECT_EQ(e.matches[0].pattern, c.pattern);
    EXPECT_EQ(rule_source_name(e.matches[0].source), rule_source_name(*c.source));
    EXPECT_EQ(e.matches[0].reason,
              std::string(rule_source_display_name(*c.source)) + " rule matched");
}

using D = RuleDecision;
using S = RuleSource;

INSTANTIATE_TEST_SUITE_P(
    Table,
    RuleDecisions,
    ::testing::Values(
        // Safety table.
        RuleCase{"env_root", ".env", {}, D::Blocked, S::Safety, ".env"},
        RuleCase{"env_nested", "app/.env", {}, D::Blocked, S::Safety, ".env"},
        RuleCase{"env_local_safety_before_local", ".env.local", {}, D::Blocked, S::Safety, ".env.*"},
        RuleCase{"pem", "certs/server.pem", {}, D::Blocked, S::Safety, "*.pem"},
        RuleCase{"ssh_key_suffix", "keys/deploy_ed25519", {}, D::Blocked, S::Safety, "*_ed25519"},
        RuleCase{"secrets_dir_itself", "secrets", {}, D::Blocked, S::Safety, "secrets/"},
        RuleCase{"secrets_dir_nested", "pkg/secrets/db.yml", {}, D::Blocked, S::Safety, "secrets/"},
        RuleCase{"aws_credentials_deep",
             "home/.aws/credentials",
             {},
             D::Blocked,
             S::Safety,
             ".aws/credentials"},
        RuleCase{"npmrc", ".npmrc", {}, D::Blocked, S::Safety, ".npmrc"},
        // The credential table, matched after the include file: an include brings one back,
        // never a file of the safety table.
        RuleCase{"yarnrc", "web/.yarnrc.yml", {}, D::Blocked, S::Safety, ".yarnrc.yml"},
        RuleCase{"docker_config",
             "home/.docker/config.json",
             {},
             D::Blocked,
             S::Safety,
             ".docker/config.json"},
        RuleCase{"keystore", "android/app/release.jks", {}, D::Blocked, S::Safety, "*.jks"},
        RuleCase{"azure_folder", ".azure/msal_token_cache.json", {}, D::Blocked, S::Safety, ".azure/"},
        RuleCase{"credential_included_back",
             "dist/.yarnrc.yml",
             {},
             D::Included,
             S::ZorvelInclude,
             "dist/"},
        RuleCase{"safety_never_included_back", "dist/.env", {}, D::Blocked, S::Safety, ".env"},
        // Composer's `auth.json` is one only beside `composer.json`.
        RuleCase{"auth_json_alone", "locales/en/auth.json", {}, D::Synced, {}, ""},
        // `block:` in the ignore file, matched at the ignore file's place.
        RuleCase{"block_prefix", "data/app.sqlite", {}, D::Blocked, S::Safety, "*.sqlite"},
        RuleCase{"local_table_before_block_prefix",
             ".zorvel/state/larkspan.sqlite",
             {},
             D::LocalOnly,
             S::ZorvelLocal,
             ".zorvel/state/"},
        // Local table and `.zorvellocal`.
        RuleCase{"local_table_file", ".zorvellocal", {}, D::LocalOnly, S::ZorvelLocal, ".zorvellocal"},
        RuleCase{"local_table_objects",
             ".zorvel/objects/ab/cd",
             {},
             D::LocalOnly,
             S::ZorvelLocal,
             ".zorvel/objects/"},
        RuleCase{
            "local_file_dir", "local-notes/a.md", {}, D::LocalOnly, S::ZorvelLocal, "local-notes/"},
        RuleCase{"local_prefix_literal_rest",
             "os:linux:x",
             {},
             D::LocalOnly,
             S::ZorvelLocal,
             "os:linux:x"},
        RuleCase{"local_prefix_not_condition", "x", {}, D::Synced, {}, ""},
        // Include file before the ignore lists.
        RuleCase{"include_over_builtin_dir", "dist/app.js", {}, D::Included, S::ZorvelInclude, "dist/"},
        RuleCase{
            "include_over_builtin_glob", "keep.log", {}, D::Included, S::ZorvelInclude, "keep.log"},
        // Ignore file.
        RuleCase{"hash_inside_pattern",
             "build # output",
             {},
             D::Ignored,
             S::ZorvelIgnore,
             "build # output"},
        RuleCase{"plain_glob", "old/x.bak", {}, D::Ignored, S::ZorvelIgnore, "*.bak"},
        RuleCase{"os_other_never_applies", "lib.dll", {}, D::Ignored, S::BuiltIn, "*.dll"},
        RuleCase{"os_with_space_never_applies", "lib.so", {}, D::Ignored, S::BuiltIn, "*.so"},
        RuleCase{"os_linux_applies", "obj/lib.o", {}, D::Ignored, S::ZorvelIgnore, "*.o"},
        RuleCase{"machine_absent_never_applies", "scratch/t.txt", {}, D::Synced, {}, ""},
        RuleCase{"size_larger", "big.bin", 10 * k_mib + 1, D::Ignored, S::ZorvelIgnore, "*.bin"},
        RuleCase{"size_equal", "big.bin", 10 * k_mib, D::Synced, {}, ""},
        RuleCase{"size_unknown", "big.bin", {}, D::Synced, {}, ""},
        RuleCase{"size_unreadable_word", "x.big", {}, D::Ignored, S::ZorvelIgnore, "*.big"},
        RuleCase{"size_unreadable_fraction", "x.half", {}, D::Ignored, S::ZorvelIgnore, "*.half"},
        RuleCase{"backslash_dir", "pkg/out/app.js", {}, D::Ignored, S::ZorvelIgnore, "out\\"},
        RuleCase{"double_slash_dir_itself", "gen", {}, D::Ignored, S::ZorvelIgnore, "gen//"},
        RuleCase{"double_slash_dir_below", "gen/src/app.js", {}, D::Ignored, S::ZorvelIgnore, "gen//"},
        RuleCase{"double_slash_dir_nested", "pkg/gen/x", {}, D::Ignored, S::ZorvelIgnore, "gen//"},
        RuleCase{"prefix_case_sensitive",
             "OS:linux:lib.so",
             {},
             D::Ignored,
             S::ZorvelIgnore,
             "OS:linux:*.so"},
        RuleCase{"nested_braces", "a.tmp4", {}, D::Ignored, S::ZorvelIgnore, "*.{tmp2,{tmp3,tmp4}}"},
        RuleCase{"recursive_middle",
             "logs/2024/05/a.txt",
             {},
             D::Ignored,
             S::ZorvelIgnore,
             "logs/**/*.txt"},
        RuleCase{"recursive_middle_zero",
             "logs/a.txt",
             {},
             D::Ignored,
             S::ZorvelIgnore,
             "logs/**/*.txt"},
        RuleCase{"class", "file3.dat", {}, D::Ignored, S::ZorvelIgnore, "file[0-9].dat"},
        RuleCase{"class_miss", "filex.dat", {}, D::Synced, {}, ""},
        RuleCase{"negated_class", "filex.raw", {}, D::Ignored, S::ZorvelIgnore, "file[!0-9].raw"},
        RuleCase{"negated_class_miss", "file3.raw", {}, D::Synced, {}, ""},
        RuleCase{"comma_pattern_matches_itself", "a,b.txt", {}, D::Ignored, S::ZorvelIgnore, "a,b.txt"},
        RuleCase{"comma_pattern_no_split", "a", {}, D::Synced, {}, ""},
        // Built-in ignore table.
        RuleCase{"builtin_dir", "node_modules/x/index.js", {}, D::Ignored, S::BuiltIn, "node_modules/"},
        RuleCase{"builtin_git_dir", "proj/.git/HEAD", {}, D::Ignored, S::BuiltIn, ".git/"},
        RuleCase{"builtin_file_path",
             "app/.idea/workspace.xml",
             {},
             D::Ignored,
             S::BuiltIn,
             ".idea/workspace.xml"},
        RuleCase{"builtin_glob", "server.log", {}, D::Ignored, S::BuiltIn, "*.log"},
        RuleCase{"builtin_case_sensitive", "SERVER.LOG", {}, D::Synced, {}, ""},
        // Rules that keep paths local or blocked also match a path as a case-folding or
        // Windows volume names it; the others stay case-sensitive.
        RuleCase{"safety_folded_case", "App/.ENV", {}, D::Blocked, S::Safety, ".env"},
        RuleCase{"safety_folded_trailing_dot", "certs/server.key.", {}, D::Blocked, S::Safety, "*.key"},
        RuleCase{"safety_folded_short_name", "web/ENV~1.LOC", {}, D::Blocked, S::Safety, ".env.*"},
        RuleCase{"safety_folded_stream", ".npmrc:x", {}, D::Blocked, S::Safety, ".npmrc"},
        RuleCase{"template_folded_exempt", "web/.ENV.Example", {}, D::Synced, {}, ""},
        RuleCase{"template_with_stream_not_exempt",
             ".env.example:x",
             {},
             D::Blocked,
             S::Safety,
             ".env.*"},
        RuleCase{"block_rule_folded", "DATA.SQLite", {}, D::Blocked, S::Safety, "*.sqlite"},
        RuleCase{"local_table_folded",
             "p/.ZORVEL/vault-local/k",
             {},
             D::LocalOnly,
             S::ZorvelLocal,
             ".zorvel/vault-local/"},
        RuleCase{"local_rule_folded",
             "Local-Notes/a.md",
             {},
             D::LocalOnly,
             S::ZorvelLocal,
             "local-notes/"},
        RuleCase{"local_rule_class_folded",
             "privateb/x",
             {},
             D::LocalOnly,
             S::ZorvelLocal,
             "Private[A-C]/"},
        RuleCase{"local_rule_class_miss", "privated/x", {}, D::Synced, {}, ""},
        RuleCase{"include_case_sensitive", "DIST/app.js", {}, D::Synced, {}, ""},
        RuleCase{"no_rule", "src/main.rs", {}, D::Synced, {}, ""}),
    [](const auto& c) { return c.param.name; });

TEST_F(RuleTable, machine_and_os_conditions_follow_the_context) {
    RuleContext laptop = RuleContext::default_context();
    laptop.machines = {"desk", "laptop"};
    const RuleExplanation scratch = rules_->explain_relative("scratch/t.txt", laptop);
    EXPECT_EQ(scratch.decision, RuleDecision::Ignored);
    ASSERT_EQ(scratch.matches.size(), 1U);
    EXPECT_EQ(scratch.matches[0].pattern, "scratch/");

    RuleContext windows = RuleContext::default_context();
    windows.os = "windows";
    const RuleExplanation dll = rules_->explain_relative("lib.dll", windows);
    ASSERT_EQ(dll.matches.size(), 1U);
    EXPECT_EQ(rule_source_name(dll.matches[0].source), "zorvel_ignore");
    // The linux-only rule no longer applies and nothing else matches.
    const RuleExplanation obj = rules_->explain_relative("obj/lib.o", windows);
    EXPECT_EQ(obj.decision, RuleDecision::Synced);
}

struct CompileCase {
    std::string name;
    std::string line;
    std::string pattern;
    RuleSource source;
    RuleDecision decision;
    std::optional<std::string> os;
    std::optional<std::string> machine;
    std::optional<std::uint64_t> larger_than;
};

class CompileRule : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompileRule, reads_one_prefix) {
    const CompileCase& c = GetParam();
    auto rule = compile_rule(c.line, RuleSource::ZorvelIgnore, RuleDecision::Ignored);
    ASSERT_TRUE(rule) << rule.error().message();
    EXPECT_EQ(rule->pattern, c.pattern);
    EXPECT_EQ(rule_source_name(rule->source), rule_source_name(c.source));
    EXPECT_EQ(rule_decision_name(rule->decision), rule_decision_name(c.decision));
    EXPECT_EQ(rule->os, c.os);
    EXPECT_EQ(rule->machine, c.machine);
    EXPECT_EQ(rule->larger_than, c.larger_than);
}

constexpr auto k_max = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table,
    CompileRule,
    ::testing::Values(
        CompileCase{"plain", "  *.bak  ", "*.bak", S::ZorvelIgnore, D::Ignored, {}, {}, {}},
        CompileCase{"local", "local:  x ", "x", S::ZorvelLocal, D::LocalOnly, {}, {}, {}},
        CompileCase{"block", "block:*.sqlite", "*.sqlite", S::Safety, D::Blocked, {}, {}, {}},
        CompileCase{"os", "os:linux:*.so", "*.so", S::ZorvelIgnore, D::Ignored, "linux", {}, {}},
        CompileCase{
            "os_untrimmed", "os: linux: a", " a", S::ZorvelIgnore, D::Ignored, " linux", {}, {}},
        CompileCase{
            "os_without_pattern", "os:linux", "", S::ZorvelIgnore, D::Ignored, "linux", {}, {}},
        CompileCase{"machine", "machine:box:a", "a", S::ZorvelIgnore, D::Ignored, {}, "box", {}},
        CompileCase{"size_unit",
                    "size>10mb:*.bin",
                    "*.bin",
                    S::ZorvelIgnore,
                    D::Ignored,
                    {},
                    {},
                    10 * k_mib},
        CompileCase{
            "size_spaced_unit", "size> 2 KB :x", "x", S::ZorvelIgnore, D::Ignored, {}, {}, 2048},
        CompileCase{"size_plus", "size>+5:x", "x", S::ZorvelIgnore, D::Ignored, {}, {}, 5},
        CompileCase{"size_gb", "size>1Gb:x", "x", S::ZorvelIgnore, D::Ignored, {}, {}, 1073741824},
        CompileCase{"size_word", "size>big:x", "x", S::ZorvelIgnore, D::Ignored, {}, {}, {}},
        CompileCase{"size_negative", "size>-1:x", "x", S::ZorvelIgnore, D::Ignored, {}, {}, {}},
        CompileCase{"size_beyond_u64",
                    "size>99999999999999999999:x",
                    "x",
                    S::ZorvelIgnore,
                    D::Ignored,
                    {},
                    {},
                    {}},
        CompileCase{"size_unit_overflow_saturates",
                    "size>20000000000GB:x",
                    "x",
                    S::ZorvelIgnore,
                    D::Ignored,
                    {},
                    {},
                    k_max},
        CompileCase{"prefix_case",
                    "OS:linux:*.so",
                    "OS:linux:*.so",
                    S::ZorvelIgnore,
                    D::Ignored,
                    {},
                    {},
                    {}},
        CompileCase{"one_prefix_only",
                    "local:os:linux:x",
                    "os:linux:x",
                    S::ZorvelLocal,
                    D::LocalOnly,
                    {},
                    {},
                    {}}),
    [](const auto& c) { return c.param.name; });

TEST(RuleFiles, crlf_and_lf_give_the_same_rules) {
    test::TempWorkspace lf;
    test::TempWorkspace crlf;
    lf.write(".zorvelignore", "a/\n# c\n*.x\n");
    crlf.write(".zorvelignore", "a/\r\n# c\r\n*.x\r\n");
    auto a = load_rule_file(lf.root() / ".zorvelignore", S::ZorvelIgnore, D::Ignored);
    auto b = load_rule_file(crlf.root() / ".zorvelignore", S::ZorvelIgnore, D::Ignored);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->size(), 2U);
    ASSERT_EQ(b->size(), 2U);
    EXPECT_EQ((*a)[0].pattern, (*b)[0].pattern);
    EXPECT_EQ((*a)[1].pattern, (*b)[1].pattern);
}

TEST(RuleFiles, missing_files_contribute_nothing_and_broken_ones_fail_the_load) {
    test::TempWorkspace empty;
    auto rules = ZorvelRules::load(empty.root());
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->safety.size(), k_safety_table.size());
    EXPECT_EQ(rules->credentials.size(),
              k_credential_table.size() + k_companion_credentials.size());
    EXPECT_EQ(rules->local.size(), k_local_table.size());
    EXPECT_EQ(rules->builtin.size(), k_builtin_ignore_table.size());
    EXPECT_TRUE(rules->include.empty());
    EXPECT_TRUE(rules->ignore.empty());

    test::TempWorkspace bad_utf8;
    bad_utf8.write(".zorvelignore", "ok\n\xFF\xFE\n");
    auto a = ZorvelRules::load(bad_utf8.root());
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind(), ErrorKind::Io);

    test::TempWorkspace directory;
    std::filesystem::create_directory(directory.root() / ".zorvelinclude");
    auto b = ZorvelRules::load(directory.root());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind(), ErrorKind::Io);

    test::TempWorkspace bad_glob;
    bad_glob.write(".zorvellocal", "fine\nbroken[\n");
    auto c = ZorvelRules::load(bad_glob.root());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), ErrorKind::Glob);
}

// A rule file is read up to a bound on its rules (comments and blank lines do not count),
// checked before anything is compiled, whichever of the three files it is.
TEST(RuleFiles, refuse_more_rules_than_the_bound_before_compiling_them) {
    std::string at_bound;
    for (std::size_t i = 0; i < k_max_rules_per_file; ++i)
        at_bound += "# note\n\n*.gen" + std::to_string(i) + "\n";
    const std::string over = at_bound + "[unclosed\n*.one-more\n";
    for (const char* name : {".zorvelignore", ".zorvellocal", ".zorvelinclude"}) {
        test::TempWorkspace ws;
        ws.write(name, at_bound);
        EXPECT_TRUE(ZorvelRules::load(ws.root())) << name;
        ws.write(name, over);
        auto refused = ZorvelRules::load(ws.root());
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
        EXPECT_TRUE(refused.error().message().ends_with(
            std::string("rule file `") + name + "` has more than "
            + std::to_string(k_max_rules_per_file) + " rules; merge them into broader patterns"))
            << refused.error().message();
    }
}

// Rules with no literal text share one automaton; how much they may check together is
// bounded, so a file of long wildcard runs is refused rather than matched for minutes.
TEST(RuleFiles, refuse_rules_without_literal_text_past_their_bound) {
    const std::string run(100, '?');
    std::string within;
    for (std::size_t i = 0; i < k_max_keyless_steps_per_file / 100; ++i)
        within += run + "\n";
    test::TempWorkspace ws;
    ws.write(".zorvelignore", within);
    const auto loaded = ZorvelRules::load(ws.root());
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Rules with a literal to look them up by cost nothing here.
    ws.write(".zorvelignore", within + "*.log\nbuild/\n");
    EXPECT_TRUE(ZorvelRules::load(ws.root()));
    ws.write(".zorvelignore", within + run + "\n");
    const auto refused = ZorvelRules::load(ws.root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_NE(refused.error().message().find("rules without literal text that check more than"),
              std::string::npos)
        << refused.error().message();
}

struct RelativeCase {
    std::string name;
    std::string root;
    std::string path;
    std::optional<std::string> expected; // absent: outside the root
};

class NormalizeRelative : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(NormalizeRelative, strips_the_root_lexically) {
    const RelativeCase& c = GetParam();
    auto rel = normalize_relative(c.root, c.path);
    if (!c.expected) {
        ASSERT_FALSE(rel);
        EXPECT_EQ(rel.error().kind(), ErrorKind::PathOutsideRoot);
        return;
    }
    ASSERT_TRUE(rel) << rel.error().message();
    EXPECT_EQ(*rel, *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    NormalizeRelative,
    ::testing::Values(RelativeCase{"root_itself", "/w/a", "/w/a", "."},
                      RelativeCase{"trailing_slash", "/w/a/", "/w/a/x", "x"},
                      RelativeCase{"nested", "/w/a", "/w/a/x/y.txt", "x/y.txt"},
                      RelativeCase{"dot_component", "/w/a", "/w/a/./x", "x"},
                      RelativeCase{"backslash_stays_in_the_name", "/w/a", "/w/a/x\\y", "x\\y"},
                      RelativeCase{"sibling_prefix", "/w/a", "/w/ab/x", std::nullopt},
                      RelativeCase{"elsewhere", "/w/a", "/etc/passwd", std::nullopt}),
    [](const auto& c) { return c.param.name; });

TEST(RuleMatchJson, writes_all_four_keys_in_order) {
    const RuleMatch m{.pattern = ".env",
                      .source = S::Safety,
                      .decision = D::Blocked,
                      .reason = "Safety rule matched"};
    const json::OrderedJson j = m;
    EXPECT_EQ(
        j.dump(),
        R"({"pattern":".env","source":"safety","decision":"blocked","reason":"Safety rule matched"})");
}

} // namespace
} // namespace zorvel::rules

namespace zorvel::rules {
namespace {

// Probe paths made from a pattern: its wildcards filled, below a folder, below it, in
// other cases, with a Windows trailing dot and an ignorable code point, and a near miss.
std::vector<std::string> probes_of(std::string_view pattern) {
    std::string plain;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*')
            plain += "ab";
        else if (c == '?')
            plain += 'q';
        else if (c == '[') {
            const auto close = pattern.find(']', i);
            plain += pattern[i + 1];
            i = close == std::string_view::npos ? i : close;
        } else
            plain += c;
    }
    while (plain.ends_with('/'))
        plain.pop_back();
    std::string upper = plain;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string title = plain;
    for (char& c : title)
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            break;
        }
    return {plain,
            "src/" + plain,
            plain + "/inner.txt",
            "a/b/" + plain + "/c",
            upper,
            "Src/" + title,
            plain + ".",
            plain + " ",
            "\u200b" + plain,
            plain + "x",
            "x" + plain,
            plain.substr(0, plain.size() / 2)};
}

// Every built-in pattern's rule matches, written and folded, as globs compiled one by one
// from its expansions in each case: sharing the written globs as the folded ones where
// folding leaves the pattern as it is changes no answer.
TEST(BuiltInRules, match_as_globs_compiled_in_each_case) {
    struct Table {
        std::span<const std::string_view> lines;
        RuleSource source;
        RuleDecision decision;
    };
    std::vector<std::string_view> companions;
    for (const auto& companion : k_companion_credentials)
        companions.push_back(companion.name);
    const Table tables[] = {
        {k_safety_table, RuleSource::Safety, RuleDecision::Blocked},
        {k_credential_table, RuleSource::Safety, RuleDecision::Blocked},
        {companions, RuleSource::Safety, RuleDecision::Blocked},
        {k_local_table, RuleSource::ZorvelLocal, RuleDecision::LocalOnly},
        {k_builtin_ignore_table, RuleSource::BuiltIn, RuleDecision::Ignored},
        {k_safety_table, RuleSource::ZorvelInclude, RuleDecision::Included},
        {k_credential_table, RuleSource::ZorvelIgnore, RuleDecision::Ignored},
    };
    const std::vector<std::string_view> more = {
        "NuGet.Config", "wg[0-9]*.conf", "Secrets/", "CONFIG/master.key", "caf\u00e9.key", "x\u200b.env"};
    const Table extra{more, RuleSource::Safety, RuleDecision::Blocked};
    std::size_t shared = 0;
    for (const auto& table : {tables[0], tables[1], tables[2], tables[3], tables[4], tables[5],
                              tables[6], extra}) {
        for (const std::string_view pattern : table.lines) {
            const auto rule = compile_rule(pattern, table.source, table.decision);
            ASSERT_TRUE(rule) << pattern;
            const bool keeps_local = table.decision == RuleDecision::LocalOnly
                                     || table.decision == RuleDecision::Blocked;
            std::string g(pattern);
            std::vector<std::string> expansions;
            if (g.ends_with('/')) {
                g.pop_back();
                expansions = {g, g + "/**", "**/" + g, "**/" + g + "/**"};
            } else {
                expansions = {g, "**/" + g};
            }
            std::vector<Glob> written;
            std::vector<Glob> folded;
            for (const auto& text : expansions) {
                written.push_back(*Glob::compile(text));
                if (keeps_local)
                    folded.push_back(*Glob::compile(text, GlobCase::folded));
            }
            ASSERT_EQ(rule->matcher.size(), written.size()) << pattern;
            ASSERT_EQ(rule->folded_matcher.size(), folded.size()) << pattern;
            shared += keeps_local && !rule->fold_changes_pattern ? 1 : 0;
            for (const auto& probe : probes_of(pattern)) {
                for (const auto& path : {probe, paths::fold_path(probe)}) {
                    for (std::size_t k = 0; k < written.size(); ++k) {
                        EXPECT_EQ(rule->matcher[k].matches(path), written[k].matches(path))
                            << pattern << " on " << path;
                        EXPECT_EQ(rule->matcher[k].key().kind, written[k].key().kind) << pattern;
                        EXPECT_EQ(rule->matcher[k].key().text, written[k].key().text) << pattern;
                    }
                    for (std::size_t k = 0; k < folded.size(); ++k) {
                        EXPECT_EQ(rule->folded_matcher[k].matches(path), folded[k].matches(path))
                            << pattern << " folded on " << path;
                        EXPECT_EQ(rule->folded_matcher[k].matches_by_automaton(path),
                                  folded[k].matches_by_automaton(path))
                            << pattern << " folded on " << path;
                        EXPECT_EQ(rule->folded_matcher[k].key().kind, folded[k].key().kind)
                            << pattern;
                        EXPECT_EQ(rule->folded_matcher[k].key().text, folded[k].key().text)
                            << pattern;
                        EXPECT_EQ(rule->folded_matcher[k].steps(), folded[k].steps()) << pattern;
                    }
                }
            }
        }
    }
    // The tables hold patterns of both kinds, so both ways were compared.
    EXPECT_GT(shared, 0U);
}

} // namespace
} // namespace zorvel::rules

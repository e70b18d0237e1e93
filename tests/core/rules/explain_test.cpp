#include <zorvel/rules/rules.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::rules {
namespace {

TEST(Explain, exempts_example_env_files_that_the_safety_table_matches) {
    test::TempWorkspace ws;
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const RuleContext context = RuleContext::default_context();
    for (const char* path :
         {".env.example", "app/.env.sample", "api/.env.template", "prod.env.example"}) {
        const RuleExplanation e = rules->explain_relative(path, context);
        EXPECT_EQ(e.decision, RuleDecision::Synced) << path;
        EXPECT_TRUE(e.matches.empty()) << path;
        EXPECT_TRUE(e.warnings.empty()) << path;
    }
    // The exemption belongs to explanation only: the safety list itself matches.
    auto m = first_match(rules->safety, "config/.env.example", context);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pattern, ".env.*");

    const RuleExplanation blocked = rules->explain_relative("app/.env", context);
    EXPECT_EQ(blocked.decision, RuleDecision::Blocked);
    ASSERT_EQ(blocked.warnings.size(), 1U);
    EXPECT_EQ(blocked.warnings[0], k_blocked_warning);

    const json::OrderedJson j = blocked;
    EXPECT_EQ(
        j.dump(),
        R"({"path":"app/.env","decision":"blocked","matches":[{"pattern":".env","source":"safety","decision":"blocked","reason":"Safety rule matched"}],"warnings":["blocked paths are never exposed to sync or agents by default"]})");
}

// A path an agent gives may hold a URL's password; the explanation does not echo it.
TEST(Explain, does_not_echo_a_path_holding_a_secret) {
    test::TempWorkspace ws;
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    for (const char* path : {"https://deploy:Zx8Kp3Lm9Qw2Rt7Y@git.example.net/app/.env",
                             "notes/ghp_16C7e42F292c6912E7710c838347Ae178B4a.txt"}) {
        const auto explained = rules->explain(path);
        ASSERT_TRUE(explained) << path;
        const std::string text = json::OrderedJson(*explained).dump();
        EXPECT_EQ(text.find("Zx8Kp3Lm9Qw2Rt7Y"), std::string::npos) << text;
        EXPECT_EQ(text.find("ghp_16C7"), std::string::npos) << text;
    }
    const auto plain = rules->explain("src/main.go");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->path, "src/main.go");
}

struct ExampleCase {
    std::string name;
    std::string ignore_file;
    std::string path;
    RuleDecision decision;
};

class ExampleEnvTable : public testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleEnvTable, lifts_only_the_built_in_secret_patterns) {
    const ExampleCase& c = GetParam();
    test::TempWorkspace ws;
    ws.write(".zorvelignore", c.ignore_file);
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    const RuleExplanation e = rules->explain_relative(c.path, RuleContext::default_context());
    EXPECT_EQ(e.decision, c.decision);
}

INSTANTIATE_TEST_SUITE_P(
    Explain,
    ExampleEnvTable,
    testing::Values(
        ExampleCase{"plain", "", "app/.env.example", RuleDecision::Synced},
        ExampleCase{"user_block", "block:*.example\n", "app/.env.example", RuleDecision::Blocked},
        ExampleCase{"user_ignore", "config/\n", "config/.env.sample", RuleDecision::Ignored},
        ExampleCase{
            "built_in_ignore", "", "web/node_modules/x/.env.example", RuleDecision::Ignored},
        // The template word is any dot-separated part after `env`, not only the last.
        ExampleCase{"dev_example", "", ".env.dev.example", RuleDecision::Synced},
        ExampleCase{"production_sample", "", "app/.env.production.sample", RuleDecision::Synced},
        ExampleCase{"staging_template", "", "api/.env.staging.template", RuleDecision::Synced},
        ExampleCase{"local_sample_first", "", ".env.local.sample", RuleDecision::Synced},
        // The parts may be joined by `-` or `_`, and `dist` and `defaults` name templates too.
        ExampleCase{"dash_example", "", "web/.env-example", RuleDecision::Synced},
        ExampleCase{"underscore_sample", "", ".env_sample", RuleDecision::Synced},
        ExampleCase{"dist", "", ".env.dist", RuleDecision::Synced},
        ExampleCase{"defaults", "", "app/.env.defaults", RuleDecision::Synced},
        ExampleCase{"template_word_first", "", "docker/example.env", RuleDecision::Synced},
        ExampleCase{"dashed_env_file", "", ".env-production", RuleDecision::Blocked},
        ExampleCase{"named_env_file", "", "docker/prod.env", RuleDecision::Blocked},
        // A part that only holds the word, or a name ending in `.local`, is no template.
        ExampleCase{"word_inside_a_part", "", ".env.examples", RuleDecision::Blocked},
        ExampleCase{"sampler", "", "app/.env.sampler", RuleDecision::Blocked},
        ExampleCase{"template_then_local", "", ".env.example.local", RuleDecision::Blocked},
        ExampleCase{"folder_named_like_one", "", ".env.example/real", RuleDecision::Blocked}),
    [](const auto& c) { return c.param.name; });

TEST(Explain, takes_caller_paths_relative_or_absolute_with_their_size) {
    test::TempWorkspace ws;
    ws.write(".zorvelignore", "size>1MB:*.bin\n");
    ws.write("data/big.bin", std::string(2 * 1048576, 'x'));
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);

    auto by_path = rules->explain("data/big.bin");
    ASSERT_TRUE(by_path);
    EXPECT_EQ(by_path->decision, RuleDecision::Ignored);
    const RuleExplanation no_size =
        rules->explain_relative("data/big.bin", RuleContext::default_context());
    EXPECT_EQ(no_size.decision, RuleDecision::Synced);

    auto absolute = rules->explain(ws.root() / "data" / "big.bin");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->path, "data/big.bin");

    auto root = rules->explain(ws.root());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->path, ".");

    auto backslash = rules->explain("src\\main.rs");
    ASSERT_TRUE(backslash);
    EXPECT_EQ(backslash->path, "src/main.rs");
    EXPECT_EQ(backslash->decision, RuleDecision::Synced);
}

TEST(Explain, refuses_paths_outside_the_root_and_folds_parent_components) {
    test::TempWorkspace ws;
    auto rules = ZorvelRules::load(ws.root());
    ASSERT_TRUE(rules);
    for (const char* path : {"../outside.txt", "a/../../x", "/etc/passwd"}) {
        auto e = rules->explain(path);
        ASSERT_FALSE(e) << path;
        EXPECT_EQ(e.error().kind(), ErrorKind::PathOutsideRoot) << path;
    }
    // A blocked file cannot be reached under a spelling that no rule matches.
    auto folded = rules->explain(".aws/x/../credentials");
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->path, ".aws/credentials");
    EXPECT_EQ(folded->decision, RuleDecision::Blocked);
}

} // namespace
} // namespace zorvel::rules

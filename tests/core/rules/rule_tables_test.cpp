// The lookup tables only choose which rules to try: every answer must equal trying each
// rule in turn, and every glob's key must hold for each path the glob matches.
#include <zorvel/rules/rules.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zorvel::rules {
namespace {

// Patterns of every shape the key derivation tells apart, classes, groups and
// conditions included.
constexpr std::string_view k_ignore = R"(name1/
*.ext2
file3.*
mod4/file4.rs
**/deep/**/leaf.txt
src/**/gen_*.c
[ab]uild-?/
{docs,site}/*.html
*.{jpg,png}
/anchored.txt
a*b
**/x?y/**
cache
size>1KB:*.bin
os:linux:*.so.1
machine:m1:*.lock
block:secret/**
[!a-z]?*
?/?
**/?[0-9]*
{?,??}
*[A-Z]
**/[!x]
[0-9]*/
size>1KB:?*.?
os:linux:[a-c]*
?
*
)";

constexpr std::string_view k_local = R"(.env.local
**/.direnv/
local: keep/*
)";

std::vector<std::string> paths() {
    std::vector<std::string> out = {"",
                                    "name1",
                                    "name1/x",
                                    "a/name1",
                                    "a/name1/b",
                                    "xname1/b",
                                    "f.ext2",
                                    "d/f.ext2",
                                    "file3.txt",
                                    "d/file3.x/y",
                                    "dfile3.x",
                                    "mod4/file4.rs",
                                    "z/mod4/file4.rs",
                                    "zmod4/file4.rs",
                                    "deep/leaf.txt",
                                    "q/deep/r/s/leaf.txt",
                                    "src/gen_a.c",
                                    "src/x/y/gen_b.c",
                                    "build-1/o",
                                    "auild-x",
                                    "docs/i.html",
                                    "site/a/b.html",
                                    "p.jpg",
                                    "a/b/c.png",
                                    "anchored.txt",
                                    "x/anchored.txt",
                                    "ab",
                                    "a/q/b",
                                    "x1y/z",
                                    "w/xzy",
                                    "cache",
                                    "v/cache",
                                    "big.bin",
                                    "lib.so.1",
                                    "Cargo.lock",
                                    "secret/k",
                                    "q",
                                    ".env.local",
                                    "app/.env.local",
                                    "a/.direnv/x",
                                    "keep/it",
                                    "node_modules/x/y.js",
                                    "id_rsa",
                                    "u/v.pem",
                                    ".env.example",
                                    "web/.yarnrc.yml",
                                    "h/.docker/config.json",
                                    ".azure/x",
                                    "a/mise.dev.local.toml",
                                    "client_secret_1.json",
                                    "keep/.netrc",
                                    "weird/\xC3(/name1",
                                    "ünï/name1/ç",
                                    "Up/9z",
                                    "a/b",
                                    "q/r7s/t",
                                    "12/x",
                                    "zz/yy/x",
                                    "d/e.f"};
    // Every prefix and suffix of the listed paths too: the edges of each key.
    const auto base = out;
    for (const auto& p : base) {
        for (std::size_t n = 1; n < p.size(); ++n) {
            out.push_back(p.substr(0, n));
            out.push_back(p.substr(n));
        }
    }
    return out;
}

std::string summary(const RuleExplanation& e) {
    std::string out = std::to_string(static_cast<int>(e.decision));
    for (const auto& m : e.matches)
        out += "|" + m.pattern + "|" + m.reason;
    return out;
}

TEST(RuleTables, choose_the_same_first_match_as_trying_every_rule) {
    // With the catch-all lines last, and without them so the built-in table decides too.
    const std::string_view ignore = k_ignore;
    for (const std::string_view text : {ignore, ignore.substr(0, ignore.find("?\n*\n"))}) {
        test::TempDir ws;
        ws.write(".zorvelignore", text);
        ws.write(".zorvellocal", k_local);
        ws.write(".zorvelinclude", "keep/**\n!x\n");
        auto rules = ZorvelRules::load(ws.path());
        ASSERT_TRUE(rules.has_value()) << rules.error().message();
        ASSERT_NE(rules->tables, nullptr);
        ZorvelRules linear = *rules;
        linear.tables.reset();

        RuleContext context = RuleContext::default_context();
        context.os = "linux";
        context.machines = {"m1"};
        for (const std::optional<std::uint64_t> size :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{4096}}) {
            context.file_size = size;
            for (const auto& path : paths())
                EXPECT_EQ(summary(rules->explain_relative(path, context)),
                          summary(linear.explain_relative(path, context)))
                    << path;
        }
    }
}

TEST(RuleTables, every_glob_key_holds_for_the_paths_it_matches) {
    test::TempDir ws;
    ws.write(".zorvelignore", k_ignore);
    auto rules = ZorvelRules::load(ws.path());
    ASSERT_TRUE(rules.has_value());
    const auto all = paths();
    for (const auto* list :
         {&rules->safety, &rules->local, &rules->credentials, &rules->ignore, &rules->builtin}) {
        for (const CompiledRule& rule : *list) {
            for (const Glob& glob : rule.matcher) {
                const GlobKey& key = glob.key();
                for (const auto& path : all) {
                    if (!glob.matches(path))
                        continue;
                    const std::string_view p = path;
                    bool holds = true;
                    switch (key.kind) {
                    case GlobKey::Kind::None:
                        break;
                    case GlobKey::Kind::Exact:
                        holds = p == key.text;
                        break;
                    case GlobKey::Kind::Prefix:
                        holds = p.starts_with(key.text);
                        break;
                    case GlobKey::Kind::Suffix:
                        holds = p.ends_with(key.text);
                        break;
                    case GlobKey::Kind::ComponentStart:
                        holds = p.starts_with(key.text)
                                || p.find("/" + key.text) != std::string_view::npos;
                        break;
                    }
                    EXPECT_TRUE(holds) << glob.text() << " on " << path;
                }
            }
        }
    }
}

} // namespace
} // namespace zorvel::rules

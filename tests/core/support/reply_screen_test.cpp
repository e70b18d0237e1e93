/*
 * Checks that screening a JSON reply replaces secret values and outside paths in place and leaves
 * the rest as it was. The first table sets each reply beside the form it must take, and its test
 * compares both the changed value and the returned flag. Further tests cover deep nesting, a
 * shared table of secret shapes, and plain text screened with the paths made for one workspace.
 * The table and the nesting test share the path rules in k_paths, while the shapes test passes
 * empty ones.
 */
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/secret_shapes.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::secrets {
namespace {

using json::Json;

// A root no test writes to; `/usr` exists on every machine the suite runs on, so paths
// below it count as this machine's.
const text::PathScreen k_paths{
    .roots = {"/srv/ws"}, .relative_to_root = false, .existing_top_folders_only = true};

// Both texts are parsed before they are compared, so line breaks and indentation in the raw
// strings do not count.
struct ReplyScreenCase {
    std::string name;
    std::string reply;
    std::string screened;
};

// gtest finds this operator through the type's namespace and prints a failing case by name instead
// of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ReplyScreenCase& c) {
    return out << c.name;
}

class ReplyScreen : public ::testing::TestWithParam<ReplyScreenCase> {};

TEST_P(ReplyScreen, leaves_no_secret_value_or_outside_path) {
    auto reply = json::parse(GetParam().reply);
    const auto screened = json::parse(GetParam().screened);
    // Stops the test before either result is dereferenced, so a row that is not valid JSON fails
    // here.
    ASSERT_TRUE(reply && screened);
    // Copied first because screening changes the reply in place.
    const Json before = *reply;
    // The flag must say whether anything changed, and the row itself gives the answer: in
    // clean_reply_unchanged both texts are equal, so false is expected; in
    // member_names_are_text_too they differ, so true.
    EXPECT_EQ(screen_reply_value(*reply, k_paths), before != *screened);
    EXPECT_EQ(*reply, *screened);
}

// In names_that_screen_alike_are_all_kept, `ghp_abc123` becomes `[redacted]`. The reply already
// has a member `[redacted] (2)`, so `ghp_def456` moves on to `(3)` and `sk_live_x` to `(4)`, each
// with its own value. That row uses the raw string delimiter `j` because `(2)"` holds the
// characters that would end a plain one.
INSTANTIATE_TEST_SUITE_P(
    Values,
    ReplyScreen,
    ::testing::Values(
        ReplyScreenCase{"secret_members_at_every_depth",
             R"({"password":"hunter2","a":{"clientSecret":"x","b":[{"refresh_token":"y"}]},
                 "sessionToken":"z","private_key":"k","api-key":"v","note":"ok"})",
             R"({"password":"[redacted]","a":{"clientSecret":"[redacted]",
                 "b":[{"refresh_token":"[redacted]"}]},"sessionToken":"[redacted]",
                 "private_key":"[redacted]","api-key":"[redacted]","note":"ok"})"},
        // A secret member's list holds its values; an object under it is judged by its own
        // member names.
        ReplyScreenCase{"secret_member_lists_and_objects",
             R"({"tokens":["a",["b"]],"credentials":{"user":"ci","password":"p"}})",
             R"({"tokens":["[redacted]",["[redacted]"]],
                 "credentials":{"user":"ci","password":"[redacted]"}})"},
        ReplyScreenCase{"flags_counts_and_names_stay",
             R"({"secret_values_returned":false,"token_count":3,"api_key":null,
                 "token_env":"ZORVEL_DAEMON_TOKEN","unlinked_secrets":["STRIPE_KEY"],
                 "auth_method":"oidc","password":""})",
             R"({"secret_values_returned":false,"token_count":3,"api_key":null,
                 "token_env":"ZORVEL_DAEMON_TOKEN","unlinked_secrets":["STRIPE_KEY"],
                 "auth_method":"oidc","password":""})"},
        ReplyScreenCase{
            "secret_looking_text_anywhere",
            R"({"reason":"use ghp_abc123 now","items":["ok","netrc: machine h login u password p"]})",
            R"({"reason":"[redacted]","items":["ok","[redacted]"]})"},
        ReplyScreenCase{"outside_paths_go_the_root_stays",
             R"({"error":"cannot open /usr/lib/x: denied","root":"/srv/ws",
                 "file":"/srv/ws/apps/web/.env.example","home":"~/.ssh/id_rsa",
                 "route":"/v1/jobs"})",
             R"({"error":"cannot open [local path]: denied","root":"/srv/ws",
                 "file":"/srv/ws/apps/web/.env.example","home":"[local path]",
                 "route":"/v1/jobs"})"},
        ReplyScreenCase{"member_names_are_text_too",
             R"({"ghp_abc123":1,"/usr/lib/x":2,"plain":3})",
             R"({"[redacted]":1,"[local path]":2,"plain":3})"},
        // Names that screen alike are all kept, numbered, with their values.
        ReplyScreenCase{"names_that_screen_alike_are_all_kept",
             R"j({"ghp_abc123":1,"ghp_def456":2,"[redacted] (2)":3,"sk_live_x":4})j",
             R"j({"[redacted]":1,"[redacted] (2)":3,"[redacted] (3)":2,"[redacted] (4)":4})j"},
        // A number is a secret's value under a secret's name (a PIN, a numeric key) at any
        // depth; a boolean alone holds none, but a list of them spells a value.
        ReplyScreenCase{"numbers_under_secret_members",
             R"({"pin_password":1234,"a":{"api_key":98765.5,"b":[{"otp_secret":42}]},
                 "tokens":[1,2],"token_set":true,"size":12,"signing_secret":[true,[false]]})",
             R"({"pin_password":"[redacted]","a":{"api_key":"[redacted]",
                 "b":[{"otp_secret":"[redacted]"}]},"tokens":["[redacted]","[redacted]"],
                 "token_set":true,"size":12,"signing_secret":["[redacted]",["[redacted]"]]})"},
        ReplyScreenCase{
            "clean_reply_unchanged",
            R"({"projects":[{"path":"apps/web","ok":true,"size":12}],"next":"zorvel adopt /srv/ws"})",
            R"({"projects":[{"path":"apps/web","ok":true,"size":12}],"next":"zorvel adopt /srv/ws"})"}),
    [](const auto& c) { return c.param.name; });

TEST(ReplyScreenDepth, replaces_a_value_nested_past_any_reply) {
    Json value = "ghp_abc123";
    // Each turn moves the value so far into a new array of one element, so the string ends up 300
    // levels down.
    for (int i = 0; i < 300; ++i)
        value = Json::array({std::move(value)});
    EXPECT_TRUE(screen_reply_value(value, k_paths));
    // Searching the dumped text works at whatever level the replacement was made; what counts is
    // that the secret's prefix is gone.
    EXPECT_EQ(value.dump().find("ghp_"), std::string::npos);
}

class ReplyScreenShapes : public ::testing::TestWithParam<test::SecretShape> {};

// Every shape of the shared table under an ordinary member: the secret ones leave as
// `[redacted]`, the plain ones keep their words.
TEST_P(ReplyScreenShapes, redacts_exactly_the_secret_shapes) {
    const auto& shape = GetParam();
    Json reply = {{"detail", shape.text}};
    (void)screen_reply_value(reply, {});
    // Comparing two booleans tests both directions: a secret shape left as it was fails, and so
    // does a plain one that was redacted.
    EXPECT_EQ(reply["detail"] == k_redacted, shape.secret) << reply.dump();
}

// The rows are read while gtest builds its list of tests, before the first one runs, and each
// becomes a test named after its shape.
INSTANTIATE_TEST_SUITE_P(Table,
                         ReplyScreenShapes,
                         ::testing::ValuesIn(test::secret_shapes(LARKSPAN_TEST_DATA_DIR)),
                         [](const auto& c) { return c.param.name; });

TEST(WorkspaceReplyPaths, keeps_the_root_as_given_and_as_resolved) {
    test::TempDir dir;
    const auto real = dir.path() / "real";
    std::filesystem::create_directories(real / "apps");
    std::filesystem::create_directory_symlink(real, dir.path() / "link");
    // Joining an empty component adds a trailing slash, so the root is handed over as `link/`
    // while the text below names it without the slash.
    const auto paths = workspace_reply_paths(dir.path() / "link" / "");
    const std::string given = (dir.path() / "link").string();
    // canonical resolves links in the temporary folder's own path as well, so the expected text
    // holds even where that folder is reached through a link.
    const std::string resolved = std::filesystem::canonical(real).string();
    EXPECT_EQ(screened_text("at " + given + "/apps", paths), "at " + given + "/apps");
    EXPECT_EQ(screened_text("at " + resolved + "/apps", paths), "at " + resolved + "/apps");
    // The folder above the root is outside, although both spellings of the root begin with it, and
    // the path is replaced whole, `/other` included.
    EXPECT_EQ(screened_text("at " + dir.path().string() + "/other", paths), "at [local path]");
}

} // namespace
} // namespace zorvel::secrets

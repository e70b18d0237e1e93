// The server's pure checks around the core's reply screen: public metadata, typed reply
// readers, query builders and the names a job subject carries.
#include "daemon_jobs.hpp"

#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/secret_shapes.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/mcp/daemon_client.hpp>
#include <larkspan/mcp/daemon_screening.hpp>

namespace larkspan::mcp::daemon {
namespace {

using zorvel::json::Json;

class SharedSecretShapes : public testing::TestWithParam<zorvel::test::SecretShape> {};

// The core's shared table: the reply screen catches every secret shape and passes every
// plain one, except that it refuses any armour block, certificates included.
TEST_P(SharedSecretShapes, are_screened_as_the_core_screens_them) {
    const auto& shape = GetParam();
    // A reply may also upper-case a token, so its prefixes count in any case here.
    const bool armour = shape.text.find("-----BEGIN") != std::string::npos
                        || zorvel::secrets::has_token_prefix_any_case(shape.text);
    EXPECT_EQ(reply_text_looks_secret(shape.text), shape.secret || armour);
    EXPECT_EQ(mcp_validate_public_metadata(shape.text, "field").has_value(),
              !(shape.secret || armour));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         SharedSecretShapes,
                         testing::ValuesIn(zorvel::test::secret_shapes(LARKSPAN_TEST_DATA_DIR)),
                         [](const auto& c) { return c.param.name; });

TEST(DaemonScreening, public_metadata_tests_control_characters_first) {
    EXPECT_EQ(mcp_validate_public_metadata("a\tghp_x", "kind").error(),
              "kind contains control characters");
    EXPECT_EQ(mcp_validate_public_metadata("ghp_x", "kind").error(),
              "kind appears to contain a secret value");
    EXPECT_EQ(mcp_validate_public_metadata("a\xc2\x85", "kind").error(),
              "kind contains control characters");
    EXPECT_TRUE(mcp_validate_public_metadata(" spaced ", "kind"));
    EXPECT_EQ(*mcp_required_public_metadata(Json{{"k", " v "}}, "k"), "v");
    for (const Json& value : {Json(3), Json(nullptr), Json("  ")})
        EXPECT_EQ(mcp_required_public_metadata(Json{{"k", value}}, "k").error(),
                  "missing `k` argument");
}

TEST(DaemonScreening, identifiers_are_ascii_letters_digits_dots_underscores_and_dashes) {
    EXPECT_TRUE(mcp_safe_identifier("Ab.c_d-9"));
    for (const char* bad : {"", " ", "a/b", "a b", "\xc3\xa4"})
        EXPECT_FALSE(mcp_safe_identifier(bad)) << bad;
}

TEST(DaemonScreening, typed_readers_refuse_the_wrong_number_kinds) {
    const Json row = Json::parse(
        R"({"f":1.0,"big":9223372036854775808,"neg":-1,"s":7,"n":null,"t":"true","b":true})");
    EXPECT_EQ(mcp_i64_field(row, "f", "job").error(), "daemon job did not include integer `f`");
    EXPECT_FALSE(mcp_i64_field(row, "big", "job"));
    EXPECT_EQ(*mcp_u64_field(row, "big", "job"), 9223372036854775808ull);
    EXPECT_FALSE(mcp_u64_field(row, "neg", "job"));
    EXPECT_FALSE(mcp_optional_u64_field(row, "neg"));
    EXPECT_EQ(*mcp_optional_i64_field(row, "neg"), -1);
    EXPECT_EQ(mcp_string_field(row, "s", "job").error(), "daemon job did not include string `s`");
    EXPECT_FALSE(*mcp_optional_string_field(row, "n", "job"));
    EXPECT_EQ(mcp_optional_string_field(row, "s", "job").error(),
              "daemon job included non-string `s`");
    EXPECT_TRUE(mcp_assert_false_flag(row, "t", "job"));
    EXPECT_EQ(mcp_assert_false_flag(row, "b", "job").error(),
              "daemon job reported sensitive disclosure flag `b`; refusing to return it through "
              "MCP");
}

TEST(DaemonScreening, query_builders_encode_and_skip_what_is_absent) {
    DaemonQuery query;
    const Json arguments = {{"a", " x y/z "}, {"n", -4}, {"f", 2.5}, {"s", "5"}, {"blank", " "}};
    ASSERT_TRUE(mcp_append_optional_pair(query, arguments, "a"));
    ASSERT_TRUE(mcp_append_optional_pair(query, arguments, "blank"));
    ASSERT_TRUE(mcp_append_optional_pair(query, arguments, "absent"));
    mcp_append_optional_number_pair(query, arguments, "n");
    mcp_append_optional_number_pair(query, arguments, "f");
    mcp_append_optional_number_pair(query, arguments, "s");
    EXPECT_EQ(query.text(), "a=x+y%2Fz&n=-4");
    EXPECT_EQ(query.after("/p"), "/p?a=x+y%2Fz&n=-4");
    EXPECT_EQ(DaemonQuery().after("/p"), "/p");
}

TEST(DaemonScreening, hosted_endpoint_is_https_or_loopback) {
    EXPECT_EQ(*mcp_cloud_endpoint_argument(
                  Json{{"endpoint", " "}, {"cloud_endpoint", " https://c.example/// "}}),
              "https://c.example");
    EXPECT_EQ(*mcp_cloud_endpoint_argument(Json{{"endpoint", "http://127.0.0.1:9/"}}),
              "http://127.0.0.1:9");
    EXPECT_EQ(mcp_cloud_endpoint_argument(Json{{"endpoint", "https://u:p@c.example"}}).error(),
              "endpoint must not carry credentials");
    EXPECT_TRUE(mcp_cloud_endpoint_argument(Json{{"endpoint", "c.example"}})
                    .error()
                    .starts_with("endpoint is not a valid URL: "));
    EXPECT_EQ(mcp_cloud_endpoint_argument(Json::object()).error(), "missing `endpoint` argument");
}

struct SubjectCase {
    std::string name;
    std::string subject;
    std::optional<std::string> path;
    std::optional<std::string> command_id;
};

class JobSubject : public testing::TestWithParam<SubjectCase> {};

TEST_P(JobSubject, names_a_path_or_a_command) {
    const auto& c = GetParam();
    EXPECT_EQ(mcp_provider_hydration_job_path(c.subject), c.path);
    EXPECT_EQ(mcp_remote_command_execution_job_command_id(c.subject), c.command_id);
}

INSTANTIATE_TEST_SUITE_P(
    DaemonScreening,
    JobSubject,
    testing::Values(
        SubjectCase{"path", " path: src/app ", "src/app", std::nullopt},
        SubjectCase{"path_equals_only", "path=", std::nullopt, std::nullopt},
        SubjectCase{"path_in_capitals", "PATH:src", std::nullopt, std::nullopt},
        SubjectCase{
            "long_path", "path:" + std::string(200, 'a'), std::string(160, 'a'), std::nullopt},
        SubjectCase{"command", "remote_command:   cmd-1 ", std::nullopt, "cmd-1"},
        SubjectCase{"command_with_blank", "remote-command:a b", std::nullopt, std::nullopt},
        SubjectCase{"command_secret", "remote-command:ghp_abc", std::nullopt, std::nullopt}),
    [](const auto& c) { return c.param.name; });

TEST(JobSubject, cuts_paths_at_whole_characters) {
    std::string wide;
    for (int i = 0; i < 170; ++i)
        wide += "\xc3\xa4";
    const auto path = mcp_provider_hydration_job_path("path:" + wide);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->size(), 320u);
}

} // namespace
} // namespace larkspan::mcp::daemon

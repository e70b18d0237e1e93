// The pure checks behind every daemon-backed tool: secret-looking text, public metadata,
// typed reply readers and the names a job subject carries.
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

struct TextCase {
    std::string name;
    std::string text;
    bool secret;    // mcp_text_contains_secret_value
    bool sensitive; // mcp_cloud_event_sensitive_text
};

class SecretText : public testing::TestWithParam<TextCase> {};

TEST_P(SecretText, is_recognised_anywhere_in_the_text) {
    EXPECT_EQ(mcp_text_contains_secret_value(GetParam().text), GetParam().secret);
    EXPECT_EQ(mcp_cloud_event_sensitive_text(GetParam().text), GetParam().sensitive);
}

INSTANTIATE_TEST_SUITE_P(
    DaemonScreening,
    SecretText,
    testing::Values(TextCase{"empty", "", false, false},
                    TextCase{"plain", "sync finished for api", false, false},
                    TextCase{"daemon_token_inside", "x LQD_abc", true, true},
                    TextCase{"aws_key_in_capitals", "key AKIAIOSFODNN7", true, true},
                    TextCase{"pem_certificate", "-----BEGIN CERTIFICATE-----", true, true},
                    TextCase{"slack_bot_token", "xoxb-1-2", true, true},
                    TextCase{"url_password", "https://u:pw@host/x", true, true},
                    TextCase{"bearer_inside", "sent Bearer abc", true, true},
                    TextCase{"leading_bearer_word", "bearer ", false, true},
                    TextCase{"gcs_signature", "?X-Goog-Signature=1", true, true},
                    TextCase{"signature_name_alone", "X-Goog-Signature", false, true},
                    TextCase{"accented_capital_not_folded", "\xc3\x84KIA", false, false}),
    [](const auto& c) { return c.param.name; });

class SharedSecretShapes : public testing::TestWithParam<zorvel::test::SecretShape> {};

// The core's shared table: the reply screen catches every secret shape and passes every
// plain one, except that it refuses any armour block, certificates included.
TEST_P(SharedSecretShapes, are_screened_as_the_core_screens_them) {
    const auto& shape = GetParam();
    // A reply may also upper-case a token, so its prefixes count in any case here.
    const bool armour = shape.text.find("-----BEGIN") != std::string::npos
                        || zorvel::secrets::has_token_prefix_any_case(shape.text);
    EXPECT_EQ(mcp_text_contains_secret_value(shape.text), shape.secret || armour);
    EXPECT_EQ(mcp_validate_public_metadata(shape.text, "field").has_value(),
              !(shape.secret || armour));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         SharedSecretShapes,
                         testing::ValuesIn(zorvel::test::secret_shapes(LARKSPAN_TEST_DATA_DIR)),
                         [](const auto& c) { return c.param.name; });

struct CleanCase {
    std::string name;
    std::string text;
    std::string cleaned; // "{root}" stands for the workspace root
};

std::ostream& operator<<(std::ostream& out, const CleanCase& c) {
    return out << c.name;
}

class ReplyText : public testing::TestWithParam<CleanCase> {};

std::string with_root(std::string text, const std::string& root) {
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
        text.replace(at, 6, root);
    return text;
}

TEST_P(ReplyText, loses_controls_and_local_paths_and_is_bounded) {
    zorvel::test::TempWorkspace workspace;
    const std::string root = workspace.root().string();
    EXPECT_EQ(clean_reply_text(with_root(GetParam().text, root), workspace.root()),
              with_root(GetParam().cleaned, root));
}

INSTANTIATE_TEST_SUITE_P(
    DaemonScreening,
    ReplyText,
    testing::Values(
        CleanCase{"plain", "upload finished", "upload finished"},
        CleanCase{"escape_and_bell", "ok\x1b]0;owned\x07 done", "ok ]0;owned done"},
        CleanCase{"line_breaks_part_words", "line one\r\nline two\n", "line one line two"},
        CleanCase{"c1_control",
                  "a\xC2\x9B"
                  "31mb",
                  "a 31mb"},
        CleanCase{
            "home_key_file", "read /home/user/.ssh/id_rsa failed", "read [local path] failed"},
        CleanCase{"quoted_etc_path", "open '/etc/passwd': denied", "open '[local path]': denied"},
        CleanCase{"after_equals", "target=/tmp/x.bin", "target=[local path]"},
        CleanCase{"home_shorthand", "see ~/notes.txt", "see [local path]"},
        CleanCase{"drive_path", "C:\\Users\\me\\key", "[local path]"},
        CleanCase{"inside_the_root_stays", "wrote {root}/src/a.txt", "wrote {root}/src/a.txt"},
        CleanCase{"sibling_of_the_root", "wrote {root}x/a", "wrote [local path]"},
        CleanCase{"daemon_route_stays",
                  "/cloud/direct-transfers/t1/approve",
                  "/cloud/direct-transfers/t1/approve"},
        CleanCase{"url_path_stays", "https://host/home/x", "https://host/home/x"},
        // A path is found wherever a word can start, and in a file URL.
        CleanCase{"after_semicolon", "a;/etc/passwd", "a;[local path]"},
        CleanCase{"after_pipe", "cat x|/home/u/k", "cat x|[local path]"},
        CleanCase{"after_brace", "{/tmp/x}", "{[local path]}"},
        CleanCase{"in_backquotes", "ran `/etc/hosts` twice", "ran `[local path]` twice"},
        CleanCase{"after_colon", "path:/etc/hosts", "path:[local path]"},
        CleanCase{"line_number_after", "/tmp/x.c:12: error", "[local path]:12: error"},
        CleanCase{"file_url", "open file:///etc/passwd now", "open [local path] now"},
        CleanCase{"file_url_with_host", "FILE://localhost/home/u/x", "[local path]"},
        CleanCase{"file_url_inside_the_root", "file://{root}/a.txt", "file://{root}/a.txt"},
        CleanCase{
            "long_text_is_cut", std::string(20000, 'a'), std::string(k_max_reply_text_bytes, 'a')},
        CleanCase{"cut_on_a_character",
                  std::string(k_max_reply_text_bytes - 1, 'a') + "\xC3\xA9",
                  std::string(k_max_reply_text_bytes - 1, 'a')}),
    [](const auto& c) { return c.param.name; });

TEST(DaemonScreening, reply_cleaning_reaches_names_and_nested_values) {
    zorvel::test::TempWorkspace workspace;
    Json reply = {{"a\x1b", Json::array({"/home/u/x", {{"m", "b\x07"}}})}, {"n", 5}};
    clean_daemon_reply(reply, workspace.root());
    EXPECT_EQ(reply, (Json{{"a", Json::array({"[local path]", {{"m", "b"}}})}, {"n", 5}}));
    // Kept controls are left for the tools that refuse a field holding one.
    EXPECT_EQ(clean_reply_text("a\nb /home/x", workspace.root(), ReplyControls::keep),
              "a\nb [local path]");
}

TEST(DaemonScreening, the_whole_screened_reply_is_bounded) {
    zorvel::test::TempWorkspace workspace;
    Json small = {{"items", Json::array({"/home/u/x", "ok"})}};
    EXPECT_TRUE(clean_daemon_reply(small, workspace.root()));
    // Each text is within its own bound, but together they pass the reply's.
    const std::string text(k_max_reply_text_bytes, 'a');
    Json large = Json::array();
    for (std::size_t n = 0; n * text.size() <= k_max_screened_reply_bytes; ++n)
        large.push_back(text);
    EXPECT_FALSE(clean_daemon_reply(large, workspace.root()));
    // Replacing short paths must not let a reply grow past the bound either.
    Json paths = Json::array();
    for (std::size_t n = 0; n * 4096 <= k_max_screened_reply_bytes / 2; ++n) {
        std::string row;
        while (row.size() + 5 <= k_max_reply_text_bytes)
            row += "/tmp ";
        paths.push_back(row);
    }
    EXPECT_FALSE(clean_daemon_reply(paths, workspace.root()));
}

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
    EXPECT_EQ(query.url("http://h/p"), "http://h/p?a=x+y%2Fz&n=-4");
    EXPECT_EQ(DaemonQuery().url("http://h/p"), "http://h/p");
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

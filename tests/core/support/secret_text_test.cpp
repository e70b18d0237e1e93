#include <zorvel/git/worktree.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/secret_shapes.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace zorvel::secrets {
namespace {

using test::SecretShape;

const std::filesystem::path k_data_dir = LARKSPAN_TEST_DATA_DIR;

class SecretShapes : public ::testing::TestWithParam<SecretShape> {};

// The shared table: the server's reply screen and the page are held to the same cases.
TEST_P(SecretShapes, are_told_apart_from_plain_text) {
    const auto& shape = GetParam();
    EXPECT_EQ(looks_like_secret(shape.text), shape.secret);
    EXPECT_EQ(state::looks_like_lease_secret_metadata(shape.text), shape.secret);
    // A shape is found wherever it stands in a longer text.
    EXPECT_EQ(looks_like_secret("note: " + shape.text), shape.secret);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         SecretShapes,
                         ::testing::ValuesIn(test::secret_shapes(k_data_dir)),
                         [](const auto& c) { return c.param.name; });

// A branch planned from a task that quotes a secret in one word holds no piece of it: each
// long run of its letters and digits that holds a digit is gone from the name.
TEST(SecretShapesInBranchNames, leave_no_piece_of_a_secret_word) {
    test::GitRepo repo;
    repo.write("a", "a");
    repo.commit_all();
    for (const auto& shape : test::secret_shapes(k_data_dir)) {
        if (!shape.secret || shape.text.find_first_of(" \t\n") != std::string::npos)
            continue;
        const std::string branch =
            git::sanitize_branch_name(repo.path(), "fix " + shape.text + " now");
        EXPECT_FALSE(looks_like_secret(branch)) << shape.name << ": " << branch;
        for (std::size_t at = 0; at < shape.text.size();) {
            auto end = at;
            bool digit = false;
            for (; end < shape.text.size()
                   && std::isalnum(static_cast<unsigned char>(shape.text[end]));
                 ++end)
                digit = digit || std::isdigit(static_cast<unsigned char>(shape.text[end]));
            if (digit && end - at >= 12) {
                EXPECT_EQ(branch.find(shape.text.substr(at, end - at)), std::string::npos)
                    << shape.name << ": " << branch;
            }
            at = end + 1;
        }
    }
}

TEST(TokenPrefixes, are_the_table_every_copy_is_checked_against) {
    const auto document = test::secret_shapes_document(k_data_dir);
    const auto& listed = document.at("token_prefixes");
    const auto table = token_prefixes();
    ASSERT_EQ(listed.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(listed[i].at("prefix").get<std::string>(), table[i].prefix);
        EXPECT_EQ(listed[i].at("min_tail").get<std::size_t>(), table[i].min_tail);
        const auto body = listed[i].contains("body") ? listed[i].at("body").get<std::string>()
                                                     : std::string("token");
        EXPECT_EQ(body,
                  table[i].body == TokenBody::hex     ? "hex"
                  : table[i].body == TokenBody::alnum ? "alnum"
                                                      : "token");
    }
}

// What the stray-byte case shows: each ill-formed byte of the cut as U+FFFD.
std::string stray_shown() {
    std::string shown;
    for (int i = 0; i < 320; ++i)
        shown += "\uFFFD";
    return shown + "…";
}

struct ShownCase {
    std::string name;
    std::string text;
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const ShownCase& c) {
    return out << c.name;
}

class ShownText : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownText, is_cut_cleaned_and_redacted) {
    EXPECT_EQ(shown_text(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    ShownText,
    ::testing::Values(
        ShownCase{"plain", "ZORVEL_DAEMON_TOKEN", "ZORVEL_DAEMON_TOKEN"},
        ShownCase{"cut_to_80", std::string(1024 * 1024, 'a'), std::string(80, 'a') + "…"},
        ShownCase{"cut_on_a_character", std::string(79, 'a') + "\xC3\xA9\xC3\xA9",
                  std::string(79, 'a') + "\xC3\xA9…"},
        ShownCase{"controls_replaced", "a\x1b[31mb\x07\r\nc\xC2\x9B", "a?[31mb???c?"},
        ShownCase{"secret_redacted", "ghp_abc123", "[redacted]"},
        // A secret past the cut still redacts the whole value.
        ShownCase{"secret_past_the_cut", std::string(90, 'a') + " password=hunter2",
                  "[redacted]"},
        ShownCase{"secret_cut_in_half", std::string(70, 'a') + " ghp_abcdefghijklmnop",
                  "[redacted]"},
        // Controls between a key and its value hide the assignment until they are replaced.
        ShownCase{"assignment_behind_controls",
                  std::string("value:\0\0\0\0 Z2hwX2ExQjJjm0Q0ZTVGNmc3SDhpOUowazFMMm0zTjRvNVA2cTdSOA==", 67),
                  "[redacted]"},
        // Bytes that are no UTF-8 read as U+FFFD, so nothing ill-formed reaches a reply.
        ShownCase{"stray_continuation_bytes_cut", std::string(1024, '\x8e'), stray_shown()},
        // What would reorder or hide the words reads as its code point.
        ShownCase{"bidi_override_marked", "invoice\u202Etxt.exe", "invoice\u27E8U+202E\u27E9txt.exe"},
        ShownCase{"other_spaces_marked", "a\u00A0b\u200Bc\u2028d",
                  "a\u27E8U+00A0\u27E9b\u27E8U+200B\u27E9c\u27E8U+2028\u27E9d"},
        ShownCase{"letters_of_any_script_kept", "\u30D7\u30ED\u30B8\u30A7\u30AF\u30C8-\u00E9",
                  "\u30D7\u30ED\u30B8\u30A7\u30AF\u30C8-\u00E9"},
        // A zero-width space inside a token does not part it from the secret test.
        ShownCase{"token_parted_by_a_hidden_space", "ghp_abcdef\u200Bghijklmnopqrstuvwxyz0123",
                  "[redacted]"},
        ShownCase{"password_behind_a_bell", "password:\a hunter2hunter2", "[redacted]"}),
    [](const auto& c) { return c.param.name; });

// Texts agents and peers supply (request reasons, details, command lines) hold secrets in
// the forms people write them, each caught by the one secret test; the plain forms beside
// them pass.
struct TextForm {
    std::string name;
    std::string text;
    bool secret = false;
};

std::ostream& operator<<(std::ostream& out, const TextForm& c) {
    return out << c.name;
}

class TextForms : public ::testing::TestWithParam<TextForm> {};

TEST_P(TextForms, are_caught_by_the_one_test) {
    EXPECT_EQ(looks_like_secret(GetParam().text), GetParam().secret);
    EXPECT_EQ(shown_text(GetParam().text) == "[redacted]", GetParam().secret);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    TextForms,
    ::testing::Values(
        TextForm{"php_define", "add define('DB_PASSWORD', 'hunter2x') to wp-config.php", true},
        TextForm{"ruby_env_fetch", "ENV.fetch('API_TOKEN', 'tok3n-value')", true},
        TextForm{"mysql_attached_password", "run mysql -u root -phunter2 app", true},
        TextForm{"sshpass_password", "sshpass -p hunter2 ssh deploy@host", true},
        TextForm{"redis_cli_password", "redis-cli -a s3cr3t-Value ping", true},
        TextForm{"prose_password", "the admin password is hunter2", true},
        TextForm{"prose_token", "my token was Zx8Kp3Lm9Qw2Rt7Yv4Bn6Hj1", true},
        TextForm{"laravel_app_key", "APP_KEY=base64:q7Vt2LmX9pR4sK8wZ3nB6cF1hJ5gD0aE2uI8oP4rT6y=", true},
        TextForm{"go_short_assignment", "apiKey := \"Zx8Kp3Lm9Qw2Rt7Yv4Bn6Hj1Gf5Ds0Ae\"", true},
        TextForm{"c_define", "#define API_TOKEN \"abc123def\"", true},
        TextForm{"ssh_port", "ssh -p 2222 deploy@host", false},
        TextForm{"docker_port", "docker run -p 8080:80 web", false},
        TextForm{"mysql_prompting", "mysql -u root -p app", false},
        TextForm{"prose_wrong_password", "the password is wrong, reset it", false},
        TextForm{"define_plain", "define('WP_DEBUG', true)", false},
        // A message naming a tool or key as code: the sentence after its colon is no value,
        // but a value of a secret's form after one still is.
        TextForm{"code_name_before_a_sentence",
                 "MCP read-only mode blocked `request_secret_lease`: state-changing MCP tool is "
                 "disabled. Restart larkspan-mcp with a less restricted access mode to allow this "
                 "action.",
                 false},
        TextForm{"code_name_before_a_random_value",
                 "`API_SECRET`: Zx8Kp3Lm9Qw2Rt7Yv4Bn6Hj1Gf5Ds0Ae",
                 true},
        TextForm{"secret_name_before_a_word", "API_SECRET: state-changing", true}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::secrets

// The one screen of a daemon reply: secret-named members at any depth, bounded texts, control
// characters and paths outside the root, and what it reports for the callers to refuse.
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/test/secret_shapes.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <array>

namespace zorvel::daemon {
namespace {

using json::Json;

// Member names of the key-name class in the forms a peer writes them.
const std::vector<std::string> k_secret_members{
    "password",     "passwd",        "api_key",
    "apiKey",       "client_secret", "refresh_token",
    "sessionToken", "private_key",   "access-key",
    "X-Auth-Token", "cookie",        "signature",
    "account_key",  "credentials",   "Authorization",
    "db_password",  "database_url",  "connection_string",
    "DSN",          "secret",        "AWS_SECRET_ACCESS_KEY",
    "client secret"};

// Names that only hold a secret's word, or name a variable, a count or a place of one.
const std::vector<std::string> k_plain_members{
    "token_env", "token_count", "token_path", "max_tokens", "author", "password_env", "kind"};

// Puts one member in three places: inside the object "first", two objects down inside an array
// row, and directly at the top. The screen has to reach all three, so each name accounts for three
// values in the tests below.
Json nested_under(const std::string& name, const Json& value) {
    return Json{{"first", {{name, value}}},
                {"rows", Json::array({Json{{"deeper", Json{{"again", {{name, value}}}}}}})},
                {name, value}};
}

TEST(ReplyScreen, every_secret_named_member_at_every_depth_is_redacted) {
    // Each name under a plain member of its own, so only its own class decides.
    Json reply = Json::object();
    // Each value carries its own name, as in "value-of-password", so a survivor is easy to spot
    // and the shared prefix can be searched for in the whole reply at the end.
    for (std::size_t i = 0; i < k_secret_members.size(); ++i)
        reply["s" + std::to_string(i)] =
            nested_under(k_secret_members[i], "value-of-" + k_secret_members[i]);
    // The plain names stand in the same reply as the secret ones, so a match that is too wide
    // fails twice: "max_tokens" or "author" would lose its value, and the redacted count would
    // rise.
    for (std::size_t i = 0; i < k_plain_members.size(); ++i)
        reply["p" + std::to_string(i)] =
            nested_under(k_plain_members[i], "kept-" + k_plain_members[i]);
    // The reply is screened in place and only the findings are returned, so the loops below read
    // the same object that was filled above.
    const auto findings = screen_daemon_reply(reply, {});
    ASSERT_TRUE(findings) << findings.error().message();
    // Visits the three places filled by nested_under, and must be changed together with it. It
    // returns pointers into the reply, which stay good only while the reply is left alone. Lookup
    // is by the original name, so it also relies on the screen leaving these names as they were.
    const auto each_place = [](const Json& c, const std::string& name) {
        return std::array{&c[name], &c["first"][name], &c["rows"][0]["deeper"]["again"][name]};
    };
    for (std::size_t i = 0; i < k_secret_members.size(); ++i)
        for (const Json* value : each_place(reply["s" + std::to_string(i)], k_secret_members[i]))
            EXPECT_EQ(*value, k_redacted_value) << k_secret_members[i];
    for (std::size_t i = 0; i < k_plain_members.size(); ++i)
        for (const Json* value : each_place(reply["p" + std::to_string(i)], k_plain_members[i]))
            EXPECT_EQ(*value, "kept-" + k_plain_members[i]) << k_plain_members[i];
    // Three places for each of the 22 secret names make 66. The plain names must add nothing to
    // it.
    EXPECT_EQ(findings->redacted, 3 * k_secret_members.size());
    // Searches the whole text of the reply, so a value left or copied somewhere the lookups above
    // do not visit is caught as well.
    EXPECT_EQ(reply.dump().find("value-of-"), std::string::npos);
}

// A number is a secret's value too (a PIN, a numeric key), and booleans in a structure can
// spell one; a lone boolean is a flag.
TEST(ReplyScreen, a_secret_member_loses_every_value_in_it_but_a_lone_flag) {
    // The first three members are secret-named and lose their values, whether these are text,
    // whole numbers or fractions. The last three only look similar: two are lone booleans, and one
    // is a count, whose name is not of the secret class.
    Json reply = {{"credentials", {{"user", "u"}, {"keys", Json::array({"k1", 7, true})}}},
                  {"api_key", 12345},
                  {"pin_password", -7.5},
                  {"token_set", true},
                  {"secret_values_returned", false},
                  {"token_count", 3}};
    const auto findings = screen_daemon_reply(reply, {});
    ASSERT_TRUE(findings);
    EXPECT_EQ(reply["credentials"]["user"], k_redacted_value);
    // The array keeps its length and each element is replaced on its own. Its true goes too
    // because it sits in a structure under a secret name, while the lone true of "token_set"
    // stays.
    EXPECT_EQ(reply["credentials"]["keys"],
              Json::array({k_redacted_value, k_redacted_value, k_redacted_value}));
    EXPECT_EQ(reply["api_key"], k_redacted_value);
    EXPECT_EQ(reply["pin_password"], k_redacted_value);
    // Counts values, not members: "user" is one, the elements of "keys" are three, then "api_key"
    // and "pin_password". The object and the array around them are not counted themselves.
    EXPECT_EQ(findings->redacted, 6u);
    // Our own disclosure flags and counts stay as they are.
    EXPECT_EQ(reply["token_set"], true);
    EXPECT_EQ(reply["secret_values_returned"], false);
    EXPECT_EQ(reply["token_count"], 3);
}

// Names that screen to the same text are all kept, each after the first numbered, at any
// depth, under a secret member too.
TEST(ReplyScreen, names_that_screen_alike_are_all_kept) {
    // The root is /srv/ws, so both /usr names in each object become "[local path]". Without a
    // number the second would overwrite the first and its value would be lost.
    Json reply = {{"/usr/a", 1},
                  {"/usr/b", 2},
                  {"rows", Json::array({{{"/usr/lib/x", "p"}, {"/usr/lib/y", "q"}}})},
                  {"password", {{"/usr/k", "s"}, {"/usr/l", "t"}}}};
    ASSERT_TRUE(screen_daemon_reply(reply, {.root = "/srv/ws", .controls = ReplyControls::drop}));
    // Numbering starts again in each object: the row and the password member each have an
    // unnumbered first name and their own "(2)". Under "password" the names are screened as paths
    // while the values are redacted, so both rules apply to the same member.
    EXPECT_EQ(
        reply,
        (Json{{"[local path]", 1},
              {"[local path] (2)", 2},
              {"rows", Json::array({{{"[local path]", "p"}, {"[local path] (2)", "q"}}})},
              {"password",
               {{"[local path]", k_redacted_value}, {"[local path] (2)", k_redacted_value}}}}));
}

// A caller that hands the daemon's member order on gets the same screen, the order kept.
TEST(ReplyScreen, an_ordered_reply_is_screened_alike_and_keeps_its_order) {
    // The members run z, Password, a, which is not alphabetical, so a screen that sorted or
    // rebuilt the reply would show. The two secrets lie at different depths and one name has a
    // capital.
    auto reply =
        json::parse_ordered(R"({"z":{"rows":[{"api_key":"k-1"}]},"Password":"p","a":"kept"})");
    ASSERT_TRUE(reply) << reply.error().message();
    const auto findings = screen_daemon_reply(*reply, {});
    ASSERT_TRUE(findings) << findings.error().message();
    EXPECT_EQ(findings->redacted, 2u);
    // Compared as text because the order of the members is part of what is checked.
    EXPECT_EQ(json::dump_compact(*reply),
              R"({"z":{"rows":[{"api_key":"[redacted]"}]},"Password":"[redacted]","a":"kept"})");
}

// One reply and the complete findings expected for it. Fields a case leaves out keep their
// defaults and are compared too, so an unexpected finding fails the case just as a missing one
// does.
struct FindingCase {
    std::string name;
    Json reply;
    ReplyFindings findings;
};

class Findings : public testing::TestWithParam<FindingCase> {};

TEST_P(Findings, are_reported_for_the_callers_own_refusals) {
    // A copy, since the screen edits the reply it is given and the test parameter is const.
    Json reply = GetParam().reply;
    const auto findings = screen_daemon_reply(reply, {});
    ASSERT_TRUE(findings);
    EXPECT_EQ(*findings, GetParam().findings);
}

// A flag the caller reads true on purpose is no finding, in any case; the next one still is.
TEST(ReplyScreen, a_flag_the_caller_expects_true_is_no_finding) {
    constexpr std::array<std::string_view, 1> expected{"runs_local_commands"};
    Json reply{{"a", {{"RUNS_LOCAL_COMMANDS", true}}}};
    // The reply has the flag in capitals and one level down, while the expected list has it in
    // lower case, so the exemption must ignore case and apply at depth.
    auto findings = screen_daemon_reply(reply, {.may_hold_true = expected});
    ASSERT_TRUE(findings);
    EXPECT_FALSE(findings->disclosure);
    // Adds the expected flag once more, now beside a true flag that is not on the list. The
    // disclosure reported next can only come from "token_value_returned", which shows that an
    // exemption covers its own name and not its neighbours.
    reply["b"] = Json{{"runs_local_commands", true}, {"token_value_returned", true}};
    findings = screen_daemon_reply(reply, {.may_hold_true = expected});
    ASSERT_TRUE(findings);
    EXPECT_TRUE(findings->disclosure);
}

// The findings are independent of each other. A secret shape in a text or a member name sets
// secret_text but leaves redacted at 0, because that count is for values under secret-named
// members. A disclosure flag counts only when it is true. "Presigned_URL" is withheld without
// being redacted, while "token" is both withheld and redacted, so one member can raise two
// findings.
INSTANTIATE_TEST_SUITE_P(
    ReplyScreen,
    Findings,
    testing::Values(
        FindingCase{"plain", Json{{"status", "done"}, {"count", 2}}, {}},
        FindingCase{"secret_text_deep",
                    Json{{"rows", {{{"note", "use ghp_abcdefghijkl"}}}}},
                    {.secret_text = true}},
        FindingCase{"secret_member_name", Json{{"ghp_abcdefghijklmnop", 1}}, {.secret_text = true}},
        // The set is compared case-folded, and holds both programs' names.
        FindingCase{
            "disclosure_in_capitals", Json{{"Secret_Values_Returned", true}}, {.disclosure = true}},
        FindingCase{
            "disclosure_of_either_program",
            Json{{"a", {{"operation_paths_returned", true}, {"progress_detail_returned", true}}}},
            {.disclosure = true}},
        FindingCase{"disclosure_false", Json{{"secret_values_returned", false}}, {}},
        FindingCase{"withheld_member",
                    Json{{"x", {{"Presigned_URL", "https://s3/x"}}}},
                    {.withheld_member = true}},
        FindingCase{"withheld_and_secret_named",
                    Json{{"token", "abc"}},
                    {.withheld_member = true, .redacted = 1}}),
    [](const auto& c) { return c.param.name; });

// The core's shared table: every shape the one test catches is reported, every plain one
// passes, wherever it stands in a reply.
class SharedShapes : public testing::TestWithParam<test::SecretShape> {};

// The screen and reply_text_looks_secret must agree on each shape, so a caller testing a single
// text and one screening a whole reply get the same answer. For a shape marked secret, agreement
// is not enough: the finding must also be true.
TEST_P(SharedShapes, are_found_in_any_string_of_a_reply) {
    const auto& shape = GetParam();
    Json reply = {{"rows", Json::array({{{"text", shape.text}}})}};
    const auto findings = screen_daemon_reply(reply, {});
    ASSERT_TRUE(findings);
    EXPECT_EQ(findings->secret_text, reply_text_looks_secret(shape.text));
    if (shape.secret) {
        EXPECT_TRUE(findings->secret_text) << shape.text;
    }
}

// The shapes are read from the test data directory, so one added there is run here without a
// change to this code. Each name becomes part of a test name, so it must be unique and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table,
                         SharedShapes,
                         testing::ValuesIn(test::secret_shapes(LARKSPAN_TEST_DATA_DIR)),
                         [](const auto& c) { return c.param.name; });

struct TextCase {
    std::string name;
    std::string text;
    std::string screened; // "{root}" stands for the workspace root
};

// GoogleTest prints a parameter with this operator, so a failing case shows its name instead of
// its raw texts, some of which hold control characters or thousands of letters.
std::ostream& operator<<(std::ostream& out, const TextCase& c) {
    return out << c.name;
}

// Fills in the workspace root, which is known only at run time. The search starts over from the
// front after each replacement, so the root itself must not contain "{root}". Six is the length of
// that mark.
std::string with_root(std::string text, const std::string& root) {
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
        text.replace(at, 6, root);
    return text;
}

class ReplyText : public testing::TestWithParam<TextCase> {};

// The input and the expected text get the same root. Thus "wrote {root}/src/a.txt" must come back
// unchanged, while "wrote {root}x/a" names a sibling whose path merely begins with the same
// letters and must be replaced.
TEST_P(ReplyText, loses_controls_and_local_paths_and_is_bounded) {
    test::TempWorkspace workspace;
    const std::string root = workspace.root().string();
    const ReplyScreen screen{.root = workspace.root(), .controls = ReplyControls::drop};
    EXPECT_EQ(screen_reply_text(with_root(GetParam().text, root), screen),
              with_root(GetParam().screened, root));
}

// A control character parts words with one space: "\r\n" gives a single space, and a break at the
// end leaves none. The bytes C2 9B are one control character; its literal is split because "31"
// would otherwise be read as more hex digits. A leading slash alone does not make a local path, so
// the daemon route stays. In the last case the text is one byte over the bound and ends in a
// two-byte character, which is dropped whole, leaving the result one byte under the bound.
INSTANTIATE_TEST_SUITE_P(
    ReplyScreen,
    ReplyText,
    testing::Values(
        TextCase{"plain", "upload finished", "upload finished"},
        TextCase{"escape_and_bell", "ok\x1b]0;owned\x07 done", "ok ]0;owned done"},
        TextCase{"line_breaks_part_words", "line one\r\nline two\n", "line one line two"},
        TextCase{"c1_control",
                 "a\xC2\x9B"
                 "31mb",
                 "a 31mb"},
        TextCase{"home_key_file", "read /home/user/.ssh/id_rsa failed", "read [local path] failed"},
        TextCase{"quoted_etc_path", "open '/etc/passwd': denied", "open '[local path]': denied"},
        TextCase{"after_equals", "target=/tmp/x.bin", "target=[local path]"},
        TextCase{"home_shorthand", "see ~/notes.txt", "see [local path]"},
        TextCase{"drive_path", "C:\\Users\\me\\key", "[local path]"},
        TextCase{"inside_the_root_stays", "wrote {root}/src/a.txt", "wrote {root}/src/a.txt"},
        TextCase{"sibling_of_the_root", "wrote {root}x/a", "wrote [local path]"},
        TextCase{"daemon_route_stays",
                 "/cloud/direct-transfers/t1/approve",
                 "/cloud/direct-transfers/t1/approve"},
        TextCase{"url_path_stays", "https://host/home/x", "https://host/home/x"},
        TextCase{"after_semicolon", "a;/etc/passwd", "a;[local path]"},
        TextCase{"after_pipe", "cat x|/home/u/k", "cat x|[local path]"},
        TextCase{"after_brace", "{/tmp/x}", "{[local path]}"},
        TextCase{"in_backquotes", "ran `/etc/hosts` twice", "ran `[local path]` twice"},
        TextCase{"after_colon", "path:/etc/hosts", "path:[local path]"},
        TextCase{"line_number_after", "/tmp/x.c:12: error", "[local path]:12: error"},
        TextCase{"file_url", "open file:///etc/passwd now", "open [local path] now"},
        TextCase{"file_url_with_host", "FILE://localhost/home/u/x", "[local path]"},
        TextCase{"file_url_inside_the_root", "file://{root}/a.txt", "file://{root}/a.txt"},
        TextCase{
            "long_text_is_cut", std::string(20000, 'a'), std::string(k_max_reply_text_bytes, 'a')},
        TextCase{"cut_on_a_character",
                 std::string(k_max_reply_text_bytes - 1, 'a') + "\xC3\xA9",
                 std::string(k_max_reply_text_bytes - 1, 'a')}),
    [](const auto& c) { return c.param.name; });

TEST(ReplyScreen, reaches_names_and_nested_values_and_keeps_controls_when_asked) {
    test::TempWorkspace workspace;
    // Holds something to screen in a member name, in an array element and in an object inside that
    // array. The number shows that values other than text pass through.
    Json reply = {{"a\x1b", Json::array({"/home/u/x", {{"m", "b\x07"}}})}, {"n", 5}};
    ASSERT_TRUE(
        screen_daemon_reply(reply, {.root = workspace.root(), .controls = ReplyControls::drop}));
    EXPECT_EQ(reply, (Json{{"a", Json::array({"[local path]", {{"m", "b"}}})}, {"n", 5}}));
    // Kept controls are left for the readers that refuse a field holding one; without a root
    // the page's own paths stay.
    EXPECT_EQ(screen_reply_text("a\nb /home/x", {.root = workspace.root()}), "a\nb [local path]");
    EXPECT_EQ(screen_reply_text("a\nb /home/x", {}), "a\nb /home/x");
}

TEST(ReplyScreen, the_whole_screened_reply_is_bounded) {
    test::TempWorkspace workspace;
    const ReplyScreen screen{.root = workspace.root(), .controls = ReplyControls::drop};
    Json small = {{"items", Json::array({"/home/u/x", "ok"})}};
    EXPECT_TRUE(screen_daemon_reply(small, screen));
    // Each text is within its own bound, but together they pass the reply's.
    const std::string text(k_max_reply_text_bytes, 'a');
    Json large = Json::array();
    // Stops only once the texts alone exceed the reply's bound, without counting quotes and
    // commas: the number added is the bound divided by the text size, rounded down, plus one.
    for (std::size_t n = 0; n * text.size() <= k_max_screened_reply_bytes; ++n)
        large.push_back(text);
    const auto failed = screen_daemon_reply(large, screen);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason(), FailureReason::daemon_reply_too_large);
    // Replacing short paths or secrets must not let a reply grow past the bound either.
    Json paths = Json::array();
    for (std::size_t n = 0; n * 4096 <= k_max_screened_reply_bytes / 2; ++n) {
        std::string row;
        // Five is the length of the piece added, so a row ends at or just below the bound of a
        // single text.
        while (row.size() + 5 <= k_max_reply_text_bytes)
            row += "/tmp ";
        paths.push_back(row);
    }
    EXPECT_FALSE(screen_daemon_reply(paths, screen));
}

// One text and the verdicts of both checks. The sensitive check is the wider one: each case that
// looks secret is also sensitive, but not the other way round.
struct SensitiveCase {
    std::string name;
    std::string text;
    bool secret;    // reply_text_looks_secret
    bool sensitive; // reply_text_is_sensitive
};

class SensitiveText : public testing::TestWithParam<SensitiveCase> {};

TEST_P(SensitiveText, is_recognised_anywhere_in_the_text) {
    EXPECT_EQ(reply_text_looks_secret(GetParam().text), GetParam().secret);
    EXPECT_EQ(reply_text_is_sensitive(GetParam().text), GetParam().sensitive);
}

// The two checks part where a marker has no value after it: "bearer " and "X-Goog-Signature" are
// sensitive only, while "Bearer abc" and "X-Goog-Signature=1" look secret as well. An ordinary
// word such as "signature verified" is neither. In the last case the accented capital before "KIA"
// must not be folded to a plain "a", which would make the text look like the start of an AWS key.
INSTANTIATE_TEST_SUITE_P(
    ReplyScreen,
    SensitiveText,
    testing::Values(SensitiveCase{"empty", "", false, false},
                    SensitiveCase{"plain", "sync finished for api", false, false},
                    SensitiveCase{"signature_as_a_word", "signature verified", false, false},
                    SensitiveCase{"daemon_token_inside", "x LQD_abc", true, true},
                    SensitiveCase{"aws_key_in_capitals", "key AKIAIOSFODNN7", true, true},
                    SensitiveCase{"pem_certificate", "-----BEGIN CERTIFICATE-----", true, true},
                    SensitiveCase{"slack_bot_token", "xoxb-1-2", true, true},
                    SensitiveCase{"url_password", "https://u:pw@host/x", true, true},
                    SensitiveCase{"bearer_inside", "sent Bearer abc", true, true},
                    SensitiveCase{"bearer_header", "Authorization: Bearer x", true, true},
                    SensitiveCase{"leading_bearer_word", "bearer ", false, true},
                    SensitiveCase{"gcs_signature", "?X-Goog-Signature=1", true, true},
                    SensitiveCase{"signature_name_alone", "X-Goog-Signature", false, true},
                    SensitiveCase{"s3_signature", "https://s3/x?X-Amz-Signature=1", true, true},
                    SensitiveCase{"short_signature_query", "a?sig=abc", true, true},
                    SensitiveCase{"accented_capital_not_folded", "\xc3\x84KIA", false, false}),
    [](const auto& c) { return c.param.name; });

// A free-form value's flags are known by the core's set and by their form, in any case.
TEST(ReplyScreen, a_free_form_flag_is_known_by_its_form) {
    // Most of these end in a word such as returned, sent, accepted or issued after some other
    // word. RUNS_LOCAL_COMMANDS has no such ending, so it is known by the set.
    for (const char* name : {"secret_values_returned",
                             "stdout_returned",
                             "Stderr_Sent",
                             "env_values_accepted",
                             "capability_issued",
                             "RUNS_LOCAL_COMMANDS"})
        EXPECT_TRUE(is_disclosure_form(name)) << name;
    // The ending must follow another word and come last: "returned" has nothing before it, and in
    // "returned_at" and "sent_by" the word stands first.
    for (const char* name : {"returned", "status", "returned_at", "result_available", "sent_by"})
        EXPECT_FALSE(is_disclosure_form(name)) << name;
    // The set alone is narrower than the form: this same name passes is_disclosure_form above.
    EXPECT_FALSE(is_disclosure_flag("stdout_returned"));
}

} // namespace
} // namespace zorvel::daemon

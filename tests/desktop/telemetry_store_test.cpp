/*
 * Checks the desktop telemetry store at three levels: loading and saving its JSON file, counting
 * launches and crashes in it, and the bridge commands that read or change it. Each test body sets
 * up a `StateHome` and a temporary folder, then, where the case calls for a file, puts its text at
 * `desktop_telemetry_store_path()`. It calls the code under test and compares the result, and in
 * most tests the file left behind, with exact expected text. The `StateHome` has to come before
 * the first helper that touches the store, because the helpers look the path up on each call and
 * ignore the folder they are given.
 */
#include "fake_host.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/shell/telemetry_store.hpp>

namespace larkspan::desktop {
namespace {

using test::Answers;
using test::FakeHost;
using zorvel::json::Json;

// The largest count a u64 can hold, 18446744073709551615, where one more would wrap to 0. The text
// form below goes straight into a JSON file.
constexpr auto k_max = std::numeric_limits<std::uint64_t>::max();
const std::string k_max_text = std::to_string(k_max);
// The start of each error about an unreadable file. The cases append the reader's own reason to
// it.
const std::string k_not_json = "invalid command: desktop telemetry metadata is not valid JSON: ";

// The file's exact text, or nothing when it cannot be read, which is how an absent file shows up.
// Comparing this with a case's `file` therefore proves two things at once: an existing file kept
// its bytes, and a missing one was not created.
std::optional<std::string> stored_text(const std::filesystem::path& /*root*/) {
    auto text = zorvel::files::read_file(desktop_telemetry_store_path());
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Puts a case's starting file in place. No text means no file at all, which is a different start
// from an empty file. The ASSERT below leaves only this helper when it fails; the calling test is
// marked failed but runs on.
void store_text(const zorvel::test::TempDir& /*dir*/, const std::optional<std::string>& text) {
    if (!text)
        return;
    // The write goes to a file inside this folder, so the folder is made first; making one that
    // already exists is no error.
    std::filesystem::create_directories(desktop_telemetry_store_path().parent_path());
    ASSERT_TRUE(zorvel::files::write_file_atomic(desktop_telemetry_store_path(), *text));
}

// The counts come in as text and are pasted in unquoted, so a case can write numbers the store's
// own type cannot hold: `counts_file("-1", "0")` gives `"launch_count":-1,"crash_count":0`. All
// other required keys are valid, so a refusal can only come from the counts.
std::string counts_file(const std::string& launches, const std::string& crashes) {
    return R"({"schema_version":1,"enabled":false,"service_name":"larkspan.desktop",)"
           R"("launch_count":)"
           + launches + R"(,"crash_count":)" + crashes + "}";
}

// One starting file and what loading it must give. When `store` is set the load has to succeed and
// `error` is not looked at; when it is unset the load has to fail with exactly `error`.
struct LoadCase {
    std::string name{};
    std::optional<std::string> file{};
    std::optional<DesktopTelemetryStore> store{};
    std::string error{};
};

// Holds no state of its own, so cases cannot affect each other through the fixture.
class TelemetryLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TelemetryLoad, reads_the_file_by_its_rules) {
    const LoadCase& c = GetParam();
    zorvel::test::StateHome home; // the counts live in the user's state folder
    zorvel::test::TempDir dir;
    store_text(dir, c.file);
    const auto loaded = load_desktop_telemetry_store(dir.path());
    // The ASSERTs guard the dereferences after them. The streamed `loaded.error()` is evaluated
    // only when the ASSERT fails, that is, when there is an error to read.
    if (c.store) {
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(*loaded, *c.store);
    } else {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), c.error);
    }
    // Loading never writes.
    EXPECT_EQ(stored_text(dir.path()), c.file);
}

// The accepted files show that key order and unknown keys do not matter, that a foreign
// `schema_version` (7) is kept as read, and that a null optional key equals a missing one. The
// refused ones pin the reader's wording, so rewording a message breaks them. A repeated key is an
// error even though its second value alone would be valid; the last one does not win.
INSTANTIATE_TEST_SUITE_P(
    Telemetry,
    TelemetryLoad,
    ::testing::Values(
        LoadCase{.name = "absent_file_is_the_default", .store = DesktopTelemetryStore{}},
        LoadCase{.name = "any_order_unknown_keys_and_old_schema",
                 .file = R"( {"crash_count":3,"launch_count":9,"service_name":"svc",
                     "extra":{"x":1},"last_export_at":-5,"last_export_status":"ok",
                     "endpoint":"https://c.example","enabled":true,"schema_version":7} )",
                 .store =
                     DesktopTelemetryStore{
                         .schema_version = 7,
                         .enabled = true,
                         .endpoint = "https://c.example",
                         .service_name = "svc",
                         .launch_count = 9,
                         .crash_count = 3,
                         .last_export_at = -5,
                         .last_export_status = "ok",
                     }},
        LoadCase{.name = "null_optional_keys_are_absent",
                 .file = R"({"schema_version":1,"enabled":false,"endpoint":null,)"
                         R"("service_name":"larkspan.desktop","launch_count":0,)"
                         R"("crash_count":0,"last_export_at":null})",
                 .store = DesktopTelemetryStore{}},
        LoadCase{.name = "missing_required_key",
                 .file = R"({"schema_version":1,"enabled":false,"service_name":"s",)"
                         R"("crash_count":0})",
                 .error = k_not_json + "missing field `launch_count`"},
        LoadCase{.name = "duplicate_key",
                 .file = R"({"schema_version":1,"enabled":false,"enabled":true,)"
                         R"("service_name":"s","launch_count":0,"crash_count":0})",
                 .error = k_not_json + "duplicate field `enabled`"},
        LoadCase{.name = "negative_count",
                 .file = counts_file("-1", "0"),
                 .error = k_not_json + "invalid value: integer `-1`, expected u64"},
        LoadCase{.name = "wrong_type",
                 .file = R"({"schema_version":1,"enabled":"no","service_name":"s",)"
                         R"("launch_count":0,"crash_count":0})",
                 .error = k_not_json + "invalid type: string \"no\", expected a boolean"},
        LoadCase{.name = "not_an_object",
                 .file = "[]",
                 .error = k_not_json
                          + "invalid type: sequence, expected struct DesktopTelemetryStore"}),
    [](const auto& c) { return c.param.name; });

// A complete object followed by ` x` must not load as if the rest were absent. Only the prefix is
// pinned, plus the fact that some reason follows it. Being a plain TEST, this runs as
// `TelemetryLoad.…`, while the cases above run under `Telemetry/TelemetryLoad`, so a filter for
// one does not pick up the other.
TEST(TelemetryLoad, trailing_text_is_refused_with_the_readers_message) {
    zorvel::test::StateHome home; // the counts live in the user's state folder
    zorvel::test::TempDir dir;
    store_text(dir, counts_file("1", "1") + " x");
    const auto loaded = load_desktop_telemetry_store(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message().starts_with(k_not_json)) << loaded.error().message();
    EXPECT_GT(loaded.error().message().size(), k_not_json.size());
}

// Saving stamps the schema version instead of copying it: 7 goes in and 1 comes out, whereas
// loading keeps a 7. The unset endpoint and export keys are left out, not written as null. The
// text is compared byte for byte, so the two-space indent and the missing final newline count too.
TEST(TelemetrySave, writes_pretty_json_at_schema_one_leaving_out_absent_keys) {
    zorvel::test::StateHome home; // the counts live in the user's state folder
    zorvel::test::TempDir dir;
    ASSERT_TRUE(save_desktop_telemetry_store(
        dir.path(), DesktopTelemetryStore{.schema_version = 7, .launch_count = 2}));
    EXPECT_EQ(stored_text(dir.path()),
              "{\n  \"schema_version\": 1,\n  \"enabled\": false,\n"
              "  \"service_name\": \"larkspan.desktop\",\n  \"launch_count\": 2,\n"
              "  \"crash_count\": 0\n}");
}

// One event to record on a starting file. An empty `error` means it must succeed and leave
// `launches` and `crashes` on file; otherwise both numbers are ignored and the file must stay as
// it was.
struct RecordCase {
    std::string name{};
    std::optional<std::string> file{};
    std::optional<std::string> crash_component{}; // absent: record a launch
    std::string error{};
    std::uint64_t launches = 0;
    std::uint64_t crashes = 0;
};

class TelemetryRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(TelemetryRecord, counts_saturating_or_changes_nothing) {
    const RecordCase& c = GetParam();
    zorvel::test::StateHome home; // the counts live in the user's state folder
    zorvel::test::TempDir dir;
    store_text(dir, c.file);
    // Both kinds of event put their failure here, so the checks after the branch are the same for
    // a launch and a crash.
    std::optional<zorvel::ZorvelError> error{};
    if (c.crash_component) {
        // A crash answers its new total, which is checked here and again from the file below. For
        // a launch only success is checked at this point.
        auto count = record_desktop_crash_for_root(dir.path(), *c.crash_component);
        if (count)
            EXPECT_EQ(*count, c.crashes);
        else
            error = count.error();
    } else if (auto done = record_desktop_launch_for_root(dir.path()); !done) {
        error = done.error();
    }
    // A refused event must leave no trace. For a case without a starting file that means none may
    // have been created.
    if (!c.error.empty()) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.error);
        EXPECT_EQ(stored_text(dir.path()), c.file);
        return;
    }
    // The message is streamed only if this fails, so an empty `error` is never dereferenced.
    ASSERT_FALSE(error) << error->message();
    // Both counts are read back, so a launch that also changed the crash count, or the reverse,
    // would be caught.
    const auto loaded = load_desktop_telemetry_store(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->launch_count, c.launches);
    EXPECT_EQ(loaded->crash_count, c.crashes);
}

// Shared by the direct calls and the bridge command, which must refuse a component in the same
// words.
const std::string k_component_error = "invalid command: crash component must be one of: "
                                      "backend_panic, frontend_error, bridge_failure";

// At the maximum a count stays put: a launch on (max, 4) leaves (max, 4), where wrapping would
// give (0, 4). Components are matched exactly, with no trimming or case folding, so
// `Backend_panic` and ` backend_panic` are both refused. The last case gives a valid component but
// a broken file: the load error comes through unchanged, and the file is not replaced by a fresh
// one. It also pins the JSON parser's full wording.
INSTANTIATE_TEST_SUITE_P(
    Telemetry,
    TelemetryRecord,
    ::testing::Values(RecordCase{.name = "first_launch_creates_the_file", .launches = 1},
                      RecordCase{.name = "launch_saturates",
                                 .file = counts_file(k_max_text, "4"),
                                 .launches = k_max,
                                 .crashes = 4},
                      RecordCase{.name = "crash_saturates",
                                 .file = counts_file("4", k_max_text),
                                 .crash_component = "bridge_failure",
                                 .launches = 4,
                                 .crashes = k_max},
                      RecordCase{.name = "frontend_crash_counts",
                                 .crash_component = "frontend_error",
                                 .crashes = 1},
                      RecordCase{.name = "component_case_differs",
                                 .crash_component = "Backend_panic",
                                 .error = k_component_error},
                      RecordCase{.name = "component_with_spaces",
                                 .file = counts_file("1", "1"),
                                 .crash_component = " backend_panic",
                                 .error = k_component_error},
                      RecordCase{.name = "malformed_file_blocks_counting",
                                 .file = "{",
                                 .crash_component = "backend_panic",
                                 .error = k_not_json
                                          + "parse error at line 1, column 2: syntax error while "
                                            "parsing object key - unexpected end of input; "
                                            "expected string literal"}),
    [](const auto& c) { return c.param.name; });

// The telemetry commands through the bridge, with `root` pointing at a temporary workspace.
struct CommandCase {
    std::string name{};
    // Unset means the command starts with no file.
    std::optional<std::string> file{};
    std::string command{};
    std::string args{}; // JSON object members besides `root`
    // False by default, so a case that leaves it out expects a refusal.
    bool ok = false;
    // The whole answer: the JSON or number on success, the error message on refusal.
    std::string text{};
};

class TelemetryCommand : public ::testing::TestWithParam<CommandCase> {};

// Sends one command through the dispatcher as the front end would. `args` must be valid JSON
// members without the outer braces, since the parse result is dereferenced unchecked; an empty
// string gives `{}`. `root` is set last and so replaces one given in `args`.
Answers
call(FakeHost& host, const std::string& command, const std::string& root, const std::string& args) {
    Json payload = *zorvel::json::parse("{" + args + "}");
    payload["root"] = root;
    Answers answers;
    handle_invocation(Invocation{command, payload, answers.responder()}, host);
    return answers;
}

TEST_P(TelemetryCommand, answers_and_stores_only_what_it_accepts) {
    const CommandCase& c = GetParam();
    zorvel::test::StateHome home; // the counts live in the user's state folder
    zorvel::test::TempDir dir;
    store_text(dir, c.file);
    FakeHost host;
    const Answers answers = call(host, c.command, dir.path().string(), c.args);
    // Exactly one answer must be there as soon as the call returns; the checks below index it.
    ASSERT_EQ(answers.all.size(), 1u);
    EXPECT_EQ(answers.all[0].ok, c.ok);
    EXPECT_EQ(answers.all[0].text, c.text);
    // A refused command must not have touched the file. An accepted settings change is read back
    // with a second command, whose answer must be identical, which shows that the new settings
    // were stored and not merely echoed.
    if (!c.ok) {
        EXPECT_EQ(stored_text(dir.path()), c.file);
    } else if (c.command == "set_desktop_telemetry_settings") {
        const Answers reread = call(host, "get_desktop_telemetry", dir.path().string(), "");
        ASSERT_EQ(reread.all.size(), 1u);
        EXPECT_EQ(reread.all[0].text, c.text);
    }
}

// The tail of each expected status. It includes the closing brace, so the text before it must end
// in a comma.
const std::string k_flags =
    R"("crash_messages_recorded":false,"file_contents_returned":false,"secret_values_returned":false})";
// Our own refusal, shown as it is though it names credentials.
const std::string k_endpoint_refusal = "invalid command: telemetry endpoint must be a plain "
                                       "http(s) collector URL without credentials";
// A store with every key filled in, so a settings case shows both what changes and what must
// survive, such as the counts and the last export.
const std::string k_with_endpoint =
    R"({"schema_version":1,"enabled":true,"endpoint":"https://old.example","service_name":"svc",)"
    R"("launch_count":5,"crash_count":2,"last_export_at":1700000000,"last_export_status":"ok"})";

// A settings call that must fail because of its endpoint alone. It starts from a store that
// already has an endpoint, so the test also proves that the old one is kept. `dump()` quotes and
// escapes the value.
CommandCase endpoint_refused(std::string name, const std::string& endpoint) {
    return CommandCase{.name = std::move(name),
                       .file = k_with_endpoint,
                       .command = "set_desktop_telemetry_settings",
                       .args =
                           R"("input":{"enabled":true,"endpoint":)" + Json(endpoint).dump() + "}",
                       .text = k_endpoint_refusal};
}

// A settings call on an absent store. Telemetry stays disabled, so no endpoint is needed and the
// name alone decides the outcome. `text` is the full status when `ok`, otherwise the error.
CommandCase service_name(std::string name, const std::string& service, bool ok, std::string text) {
    return CommandCase{.name = std::move(name),
                       .command = "set_desktop_telemetry_settings",
                       .args = R"("input":{"enabled":false,"service_name":)" + Json(service).dump()
                               + "}",
                       .ok = ok,
                       .text = std::move(text)};
}

const std::string k_name_error =
    "invalid command: telemetry service name must be 1-64 chars of [A-Za-z0-9._-]";

// Enabling needs an endpoint in the input itself: the one already stored is not reused. A blank
// endpoint while disabling removes the stored one, but a null or blank service name keeps the
// current name. The `too_long` endpoint has 18 + 2031 = 2049 characters. Names are tested on both
// sides of their limit, 64 accepted and 65 refused. An input given as an array is read by
// position, so `[false]` sets `enabled` and leaves the rest unset. The crash command answers the
// new total, 6 + 1 = 7.
INSTANTIATE_TEST_SUITE_P(
    Telemetry,
    TelemetryCommand,
    ::testing::Values(
        CommandCase{.name = "default_status_leaves_out_absent_keys",
                    .command = "get_desktop_telemetry",
                    .ok = true,
                    .text = R"({"enabled":false,"service_name":"larkspan.desktop",)"
                            R"("launch_count":0,"crash_count":0,)"
                            + k_flags},
        CommandCase{
            .name = "full_status",
            .file = k_with_endpoint,
            .command = "get_desktop_telemetry",
            .ok = true,
            .text = R"({"enabled":true,"endpoint":"https://old.example","service_name":"svc",)"
                    R"("launch_count":5,"crash_count":2,"last_export_at":1700000000,)"
                    R"("last_export_status":"ok",)"
                    + k_flags},
        CommandCase{
            .name = "endpoint_is_trimmed_and_loses_trailing_slashes",
            .file = k_with_endpoint,
            .command = "set_desktop_telemetry_settings",
            .args = R"("input":{"enabled":true,"endpoint":"  http://127.0.0.1:4318// "})",
            .ok = true,
            .text = R"({"enabled":true,"endpoint":"http://127.0.0.1:4318","service_name":"svc",)"
                    R"("launch_count":5,"crash_count":2,"last_export_at":1700000000,)"
                    R"("last_export_status":"ok",)"
                    + k_flags},
        CommandCase{
            .name = "disabling_without_endpoint_clears_it",
            .file = k_with_endpoint,
            .command = "set_desktop_telemetry_settings",
            .args = R"("input":{"enabled":false,"endpoint":"  ","service_name":null})",
            .ok = true,
            .text = R"({"enabled":false,"service_name":"svc","launch_count":5,)"
                    R"("crash_count":2,"last_export_at":1700000000,"last_export_status":"ok",)"
                    + k_flags},
        CommandCase{.name = "enabling_without_endpoint",
                    .file = k_with_endpoint,
                    .command = "set_desktop_telemetry_settings",
                    .args = R"("input":{"enabled":true})",
                    .text = "invalid command: enabling telemetry requires a collector endpoint"},
        endpoint_refused("only_scheme_and_slashes", "https:///"),
        endpoint_refused("other_scheme", "ftp://c.example"),
        endpoint_refused("upper_case_scheme", "HTTP://c.example"),
        endpoint_refused("user_part", "https://user@c.example"),
        endpoint_refused("fragment", "https://c.example/#x"),
        endpoint_refused("inner_space", "https://c.example/a b"),
        endpoint_refused("inner_unicode_space", "https://c.example/a\u00a0b"),
        endpoint_refused("too_long", "https://c.example/" + std::string(2031, 'a')),
        service_name("service_name_of_64",
                     std::string(64, 'a'),
                     true,
                     R"({"enabled":false,"service_name":")" + std::string(64, 'a')
                         + R"(","launch_count":0,"crash_count":0,)" + k_flags),
        service_name("service_name_of_65", std::string(65, 'a'), false, k_name_error),
        service_name("service_name_with_space", "a b", false, k_name_error),
        service_name("service_name_with_slash", "a/b", false, k_name_error),
        service_name("blank_service_name_keeps_it",
                     " ",
                     true,
                     R"({"enabled":false,"service_name":"larkspan.desktop","launch_count":0,)"
                     R"("crash_count":0,)"
                         + k_flags),
        CommandCase{.name = "enabled_of_wrong_type",
                    .command = "set_desktop_telemetry_settings",
                    .args = R"("input":{"enabled":"yes"})",
                    .text = "invalid args `input` for command `set_desktop_telemetry_settings`: "
                            "invalid type: string \"yes\", expected a boolean"},
        CommandCase{.name = "array_form_may_leave_off_the_optional_fields",
                    .command = "set_desktop_telemetry_settings",
                    .args = R"("input":[false])",
                    .ok = true,
                    .text = R"({"enabled":false,"service_name":"larkspan.desktop",)"
                            R"("launch_count":0,"crash_count":0,)"
                            + k_flags},
        CommandCase{.name = "enabled_missing",
                    .command = "set_desktop_telemetry_settings",
                    .args = R"("input":{"endpoint":"https://c.example"})",
                    .text = "invalid args `input` for command `set_desktop_telemetry_settings`: "
                            "missing field `enabled`"},
        CommandCase{.name = "crash_command_answers_the_count",
                    .file = counts_file("1", "6"),
                    .command = "record_desktop_crash",
                    .args = R"("component":"frontend_error")",
                    .ok = true,
                    .text = "7"},
        CommandCase{.name = "crash_command_refuses_a_component",
                    .command = "record_desktop_crash",
                    .args = R"("component":"panic")",
                    .text = k_component_error}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop

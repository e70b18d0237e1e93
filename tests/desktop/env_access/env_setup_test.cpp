// Env setup from the desktop: the plan, the apply into the local vault, the input checks,
// and that no typed value or passphrase leaves the command.
#include "fake_host.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vault/age.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/env_access/env_setup.hpp>
#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop::workspace {
namespace {

namespace fs = std::filesystem;
using test::Answers;
using test::FakeHost;
using zorvel::json::Json;

// The cheap work factor keeps the encrypting tests quick. Only tests that call
// `apply_env_setup_for_root` directly can pass it; those that go through `call` have no argument
// for it.
constexpr zorvel::vault::EncryptOptions k_fast{.work_factor = 4};
// Values and a passphrase whose text must never come back out.
const std::string k_alpha = "alpha-V4LUE-9d1f";
// The two leading spaces are deliberate: if values were trimmed the way names are, the decrypted
// text would no longer equal this string.
const std::string k_beta = "  beta-V4LUE-77c0";
const std::string k_passphrase = "pass-PHR4SE-31ab";

// Binary mode keeps the bytes exact for `.age` files and the SQLite database. A file that cannot
// be opened reads as an empty string, with no failure raised here.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two variables need different work: ALPHA is already linked to a local encrypted key and
// lacks only its value, while BETA has no source yet and must be linked as well. That gives the
// two actions the tests count. Without `with_project` the `project:` line is left out, and the
// project is then reported as null.
std::string contract_text(bool with_project) {
    std::string text = "schema_version: 1\n";
    if (with_project)
        text += "project: \"web\"\n";
    text += "variables:\n"
            "  - name: \"LARKSPAN_T_ALPHA\"\n    required: true\n    secret: true\n"
            "    source: {kind: local_encrypted, key: \"LARKSPAN_T_ALPHA\"}\n"
            "  - name: \"LARKSPAN_T_BETA\"\n    required: true\n    secret: true\n"
            "    source: {kind: unlinked}\n"
            "commands: []\ngenerated_from: []\n";
    return text;
}

// The contract is written to `app`, not to the workspace root, so a test that works on the root or
// another folder must write its own contract first.
class DesktopEnvSetup : public ::testing::Test {
protected:
    void SetUp() override { root_.write("app/.zorvel/env.yaml", contract_text(true)); }

    // Runs a command the way the page does, by name and JSON through the dispatcher, with the
    // command's own arguments nested under `input` beside `root`. A command must answer exactly
    // once. The count is an EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value, and the empty fallback keeps a missing answer from indexing an empty
    // vector.
    Answers::Answer call(const std::string& name, const Json& input) {
        Json payload = Json::object();
        payload["root"] = root_.path().string();
        payload["input"] = input;
        Answers answers;
        handle_invocation(Invocation{name, payload, answers.responder()}, host_);
        EXPECT_EQ(answers.all.size(), 1u);
        return answers.all.empty() ? Answers::Answer{} : answers.all[0];
    }

    // State belongs to the workspace root, whichever project a command names.
    fs::path state_dir() const { return root_.path() / ".zorvel" / "state"; }

    // The vault, unlike the state, belongs to the project folder, so this path is right only for
    // tests that work on `app`.
    fs::path vault_dir() const { return zorvel::vault::vault_directory(root_.path() / "app"); }

    zorvel::test::TempDir root_;
    FakeHost host_;
};

// The project is typed with spaces around it to show that it is trimmed: ` app ` is looked up and
// reported as `app`.
TEST_F(DesktopEnvSetup, plan_lists_actions_without_command_lines_and_writes_nothing) {
    const auto answer = call("plan_env_setup", Json{{"project", " app "}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto plan = *zorvel::json::parse(answer.text);
    std::vector<std::string> keys;
    // The answer is parsed a second time into the ordered type because the order of the fields is
    // compared too, not just their presence. A field that is added, dropped or moved fails the
    // comparison.
    const auto ordered = zorvel::json::OrderedJson::parse(answer.text);
    for (const auto& item : ordered.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"root",
                                        "project_path",
                                        "project",
                                        "apply",
                                        "planned_action_count",
                                        "applied_action_count",
                                        "blocked_action_count",
                                        "local_values_read",
                                        "missing_count",
                                        "unlinked_secret_count",
                                        "provider_unavailable_count",
                                        "invalid_count",
                                        "vault_status",
                                        "vault_ready",
                                        "vault_missing_count",
                                        "vault_orphan_count",
                                        "actions",
                                        "blocked_actions",
                                        "file_contents_returned",
                                        "secret_values_returned"}));
    EXPECT_EQ(plan["project_path"], "app");
    // The name comes from the contract's `project` line, while `project_path` is the folder, so
    // the two differ here.
    EXPECT_EQ(plan["project"], "web");
    EXPECT_EQ(plan["apply"], false);
    // Planned and blocked are both 2 because a plan carries nothing out: each of the two actions
    // is listed once as planned and once more as blocked, with the reason checked below.
    EXPECT_EQ(plan["planned_action_count"], 2);
    EXPECT_EQ(plan["blocked_action_count"], 2);
    EXPECT_EQ(plan["vault_status"], "missing");
    // Only BETA counts here. ALPHA has a source, though its value is still missing.
    EXPECT_EQ(plan["unlinked_secret_count"], 1);
    // The core's actions can carry a command line, as the report built in the last test does; the
    // desktop answer must leave it out. Both actions need a typed value, BETA's link included.
    for (const auto& action : plan["actions"]) {
        EXPECT_FALSE(action.contains("command")) << action.dump();
        EXPECT_TRUE(action["requires_secret_value"].get<bool>());
    }
    const auto& blocked = plan["blocked_actions"][0];
    EXPECT_FALSE(blocked["action"].contains("command"));
    EXPECT_EQ(blocked["reason"], "planned only: applying the setup stores local encrypted values");
    // Planning must not even create the folders, so their absence is checked rather than their
    // contents.
    EXPECT_FALSE(fs::exists(state_dir()));
    EXPECT_FALSE(fs::exists(vault_dir()));
}

TEST_F(DesktopEnvSetup, plan_of_the_root_names_it_dot_and_a_contract_without_project_null) {
    root_.write(".zorvel/env.yaml", contract_text(false));
    // The empty request leaves the project unset, which selects the workspace root itself.
    const auto plan = plan_env_setup_for_root(root_.path(), {});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->project_path, ".");
    EXPECT_EQ(plan->project, std::nullopt);
    EXPECT_FALSE(fs::exists(state_dir()));
}

TEST_F(DesktopEnvSetup,
       a_project_typed_with_backslashes_or_dot_parts_is_found_and_named_with_slashes) {
    root_.write("group/app/.zorvel/env.yaml", contract_text(false));
    // The label follows what was typed, apart from the separators: `group\app` becomes
    // `group/app`, but the leading `./` of the second spelling is kept. Both must reach the same
    // contract, hence the same two actions.
    for (const auto& [typed, label] :
         {std::pair{"group\\app", "group/app"}, std::pair{"./group/app", "./group/app"}}) {
        const auto plan = plan_env_setup_for_root(root_.path(), {.project = typed});
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->project_path, label);
        EXPECT_EQ(plan->planned_action_count, 2u);
    }
}

TEST_F(DesktopEnvSetup, apply_stores_the_typed_values_encrypted_and_records_codes_only) {
    // BETA is passed first and with a trailing space in its name. The name has to be trimmed to
    // match the contract, while the value keeps its own leading spaces.
    const auto result = apply_env_setup_for_root(
        *desktop::test::context_for(root_.path()),
        {.project = "app",
         .passphrase = k_passphrase,
         .values = {{"LARKSPAN_T_BETA ", k_beta}, {"LARKSPAN_T_ALPHA", k_alpha}}},
        k_fast);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->apply);
    // Two values fill two actions, so nothing stays blocked: ALPHA is stored, and BETA is stored
    // and linked in one action.
    EXPECT_EQ(result->applied_action_count, 2u);
    EXPECT_EQ(result->blocked_action_count, 0u);
    EXPECT_EQ(result->local_values_read, 2u);
    EXPECT_EQ(result->vault_status, "ready");
    EXPECT_TRUE(result->vault_ready);

    // The vault holds both values as typed (leading spaces kept), for that passphrase.
    for (const auto& [key, value] :
         {std::pair{"LARKSPAN_T_ALPHA", k_alpha}, std::pair{"LARKSPAN_T_BETA", k_beta}}) {
        // Each key has its own file named after it, so `LARKSPAN_T_BETA.age` also proves that the
        // typed trailing space did not reach the file name.
        const auto file = read_all(vault_dir() / (std::string(key) + ".age"));
        const auto plain = zorvel::vault::decrypt_with_passphrase(file, k_passphrase);
        ASSERT_TRUE(plain.has_value()) << key;
        EXPECT_EQ(*plain, value);
    }

    auto state = zorvel::state::LocalState::open(root_.path());
    ASSERT_TRUE(state);
    // The limit of 10 leaves room for surplus events to show up, so the size check proves that one
    // apply records one event, not one per value.
    const auto events = state->events_of_kind("env_setup_applied", 10);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    // The subject is the contract's project name; the folder appears separately as `path` in the
    // detail.
    EXPECT_EQ(events->front().subject, "web");
    // The whole text is compared, so an extra field cannot slip into the stored event unnoticed.
    // The codes follow the contract, ALPHA then BETA, although the values were passed the other
    // way round.
    EXPECT_EQ(events->front().detail_json,
              R"({"action_codes":["set_local_encrypted","link_local_encrypted"],)"
              R"("applied_action_count":2,"blocked_action_count":0,)"
              R"("file_contents_returned":false,"local_values_read":2,"path":"app",)"
              R"("project":"web","secret_values_returned":false,"surface":"desktop"})");

    // Neither the answer nor the database file holds a value or the passphrase.
    const std::string answer = zorvel::json::dump_compact(to_json(*result));
    // The raw bytes of the database file are searched instead of its rows, so a secret in a column
    // this test does not query would be found too.
    const std::string database = read_all(state_dir() / "larkspan.sqlite");
    for (const std::string& secret : {k_alpha, k_beta, k_passphrase}) {
        EXPECT_EQ(answer.find(secret), std::string::npos);
        EXPECT_EQ(database.find(secret), std::string::npos);
    }
}

TEST_F(DesktopEnvSetup, apply_command_decodes_pairs_and_objects_and_accepts_a_space_passphrase) {
    // This replaces the fixture's contract with one that has a single variable and no `project`
    // line. One value is then enough for the whole setup, and the answer's project is null.
    root_.write("app/.zorvel/env.yaml",
                "schema_version: 1\nvariables:\n"
                "  - name: \"LARKSPAN_T_ALPHA\"\n    required: true\n    secret: true\n"
                "    source: {kind: local_encrypted, key: \"LARKSPAN_T_ALPHA\"}\n"
                "commands: []\ngenerated_from: []\n");
    // The input is an array in place of an object: project, passphrase and values by position,
    // with each value itself a name and value pair. The refusal cases further down cover the
    // object form.
    const auto answer =
        call("apply_env_setup",
             Json::array({"app", " ", Json::array({Json::array({"LARKSPAN_T_ALPHA", k_alpha})})}));
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto applied = *zorvel::json::parse(answer.text);
    EXPECT_EQ(applied["applied_action_count"], 1);
    EXPECT_EQ(applied["project"], nullptr);
    EXPECT_EQ(answer.text.find(k_alpha), std::string::npos);
    // Decrypting with exactly one space proves that the passphrase was neither trimmed nor
    // rejected as blank. Only an empty one is refused.
    const auto plain =
        zorvel::vault::decrypt_with_passphrase(read_all(vault_dir() / "LARKSPAN_T_ALPHA.age"), " ");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, k_alpha);
}

TEST_F(DesktopEnvSetup, a_vault_that_holds_values_takes_more_only_under_their_passphrase) {
    // Each call supplies one of the contract's two values, so the vault can be filled in steps and
    // the passphrase varied between them.
    const auto apply = [&](const std::string& passphrase, const std::string& name) {
        return apply_env_setup_for_root(
            *desktop::test::context_for(root_.path()),
            {.project = "app", .passphrase = passphrase, .values = {{name, k_alpha}}},
            k_fast);
    };
    ASSERT_TRUE(apply(k_passphrase, "LARKSPAN_T_ALPHA"));
    // These bytes are kept to show that the refused call leaves the existing entry alone. age
    // encrypts with fresh random material each time, so even storing the same value again would
    // change the file.
    const std::string first = read_all(vault_dir() / "LARKSPAN_T_ALPHA.age");

    const auto other = apply("another passphrase", "LARKSPAN_T_BETA");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(),
              "invalid command: the passphrase does not open the values already in this "
              "project's local vault; use the passphrase they were saved with");
    // The passphrase must be checked before the first write. Otherwise the vault could end up with
    // entries that no single passphrase opens.
    EXPECT_FALSE(fs::exists(vault_dir() / "LARKSPAN_T_BETA.age"));
    EXPECT_EQ(read_all(vault_dir() / "LARKSPAN_T_ALPHA.age"), first);
    // The refusal is our own sentence: the page sees it as it is.
    EXPECT_EQ(redacted_error(other.error()), other.error().message());

    // The same passphrase adds to the vault.
    ASSERT_TRUE(apply(k_passphrase, "LARKSPAN_T_BETA"));
    EXPECT_TRUE(fs::exists(vault_dir() / "LARKSPAN_T_BETA.age"));

    // A vault whose only entry is not an age file cannot be checked: nothing is added to it.
    fs::remove(vault_dir() / "LARKSPAN_T_BETA.age");
    // With BETA's file removed, overwriting ALPHA's leaves no entry that can be decrypted. Had
    // BETA stayed, the wrong passphrase could still have been checked against it, and the refusal
    // would be the earlier one.
    root_.write("app/.zorvel/vault-local/LARKSPAN_T_ALPHA.age", "not an age file");
    const auto unreadable = apply("another passphrase", "LARKSPAN_T_BETA");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(),
              "invalid command: no value in this project's local vault could be read to check "
              "the passphrase");
    EXPECT_FALSE(fs::exists(vault_dir() / "LARKSPAN_T_BETA.age"));
}

// One refused call to `apply_env_setup` and the exact answer it must give.
struct Refusal {
    // Becomes the suffix of the gtest name, so it has to be unique among the cases and hold only
    // letters, digits and underscores.
    std::string name;
    // Kept as raw JSON so that a case can also send a shape the command cannot decode, such as a
    // null passphrase or a missing field.
    Json input;
    std::string text;
};

class DesktopEnvSetupRefusal : public DesktopEnvSetup,
                               public ::testing::WithParamInterface<Refusal> {};

// Refusals from decoding and from the later checks are held to the same rule: the exact text, no
// secret in it, and neither folder created. The two strings searched for are the ones the cases
// send.
TEST_P(DesktopEnvSetupRefusal, fails_before_anything_is_written_and_never_echoes_a_value) {
    const auto answer = call("apply_env_setup", GetParam().input);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, GetParam().text);
    for (const std::string& secret : {k_alpha, k_passphrase})
        EXPECT_EQ(answer.text.find(secret), std::string::npos);
    EXPECT_FALSE(fs::exists(state_dir()));
    EXPECT_FALSE(fs::exists(vault_dir()));
}

// Builds the object form of a value; the cases that need a malformed element write it by hand.
Json value(const std::string& name, const std::string& text) {
    return Json{{"name", name}, {"value", text}};
}

Json apply_input(const Json& project, const std::string& passphrase, Json values) {
    return Json{{"project", project}, {"passphrase", passphrase}, {"values", std::move(values)}};
}

// Marks input that could not be decoded. Input that decodes but breaks a rule is answered with
// `invalid command: ` instead, so the prefix shows which stage refused.
const std::string k_bad_input = "invalid args `input` for command `apply_env_setup`: ";

// Some cases fix the order of the checks. The first has both an empty passphrase and a blank name,
// and the passphrase must be the one reported. Others fix what may be repeated: a relative project
// or a value's name is quoted, but an absolute path shows as `[local path]`. Names are compared
// after trimming, so ` LARKSPAN_T_ALPHA` and `LARKSPAN_T_ALPHA ` count as the same name given
// twice.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DesktopEnvSetupRefusal,
    ::testing::Values(
        Refusal{"empty_passphrase_before_values",
                apply_input("app", "", Json::array({value(" ", k_alpha)})),
                "invalid command: local vault passphrase is required"},
        Refusal{"parent_component",
                apply_input("app/../..", k_passphrase, Json::array()),
                "invalid command: env setup project path `app/../..` must stay inside the "
                "workspace"},
        Refusal{
            "absolute_project",
            apply_input("/etc", k_passphrase, Json::array()),
            "invalid command: env setup project path `[local path]` must be a non-empty relative "
            "path"},
        Refusal{"absent_project",
                apply_input("nowhere", k_passphrase, Json::array()),
                "invalid command: env setup project `nowhere` does not exist"},
        Refusal{"blank_name",
                apply_input("app", k_passphrase, Json::array({value("  ", k_alpha)})),
                "invalid command: env setup value name is required"},
        Refusal{"empty_value",
                apply_input("app", k_passphrase, Json::array({value("LARKSPAN_T_ALPHA", "")})),
                "invalid command: env setup value for `LARKSPAN_T_ALPHA` is required"},
        Refusal{"name_twice_after_trimming",
                apply_input("app",
                            k_passphrase,
                            Json::array({value(" LARKSPAN_T_ALPHA", k_alpha),
                                         value("LARKSPAN_T_ALPHA ", k_alpha)})),
                "invalid command: env setup value for `LARKSPAN_T_ALPHA` was provided more "
                "than once"},
        Refusal{"value_element_that_is_a_bare_string",
                apply_input("app", k_passphrase, Json::array({k_alpha})),
                k_bad_input + "invalid type: string, expected struct DesktopEnvSetupValueInput"},
        Refusal{"pair_with_one_element",
                apply_input("app", k_passphrase, Json::array({Json::array({k_alpha})})),
                k_bad_input
                    + "invalid length 1, expected struct DesktopEnvSetupValueInput with 2 "
                      "elements"},
        Refusal{"null_passphrase",
                Json{{"project", "app"}, {"passphrase", nullptr}, {"values", Json::array()}},
                k_bad_input + "invalid type: null, expected a string"},
        Refusal{"missing_values",
                Json{{"project", "app"}, {"passphrase", k_passphrase}},
                k_bad_input + "missing field `values`"}),
    [](const auto& c) { return c.param.name; });

// A contract that is there but does not read fails both commands naming its file, at the
// project or at the root, and nothing is written.
TEST_F(DesktopEnvSetup, a_contract_that_does_not_read_is_named_by_plan_and_apply) {
    // Two different YAML faults: a list that is never closed here, and a stray word among a
    // variable's keys in the root contract below.
    root_.write("bad/.zorvel/env.yaml", "schema_version: 1\nvariables: [\n");
    root_.write(".zorvel/env.yaml", "schema_version: 1\nvariables:\n  - name: X\n  bad\n");
    // The empty project stands for the workspace root, whose contract is named without a folder in
    // front.
    for (const std::string project : {"bad", ""}) {
        const std::string file =
            project.empty() ? ".zorvel/env.yaml" : project + "/.zorvel/env.yaml";
        const Json plan_input{{"project", project}};
        const Json apply =
            apply_input(project, k_passphrase, Json::array({value("LARKSPAN_T_ALPHA", k_alpha)}));
        // The apply input is complete, with a passphrase and a value, so the contract is the only
        // thing left to refuse.
        for (const auto& [command, input] :
             {std::pair{"plan_env_setup", plan_input}, std::pair{"apply_env_setup", apply}}) {
            const auto answer = call(command, input);
            EXPECT_FALSE(answer.ok);
            // Only the start is pinned, since what follows is the parser's own wording; the next
            // check asks just that it mention a line.
            EXPECT_TRUE(answer.text.starts_with("YAML error: could not be read: `" + file + "`: "))
                << command << ": " << answer.text;
            EXPECT_NE(answer.text.find("line"), std::string::npos) << answer.text;
        }
    }
    EXPECT_FALSE(fs::exists(state_dir()));
    EXPECT_FALSE(fs::exists(zorvel::vault::vault_directory(root_.path() / "bad")));
}

TEST_F(DesktopEnvSetup, a_project_folder_linked_out_of_the_workspace_is_refused) {
    zorvel::test::TempDir outside;
    // The folder outside has a complete contract, so the refusal can only come from where the link
    // leads.
    outside.write(".zorvel/env.yaml", contract_text(true));
    fs::create_directory_symlink(outside.path(), root_.path() / "linked");
    const auto result = apply_env_setup_for_root(*desktop::test::context_for(root_.path()),
                                                 {.project = "linked",
                                                  .passphrase = k_passphrase,
                                                  .values = {{"LARKSPAN_T_ALPHA", k_alpha}}},
                                                 k_fast);
    ASSERT_FALSE(result);
    // The path looks like a plain relative name and passes as text, so the error has its own kind,
    // set once the link is resolved.
    EXPECT_EQ(result.error().kind(), zorvel::ErrorKind::PathOutsideRoot);
    // The vault is looked for at the link's target, where a write through the link would have
    // landed.
    EXPECT_FALSE(fs::exists(zorvel::vault::vault_directory(outside.path())));
}

TEST(DesktopEnvSetupResult, refuses_a_report_that_says_it_disclosed_anything) {
    zorvel::env::EnvSetupReport clean;
    clean.planned_actions.push_back(zorvel::env::env_repair_action(
        "set_local_encrypted", "A", "zorvel vault set A", std::nullopt, "store A", true, true));
    // The clean report has to be accepted first; otherwise the refusals below could have some
    // cause other than the flag each one sets.
    ASSERT_TRUE(desktop_env_setup_result("/w", ".", clean));

    // Takes its own copy of the report, so the caller's stays usable. It returns nothing, which is
    // what allows the ASSERT inside.
    const auto refuse = [](zorvel::env::EnvSetupReport report) {
        const auto result = desktop_env_setup_result("/w", ".", std::move(report));
        ASSERT_FALSE(result);
        // `text()` is the sentence alone, whereas `message()` elsewhere in these tests also
        // carries the `invalid command: ` prefix.
        EXPECT_EQ(result.error().text(),
                  "env setup report included sensitive fields; refusing to display it in "
                  "desktop");
    };
    // Each round starts again from the clean report, so exactly one flag is set at a time and no
    // level can hide behind another: a planned action, the vault health after the setup, a blocked
    // action, and the report itself.
    auto report = clean;
    report.planned_actions[0].secret_values_returned = true;
    refuse(report);
    report = clean;
    report.after_vault_health.file_contents_returned = true;
    refuse(report);
    report = clean;
    report.blocked_actions.push_back({clean.planned_actions[0], "why"});
    // Only the blocked copy is flagged. The planned action it was copied from stays clean, so the
    // blocked list must be looked through as well.
    report.blocked_actions[0].action.file_contents_returned = true;
    refuse(report);
    report = clean;
    report.secret_values_returned = true;
    refuse(report);
}

} // namespace
} // namespace larkspan::desktop::workspace

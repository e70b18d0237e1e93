/*
 * Checks `check_with_sources`, which judges an env contract against the names set in the process
 * environment, the names in the local vault and the provider tools found on PATH. The first suite
 * takes one variable per case and follows it from its source to a status, a message and at most
 * one repair action. The later tests look at a whole report: invalid names, duplicates, command
 * needs, quoting and the empty contract. The environment and the vault are passed in as plain sets
 * of names, so no secret value is needed; PATH is the one input taken from the process, and it is
 * replaced for each case of the first suite.
 */
#include "scoped_path.hpp"

#include <zorvel/env/check.hpp>

#include <gtest/gtest.h>

namespace zorvel::env {
namespace {

// `spec`, `env`, `keys` and `tools` are the inputs, the rest is what the report must say. `env`
// and `keys` hold names only, since the check asks whether a value exists and not what it is.
struct VarCase {
    std::string name;
    EnvVarSpec spec;
    std::set<std::string> env;
    std::set<std::string> keys;
    std::vector<const char*> tools;
    std::string status;
    std::string message;
    std::string action_code; // empty: no repair action
    std::string action;
};

// One variable per case, so the status and the repair action can come from that variable alone. A
// name in the process environment is enough whatever the source: `set_in_process` is an unlinked
// secret and still counts as available.
class EnvVariableCheck : public ::testing::TestWithParam<VarCase> {};

TEST_P(EnvVariableCheck, gives_status_message_and_repair_action) {
    const auto& c = GetParam();
    // Has to stay alive until the check has run, because external providers are looked up on PATH.
    // With `tools` empty, a provider installed on the test machine cannot change the result.
    const ScopedPath path{c.tools};

    // The project name is what puts `--path web` at the end of the expected commands.
    const EnvContract contract{.schema_version = 1,
                               .project = "web",
                               .variables = {c.spec},
                               .commands = {},
                               .generated_from = {}};
    const auto report = check_with_sources(contract, c.env, c.keys);
    ASSERT_EQ(report.variables.size(), 1U);
    EXPECT_EQ(report.variables[0].status, c.status);
    EXPECT_EQ(report.variables[0].message, c.message);
    // Invalid names (like `db-url`) add their own contract action first.
    std::vector<EnvRepairAction> actions;
    for (const auto& a : report.repair_actions) {
        if (a.code != "fix_invalid_env_names")
            actions.push_back(a);
    }
    if (c.action_code.empty()) {
        EXPECT_TRUE(actions.empty());
    } else {
        // The contract action for an invalid name is added first, so the variable's own action is
        // the last entry of `next_actions`, with or without it.
        ASSERT_EQ(actions.size(), 1U);
        EXPECT_EQ(actions[0].code, c.action_code);
        EXPECT_EQ(actions[0].action, c.action);
        EXPECT_EQ(report.next_actions.back(), c.action);
    }
}

EnvVarSpec var(std::string name, bool required, bool secret, EnvSource source) {
    return EnvVarSpec{std::move(name), required, secret, std::move(source), std::nullopt};
}

// Vault entries are looked up by the key in the source, not by the variable's name: `API_TOKEN`
// links to `TOKEN`, so a vault holding only `API_TOKEN` leaves it missing. An optional plain
// variable is reported missing too, but gets no repair action. Bitwarden is found through its `bw`
// command, while `keychain` stays unsupported even with a tool of that name on PATH. In hints the
// name is upper-cased and its dash turned into an underscore: `db-url` gives
// `ZORVEL_DB_URL_VALUE`.
INSTANTIATE_TEST_SUITE_P(
    Sources,
    EnvVariableCheck,
    ::testing::Values(
        VarCase{"set_in_process",
                var("API", true, true, Unlinked{}),
                {"API"},
                {},
                {},
                "available_process",
                "available from process environment",
                "",
                ""},
        VarCase{"unlinked_secret",
                var("db-url", true, true, Unlinked{}),
                {},
                {},
                {},
                "unlinked_secret",
                "secret is not linked to an external vault or encrypted local value",
                "link_local_encrypted",
                "zorvel env link db-url --local --value-env ZORVEL_DB_URL_VALUE --passphrase-env "
                "ZORVEL_VAULT_PASSPHRASE --path web"},
        VarCase{"unlinked_plain_required",
                var("MODE", true, false, Unlinked{}),
                {},
                {},
                {},
                "missing",
                "value is not available in the process environment or contract",
                "set_process_env",
                "set MODE in the process environment or add a non-secret default"},
        VarCase{"unlinked_plain_optional",
                var("MODE", false, false, Unlinked{}),
                {},
                {},
                {},
                "missing",
                "value is not available in the process environment or contract",
                "",
                ""},
        VarCase{"plain_default",
                var("PORT", true, false, PlainDefault{"8080"}),
                {},
                {},
                {},
                "available_default",
                "non-secret default hint exists in the contract",
                "",
                ""},
        VarCase{"in_local_vault",
                var("API_TOKEN", true, true, LocalEncrypted{"TOKEN"}),
                {},
                {"TOKEN"},
                {},
                "available_local_encrypted",
                "local encrypted vault entry exists; value was not decrypted",
                "",
                ""},
        VarCase{"missing_in_local_vault",
                var("API_TOKEN", true, true, LocalEncrypted{"TOKEN"}),
                {},
                {"API_TOKEN"},
                {},
                "missing_local_encrypted",
                "local encrypted vault entry is missing on this machine",
                "set_local_encrypted",
                "zorvel vault set API_TOKEN --value-env ZORVEL_API_TOKEN_VALUE --passphrase-env "
                "ZORVEL_VAULT_PASSPHRASE --path web"},
        VarCase{"hosted_vault",
                var("K", true, true, ZorvelVault{"K"}),
                {},
                {},
                {},
                "provider_unavailable",
                "hosted Zorvel encrypted vault is not configured on this machine",
                "configure_zorvel_vault",
                "configure Zorvel encrypted vault access for K or link a local encrypted value"},
        VarCase{"provider_cli_present",
                var("K", true, true, ExternalVault{"bitwarden", "id"}),
                {},
                {},
                {"bw"},
                "linked_external_vault",
                "external vault provider `bitwarden` appears available",
                "",
                ""},
        VarCase{"provider_cli_absent",
                var("K", true, true, ExternalVault{"Doppler", "r"}),
                {},
                {},
                {},
                "provider_unavailable",
                "external vault provider `Doppler` was not found on PATH",
                "install_provider",
                "install or unlock `Doppler` provider CLI for K"},
        VarCase{"provider_unsupported",
                var("K", true, true, ExternalVault{"keychain", "r"}),
                {},
                {},
                {"keychain"},
                "provider_unsupported",
                "external vault provider `keychain` has no supported Larkspan CLI reader yet",
                "replace_unsupported_provider",
                "zorvel env link K --local --value-env ZORVEL_K_VALUE --passphrase-env "
                "ZORVEL_VAULT_PASSPHRASE --path web"}),
    [](const auto& c) { return c.param.name; });

TEST(EnvCheck, lists_commands_invalid_names_and_duplicates) {
    // `9LIVES` is invalid because it starts with a digit, yet its default makes it available.
    // `SECRET` and the `test` command both appear twice, to show what is merged and what is not.
    const EnvContract contract{
        .schema_version = 1,
        .project = std::nullopt,
        .variables = {var("9LIVES", true, false, PlainDefault{"x"}),
                      var("SECRET", true, true, Unlinked{}),
                      var("SECRET", true, true, Unlinked{})},
        .commands = {{"test", "make test", {"9LIVES", "UNDECLARED"}},
                     {"test", "make again", {"SECRET"}},
                     {"lint", "make lint", {}}},
        .generated_from = {},
    };
    // `UNDECLARED` is set in the environment but is not a variable of the contract.
    const auto report = check_with_sources(contract, {"UNDECLARED"}, {});
    EXPECT_EQ(report.invalid, std::vector<std::string>{"9LIVES"});
    // Duplicates are not merged at this level: each declaration of `SECRET` is judged and listed
    // by itself. `9LIVES` is absent because an invalid name with a default is still not a missing
    // value.
    EXPECT_EQ(report.missing, (std::vector<std::string>{"SECRET", "SECRET"}));
    EXPECT_EQ(report.warnings,
              (std::vector<std::string>{
                  "some secret variables are not linked to a vault or encrypted local source",
                  "some env contract variable names are invalid"}));
    ASSERT_EQ(report.commands.size(), 3U);
    // A name the contract does not declare is missing even when it is set.
    EXPECT_EQ(report.commands[0].missing, std::vector<std::string>{"UNDECLARED"});
    // `lint` needs no variables, so nothing can hold it back.
    EXPECT_TRUE(report.commands[2].ready);
    // The link also runs from variable to command: only the first `test` entry needs `9LIVES`, so
    // the name is listed once.
    EXPECT_EQ(report.variables[0].commands, std::vector<std::string>{"test"});
    // Code and target are joined into one string, which shows exactly the pair that duplicates are
    // judged by.
    std::vector<std::string> codes;
    for (const auto& a : report.repair_actions)
        codes.push_back(a.code + ":" + a.target);
    // One action per code and target: the second SECRET and second `test` are dropped.
    EXPECT_EQ(codes,
              (std::vector<std::string>{"fix_invalid_env_names:.zorvel/env.yaml",
                                        "link_local_encrypted:SECRET",
                                        "satisfy_command_env:test"}));
    EXPECT_EQ(report.repair_actions[0].action,
              "edit .zorvel/env.yaml to fix invalid env names: 9LIVES");
    // The text comes from the first `test` command, which lacks `UNDECLARED`. The second one lacks
    // `SECRET`, but its action has the same code and target and is dropped, so its need does not
    // show here.
    EXPECT_EQ(report.repair_actions[2].action, "make UNDECLARED available before running `test`");
    EXPECT_EQ(report.next_actions.size(), report.repair_actions.size());
    // The three remaining actions have different codes, and each falls into a group of its own.
    ASSERT_EQ(report.action_groups.size(), 3U);
    EXPECT_EQ(report.action_groups[0].code, "contract_metadata");
}

// A variable name comes from the contract and ends up in a command that a user may paste, so
// `$(...)` must arrive there quoted and inert. The project name is quoted as well, because of its
// space.
TEST(EnvCheck, hints_quote_names_that_could_run_something) {
    const EnvContract contract{.schema_version = 1,
                               .project = "my app",
                               .variables = {var("X$(touch /tmp/p)", true, true, Unlinked{})},
                               .commands = {},
                               .generated_from = {}};
    const auto report = check_with_sources(contract, {}, {});
    // The name is also invalid, so the contract action takes position 0 and the link command
    // position 1. In the derived variable name each character that is not a letter or digit
    // becomes one underscore: `$(` gives two, the space and slash two more, and the closing `)`
    // one before `_VALUE`.
    ASSERT_EQ(report.repair_actions.size(), 2U);
    EXPECT_EQ(
        report.repair_actions[1].action,
        "zorvel env link 'X$(touch /tmp/p)' --local --value-env ZORVEL_X__TOUCH__TMP_P__VALUE "
        "--passphrase-env ZORVEL_VAULT_PASSPHRASE --path 'my app'");
}

TEST(EnvCheck, empty_contract_gives_empty_report) {
    const EnvContract contract{
        .schema_version = 1, .project = "p", .variables = {}, .commands = {}, .generated_from = {}};
    const auto report = check_with_sources(contract, {}, {});
    // Apart from the project name, the report must equal a default-constructed one: no warning or
    // action is made up for a contract that declares nothing.
    EXPECT_EQ(report, EnvCheckReport{.project = "p"});
    // Empty lists have to appear in the JSON as `[]`, not as null or a missing key, so a reader
    // can loop over them without checking first.
    const json::Json empty = json::Json::array();
    const json::Json value = {{"action_groups", empty},
                              {"available", empty},
                              {"commands", empty},
                              {"invalid", empty},
                              {"missing", empty},
                              {"next_actions", empty},
                              {"project", "p"},
                              {"provider_unavailable", empty},
                              {"repair_actions", empty},
                              {"unlinked_secrets", empty},
                              {"variables", empty},
                              {"warnings", empty}};
    // Sorting the keys first makes the comparison about content, not about the order in which the
    // report writes its fields.
    EXPECT_EQ(json::to_sorted(json::OrderedJson(report)), value);
}

} // namespace
} // namespace zorvel::env

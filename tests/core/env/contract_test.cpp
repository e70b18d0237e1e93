#include <zorvel/env/contract.hpp>
#include <zorvel/env/providers.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/setup.hpp>
#include <zorvel/workspace/manifest.hpp>

#include <gtest/gtest.h>

namespace zorvel::env {
namespace {

struct MalformedCase {
    std::string name;
    std::string text;
    std::string message_part;
};

class MalformedContract : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedContract, fails_as_yaml_with_the_reader_message) {
    const auto& c = GetParam();
    const auto result = EnvContract::parse(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Yaml);
    EXPECT_NE(result.error().message().find(c.message_part), std::string::npos)
        << result.error().message();
}

constexpr const char* k_head = "schema_version: 1\n";

INSTANTIATE_TEST_SUITE_P(
    Reader,
    MalformedContract,
    ::testing::Values(
        MalformedCase{"missing_generated_from",
                      "schema_version: 1\nvariables: []\ncommands: []\n",
                      "missing field `generated_from`"},
        MalformedCase{"missing_variables_first",
                      "schema_version: 1\ngenerated_from: []\n",
                      "missing field `variables`"},
        MalformedCase{"variable_without_source",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: false\n"
                            "commands: []\ngenerated_from: []\n",
                      "missing field `source`"},
        MalformedCase{"required_twice",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    required: false\n"
                            "    secret: false\n    source: {kind: unlinked}\n"
                            "commands: []\ngenerated_from: []\n",
                      "duplicate field `required`"},
        MalformedCase{"commands_null",
                      std::string(k_head) + "variables: []\ncommands: null\ngenerated_from: []\n",
                      "invalid type: unit value, expected a sequence"},
        MalformedCase{"negative_schema_version",
                      "schema_version: -1\nvariables: []\ncommands: []\ngenerated_from: []\n",
                      "invalid value"},
        MalformedCase{
            "schema_version_too_large",
            "schema_version: 4294967296\nvariables: []\ncommands: []\ngenerated_from: []\n",
            "expected u32"},
        MalformedCase{"top_level_list", "- a\n- b\n", "expected struct EnvContract"},
        MalformedCase{"two_documents", "schema_version: 1\n---\nschema_version: 2\n", ""},
        MalformedCase{"unknown_kind_other_case",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: true\n"
                            "    source: {kind: Local_Encrypted, key: A}\n"
                            "commands: []\ngenerated_from: []\n",
                      "unknown variant `Local_Encrypted`, expected one of `unlinked`, "
                      "`external_vault`, `zorvel_vault`, `local_encrypted`, `plain_default`"},
        MalformedCase{"external_vault_without_reference",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: true\n"
                            "    source: {kind: external_vault, provider: doppler}\n"
                            "commands: []\ngenerated_from: []\n",
                      "missing field `reference`"},
        MalformedCase{"bare_scalar_source",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: true\n"
                            "    source: unlinked\ncommands: []\ngenerated_from: []\n",
                      "expected internally tagged enum EnvSource"},
        MalformedCase{"null_source",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: true\n"
                            "    source:\ncommands: []\ngenerated_from: []\n",
                      "expected internally tagged enum EnvSource"},
        MalformedCase{"unquoted_number_field",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: false\n"
                            "    source: {kind: plain_default, value_hint: 3000}\n"
                            "commands: []\ngenerated_from: []\n",
                      "invalid type: integer `3000`, expected a string"},
        MalformedCase{"short_sequence_source",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: true\n"
                            "    source: [external_vault, doppler]\n"
                            "commands: []\ngenerated_from: []\n",
                      "invalid length 1, expected struct variant EnvSource::ExternalVault with 2 "
                      "elements"},
        MalformedCase{"kind_twice",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: true\n"
                            "    source:\n      kind: unlinked\n      kind: unlinked\n"
                            "commands: []\ngenerated_from: []\n",
                      "duplicate field `kind`"},
        MalformedCase{"zorvel_vault_without_key",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: true\n    secret: true\n"
                            "    source: {kind: zorvel_vault}\ncommands: []\ngenerated_from: []\n",
                      "missing field `key`"},
        MalformedCase{"quoted_boolean",
                      std::string(k_head)
                          + "variables:\n  - name: A\n    required: 'true'\n"
                            "    secret: false\n    source: {kind: unlinked}\n"
                            "commands: []\ngenerated_from: []\n",
                      "expected a boolean"}),
    [](const auto& c) { return c.param.name; });

TEST(EnvContract, reads_lenient_extras_and_writes_every_key_back) {
    const std::string text = "schema_version: 7\n"
                             "extra: {ignored: true}\n"
                             "variables:\n"
                             "  - name: 3000\n"
                             "    required: true\n"
                             "    secret: true\n"
                             "    unknown: 1\n"
                             "    source: {key: TOKEN, kind: local_encrypted}\n"
                             "  - name: MODE\n"
                             "    required: false\n"
                             "    secret: false\n"
                             "    source: [plain_default, '3000']\n"
                             "    description: ~\n"
                             "  - name: MODE\n"
                             "    required: false\n"
                             "    secret: true\n"
                             "    source: {kind: unlinked, key: dropped}\n"
                             "commands:\n"
                             "generated_from: [cloud replay]\n"
                             "project: 'null'\n";
    const auto contract = EnvContract::parse(text);
    ASSERT_TRUE(contract.has_value()) << contract.error().message();
    EXPECT_EQ(contract->schema_version, 7U);
    EXPECT_EQ(contract->project, std::optional<std::string>("null"));
    ASSERT_EQ(contract->variables.size(), 3U);
    EXPECT_EQ(contract->variables[0].name, "3000");
    EXPECT_EQ(contract->variables[0].source, EnvSource{LocalEncrypted{"TOKEN"}});
    EXPECT_EQ(contract->variables[1].source, EnvSource{PlainDefault{"3000"}});
    EXPECT_EQ(contract->variables[1].description, std::nullopt);
    EXPECT_EQ(contract->variables[2].source, EnvSource{Unlinked{}});
    EXPECT_TRUE(contract->commands.empty());

    const auto rendered = render_env_contract_yaml(*contract);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->find("extra"), std::string::npos);
    EXPECT_EQ(rendered->find("dropped"), std::string::npos);
    EXPECT_NE(rendered->find("description: null"), std::string::npos) << *rendered;
    EXPECT_NE(rendered->find("commands: []"), std::string::npos) << *rendered;
    const auto again = EnvContract::parse(*rendered);
    ASSERT_TRUE(again.has_value()) << again.error().message() << "\n" << *rendered;
    EXPECT_EQ(*again, *contract);
}

TEST(EnvContract, round_trips_every_source_kind_and_project_forms) {
    EnvContract contract{
        .schema_version = 1,
        .project = std::nullopt,
        .variables =
            {
                {"A", true, true, Unlinked{}, std::nullopt},
                {"B", true, true, ExternalVault{"doppler", "proj/config/B"}, "token: for #api"},
                {"C", false, true, ZorvelVault{"true"}, ""},
                {"D", true, true, LocalEncrypted{"null"}, std::nullopt},
                {"E", false, false, PlainDefault{""}, std::nullopt},
            },
        .commands = {{"dev", "npm run dev", {"A", "B"}}},
        .generated_from = {},
    };
    const auto text = render_env_contract_yaml(contract);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("project: null"), std::string::npos) << *text;
    const auto back = EnvContract::parse(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << *text;
    // An empty description reads back as none.
    contract.variables[2].description = std::nullopt;
    EXPECT_EQ(*back, contract);

    for (const char* project : {"project: null\n", "project: ~\n", "project:\n"}) {
        const auto parsed =
            EnvContract::parse(std::string("schema_version: 1\n") + project
                               + "variables: []\ncommands: []\ngenerated_from: []\n");
        ASSERT_TRUE(parsed.has_value()) << project;
        EXPECT_EQ(parsed->project, std::nullopt) << project;
    }
}

TEST(EnvContract, load_reports_io_for_missing_and_non_utf8_files) {
    test::TempDir dir;
    const auto missing = EnvContract::load(dir.path() / "absent.yaml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    const auto bad = dir.write("bad.yaml", "schema_version: 1\nproject: \xff\n");
    EXPECT_EQ(EnvContract::load(bad).error().kind(), ErrorKind::Io);
    const auto empty = dir.write("empty.yaml", "# nothing\n");
    EXPECT_EQ(EnvContract::load(empty).error().kind(), ErrorKind::Yaml);
}

// Every reader of a project's contract answers its absence the same calm way.
TEST(EnvContract, every_reader_answers_a_missing_contract_calmly) {
    test::TempDir ws;
    std::filesystem::create_directories(ws.path() / "app" / ".zorvel");
    const auto project = ws.path() / "app";
    const auto error_of = [](const auto& result) -> std::optional<ZorvelError> {
        if (result)
            return std::nullopt;
        return result.error();
    };
    const std::vector<std::pair<std::string, std::optional<ZorvelError>>> answers{
        {"load", error_of(EnvContract::load(contract_path(project)))},
        {"plan_env_setup", error_of(setup_local_env(project, SetupMode::Plan, {}, std::nullopt))},
        {"providers", error_of(probe_env_providers(project))},
        {"vault_doctor", error_of(doctor_local_vault(project))},
    };
    for (const auto& [reader, error] : answers) {
        ASSERT_TRUE(error.has_value()) << reader;
        EXPECT_EQ(error->message(),
                  "I/O error: no env contract: `.zorvel/env.yaml` does not exist. Run `zorvel "
                  "env init` first.")
            << reader;
    }
}

TEST(RecordParsers, refuse_text_that_is_not_utf8_when_called_directly) {
    const std::string contract = "schema_version: 1\nproject: caf\xe9\nvariables: []\n"
                                 "commands: []\ngenerated_from: []\n";
    const std::string manifest = "schema_version: 1\nname: caf\xe9\nroot: /w\nprojects: []\n";
    const auto parsed_contract = EnvContract::parse(contract);
    ASSERT_FALSE(parsed_contract);
    EXPECT_EQ(parsed_contract.error().kind(), ErrorKind::Io);
    const auto parsed_manifest = workspace::parse_workspace(manifest);
    ASSERT_FALSE(parsed_manifest);
    EXPECT_EQ(parsed_manifest.error().kind(), ErrorKind::Io);
    EXPECT_EQ(parsed_manifest.error().message(), "I/O error: stream did not contain valid UTF-8");
}

TEST(RecordParsers, quote_a_value_cut_to_80_characters_and_screened) {
    const std::string long_value = std::string(70, 'a') + std::string(20, 'b') + "TAIL";
    const auto cut = EnvContract::parse(long_value);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().message().find("string \"" + std::string(70, 'a') + std::string(10, 'b')
                                         + "…\", expected struct EnvContract"),
              std::string::npos)
        << cut.error().message();

    for (const std::string secret : {"API_TOKEN=ghp_0123456789abcdefghijklmnopqrstuvwxyzAB",
                                     "postgres://admin:hunter2@db.internal/app"}) {
        const auto contract = EnvContract::parse(secret);
        ASSERT_FALSE(contract);
        EXPECT_EQ(contract.error().message(),
                  "YAML error: invalid type: string \"[redacted]\", expected struct EnvContract at "
                  "line 1 column 1");
        const auto manifest =
            workspace::parse_workspace("schema_version: 1\nname: w\nroot: /w\nprojects:\n  - "
                                       "path: a\n    clone_mode: \""
                                       + secret + "\"\n");
        ASSERT_FALSE(manifest);
        EXPECT_NE(manifest.error().message().find("unknown variant `[redacted]`"),
                  std::string::npos)
            << manifest.error().message();
    }
}

TEST(EnvContract, save_writes_the_file_that_load_reads) {
    test::TempDir dir;
    const EnvContract contract{
        .schema_version = 1,
        .project = "web",
        .variables = {{"PORT", false, false, PlainDefault{"8080"}, std::nullopt}},
        .commands = {},
        .generated_from = {"cloud replay"}};
    ASSERT_TRUE(save_env_contract(dir.path() / "app", contract).has_value());
    const auto loaded = EnvContract::load(dir.path() / "app" / ".zorvel" / "env.yaml");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, contract);
}

TEST(EnvContract, save_to_a_path_creates_missing_parents_and_replaces_the_file) {
    test::TempDir dir;
    EnvContract contract{.project = std::nullopt,
                         .variables = {{"A", true, true, LocalEncrypted{"A"}, std::nullopt}}};
    const auto path = dir.path() / "deep" / "er" / ".zorvel" / "env.yaml";
    ASSERT_TRUE(contract.save(path).has_value());
    contract.project = "web";
    ASSERT_TRUE(contract.save(path).has_value());
    const auto loaded = EnvContract::load(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(*loaded, contract);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "deep" / "er" / ".zorvel"));
    // A directory standing where the file goes fails as I/O and keeps the directory.
    const auto blocked = dir.path() / "blocked";
    std::filesystem::create_directories(blocked);
    const auto refused = contract.save(blocked);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

TEST(EnvContract, json_form_writes_nulls_and_source_fields) {
    const EnvContract contract{
        .schema_version = 1,
        .project = std::nullopt,
        .variables = {{"K", true, true, ExternalVault{"op", "ref"}, std::nullopt}},
        .commands = {{"t", "make", {"K"}}},
        .generated_from = {}};
    const json::Json value = json::to_sorted(json::OrderedJson(contract));
    EXPECT_EQ(json::dump_compact(value),
              R"({"commands":[{"command":"make","name":"t","requires":["K"]}],"generated_from":[],)"
              R"("project":null,"schema_version":1,"variables":[{"description":null,"name":"K",)"
              R"("required":true,"secret":true,"source":{"kind":"external_vault","provider":"op",)"
              R"("reference":"ref"}}]})");
}

} // namespace
} // namespace zorvel::env

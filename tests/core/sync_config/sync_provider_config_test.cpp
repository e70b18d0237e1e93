/*
 * Checks how sync provider settings are validated, stored as YAML under the workspace and reported
 * as JSON. A table of cases changes one valid config at a time and compares the exact refusal
 * text. The file tests then take a config through write, read and clear in a fresh workspace,
 * sometimes planting raw YAML so that the reader meets text the writer would not produce. Both
 * reading and writing are expected to apply the same rules as direct validation.
 */
#include <zorvel/support/files.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace zorvel::sync_config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives only the fields that have no usable default, so a test that changes one field knows that
// any refusal comes from that change. The other fields keep their defaults, such as schema_version
// 1 and secret_values_stored false.
SyncProviderConfig minimal() {
    return {.provider = "s3",
            .bucket = "team",
            .access_key_env = "AWS_ACCESS_KEY_ID",
            .secret_key_env = "AWS_SECRET_ACCESS_KEY"};
}

// The change is a plain function pointer, so the lambdas in the table cannot capture anything and
// must set literal values.
struct ValidationCase {
    std::string name;
    void (*change)(SyncProviderConfig&);
    std::string message; // "" when valid
};

class SyncProviderValidation : public ::testing::TestWithParam<ValidationCase> {};

// The whole message is compared, not a part of it, so a refusal that repeated the rejected value,
// for example "test:tester", would fail here.
TEST_P(SyncProviderValidation, names_the_first_broken_rule_without_its_value) {
    auto config = minimal();
    GetParam().change(config);
    const auto checked = validate_sync_provider_config(config);
    // An empty message selects the valid branch. The streamed error text is evaluated only when
    // the expectation fails, so error() is not called on a result that holds a value.
    if (GetParam().message.empty()) {
        EXPECT_TRUE(checked.has_value()) << checked.error().text();
    } else {
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind(), ErrorKind::InvalidCommand);
        EXPECT_EQ(checked.error().text(), GetParam().message);
    }
}

// Shared tail of the refusal for a badly formed variable name. The leading space matters, because
// each case puts the field name directly before it: "access_key_env" and then " must be an
// environment variable NAME".
const std::string k_name_rule = " must be an environment variable NAME (letters, digits, "
                                "underscores), never a credential value";

INSTANTIATE_TEST_SUITE_P(
    Rules,
    SyncProviderValidation,
    ::testing::Values(
        ValidationCase{"schema_2",
                       [](SyncProviderConfig& c) { c.schema_version = 2; },
                       "sync provider config schema_version 2 is not supported (expected 1)"},
        ValidationCase{"blank_bucket_before_blank_provider",
                       [](SyncProviderConfig& c) {
                           // Both fields are blank here, so the expected bucket message proves
                           // that the bucket is checked before the provider. Blank covers spaces
                           // as well as the empty string.
                           c.bucket = "  ";
                           c.provider = "";
                       },
                       "sync provider config bucket must not be empty"},
        ValidationCase{"blank_provider",
                       [](SyncProviderConfig& c) { c.provider = " "; },
                       "sync provider config provider must not be empty"},
        ValidationCase{"blank_secret_name",
                       [](SyncProviderConfig& c) { c.secret_key_env = ""; },
                       "sync provider config secret_key_env must not be empty"},
        ValidationCase{"stored_secret",
                       [](SyncProviderConfig& c) { c.secret_values_stored = true; },
                       "sync provider config must never store secret values"},
        ValidationCase{"name_with_space",
                       [](SyncProviderConfig& c) { c.access_key_env = " AK"; },
                       "sync provider config access_key_env" + k_name_rule},
        ValidationCase{"name_with_dash",
                       [](SyncProviderConfig& c) { c.secret_key_env = "MY-SECRET"; },
                       "sync provider config secret_key_env" + k_name_rule},
        ValidationCase{"value_instead_of_name",
                       [](SyncProviderConfig& c) { c.access_key_env = "test:tester"; },
                       "sync provider config access_key_env" + k_name_rule},
        ValidationCase{"digits_only_name",
                       [](SyncProviderConfig& c) { c.access_key_env = "123"; },
                       "sync provider config access_key_env" + k_name_rule},
        ValidationCase{"leading_digit",
                       [](SyncProviderConfig& c) { c.secret_key_env = "1SECRET"; },
                       "sync provider config secret_key_env" + k_name_rule},
        ValidationCase{
            "digit_after_a_letter", [](SyncProviderConfig& c) { c.access_key_env = "AK1"; }, ""},
        ValidationCase{"token_name_not_tested",
                       [](SyncProviderConfig& c) {
                           // Both values look wrong yet the config is accepted: validation applies
                           // the name rule to the two key fields but not to the session token
                           // name, and puts no lower limit on the part size.
                           c.session_token_env = "not a name";
                           c.part_size_mib = 0;
                       },
                       ""}),
    [](const auto& param_info) { return param_info.param.name; });

// GoogleTest builds a new fixture object for every test, so each one starts with its own workspace
// and no settings left from another test.
class SyncProviderFile : public ::testing::Test {
protected:
    test::TempWorkspace workspace;

    // Asks the production code for the path, so the tests look at the same place as the reader and
    // the writer.
    fs::path file() const { return sync_provider_config_path(workspace.root()); }

    // Plants text without going through write_sync_provider_config, which lets a test store
    // content that the writer would refuse or never emit.
    void write(std::string_view text) const {
        workspace.write_settings("sync-provider.yaml", text);
    }
};

// Only no file is no settings: a folder in its place is there and refused with why.
TEST_F(SyncProviderFile, no_file_reads_as_no_settings_and_a_directory_is_refused) {
    // The outer result says whether reading worked and the inner optional whether settings exist,
    // so a missing file is a success that holds nullopt.
    EXPECT_EQ(read_sync_provider_config(workspace.root()).value(), std::nullopt);
    // The boolean tells whether a file was removed; having nothing to remove is not an error.
    EXPECT_FALSE(clear_sync_provider_config(workspace.root()).value());
    // Makes the settings path itself a directory, together with its parents.
    fs::create_directories(file());
    const auto refused = read_sync_provider_config(workspace.root());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().text().find("not a regular file"), std::string::npos)
        << refused.error().text();
    // Clearing differs from reading here: it reports that nothing was removed instead of failing
    // on the directory.
    EXPECT_FALSE(clear_sync_provider_config(workspace.root()).value());
    // Without a config the body still has both keys: config is null, and path tells the user where
    // the settings would be.
    const auto body = sync_provider_config_result_json(std::nullopt, file());
    EXPECT_TRUE(body["config"].is_null());
    EXPECT_THAT(body["path"].get<std::string>(),
                ::testing::EndsWith(".zorvel/local/sync-provider.yaml"));
}

TEST_F(SyncProviderFile, writes_the_keys_in_order_without_absent_options_and_reads_back) {
    auto config = minimal();
    // Sets two of the optional fields and leaves region and session_token_env unset, so the text
    // below shows both a present and an absent option.
    config.endpoint = "http://127.0.0.1:9000";
    config.interval_seconds = 300;
    const auto report = write_sync_provider_config(workspace.root(), config);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(report->bucket, "team");
    EXPECT_TRUE(report->written);
    // Looks at the raw file, because reading it back through the parser would hide the key order
    // and any extra keys.
    const std::string text = *files::read_file(file());
    EXPECT_EQ(text,
              "schema_version: 1\nprovider: s3\nbucket: team\nendpoint: http://127.0.0.1:9000\n"
              "access_key_env: AWS_ACCESS_KEY_ID\nsecret_key_env: AWS_SECRET_ACCESS_KEY\n"
              "force_path_style: false\npart_size_mib: 8\ntransfer_concurrency: 1\n"
              "interval_seconds: 300\nsecret_values_stored: false\n");
    EXPECT_EQ(read_sync_provider_config(workspace.root()).value(), config);
    // The JSON form keeps the same key order as the YAML and also leaves out unset options instead
    // of giving them as null.
    EXPECT_EQ(
        json::dump_compact(to_json(config)),
        R"({"schema_version":1,"provider":"s3","bucket":"team","endpoint":"http://127.0.0.1:9000",)"
        R"("access_key_env":"AWS_ACCESS_KEY_ID","secret_key_env":"AWS_SECRET_ACCESS_KEY",)"
        R"("force_path_style":false,"part_size_mib":8,"transfer_concurrency":1,)"
        R"("interval_seconds":300,"secret_values_stored":false})");
    EXPECT_TRUE(clear_sync_provider_config(workspace.root()).value());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SyncProviderFile, absent_tuning_reads_as_defaults_and_unknown_keys_are_dropped_on_write) {
    // Leaves out the three tuning keys, gives region an explicit null and adds a key the config
    // does not know. The read must accept all of this.
    write("schema_version: 1\nprovider: r2\nbucket: b\naccess_key_env: A\nsecret_key_env: S\n"
          "region: null\nextra: 1\nsecret_values_stored: false\n");
    const auto config = read_sync_provider_config(workspace.root()).value();
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config->force_path_style);
    EXPECT_EQ(config->part_size_mib, 8u);
    EXPECT_EQ(config->transfer_concurrency, 1u);
    EXPECT_EQ(config->region, std::nullopt);
    // Writing starts from the struct, which has no place for the unknown key, so a read followed
    // by a write loses it while the defaults become explicit lines.
    ASSERT_TRUE(write_sync_provider_config(workspace.root(), *config).has_value());
    const std::string text = *files::read_file(file());
    EXPECT_THAT(text, HasSubstr("part_size_mib: 8\n"));
    EXPECT_THAT(text, Not(HasSubstr("extra")));
    EXPECT_THAT(text, Not(HasSubstr("null")));
}

TEST_F(SyncProviderFile, refusals_name_the_file_or_the_rule_and_leave_the_file_alone) {
    // The bracket is never closed, so the YAML parser fails before any rule about fields can
    // apply.
    write("schema_version: [1\n");
    auto broken = read_sync_provider_config(workspace.root());
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), ErrorKind::InvalidCommand);
    EXPECT_THAT(broken.error().text(),
                HasSubstr("sync provider config `" + file().string() + "` could not be parsed: "));

    // Unlike the tuning keys, secret_values_stored has no default on reading: leaving it out is
    // refused.
    write("schema_version: 1\nprovider: s3\nbucket: b\naccess_key_env: A\nsecret_key_env: S\n");
    EXPECT_THAT(read_sync_provider_config(workspace.root()).error().text(),
                HasSubstr("missing field `secret_values_stored`"));

    // A repeated key is refused rather than settled by taking "b" or "c".
    write("schema_version: 1\nprovider: s3\nbucket: b\nbucket: c\naccess_key_env: A\n"
          "secret_key_env: S\nsecret_values_stored: false\n");
    EXPECT_THAT(read_sync_provider_config(workspace.root()).error().text(),
                HasSubstr("duplicate field `bucket`"));

    // This text is well formed and complete, so the refusal comes from the validation rules, with
    // the same words as the schema_2 case. The file stays in place for the last check of this
    // test.
    write("schema_version: 2\nprovider: s3\nbucket: b\naccess_key_env: A\nsecret_key_env: S\n"
          "secret_values_stored: false\n");
    EXPECT_EQ(read_sync_provider_config(workspace.root()).error().text(),
              "sync provider config schema_version 2 is not supported (expected 1)");

    // The refused write must not touch the disk, so the version 2 file planted above is still
    // there afterwards.
    auto stored = minimal();
    stored.secret_values_stored = true;
    EXPECT_EQ(write_sync_provider_config(workspace.root(), stored).error().text(),
              "sync provider config must never store secret values");
    EXPECT_THAT(*files::read_file(file()), HasSubstr("schema_version: 2"));
}

TEST_F(SyncProviderFile, a_symlink_at_the_path_is_refused_not_followed) {
    // The link gets a real target, so the refusal cannot be explained by a dangling link.
    const auto outside = workspace.write("elsewhere.yaml", "schema_version: 1\n");
    // Creating a symlink does not create missing folders, so the parent has to exist first.
    fs::create_directories(file().parent_path());
    fs::create_symlink(outside, file());
    const auto read = read_sync_provider_config(workspace.root());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace zorvel::sync_config

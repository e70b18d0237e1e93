#include <zorvel/env/names.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

namespace zorvel::env {
namespace {

TEST(EnvNames, map_to_value_variables) {
    EXPECT_EQ(value_env_name("db-url"), "ZORVEL_DB_URL_VALUE");
    EXPECT_EQ(value_env_name("api.key2"), "ZORVEL_API_KEY2_VALUE");
    EXPECT_EQ(value_env_name("_x"), "ZORVEL__X_VALUE");
    EXPECT_EQ(value_env_name(""), "ZORVEL__VALUE");
    EXPECT_EQ(value_env_name("\xC3\xA9"), "ZORVEL___VALUE");
}

TEST(LocalVaultKeys, lists_age_stems_only) {
    test::TempDir project;
    EXPECT_TRUE(local_vault_keys_if_present(project.path()).value().empty());
    for (const char* name :
         {"KEY.AGE", "KEY.age.bak", "notes.txt", ".age", "a.b.age", "API_TOKEN.age", "B.age"})
        project.write(std::string(".zorvel/vault-local/") + name, "");
    EXPECT_EQ(local_vault_keys_if_present(project.path()).value(),
              (std::set<std::string>{"API_TOKEN", "B", "a.b"}));

    test::TempDir file_instead;
    file_instead.write(".zorvel/vault-local", "");
    const auto failed = local_vault_keys_if_present(file_instead.path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

} // namespace
} // namespace zorvel::env

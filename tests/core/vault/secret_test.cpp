#include <zorvel/vault/secret.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zorvel::vault {
namespace {

TEST(VaultPassphrase, comes_from_the_environment_when_set_and_not_empty) {
    ::unsetenv("ZORVEL_VAULT_PASSPHRASE");
    EXPECT_FALSE(passphrase_from_environment());
    ::setenv("ZORVEL_VAULT_PASSPHRASE", "", 1);
    EXPECT_FALSE(passphrase_from_environment());
    ::setenv("ZORVEL_VAULT_PASSPHRASE", "from env", 1);
    const auto passphrase = passphrase_from_environment();
    ASSERT_TRUE(passphrase);
    EXPECT_EQ(passphrase->view(), "from env");
    ::unsetenv("ZORVEL_VAULT_PASSPHRASE");
}

TEST(SecretString, moves_and_wipes) {
    SecretString a("secret");
    SecretString b(std::move(a));
    EXPECT_EQ(b.view(), "secret");
    EXPECT_EQ(a.size(), 0u); // NOLINT(bugprone-use-after-move): the move leaves it wiped
    b.resize(40);
    EXPECT_EQ(b.view().substr(0, 6), "secret");
    b.wipe();
    EXPECT_EQ(b.size(), 0u);
}

} // namespace
} // namespace zorvel::vault

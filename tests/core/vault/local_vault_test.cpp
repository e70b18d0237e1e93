/*
 * Exercises the encrypted key store directly: opening it, storing, listing and removing keys, and
 * the rule for key names. A vault handle is taken from `open`, which creates the directory, or
 * from `open_existing`, which does not; later calls go through that handle. Several tests change
 * the directory behind a live handle, to show that its state is checked again at the time of use.
 * Files are read back raw, so encryption, permissions and leftovers are checked on disk and not
 * through the vault's own reports.
 */
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

namespace zorvel::vault {
namespace {

namespace fs = std::filesystem;

// A low work factor makes passphrase derivation cheap, since these tests encrypt and decrypt many
// times.
constexpr EncryptOptions k_fast_vault{.work_factor = 4};

std::string read_vault_file(const fs::path& path) {
    // Binary mode keeps the encrypted bytes exactly as stored.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};

    ::lstat(path.c_str(), &st);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky. `lstat` does not follow links, so a symlink would show its own mode.
    return st.st_mode & 07777;
}

// Keeps the order of the entries, so callers can check the sorting too.
std::vector<std::string> keys_of(const std::vector<VaultEntry>& entries) {
    std::vector<std::string> keys;
    for (const auto& e : entries)
        keys.push_back(e.key);
    return keys;
}

struct KeyCase {
    std::string name;
    std::string key;
    bool valid;
};

class VaultKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(VaultKey, follows_the_env_name_rule) {
    const auto result = validate_vault_key(GetParam().key);
    // The error is looked at just for invalid keys, because a successful result has none to read.
    EXPECT_EQ(result.has_value(), GetParam().valid);
    if (!GetParam().valid) {
        EXPECT_EQ(result.error().kind(), ErrorKind::Vault);
        EXPECT_EQ(result.error().message(),
                  "vault error: invalid vault key `" + GetParam().key + "`; use an env-style name");
    }
}

// Length is not an issue down to one character, and lower case is accepted. The last case ends in
// the two UTF-8 bytes of an accented capital letter, so a test for letters that went beyond ASCII
// would wrongly let it through.
INSTANTIATE_TEST_SUITE_P(Cases,
                         VaultKey,
                         ::testing::Values(KeyCase{"upper_with_underscore", "API_TOKEN", true},
                                           KeyCase{"leading_underscore", "_X1", true},
                                           KeyCase{"single_lower", "a", true},
                                           KeyCase{"empty", "", false},
                                           KeyCase{"leading_digit", "1KEY", false},
                                           KeyCase{"hyphen", "API-TOKEN", false},
                                           KeyCase{"dot", "A.B", false},
                                           KeyCase{"space", "A B", false},
                                           KeyCase{"slash", "A/B", false},
                                           KeyCase{"non_ascii_letter", "CL\xc3\x89", false}),
                         [](const auto& c) { return c.param.name; });

class LocalVaultTest : public ::testing::Test {
protected:
    fs::path dir() const { return vault_directory(root_.path()); }

    test::TempDir root_;
};

TEST_F(LocalVaultTest, open_existing_finds_nothing_and_creates_nothing) {
    const auto vault = LocalVault::open_existing(root_.path());
    ASSERT_TRUE(vault);
    // There are two layers: the call succeeds, and the optional inside is empty because no vault
    // exists.
    EXPECT_FALSE(vault->has_value());
    // The check is on the parent, so creating `.zorvel` alone would fail it too.
    EXPECT_FALSE(fs::exists(root_.path() / ".zorvel"));
}

TEST_F(LocalVaultTest, open_creates_a_private_directory_and_can_repeat) {
    ASSERT_TRUE(LocalVault::open(root_.path()));
    // Owner access only. The second `open` below has to accept the directory that already exists.
    EXPECT_EQ(mode_of(dir()), 0700u);
    ASSERT_TRUE(LocalVault::open(root_.path()));
    const auto vault = LocalVault::open_existing(root_.path());
    ASSERT_TRUE(vault && vault->has_value());
    EXPECT_EQ((*vault)->root(), root_.path());
}

TEST_F(LocalVaultTest, a_file_in_place_of_the_directory_is_refused) {
    root_.write(".zorvel/vault-local", "not a dir");
    const auto existing = LocalVault::open_existing(root_.path());
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().message(),
              "vault error: local vault path `" + display_path(dir()) + "` is not a directory");
    // The two calls report the same obstacle differently: `open_existing` gives a Vault error,
    // `open` an Io error.
    const auto opened = LocalVault::open(root_.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ErrorKind::Io);
}

TEST_F(LocalVaultTest, a_symlinked_directory_is_refused_everywhere) {
    // Opening once creates the parent `.zorvel`, which the link needs. The directory is still
    // empty, so the plain `fs::remove` can delete it.
    ASSERT_TRUE(LocalVault::open(root_.path()));
    test::TempDir elsewhere;
    fs::remove(dir());
    fs::create_directory_symlink(elsewhere.path(), dir());

    const auto existing = LocalVault::open_existing(root_.path());
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().message(),
              "vault error: local vault path `" + display_path(dir()) + "` is a symbolic link");
    // The link does lead to a directory, so `open` must look at the link itself and not just at
    // what it resolves to.
    const auto opened = LocalVault::open(root_.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ErrorKind::Vault);

    // A handle taken before the swap must not write or list through the link either.
    fs::remove(dir());
    // The line above removed the link and not its target, so this creates a real directory and
    // gives a valid handle. The path is then swapped for a link while the handle is still in use.
    auto vault = LocalVault::open(root_.path());
    ASSERT_TRUE(vault);
    fs::remove(dir());
    fs::create_directory_symlink(elsewhere.path(), dir());
    const auto put = vault->put("KEY", "v", "pw", k_fast_vault);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind(), ErrorKind::Vault);
    // An error alone would not show that nothing was written first, so the link's target is
    // checked as well.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    const auto listed = vault->list();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), ErrorKind::Vault);
}

TEST_F(LocalVaultTest, put_writes_a_private_age_file_that_decrypts) {
    auto vault = LocalVault::open(root_.path());
    ASSERT_TRUE(vault);
    const auto entry = vault->put("API_TOKEN", "s3cret value", "pw", k_fast_vault);
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->key, "API_TOKEN");
    EXPECT_EQ(entry->path, display_path(dir() / "API_TOKEN.age"));
    // Owner read and write only, to go with the 0700 directory.
    EXPECT_EQ(mode_of(dir() / "API_TOKEN.age"), 0600u);
    const std::string first = read_vault_file(dir() / "API_TOKEN.age");
    // The first line is the age format header. The plaintext must not appear anywhere in the file.
    EXPECT_TRUE(first.starts_with("age-encryption.org/v1\n"));
    EXPECT_EQ(first.find("s3cret"), std::string::npos);
    EXPECT_EQ(decrypt_with_passphrase(first, "pw"), "s3cret value");

    // Replaced whole, with fresh randomness, leaving one file and no temporary behind.
    ASSERT_TRUE(vault->put("API_TOKEN", "second", "pw", k_fast_vault));
    const std::string second = read_vault_file(dir() / "API_TOKEN.age");
    EXPECT_NE(first, second);
    EXPECT_EQ(decrypt_with_passphrase(second, "pw"), "second");
    // Counts everything in the directory. A temporary file left by the replacement would make this
    // 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(LocalVaultTest, put_refuses_bad_keys_links_and_a_missing_directory) {
    // The handle is taken while the directory exists and used after it is gone. `put` must report
    // that and not create the directory again. The lambda keeps this handle apart from the one
    // used below.
    const auto no_dir = [&] {
        auto vault = LocalVault::open(root_.path());
        fs::remove(dir());
        return vault->put("KEY", "v", "pw", k_fast_vault);
    }();
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().kind(), ErrorKind::Io);

    // Opens again to bring back the directory that the lambda removed.
    auto vault = LocalVault::open(root_.path());
    ASSERT_TRUE(vault);
    const auto bad = vault->put("BAD-KEY", "v", "pw", k_fast_vault);
    ASSERT_FALSE(bad);
    // `text()` leaves out the `vault error: ` prefix that `message()` puts before the same words.
    EXPECT_EQ(bad.error().text(), "invalid vault key `BAD-KEY`; use an env-style name");

    // The link is named like the file for key LINKED. `put` must neither write through it into
    // outside.txt nor replace the link.
    const fs::path target = root_.write("outside.txt", "keep me");
    fs::create_symlink(target, dir() / "LINKED.age");
    const auto linked = vault->put("LINKED", "v", "pw", k_fast_vault);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind(), ErrorKind::Vault);
    EXPECT_EQ(read_vault_file(target), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir() / "LINKED.age"));
}

TEST_F(LocalVaultTest, list_takes_lower_case_age_files_sorted_by_key) {
    auto vault = LocalVault::open(root_.path());
    ASSERT_TRUE(vault);
    // An empty directory gives an empty list, in contrast to the removed directory at the end,
    // which is an error.
    EXPECT_TRUE(vault->list()->empty());
    // Three of the six are kept. notes.txt has another extension, C.AGE has it in upper case, and
    // `.age` leaves no key. x.y.age loses just its last extension and is listed as `x.y`, although
    // that key breaks the name rule: listing does not validate.
    for (const char* name : {"b.age", "a.age", "notes.txt", "C.AGE", "x.y.age", ".age"})
        root_.write(".zorvel/vault-local/" + std::string(name), "x");
    const auto listed = vault->list();
    ASSERT_TRUE(listed);
    EXPECT_EQ(keys_of(*listed), (std::vector<std::string>{"a", "b", "x.y"}));
    EXPECT_EQ((*listed)[0].path, display_path(dir() / "a.age"));
    EXPECT_EQ(vault_key_set(*listed), (std::set<std::string>{"a", "b", "x.y"}));

    // The handle outlives its directory, and the lost directory must not pass for an empty vault.
    fs::remove_all(dir());
    const auto missing = vault->list();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST_F(LocalVaultTest, remove_reports_whether_a_file_went) {
    auto vault = LocalVault::open(root_.path());
    ASSERT_TRUE(vault);
    ASSERT_TRUE(vault->put("KEY", "v", "pw", k_fast_vault));
    EXPECT_EQ(vault->remove("KEY"), true);
    EXPECT_FALSE(fs::exists(dir() / "KEY.age"));
    // Removing a key with no file is a normal result, false, and not an error.
    EXPECT_EQ(vault->remove("KEY"), false);

    // Written directly, because `put` would refuse this key. `remove` checks the name before
    // touching the disk, so the matching file stays.
    root_.write(".zorvel/vault-local/x-y.age", "x");
    const auto invalid = vault->remove("x-y");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), ErrorKind::Vault);
    EXPECT_TRUE(fs::exists(dir() / "x-y.age"));
}

} // namespace
} // namespace zorvel::vault

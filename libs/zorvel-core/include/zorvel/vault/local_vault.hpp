// A project's local encrypted vault: `.zorvel/vault-local/<KEY>.age`, one age file per
// key. The vault writes, lists and deletes files by name; it never reads a value back.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/vault/age.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::vault {

struct VaultEntry {
    std::string key;
    std::string path; // the entry file's path as displayed

    bool operator==(const VaultEntry&) const = default;
};

// Accepts an env-style name: an ASCII letter or `_`, then ASCII letters, digits or `_`.
// Otherwise the vault error "invalid vault key `{}`; use an env-style name".
[[nodiscard]] Result<void> validate_key(std::string_view key);

// The same check, for callers outside the vault module.
[[nodiscard]] Result<void> validate_vault_key(std::string_view key);

// What the vault folder holds: its entries, and the `*.age` names that are not regular
// files (a folder, a link, a pipe), ascending.
struct VaultListing {
    std::vector<VaultEntry> entries;
    std::vector<std::string> non_file_names;
};

class LocalVault {
public:
    // Makes sure the vault directory exists (created 0700, parents as usual; an existing
    // one tightened to 0700) and returns the vault. A symlink in place of `.zorvel` or of
    // the directory is a vault error; any other failure to create it an I/O error. For
    // writers only.
    [[nodiscard]] static Result<LocalVault> open(const std::filesystem::path& root);

    // The vault when its directory exists; absent when it does not. Creates nothing.
    // Vault errors "local vault path `{}` is not a directory" and, for a symlink,
    // "local vault path `{}` is a symbolic link"; I/O errors for other failures.
    [[nodiscard]] static Result<std::optional<LocalVault>>
    open_existing(const std::filesystem::path& root);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    [[nodiscard]] std::filesystem::path directory() const;

    // `<directory>/<key>.age`; the key is not checked.
    [[nodiscard]] std::filesystem::path entry_path(std::string_view key) const;

    // Whether `put` may write the key's file: a valid key, the vault directory a real
    // directory below a real `.zorvel` (tightened to 0700 when wider), and the entry
    // absent or a regular file. Vault errors otherwise; writes nothing else.
    [[nodiscard]] Result<void> check_entry(std::string_view key) const;

    // Encrypts `value` for `passphrase` and replaces the key's file atomically (0600).
    // Refuses an invalid key, a symlinked vault directory or entry file (vault errors);
    // a write failure is an I/O error. The directory must exist (see `open`).
    [[nodiscard]] Result<VaultEntry> put(std::string_view key,
                                         std::string_view value,
                                         std::string_view passphrase,
                                         const EncryptOptions& options = {}) const;

    // Every `*.age` regular file whose stem is UTF-8, sorted by key; keys are not checked
    // against the key rule. I/O error when the directory cannot be read.
    [[nodiscard]] Result<std::vector<VaultEntry>> list() const;

    // The entries as `list` gives them, and beside them the names it leaves out.
    [[nodiscard]] Result<VaultListing> scan() const;

    // Deletes the key's file: true when one was removed, false when there was none.
    [[nodiscard]] Result<bool> remove(std::string_view key) const;

    bool operator==(const LocalVault&) const = default;

private:
    explicit LocalVault(std::filesystem::path root)
        : root_(std::move(root)) {}

    std::filesystem::path root_;
};

// `.zorvel/vault-local` under a project root.
[[nodiscard]] std::filesystem::path vault_directory(const std::filesystem::path& root);

// The keys of listed entries as a sorted set.
[[nodiscard]] std::set<std::string> vault_key_set(const std::vector<VaultEntry>& entries);

} // namespace zorvel::vault

// The system keychain as saved cloud access uses it: one text secret per (service, account),
// with a missing entry, an unreachable keychain and an ambiguous match told apart. The
// real one is the Freedesktop Secret Service through libsecret; tests put an in-memory one
// in its place for a scope.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace larkspan::desktop::cloud {

enum class KeychainFailure { missing, unavailable, ambiguous, other };

class Keychain {
public:
    virtual ~Keychain() = default;
    // Creates or replaces the entry's secret.
    [[nodiscard]] virtual std::expected<void, KeychainFailure>
    store(const std::string& service, const std::string& account, const std::string& secret) = 0;
    [[nodiscard]] virtual std::expected<std::string, KeychainFailure>
    read(const std::string& service, const std::string& account) = 0;
    [[nodiscard]] virtual std::expected<void, KeychainFailure>
    remove(const std::string& service, const std::string& account) = 0;
    // False when no keychain service can be reached at all.
    [[nodiscard]] virtual bool reachable() = 0;
};

// The keychain in use: the Secret Service unless a test replaced it.
[[nodiscard]] Keychain& current_keychain();

// The Secret Service keychain (libsecret, default collection).
[[nodiscard]] std::unique_ptr<Keychain> make_secret_service_keychain();

// A keychain kept in memory, for tests; `unreachable` makes every call fail as unavailable.
class MemoryKeychain final : public Keychain {
public:
    std::expected<void, KeychainFailure> store(const std::string& service,
                                               const std::string& account,
                                               const std::string& secret) override;
    std::expected<std::string, KeychainFailure> read(const std::string& service,
                                                     const std::string& account) override;
    std::expected<void, KeychainFailure> remove(const std::string& service,
                                                const std::string& account) override;

    bool reachable() override { return !unreachable; }

    bool unreachable = false;
    bool refuse_store = false;
    std::map<std::pair<std::string, std::string>, std::string> entries;

private:
    std::mutex lock_;
};

// Replaces the keychain in use while it lives (tests only).
class ScopedKeychain {
public:
    explicit ScopedKeychain(Keychain& keychain);
    ~ScopedKeychain();
    ScopedKeychain(const ScopedKeychain&) = delete;
    ScopedKeychain& operator=(const ScopedKeychain&) = delete;

private:
    Keychain* previous_;
};

// The service name of saved cloud access entries: the application id + ".cloud-access".
[[nodiscard]] std::string desktop_cloud_access_keychain_service();

// One saved profile's entry (the account is the profile id); it need not exist yet.
class DesktopCloudAccessKeychainEntry {
public:
    explicit DesktopCloudAccessKeychainEntry(std::string profile_id)
        : account_(std::move(profile_id)) {}

    [[nodiscard]] std::expected<void, KeychainFailure>
    set_password(const std::string& secret) const;
    [[nodiscard]] std::expected<std::string, KeychainFailure> get_password() const;
    [[nodiscard]] std::expected<void, KeychainFailure> delete_credential() const;

private:
    std::string account_;
};

} // namespace larkspan::desktop::cloud

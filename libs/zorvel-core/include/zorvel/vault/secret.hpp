// A string holder for passphrases and keys that wipes its memory when dropped, and the
// one place the vault passphrase is taken from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvel::vault {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    ~SecretString();
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    [[nodiscard]] std::string_view view() const { return text_; }

    [[nodiscard]] std::size_t size() const { return text_.size(); }

    // Room for bytes written in place (keys); the memory is wiped like the rest.
    [[nodiscard]] char* data() { return text_.data(); }

    void resize(std::size_t size);
    void wipe();

private:
    std::string text_;
};

inline constexpr std::string_view k_passphrase_env = "ZORVEL_VAULT_PASSPHRASE";

// The vault passphrase from `ZORVEL_VAULT_PASSPHRASE`; absent when unset or empty.
[[nodiscard]] std::optional<SecretString> passphrase_from_environment();

} // namespace zorvel::vault

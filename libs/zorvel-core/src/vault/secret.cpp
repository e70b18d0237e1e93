#include <zorvel/vault/secret.hpp>

#include <cstdlib>
#include <string>
#include <utility>

#include <openssl/crypto.h>

namespace zorvel::vault {

SecretString::SecretString(std::string_view text)
    : text_(text) {}

SecretString::~SecretString() {
    wipe();
}

SecretString::SecretString(SecretString&& other) noexcept
    : text_(std::move(other.text_)) {
    other.wipe();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void SecretString::resize(std::size_t size) {
    // Growing may move the bytes; wipe the old buffer first by copying through a fresh one.
    if (size > text_.capacity()) {
        std::string bigger;
        bigger.reserve(size);
        bigger.assign(text_);
        wipe();
        text_ = std::move(bigger);
    }
    text_.resize(size, '\0');
}

void SecretString::wipe() {
    // The whole capacity, since a short-string or shrunk buffer still holds old bytes.
    if (text_.capacity() > 0)
        OPENSSL_cleanse(text_.data(), text_.capacity());
    text_.clear();
}

std::optional<SecretString> passphrase_from_environment() {
    const char* value = std::getenv(std::string(k_passphrase_env).c_str());
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return SecretString(value);
}

} // namespace zorvel::vault

// Hex encoding and streaming SHA-256 on OpenSSL's EVP interface.
#pragma once

#include <zorvel/error.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zorvel {

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_encode(std::string_view bytes);

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(std::span<const std::uint8_t> bytes);
    // Finishes and returns the 32-byte digest; the object is then reset.
    [[nodiscard]] std::array<std::uint8_t, 32> finish();
    [[nodiscard]] std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Streams a file in 64 KiB blocks; `Io` on failure.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Streams an open descriptor to its end; `shown` names it in an `Io` error. The
// descriptor stays open.
[[nodiscard]] Result<std::string> sha256_fd_hex(int fd, const std::filesystem::path& shown);

} // namespace zorvel

// A real S3-compatible server for tests: Debian's Swift with the s3api middleware on
// free loopback ports, everything under one temporary folder. It checks SigV4
// signatures. Starting takes several seconds: start one per test program and share it.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zorvel::test {

class SwiftServer {
public:
    static constexpr std::string_view k_access_key = "test:tester";
    static constexpr std::string_view k_secret_key = "testing";
    static constexpr std::string_view k_region = "us-east-1";

    // Starts the four servers and waits for the proxy's health check; the error names
    // what failed and where the logs are.
    [[nodiscard]] static std::expected<std::unique_ptr<SwiftServer>, std::string> start();
    ~SwiftServer();
    SwiftServer(const SwiftServer&) = delete;
    SwiftServer& operator=(const SwiftServer&) = delete;

    // "http://127.0.0.1:PORT" of the proxy (S3 API and Swift API).
    [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

    // Through the S3 API; the server checks the signature.
    [[nodiscard]] std::expected<void, std::string> create_bucket(std::string_view bucket);
    [[nodiscard]] std::expected<void, std::string>
    put_object(std::string_view bucket, std::string_view key, std::string_view bytes);

    // Whether the proxy and the three stores behind it still answer, within `within` (a
    // test's fixture asks before each test).
    [[nodiscard]] bool answers(std::chrono::seconds within);

private:
    SwiftServer() = default;
    [[nodiscard]] std::expected<void, std::string> launch();
    [[nodiscard]] std::expected<void, std::string>
    swift_put(const std::string& path,
              std::string_view bytes,
              std::chrono::seconds within = std::chrono::seconds(90));
    // The status of a signed GET of `path` through the S3 API (0 without an answer).
    [[nodiscard]] long signed_get(const std::string& path);
    void stop();

    TempDir dir_;
    std::string endpoint_;
    std::vector<pid_t> groups_;
    void* curl_ = nullptr;
};

} // namespace zorvel::test

// The Swift (s3api) server shared by every provider test of this program, started on
// first use and stopped at exit, and a fixture that fails each test clearly when the
// server cannot start.
#pragma once

#include <zorvel/provider/download.hpp>
#include <zorvel/test/swift_server.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::provider::test {

// The shared server, or nullptr after a failed start (see `swift_start_error`).
zorvel::test::SwiftServer* shared_swift();
const std::string& swift_start_error();

// Credential variables the tests point the provider at.
inline constexpr const char* k_access_env = "LARKSPAN_TEST_S3_ACCESS";
inline constexpr const char* k_secret_env = "LARKSPAN_TEST_S3_SECRET";

class SwiftTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Options for one object of `bucket` downloaded to `target`.
    [[nodiscard]] ProviderDownloadOptions
    options(const std::string& bucket, const std::string& key, const std::string& target) const;

    zorvel::test::SwiftServer* swift = nullptr;
    zorvel::test::TempWorkspace workspace;
};

// A bucket name unique to this process and call.
std::string fresh_bucket(std::string_view stem);

} // namespace zorvel::provider::test

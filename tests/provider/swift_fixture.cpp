#include "swift_fixture.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace zorvel::provider::test {

namespace {

std::once_flag g_once;
std::unique_ptr<zorvel::test::SwiftServer> g_server;
std::string g_error;

class StopSwift : public ::testing::Environment {
public:
    void TearDown() override { g_server.reset(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new StopSwift);

} // namespace

zorvel::test::SwiftServer* shared_swift() {
    std::call_once(g_once, [] {
        auto started = zorvel::test::SwiftServer::start();
        if (started)
            g_server = std::move(*started);
        else
            g_error = started.error();
    });
    return g_server.get();
}

const std::string& swift_start_error() {
    return g_error;
}

void SwiftTest::SetUp() {
    static_cast<void>(g_environment);
    swift = shared_swift();
    ASSERT_NE(swift, nullptr) << swift_start_error();
    ::setenv(k_access_env, std::string(zorvel::test::SwiftServer::k_access_key).c_str(), 1);
    ::setenv(k_secret_env, std::string(zorvel::test::SwiftServer::k_secret_key).c_str(), 1);
}

ProviderDownloadOptions SwiftTest::options(const std::string& bucket,
                                           const std::string& key,
                                           const std::string& target) const {
    return ProviderDownloadOptions{.provider = "custom",
                                   .bucket = bucket,
                                   .object_key = key,
                                   .target_path = target,
                                   .access_key_env = k_access_env,
                                   .secret_key_env = k_secret_env,
                                   .endpoint = swift->endpoint(),
                                   .region = std::string(zorvel::test::SwiftServer::k_region),
                                   .force_path_style = true};
}

std::string fresh_bucket(std::string_view stem) {
    static std::atomic<int> counter{0};
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

} // namespace zorvel::provider::test

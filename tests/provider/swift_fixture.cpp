#include "swift_fixture.hpp"

#include <atomic>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace zorvel::provider::test {

namespace {

std::mutex g_mutex;
std::unique_ptr<zorvel::test::SwiftServer> g_server;
bool g_tried = false;
std::string g_error;

class StopSwift : public ::testing::Environment {
public:
    void TearDown() override { g_server.reset(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new StopSwift);

void start_locked() {
    g_tried = true;
    auto started = zorvel::test::SwiftServer::start();
    if (started)
        g_server = std::move(*started);
    else
        g_error = started.error();
}

} // namespace

zorvel::test::SwiftServer* shared_swift() {
    const std::lock_guard lock(g_mutex);
    if (!g_tried) {
        start_locked();
    } else if (g_server && !g_server->answers(std::chrono::seconds(15))) {
        // A peer that stopped answering (a loaded machine, a killed store) would fail every
        // later test for a reason outside them: say so and start a new one.
        std::cerr << "swift fixture: the shared Swift server stopped answering; starting a new one\n";
        g_server.reset();
        start_locked();
    }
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

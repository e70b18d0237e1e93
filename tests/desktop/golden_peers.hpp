// The peers a command golden speaks to: the local daemon and the hosted service as loopback
// fakes answering with one of each record, and the workspace copy's endpoint file and saved
// hosted access naming them, so each command can answer with its record.
#pragma once

#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/fake_hosted.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::desktop::test {

// The records the peers hold; the argument table names the same ones.
inline constexpr std::string_view k_golden_org = "org_alpha";
inline constexpr std::string_view k_golden_workspace_id = "ws_golden";
inline constexpr std::string_view k_golden_command = "cmd_1";
inline constexpr std::string_view k_golden_transfer = "dt_1";
inline constexpr std::uint64_t k_golden_provider_job = 7;
inline constexpr std::uint64_t k_golden_remote_job = 11;
inline constexpr std::uint64_t k_golden_transfer_job = 21;
inline constexpr std::uint64_t k_golden_setup_job = 31;
inline constexpr std::uint64_t k_golden_hydrate_job = 41;
inline constexpr std::uint64_t k_golden_unknown_job = 999;

class GoldenPeers {
public:
    // Serves every route for the workspace at `root` and writes its endpoint file and saved
    // hosted access; with `daemon_up` false the workspace names no daemon.
    GoldenPeers(const std::filesystem::path& root, bool daemon_up);

    // Each peer's address by its placeholder, for the normaliser.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> masks() const;

    zorvel::test::FakeDaemon daemon;
    // The state event of the agent's pending request in the workspace.
    std::int64_t agent_request = 0;
    zorvel::test::FakeHosted hosted;
};

// The ZorvelFS routes of the golden daemon (golden_peers_fs.cpp).
void serve_golden_zorvelfs(zorvel::test::FakeDaemon& daemon);

} // namespace larkspan::desktop::test

// The local daemon of the record workspace: a loopback fake answering each route the
// server's tools call with a reply of the shape the daemon sends, for the records it holds
// (a provider hydration job, a remote-command job, a direct transfer, the fixture's
// placeholder), and "not found" for any other, as the daemon does.
#pragma once

#include <zorvel/test/fake_daemon.hpp>

#include <cstdint>
#include <string_view>

namespace zorvel::test {

// The records the daemon holds; the seeds name the same ones (tests/fuzz/make_rpc_seeds.py).
inline constexpr std::uint64_t k_daemon_provider_job = 7;
inline constexpr std::uint64_t k_daemon_remote_job = 11;
inline constexpr std::string_view k_daemon_transfer = "t1";
inline constexpr std::string_view k_daemon_command = "cmd-1";

// The one daemon of the process, answering for the workspace whose placeholder is
// `placeholder` and whose projects are `app` and `lib`; started on first use.
[[nodiscard]] FakeDaemon& fixture_daemon(std::string_view placeholder);

} // namespace zorvel::test

// How a failed HTTP exchange with a peer (the local daemon, the hosted service, the update
// feed) is said to the user: who could not be reached, where, and why, in plain words.
#pragma once

#include <string>
#include <string_view>

#include <curl/curl.h>

namespace larkspan::desktop {

// What a sync run the daemon left "running" when it stopped reads: it will never finish it.
inline constexpr std::string_view k_sync_daemon_stopped = "unknown: the daemon stopped";

// What a run still "running" past the longest a run's claim may last without renewal reads:
// nothing is holding it any more.
inline constexpr std::string_view k_sync_run_stale = "stale";

// "could not reach the hosted service at 127.0.0.1:48767 (connection refused)": `peer` names
// who was asked, `url` where (only its host and port are shown: never a path, query or user
// info), `code` and `os_errno` (CURLINFO_OS_ERRNO, 0 when unknown) why.
[[nodiscard]] std::string
transport_failure_text(std::string_view peer, std::string_view url, CURLcode code, long os_errno);

// The same, with the system error read from the finished easy handle; a request that went
// out says it reached the peer ("reached the hosted service at 127.0.0.1:48767, but the
// connection broke off").
[[nodiscard]] std::string
transport_failure_text(std::string_view peer, std::string_view url, CURLcode code, CURL* handle);

} // namespace larkspan::desktop

// The one bound on a reply of the local daemon, shared by both programs' clients: a reply is
// read up to it, and held to it again once screened, since a screen may replace short texts
// with longer ones.
#pragma once

#include <cstdint>

namespace zorvel::daemon {

inline constexpr std::uint64_t k_max_daemon_reply_bytes = 16ULL * 1024 * 1024;

} // namespace zorvel::daemon

// Which hosts are this machine: the one loopback test of every endpoint check.
#pragma once

#include <string_view>

namespace zorvel::net {

// True for `localhost` (in any case), an IPv4 address in 127.0.0.0/8 and the IPv6 `::1`,
// bracketed (`[::1]`) or not. A host holding a NUL or another control character never is.
[[nodiscard]] bool is_loopback_host(std::string_view host);

} // namespace zorvel::net

#include <zorvel/support/net.hpp>
#include <zorvel/support/text.hpp>

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace zorvel::net {

bool is_loopback_host(std::string_view host) {
    // The address functions read up to a NUL; a host holding one is not what they judged.
    if (host.empty() || text::has_control_character(host))
        return false;
    if (text::ascii_lower(host) == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr v6{};
        return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace zorvel::net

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
    // An IPv6 address is this machine when it is ::1 or an IPv4 loopback address written as
    // IPv6 (`::ffff:127.0.0.1` reaches 127.0.0.1), so every check judges both spellings alike.
    const auto v6_loopback = [](const std::string& text) {
        in6_addr v6{};
        if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
            return false;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    };
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return v6_loopback(std::string(host.substr(1, host.size() - 2)));
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return v6_loopback(text);
}

} // namespace zorvel::net

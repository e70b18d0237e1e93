#include <zorvel/support/net.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zorvel::net {
namespace {

// One test for the daemon's endpoint, the provider settings and the S3 client: the two
// copies it replaces disagreed on the case of `localhost` and on a NUL inside the host.
TEST(LoopbackHost, is_localhost_127_8_or_ipv6_loopback_and_nothing_like_them) {
    // An IPv4 loopback address written as IPv6 reaches the same listener.
    for (const std::string host : {"localhost",
                                   "LocalHost",
                                   "127.0.0.1",
                                   "127.255.0.9",
                                   "::1",
                                   "[::1]",
                                   "0:0::1",
                                   "[::ffff:127.0.0.1]",
                                   "::ffff:127.9.0.1",
                                   "[::FFFF:7f00:1]"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const std::string& host : {std::string(""),
                                    std::string("localhost.evil.example"),
                                    std::string("evil-localhost"),
                                    std::string("128.0.0.1"),
                                    std::string("::2"),
                                    std::string("[::ffff:128.0.0.1]"),
                                    std::string("[::127.0.0.1]"),
                                    std::string("[127.0.0.1]"),
                                    std::string("[localhost]"),
                                    std::string("127.0.0.1.nip.io"),
                                    std::string("127.0.0.1\0.evil.example", 23),
                                    std::string("localhost\0x", 11),
                                    std::string("::1\0x", 5),
                                    std::string("127.0.0.1\n")})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

} // namespace
} // namespace zorvel::net

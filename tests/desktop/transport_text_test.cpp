// Failed exchanges with a peer said in the user's terms: who, where (host and port only) and
// why, for the curl failures a user meets, and for a real refused connection.
#include <zorvel/test/fake_daemon.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <larkspan/desktop/support/transport_text.hpp>

namespace larkspan::desktop {
namespace {

// One row of the table test. The four middle fields go straight into the call and text is the
// whole sentence expected back. The name becomes part of the test's name, so it must be unique
// among the rows and use just letters, digits and underscores.
struct TransportCase {
    std::string name;
    std::string peer;
    std::string url;
    CURLcode code;
    // The system error that narrows a curl code: CURLE_COULDNT_CONNECT reads as refused with
    // ECONNREFUSED but as network unreachable with ENETUNREACH. Rows whose curl code says enough
    // pass 0.
    long os_errno;
    std::string text;
};

class TransportText : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportText, says_who_where_and_why) {
    const TransportCase& c = GetParam();
    // Whole-string equality is what proves that nothing extra, such as a password or a token, got
    // into the sentence.
    EXPECT_EQ(transport_failure_text(c.peer, c.url, c.code, c.os_errno), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Failures,
    TransportText,
    ::testing::Values(
        TransportCase{.name = "refused",
             .peer = "the hosted service",
             .url = "http://127.0.0.1:48767/v1/vault/recipients",
             .code = CURLE_COULDNT_CONNECT,
             .os_errno = ECONNREFUSED,
             .text = "could not reach the hosted service at 127.0.0.1:48767 (connection refused)"},
        TransportCase{.name = "credentials_path_and_query_never_shown",
             .peer = "the local daemon",
             .url = "http://user:pw@[::1]:7777/jobs?token=zv_abc",
             .code = CURLE_OPERATION_TIMEDOUT,
             .os_errno = 0,
             .text = "could not reach the local daemon at [::1]:7777 (no answer in time)"},
        TransportCase{.name = "default_port_and_unknown_host",
             .peer = "the update server",
             .url = "https://updates.example/downloads/latest.json",
             .code = CURLE_COULDNT_RESOLVE_HOST,
             .os_errno = 0,
             .text = "could not reach the update server at updates.example:443 (host name not found)"},
        TransportCase{.name = "unreachable_network",
             .peer = "the hosted service",
             .url = "https://10.0.0.1",
             .code = CURLE_COULDNT_CONNECT,
             .os_errno = ENETUNREACH,
             .text = "could not reach the hosted service at 10.0.0.1:443 (network unreachable)"},
        TransportCase{.name = "untrusted_certificate",
             .peer = "the hosted service",
             .url = "https://cloud.example:8443/",
             .code = CURLE_PEER_FAILED_VERIFICATION,
             .os_errno = 0,
             .text = "could not reach the hosted service at cloud.example:8443 (its certificate is not trusted)"},
        TransportCase{.name = "closed_without_answer",
             .peer = "the local daemon",
             .url = "http://127.0.0.1:9/health",
             .code = CURLE_GOT_NOTHING,
             .os_errno = 0,
             .text = "could not reach the local daemon at 127.0.0.1:9 (it closed the connection without answering)"},
        TransportCase{.name = "unparsable_address",
             .peer = "the hosted service",
             .url = "not a url",
             .code = CURLE_URL_MALFORMAT,
             .os_errno = 0,
             .text = "could not reach the hosted service (the address is not valid)"}),
    [](const ::testing::TestParamInfo<TransportCase>& tested) { return tested.param.name; });

// A loopback port nobody listens on: bound, read, closed.
int transport_closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0 from the zeroed struct, which makes bind pick a free one.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // These checks are EXPECT because ASSERT returns without a value, which won't compile in a
    // function returning int.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    // Overwrites address with the bound one, which is how the chosen port becomes known.
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(fd);
    // The port is stored in network byte order: bytes 0x1F 0x90 must read as 8080 on any machine.
    return ntohs(address.sin_port);
}

TEST(TransportTextExchange, a_real_refused_connection_reads_connection_refused) {
    const std::string port = std::to_string(transport_closed_port());
    const std::string url = "http://127.0.0.1:" + port + "/v1/events";
    // The deleter frees the handle on every way out, including the early return of a failed
    // ASSERT.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    ASSERT_TRUE(curl);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Overrides proxy settings from the environment, such as http_proxy. Through a proxy the
    // connection would go elsewhere and fail differently, or not at all.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(curl.get());
    ASSERT_NE(code, CURLE_OK);
    // This overload takes the handle in place of an errno, so the handle must outlive the
    // transfer.
    EXPECT_EQ(transport_failure_text("the hosted service", url, code, curl.get()),
              "could not reach the hosted service at 127.0.0.1:" + port + " (connection refused)");
}

// A peer that took the request and hung up was reached: the answer failed, not the way there.
TEST(TransportTextExchange, a_peer_that_hangs_up_after_the_request_was_reached) {
    zorvel::test::FakeDaemon peer;
    // The route must be in place before the request is performed.
    peer.route("GET", "/v1/enroll", {.conduct = zorvel::test::FakeConduct::hang_up});
    const std::string url = peer.endpoint() + "/v1/enroll";
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    ASSERT_TRUE(curl);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(curl.get());
    ASSERT_NE(code, CURLE_OK);
    // The closed_without_answer row, which has no handle to pass, says "could not reach" for a
    // similar hang-up. Here the finished handle is passed and the wording changes to "reached", so
    // the two overloads are not interchangeable.
    EXPECT_EQ(transport_failure_text("the hosted service", url, code, curl.get()),
              "reached the hosted service at 127.0.0.1:" + std::to_string(peer.port())
                  + ", but it closed the connection without answering");
}

} // namespace
} // namespace larkspan::desktop

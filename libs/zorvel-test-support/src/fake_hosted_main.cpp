// zorvel-fake-hosted: the fake hosted service with its sign-in flow, device enrolment and
// hosted-vault device keys, for real-window tests.
// Prints "FAKE_HOSTED_ENDPOINT=http://127.0.0.1:PORT" on stdout once it listens, serves
// until its stdin closes; GET /__fake/requests returns its request log.
// ZORVEL_FAKE_HOSTED_HANG="METHOD /path" makes that route hang (see below).
#include <zorvel/test/fake_hosted.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main() {
    try {
        zorvel::test::FakeHosted hosted;
        hosted.serve_sign_in_flow();
        hosted.serve_device_enrollment();
        // The workspace replay routes, when a test names the remote its project clones from.
        if (const char* remote = std::getenv("ZORVEL_FAKE_REPLAY_REMOTE"))
            hosted.serve_workspace_replay(
                zorvel::test::HostedSignInFlow{}.session_token, "ws_demo", remote);
        // Two active device keys and a revoked one for the session token of the sign-in flow.
        hosted.serve_hosted_vault_keys(
            zorvel::test::HostedSignInFlow{}.session_token,
            zorvel::json::Json::array(
                {{{"recipient_fingerprint", std::string(64, 'a')}, {"device_revoked", false}},
                 {{"recipient_fingerprint", "b" + std::string(63, '0')}, {"device_revoked", false}},
                 {{"recipient_fingerprint", "c" + std::string(63, '1')},
                  {"device_revoked", true}}}));
        // "METHOD /path": that route accepts and never answers; each arrival prints
        // "FAKE_HOSTED_HUNG METHOD /path".
        if (const char* hang = std::getenv("ZORVEL_FAKE_HOSTED_HANG")) {
            const std::string route = hang;
            const auto space = route.find(' ');
            if (space != std::string::npos)
                hosted.hang_on(route.substr(0, space), route.substr(space + 1), [route] {
                    std::cout << "FAKE_HOSTED_HUNG " << route << std::endl;
                });
        }
        std::cout << "FAKE_HOSTED_ENDPOINT=" << hosted.endpoint() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvel-fake-hosted: %s\n", e.what());
        return 1;
    }
}

// zorvel-fake-hosted: the fake hosted service with its sign-in flow and device enrolment, for
// real-window tests.
// Prints "FAKE_HOSTED_ENDPOINT=http://127.0.0.1:PORT" on stdout once it listens, serves
// until its stdin closes; GET /__fake/requests returns its request log.
#include <zorvel/test/fake_hosted.hpp>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    try {
        zorvel::test::FakeHosted hosted;
        hosted.serve_sign_in_flow();
        hosted.serve_device_enrollment();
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

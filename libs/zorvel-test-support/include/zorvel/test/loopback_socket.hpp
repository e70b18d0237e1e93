// Loopback sockets for the tests' own listeners.
#pragma once

namespace zorvel::test {

// A TCP socket (close-on-exec) bound to 127.0.0.1 on a port the kernel chose, never the
// daemon's default port: a test that finds nothing listening there must not meet another
// test's listener the kernel happened to put on it. -1 with errno set when none could be made.
[[nodiscard]] int loopback_socket();

} // namespace zorvel::test

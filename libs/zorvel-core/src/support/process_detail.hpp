// What the child processes' parts share: the form of an OS failure, and the word to the
// watcher that a group is started or ended.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/sandbox.hpp>

#include <cstring>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zorvel::process::detail {

inline ZorvelError os_error(std::string_view action, int err) {
    return ZorvelError::io(std::string(action) + ": " + std::strerror(err) + " (os error "
                           + std::to_string(err) + ")");
}

// Tells the watcher of a child's process group to kill when the server is gone (`add`), or
// to forget; nothing while there is no watcher.
void tell_watcher(pid_t group, bool add);

// A child that should have run in the sandbox started without it, the sandbox being
// unavailable (`status`): said in the record of the thread that started it, or in every
// record entered when that thread is in none.
void note_child_outside_sandbox(const SandboxStatus& status);

} // namespace zorvel::process::detail

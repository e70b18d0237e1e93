// The desktop program's one entry: build the application and run its event loop.
#pragma once

namespace larkspan::desktop {

// Returns the event loop's exit status; fatal start-up failures end the process with 101.
[[nodiscard]] int run(int argc, char** argv);

} // namespace larkspan::desktop

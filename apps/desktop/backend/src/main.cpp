/*
 * Runs the desktop backend; an escaping standard exception becomes a stderr line and exit code
 * 101.
 */
#include "platform/run.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        return larkspan::desktop::run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "larkspan-desktop: %s\n", error.what());
        return 101;
    }
}

#include <larkspan/mcp/run.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        return larkspan::mcp::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}

// Replays a target's corpus in the normal build: every file of the folder through the
// target, each within a time bound so a hang shows as a failure naming its input.
// Usage: larkspan_fuzz_replay TARGET CORPUS_DIR
#include "fuzz_targets.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// An unoptimised sanitizer build runs many times slower, and CI runs it beside the suite.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned k_seconds_per_input = 60;
#else
constexpr unsigned k_seconds_per_input = 10;
#endif
std::string current_input;

extern "C" void on_alarm(int) {
    static constexpr char k_text[] = "fuzz replay: an input took too long: ";
    (void)!write(STDERR_FILENO, k_text, sizeof k_text - 1);
    (void)!write(STDERR_FILENO, current_input.data(), current_input.size());
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: larkspan_fuzz_replay TARGET CORPUS_DIR\n");
        return 2;
    }
    const std::string_view name = argv[1];
    const auto targets = larkspan::fuzz::fuzz_targets();
    const auto target =
        std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == name; });
    if (target == targets.end()) {
        std::fprintf(stderr, "fuzz replay: no target `%s`\n", argv[1]);
        return 2;
    }
    std::error_code ec;
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2], ec))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    if (ec || inputs.empty()) {
        std::fprintf(stderr, "fuzz replay: no inputs in %s\n", argv[2]);
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    // The warm-up libFuzzer runs too (fuzz_entry.cpp): a target's one-time fixture is made
    // here, so the bound below times each input's own work, not the first input's setup.
    static const std::uint8_t none = 0;
    target->run(&none, 0);
    std::signal(SIGALRM, on_alarm);
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        current_input = path.filename().string();
        // A block of exactly the input's size, as libFuzzer hands one, so that a sanitizer
        // sees a read past the input's end (a string's spare capacity would hide it).
        const auto exact = std::make_unique<std::uint8_t[]>(data.size());
        std::copy(data.begin(), data.end(), exact.get());
        alarm(k_seconds_per_input);
        target->run(exact.get(), data.size());
        alarm(0);
    }
    std::printf("fuzz replay: %zu inputs through `%s`\n", inputs.size(), argv[1]);
    return 0;
}

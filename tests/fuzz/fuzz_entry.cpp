// libFuzzer's entry point for one target, chosen when the program is compiled.
#include "fuzz_targets.hpp"

// One empty input before the fuzzing starts makes what a target builds once (a fixture
// workspace and its records) outside any input, so its coverage is nobody's: the reach count
// (handler_reach.py) then counts only what the corpus reached.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const std::uint8_t none = 0;
    return larkspan::fuzz::LARKSPAN_FUZZ_TARGET(&none, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return larkspan::fuzz::LARKSPAN_FUZZ_TARGET(data, size);
}

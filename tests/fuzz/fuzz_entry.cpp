// libFuzzer's entry point for one target, chosen when the program is compiled.
#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return larkspan::fuzz::LARKSPAN_FUZZ_TARGET(data, size);
}

// Faults on values the compiler cannot see: a signed overflow (a number argument) or a read
// one past a heap block (`heap_read`). A sanitizer build that halts on them ends this program
// with an error; one that recovers, or has no sanitizer, lets it return 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "heap_read") == 0) {
        const auto block = std::make_unique<int[]>(4);
        volatile int at = 4;
        std::printf("%d\n", block[at]);
        return 0;
    }
    volatile int value = argc > 1 ? std::atoi(argv[1]) : 2147483647;
    const int sum = value + 1;
    std::printf("%d\n", sum);
    return 0;
}

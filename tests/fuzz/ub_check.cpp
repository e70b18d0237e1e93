// A signed overflow on a value the compiler cannot see: a sanitizer build that halts on
// undefined behaviour ends this program with an error; one that recovers lets it return 0.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    volatile int value = argc > 1 ? std::atoi(argv[1]) : 2147483647;
    const int sum = value + 1;
    std::printf("%d\n", sum);
    return 0;
}

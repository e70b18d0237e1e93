// Vault file encryption: payload throughput (with a trivial scrypt cost) and the cost of
// the default work factor that every new vault file pays once.
#include <zorvel/vault/age.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace zorvel::vault;

// The low work factor keeps key derivation small beside the payload; at 64 bytes the fixed cost
// per file still weighs most, at 4 MiB (1 << 22) the payload does.
void BM_encrypt_payload(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
    for (auto _ : state) {
        auto file = encrypt_value(value, "bench", {.work_factor = 1});
        benchmark::DoNotOptimize(file);
    }
    // Counts plaintext bytes, not the size of the encrypted file: 10 iterations at 1 << 16 count
    // as 655,360.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_encrypt_payload)->Arg(64)->Arg(1 << 16)->Arg(1 << 22);

// Encrypts once before the timed loop, so only decryption is measured. The passphrase must be the
// same in both calls.
void BM_decrypt_payload(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
    const auto file = encrypt_value(value, "bench", {.work_factor = 1});
    // Has to come before `*file` is read in the loop.
    if (!file) {
        state.SkipWithError("encryption failed");
        return;
    }
    for (auto _ : state) {
        auto plain = decrypt_with_passphrase(*file, "bench");
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_decrypt_payload)->Arg(64)->Arg(1 << 16)->Arg(1 << 22);

// Passing no options selects the default work factor, and the six-byte value leaves key derivation
// as nearly the whole cost.
void BM_encrypt_default_work_factor(benchmark::State& state) {
    for (auto _ : state) {
        auto file = encrypt_value("secret", "bench");
        benchmark::DoNotOptimize(file);
    }
}

BENCHMARK(BM_encrypt_default_work_factor)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

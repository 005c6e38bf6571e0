// Throughput of the signature check's own BLAKE2b-512 (the device's, plain
// C99) beside libsodium's crypto_generichash (64-byte digest, no key), on
// 16 MiB in 256 KiB chunks. Built where libsodium is installed.
#include <libutils/signature_check.h>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// 256 KiB per update call, so the 16 MiB input takes 64 calls in each benchmark.
constexpr std::size_t chunk = std::size_t{256} * 1024;

// A fixed seed of 1 gives both benchmarks the same bytes on every run.
std::vector<unsigned char> random_bytes(std::size_t size) {
    std::vector<unsigned char> data(size);
    std::mt19937 random(1);
    for (unsigned char& byte : data) {
        byte = static_cast<unsigned char>(random());
    }
    return data;
}

void unit_blake2b(benchmark::State& state) {
    const std::vector<unsigned char> data = random_bytes(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[64];
    for (auto _ : state) {
        // The state is set up fresh in each iteration, so init and final are timed along with the
        // updates.
        dz_blake2b hash;
        dz_blake2b_init(&hash);
        for (std::size_t at = 0; at < data.size(); at += chunk) {
            // std::min trims the last call when the size is not a whole number of chunks; 16 MiB
            // divides evenly.
            dz_blake2b_update(&hash, data.data() + at, std::min(chunk, data.size() - at));
        }
        dz_blake2b_final(&hash, digest);
        // Keeps the digest observable, so the hashing is not optimised away.
        benchmark::DoNotOptimize(digest);
    }
    // Iterations times the input size lets the report show throughput as bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void sodium_blake2b(benchmark::State& state) {
    const std::vector<unsigned char> data = random_bytes(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[64];
    for (auto _ : state) {
        crypto_generichash_state hash;
        // A null key of length 0 and a 64-byte output make this unkeyed BLAKE2b-512, the same
        // digest size as the other benchmark.
        crypto_generichash_init(&hash, nullptr, 0, sizeof digest);
        for (std::size_t at = 0; at < data.size(); at += chunk) {
            crypto_generichash_update(&hash, data.data() + at, std::min(chunk, data.size() - at));
        }
        crypto_generichash_final(&hash, digest, sizeof digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(unit_blake2b)->Arg(16L * 1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(sodium_blake2b)->Arg(16L * 1024 * 1024)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // libsodium must be initialised before any of its calls, and a negative return means it could
    // not be.
    if (sodium_init() < 0) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    // Any argument the library did not consume ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

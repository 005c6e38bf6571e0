// Throughput of each CRC backend over buffers of several sizes.
#include "crc32.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using CrcFunction = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

void run_crc(benchmark::State& state, CrcFunction crc) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> data(size);
    std::mt19937 random(1);
    for (unsigned char& byte : data) {
        byte = static_cast<unsigned char>(random());
    }
    std::uint32_t r = 0;
    for (auto _ : state) {
        r = crc(r, data.data(), data.size());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const long size : {64L, 4096L, 256L * 1024, 1024L * 1024, 16L * 1024 * 1024}) {
        b->Arg(size);
    }
}

}  // namespace

BENCHMARK_CAPTURE(run_crc, partial, divezedoroze::crc32_partial)->Apply(sizes);
BENCHMARK_CAPTURE(run_crc, bytewise, divezedoroze::crc32_bytewise)->Apply(sizes);
BENCHMARK_CAPTURE(run_crc, slicing_by_8, divezedoroze::crc32_slicing_by_8)->Apply(sizes);
#if DIVEZEDOROZE_HAVE_ISAL
BENCHMARK_CAPTURE(run_crc, isal, divezedoroze::crc32_isal)->Apply(sizes);
#endif

int main(int argc, char** argv) {
    benchmark::AddCustomContext("crc32_partial backend", divezedoroze::crc32_backend());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

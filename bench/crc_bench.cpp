// Throughput of each CRC backend over buffers of several sizes, of zlib's
// crc32() beside them, and of the image check fed a whole image in
// 256 KiB chunks: with its own byte table beside that table bare, and with
// the host's fast CRC plugged in.
#include "crc32.h"

#include <libutils/image_check.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>

#include <algorithm>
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
        // Each result feeds the next call, so successive calls depend on one another and cannot be
        // folded together.
        r = crc(r, data.data(), data.size());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The image check's own CRC, and zlib's, in the same shape.
std::uint32_t image_check_crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return dz_crc32(crc, data, size);
}

std::uint32_t zlib_crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    // zlib inverts the value on entry and again on exit. Inverting before and after cancels both,
    // so the running value chained between calls is the bare register.
    return ~static_cast<std::uint32_t>(::crc32(~crc & 0xFFFFFFFFu, data, static_cast<uInt>(size)));
}

// A sound image of `size` bytes in all: random payload, headers as
// packaging writes them, trailer byte and CRC.
std::vector<unsigned char> sound_image(std::size_t size) {
    static const unsigned char headers[IMAGE_PAYLOAD_OFFSET] = {
        0xA5, 0xF1, 0x06, 0x01, 0x04, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00,
        0x03, 0x00, 0x00, 0x00, 0x4F, 0x53, 0x01, 0x20, 0x23, 0x10, 0x00, 0x20, 0x00, 0x00, 0x00, 0x5F, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<unsigned char> image(size);
    std::memcpy(image.data(), headers, sizeof headers);
    // The payload is what is left after IMAGE_OVERHEAD is taken from the total size.
    const auto payload = static_cast<std::uint32_t>(size - IMAGE_OVERHEAD);
    for (std::size_t i = 0; i < 4; ++i) {
        // Both lengths are stored little-endian, one byte per pass: i = 0 takes bits 0 to 7 and i
        // = 3 takes bits 24 to 31.
        image[16 + i] = static_cast<unsigned char>(((payload + IMAGE_CODE_SIZE_EXTRA) >> (8 * i)) & 0xFFu);
        image[52 + i] = static_cast<unsigned char>((payload >> (8 * i)) & 0xFFu);
    }
    // The sum covers bytes 40 to 69, which include the length just written at 52 to 55. It must
    // therefore come after that write, or it would count the table's bytes there.
    unsigned sum = 0;
    for (std::size_t i = 40; i < 70; ++i) {
        sum += image[i];
    }
    image[70] = static_cast<unsigned char>(sum & 0xFFu);
    image[71] = static_cast<unsigned char>((sum >> 8) & 0xFFu);
    std::mt19937 random(1);
    // The random fill starts only after the sum, so the sum covers header bytes alone. The fill
    // stops at size - 5, which leaves room for the trailer byte and the 4-byte CRC.
    for (std::size_t i = IMAGE_PAYLOAD_OFFSET; i < size - 5; ++i) {
        image[i] = static_cast<unsigned char>(random());
    }
    image[size - 5] = IMAGE_TRAILER_BYTE;
    // The CRC covers everything before it, trailer byte included, and is stored little-endian in
    // the last four bytes.
    const std::uint32_t crc = dz_crc32(0, image.data(), size - 4);
    for (std::size_t i = 0; i < 4; ++i) {
        image[size - 4 + i] = static_cast<unsigned char>((crc >> (8 * i)) & 0xFFu);
    }
    return image;
}

void run_check(benchmark::State& state, dz_crc32_fn crc) {
    const std::vector<unsigned char> image = sound_image(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t chunk = std::size_t{256} * 1024;
    // A fresh check in each iteration, fed in 256 KiB chunks: a 4096-byte image goes in one feed,
    // a 16 MiB one in 64.
    for (auto _ : state) {
        dz_check check;
        dz_check_init(&check, DZ_LARGEST_PAYLOAD);
        for (std::size_t at = 0; at < image.size(); at += chunk) {
            dz_check_feed_with(&check, image.data() + at, std::min(chunk, image.size() - at), nullptr, crc);
        }
        // An image that fails marks the benchmark as an error and stops it, instead of reporting a
        // timing for a check that did not pass.
        if (dz_check_finish(&check) != DZ_COMPLETE) {
            state.SkipWithError("the image failed its check");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void image_sizes(benchmark::internal::Benchmark* b) {
    for (const long size : {4096L, 1024L * 1024, 16L * 1024 * 1024}) {
        b->Arg(size);
    }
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
BENCHMARK_CAPTURE(run_crc, zlib, zlib_crc32)->Apply(sizes);
// The image check beside the byte table it runs on: the checking itself
// should cost next to nothing.
BENCHMARK_CAPTURE(run_crc, image_check_byte_table, image_check_crc32)->Apply(image_sizes);
// Passes no CRC function, beside the capture below that passes crc32_partial, so the two differ
// only in the function given to the check.
BENCHMARK_CAPTURE(run_check, image_check_own_table, nullptr)->Apply(image_sizes);
BENCHMARK_CAPTURE(run_check, image_check_with_host_crc, divezedoroze::crc32_partial)->Apply(image_sizes);

int main(int argc, char** argv) {
    // Records in the report's context which backend crc32_partial uses on this host.
    benchmark::AddCustomContext("crc32_partial backend", divezedoroze::crc32_backend());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Unpacking the embedded board FPGA image (header checks, then the block into a buffer of exactly the
// image's size) against a plain LZ4_decompress_safe of the same block into the same buffer, measured in
// the same iterations. The counter "ratio" is unpack time over plain decode time.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <vector>

#include "core/basecard/board_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace nVEXAK000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_UnpackAgainstPlainDecode(benchmark::State& state) {
    std::vector<u8> out(kBoardImageUnpackedSize);
    const char* block = reinterpret_cast<const char*>(kEmbeddedBoardImage + kBoardImageHeaderSize);
    const int blockSize = static_cast<int>(kEmbeddedBoardImageSize - kBoardImageHeaderSize);
    Clock::duration unpack{}, baseline{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        nQOAPALS100::tStatus status;
        unpackBoardImage(kEmbeddedBoardImage, kEmbeddedBoardImageSize, out.data(), out.size(), status);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const int plain = LZ4_decompress_safe(block, reinterpret_cast<char*>(out.data()), blockSize,
                                              static_cast<int>(out.size()));
        benchmark::DoNotOptimize(plain);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        if (status.isFatal() || plain != static_cast<int>(kBoardImageUnpackedSize)) {
            state.SkipWithError("the image does not unpack");
            return;
        }
        unpack += t1 - t0;
        baseline += t2 - t1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBoardImageUnpackedSize));
    state.counters["ratio"] = seconds(unpack) / seconds(baseline);
    state.counters["packed_bytes"] = static_cast<double>(kEmbeddedBoardImageSize);
}
BENCHMARK(BM_UnpackAgainstPlainDecode);

}  // namespace

BENCHMARK_MAIN();

// The bitstream path of the download: every byte bit-reversed through the table and streamed, four
// bytes per 32-bit data-port write and the tail byte by byte, into an accessor that sinks the writes,
// against memcpy of the same bytes measured in the same iterations. The counter "ratio" is stream time
// over memcpy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/fpga/download/download_vyx3.h"
#include "host/hw/fpga/bitstream.h"

namespace {

using nQOAPALS100::tStatus;
using Clock = std::chrono::steady_clock;

// An accessor whose writes go nowhere but a running sum, so they cannot be optimised away.
class NullSink : public qokova::kernel::IIoAccessor {
  public:
    u64 read64(u32, tStatus&) override { return 0; }
    u32 read32(u32, tStatus&) override { return 0; }
    u16 read16(u32, tStatus&) override { return 0; }
    u8 read8(u32, tStatus&) override { return 0; }
    void write64(u32, u64 value, tStatus&) override { sum_ += value; }
    void write32(u32, u32 value, tStatus&) override { sum_ += value; }
    void write16(u32, u16 value, tStatus&) override { sum_ += value; }
    void write8(u32, u8 value, tStatus&) override { sum_ += value; }
    void writeBlock(u32, const void*, u32, u32, u32, tStatus&) override {}
    void readBlock(u32, void*, u32, u32, u32, tStatus&) override {}
    u64 getSize() override { return 0x100000; }
    u64 getPhysicalAddress() override { return 0; }
    bool isUserMappable() override { return false; }
    u64 sum() const { return sum_; }

  private:
    u64 sum_ = 0;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_StreamAgainstMemcpy(benchmark::State& state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> image = hosthw::fpga::writeBitstreamOfLength({}, bytes);
    std::vector<uint8_t> copy(image.size());
    NullSink sink;
    Clock::duration stream{}, baseline{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        tStatus status;
        qokova::DownloadVyx3::streamImage(sink, image.data(), bytes, status);
        const auto t1 = Clock::now();
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        stream += t1 - t0;
        baseline += t2 - t1;
    }
    benchmark::DoNotOptimize(sink.sum());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["ratio"] = seconds(stream) / seconds(baseline);
}
// The board image's length, and a small odd one with a tail.
BENCHMARK(BM_StreamAgainstMemcpy)->Arg(1485881)->Arg(4099);

}  // namespace

BENCHMARK_MAIN();

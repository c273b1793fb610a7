// Scatter-gather chain build and ring close against writing the same descriptors into a flat array,
// and a virtual DMA transfer of 64 MiB through the bridge model against memcpy of the same bytes.
// Each figure's baseline is measured in the same run; the counter "ratio" is figure / baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/platform/brigo/brigo.h"
#include "core/platform/brigo/brigo_sgl.h"
#include "core/platform/dma/dma.h"
#include "core/platform/qokal_hw.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/kal/dma_control.h"

namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kPage = 4096;

// Converts a summed steady_clock duration to seconds as a double, so two sums can be divided
// directly.
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_ChainBuildAndRing(benchmark::State& state) {
    // The buffer is this many pages: Arg 256 gives 256 * 4096 bytes, 1 MiB.
    const uint64_t segments = static_cast<uint64_t>(state.range(0));
    tDMAConfiguration configuration;
    configuration.setType(tDMAConfiguration::kDMA64);
    hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
    tStatus status;
    tPageList buffer;
    configuration.allocateDMABuffer(buffer, segments * kPage, 0, status, kPage);
    tStandardDMAMap map(&configuration);
    map.map(buffer, 0, segments * kPage, 0, status);
    tBRIGOSGL sgl;
    sgl.initialize(&configuration, 1024, status);
    std::vector<uint8_t> flat((segments + 1) * 16);
    // Running sums over all iterations; the ratio is their quotient, not an average of
    // per-iteration ratios.
    Clock::duration chain{}, baseline{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The chain and the map's segment iterator are reset every iteration, so each pass
        // rebuilds the whole chain from the first segment.
        sgl.reset();
        map.resetSGLIterator();
        sgl.addDMAMapSegments(map, status);
        sgl.finalizeRing(status);
        benchmark::DoNotOptimize(sgl.getLinkAddress());
        const auto t1 = Clock::now();
        // Baseline: the same descriptors written into one flat array.
        map.resetSGLIterator();
        uint8_t* out = flat.data();
        while (map.moreSGLSegments()) {
            const tDMASegment s = map.nextSGLSegment();
            // Each flat descriptor is 16 bytes: the 32-bit segment size, four zero bytes, then the
            // 64-bit address; flat holds segments + 1 of them, e.g. 272 bytes for 16 pages.
            const uint32_t count = static_cast<uint32_t>(s.size), zero = 0;
            std::memcpy(out, &count, 4);
            std::memcpy(out + 4, &zero, 4);
            std::memcpy(out + 8, &s.address, 8);
            out += 16;
        }
        benchmark::DoNotOptimize(flat.data());
        // Forces the writes into flat to be done before t2 is taken.
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        chain += t1 - t0;
        baseline += t2 - t1;
    }
    // status is shared by every set-up and loop call and is checked only here, once.
    if (status.isFatal()) state.SkipWithError("chain build failed");
    state.counters["chunks"] = sgl.countChunks();
    state.counters["ratio"] = seconds(chain) / seconds(baseline);
}
BENCHMARK(BM_ChainBuildAndRing)->Arg(1)->Arg(16)->Arg(256);

// Copies what the channel sends into one destination buffer.
class CopySink : public hosthw::bridge::Endpoint {
  public:
    explicit CopySink(uint64_t size) : data_(new uint8_t[size]), size_(size) {
        std::memset(data_.get(), 0, size);
    }
    bool toDevice() const override { return true; }
    // Takes at most the space left between at_ and size_, appends it and returns the count taken;
    // once full it takes 0 bytes until rewind.
    uint64_t consume(const uint8_t* data, uint64_t length) override {
        const uint64_t n = std::min(length, size_ - at_);
        std::memcpy(data_.get() + at_, data, n);
        at_ += n;
        return n;
    }
    // This sink only receives; it never hands bytes back.
    uint64_t produce(uint8_t*, uint64_t) override { return 0; }
    void rewind() { at_ = 0; }
    uint8_t* data() { return data_.get(); }

  private:
    std::unique_ptr<uint8_t[]> data_;
    uint64_t size_;
    uint64_t at_ = 0;
};

void BM_VirtualTransfer64MiB(benchmark::State& state) {
    // 64 << 20 = 67,108,864 bytes.
    constexpr uint64_t kSize = 64ull << 20;
    auto card = hosthw::makeBasecard("Varnel");
    hosthw::bridge::Bridge bridge(*card);
    const auto& bar = card->record().resources[0];
    // BAR 0 is mapped once here and unmapped at the end of the benchmark.
    void* bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
    card->log().setEnabled(false);

    tDMAConfiguration configuration;
    configuration.setType(tDMAConfiguration::kDMA64);
    configuration.setDevice(card->osDevice(), 0);
    hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
    tStatus status;
    tPageList buffer;
    configuration.allocateDMABuffer(buffer, kSize, 0, status, kPage);
    uint8_t* host = hostkal::dma::pageListMemory(buffer.handle);
    // Writes every 64th byte as i >> 6 truncated to 8 bits (byte 128 gets 2); the other bytes are
    // left as allocated.
    for (uint64_t i = 0; i < kSize; i += 64) host[i] = static_cast<uint8_t>(i >> 6);
    tStandardDMAMap map(&configuration);
    map.map(buffer, 0, kSize, 0, status);
    tBRIGOSGL sgl;
    sgl.initialize(&configuration, 1024, status);
    sgl.addDMAMapSegments(map, status);
    // Unlike the chain benchmark, the chain here is built once, outside the timed loop, and closed
    // as a list rather than a ring.
    sgl.finalizeList();
    if (status.isFatal()) {
        state.SkipWithError("setup failed");
        return;
    }
    CopySink sink(kSize);
    bridge.attachEndpoint(0, &sink);
    tBRIGODMAChannel channel(&bar0, bar.size, 0, status);

    Clock::duration dmaTime{}, copyTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        sink.rewind();
        // Each iteration rewinds the sink and resets the channel, so every transfer starts at the
        // first chunk and at byte 0 of the destination.
        channel.reset();
        channel.start({sgl.getFirstChunkAddress(), sgl.getFirstChunkLength()}, false);
        benchmark::DoNotOptimize(channel.readTransferCount());
        const auto t1 = Clock::now();
        std::memcpy(sink.data(), host, kSize);  // baseline: the same bytes, one memcpy
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        dmaTime += t1 - t0;
        copyTime += t2 - t1;
    }
    // After the loop the channel's transfer count must equal kSize and the sink must match the
    // host buffer.
    if (channel.readTransferCount() != kSize || std::memcmp(sink.data(), host, kSize) != 0) {
        state.SkipWithError("transfer incomplete");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    // As in the chain benchmark, summed times are divided: 1.5 s of DMA against 0.5 s of copying
    // gives 3.
    state.counters["ratio"] = seconds(dmaTime) / seconds(copyTime);
    nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
}
// Five fixed iterations, reported in milliseconds.
BENCHMARK(BM_VirtualTransfer64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

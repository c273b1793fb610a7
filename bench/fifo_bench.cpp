// Loopback throughput: 256 MiB written into a host-to-FPGA FIFO and read back from the FPGA-to-host FIFO
// that a virtual FPGA loopback pair feeds, through the whole FIFO stack (FPGA FIFOs, board FIFOs,
// bridge channels walking their rings), against memcpy of the same 256 MiB in the same run. The
// counter "ratio" is loopback time / memcpy time, the median of the iterations, each paired with the
// memcpy that follows it. The floor is also measured: the benchmark's own two copies through the rings
// (into the host-to-FPGA ring, out of the FPGA-to-host ring) with no FIFO between them; what the
// loopback costs above it is the virtual hardware's moving of the bytes (ring to FIFO store to ring).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/fpga/fifo/board_fifo.h"
#include "core/fpga/fifo/brigo_dma_channel.h"
#include "core/fpga/fifo/fpga_fifo.h"
#include "core/platform/qokal_hw.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/hw/fifo/fifo_block.h"
#include "host/kal/platform_control.h"

namespace {

using namespace nVEXAK000::nQOAPAL000;
using nQOAPALS100::tStatus;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kPage = 4096;
constexpr uint64_t kTotal = uint64_t{256} << 20;
constexpr uint64_t kRing = uint64_t{1} << 20;
constexpr uint64_t kPiece = uint64_t{256} << 10;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct UserBuffer {
    explicit UserBuffer(uint64_t size)
        : data(static_cast<uint8_t*>(std::aligned_alloc(kPage, size))), range(data, size) {}
    ~UserBuffer() { std::free(data); }
    uint8_t* data;
    hostkal::UserRange range;
};

void BM_LoopbackThroughput(benchmark::State& state) {
    auto card = hosthw::makeBasecard("Varnel");
    hosthw::bridge::Bridge bridge(*card);
    hosthw::fpga::Options options;
    options.programmedAtPowerOn = true;
    hosthw::fpga::HostFpga fpga(bridge, options);
    hosthw::fifo::FifoBlock tx(bridge, card->bar0(), 0, true);
    hosthw::fifo::FifoBlock rx(bridge, card->bar0(), 1, false);
    // The FPGA side keeps its own FIFO depth (the model's 64 KiB): the loopback no longer mirrors the
    // host ring with a third megabyte of buffer that pushes every byte of the chain out of the cache.
    hosthw::fifo::Loopback loopback(tx, rx);
    fpga.addBlock(0x100, hosthw::fifo::FifoBlock::kSize, &tx);
    fpga.addBlock(0x200, hosthw::fifo::FifoBlock::kSize, &rx);
    const auto& bar = card->record().resources[0];
    void* bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
    const qokova::BridgeWindowRecord bridgeRecord{reinterpret_cast<u64>(bar0), bar.size};
    const qokova::BridgeWindowRecord fpgaRecord{reinterpret_cast<u64>(bar0) + hosthw::fpga::HostFpga::kWindowOffset,
                                                hosthw::fpga::HostFpga::kWindowSize};
    tDMAConfiguration configuration;
    configuration.setType(tDMAConfiguration::kDMA64);
    configuration.setDevice(card->osDevice(), 0);

    tStatus status;
    qokova::BrigoDmaChannelFactoryPolling channels(&bridgeRecord);
    qokova::BoardFifoFactoryBrigo boardFifos(&configuration, &bridgeRecord, &fpgaRecord, &channels);
    {
        qokova::FpgaFifoManager fifos(&boardFifos, status);
        qokova::FifoInfoVector records;
        for (int i = 0; i < 2; ++i) {
            qokova::FifoInfo info;
            info.getDescriptor().version = 1;
            info.getDescriptor().kind = i == 0 ? 1 : 0;
            info.getDescriptor().channel = i;
            info.getDescriptor().registerOffset = i == 0 ? 0x100 : 0x200;
            info.getDescriptor().createFlag = 1;
            records.push_back(info, status);
        }
        fifos.configureFifos(records, 8, hosthw::fpga::HostFpga::kWindowSize, status);
        UserBuffer txRing(kRing), rxRing(kRing);
        std::vector<uint8_t> source(kTotal), destination(kTotal);
        for (uint64_t i = 0; i < kTotal; ++i) source[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        qokova::FpgaFifo* send = fifos.getFifo(0, &fifos, nullptr, status);
        qokova::FpgaFifo* receive = fifos.getFifo(1, &fifos, nullptr, status);
        qokova::FifoSettings settings{};
        settings.mode = 2;
        settings.size = kRing;
        settings.address = reinterpret_cast<uint64_t>(txRing.data);
        send->deploySettings(nullptr, settings, status);
        settings.address = reinterpret_cast<uint64_t>(rxRing.data);
        receive->deploySettings(nullptr, settings, status);
        if (status.isFatal()) {
            state.SkipWithError("FIFO set-up failed");
            return;
        }

        Clock::duration loopTime{}, copyTime{};
        std::vector<double> ratios, floors;  // per iteration: each loopback against the memcpy right after it
        bool intact = true;
        for (auto _ : state) {
            receive->start(status);
            send->start(status);
            const auto t0 = Clock::now();
            uint64_t written = 0, read = 0;
            bool timedOut = false;
            while (read < kTotal && status.isNotFatal()) {
                if (written < kTotal) {
                    send->acquire(written + kPiece, 0, &timedOut, status);
                    if (!timedOut) {
                        std::memcpy(txRing.data + written % kRing, source.data() + written, kPiece);
                        send->release(kPiece, status);
                        written += kPiece;
                    }
                }
                const uint64_t available = receive->acquire(read + 1, 0, &timedOut, status);
                while (read < available) {
                    const uint64_t n = std::min(available - read, kRing - read % kRing);
                    std::memcpy(destination.data() + read, rxRing.data + read % kRing, n);
                    receive->release(n, status);
                    read += n;
                }
            }
            const auto t1 = Clock::now();
            send->stop(status);
            receive->stop(status);
            intact =
                intact && status.isSuccess() && std::memcmp(source.data(), destination.data(), kTotal) == 0;
            const auto t2 = Clock::now();
            std::memcpy(destination.data(), source.data(), kTotal);
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
            const auto t3 = Clock::now();
            // The floor: the same two copies through the rings, with no FIFO between them.
            for (uint64_t at = 0; at < kTotal; at += kPiece) {
                std::memcpy(txRing.data + at % kRing, source.data() + at, kPiece);
                std::memcpy(destination.data() + at, txRing.data + at % kRing, kPiece);
            }
            benchmark::ClobberMemory();
            const auto t4 = Clock::now();
            floors.push_back(seconds(t4 - t3) / seconds(t3 - t2));
            loopTime += t1 - t0;
            copyTime += t3 - t2;
            ratios.push_back(seconds(t1 - t0) / seconds(t3 - t2));
        }
        if (!intact) state.SkipWithError("loopback data differ");
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
        state.counters["loopback_MiBps"] =
            static_cast<double>(state.iterations() * (kTotal >> 20)) / seconds(loopTime);
        state.counters["memcpy_MiBps"] =
            static_cast<double>(state.iterations() * (kTotal >> 20)) / seconds(copyTime);
        // The median of the paired ratios: a busy machine slows single iterations, not the pairing.
        std::sort(ratios.begin(), ratios.end());
        std::sort(floors.begin(), floors.end());
        if (!floors.empty()) std::printf("two ring copies without the FIFO: ratio %.2f\n", floors[floors.size() / 2]);
        const double median = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
        state.counters["ratio"] = median;
        std::printf("loopback of 256 MiB: %.3f s, memcpy: %.3f s, ratio %.2f (median of %zu paired runs; "
                    "totals %.2f)\n",
                    seconds(loopTime) / static_cast<double>(state.iterations()),
                    seconds(copyTime) / static_cast<double>(state.iterations()), median, ratios.size(),
                    seconds(loopTime) / seconds(copyTime));
    }
    nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
}
BENCHMARK(BM_LoopbackThroughput)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();

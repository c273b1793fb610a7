// Reading 1 MiB of calibration data through the whole basecard stack against reading the flash image
// directly, in one run. The stack: flash router, partition manager (loaded afresh each time, so the data
// comes from the flash and not from its cache), calibration accessor, serial-flash command layer, engine
// accessor over the generated memory-interface map, the board's register window, the engine model and
// the serial flash over its medium. A second figure reads the 1 MiB through the calibration accessor
// alone (the command layer and everything below it). Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "core/storage/tessor_cal_flash.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/modem/modem_board.h"
#include "host/hw/storage/provisioning.h"
#include "host/hw/storage/serial_flash.h"
#include "host/kal/platform_control.h"

namespace {

using hosthw::storage::Medium;
using hosthw::storage::SerialFlash;
using nQOAPALS100::tStatus;

constexpr uint32_t kData = 1u << 20;
constexpr uint32_t kPartition = 81;

wqtk::tUserBuffer userBuffer(const void* address, uint64_t size) {
    return wqtk::tUserBuffer(nVEXAK000::nQOAPAL000::tEventDescriptor{nullptr}, address, size);
}

struct Rig {
    std::shared_ptr<Medium> medium = SerialFlash::blankMedium();
    SerialFlash flash{medium};
    hosthw::boards::BoardBus bus;
    hosthw::modem::ModemBoard board;
    tStatus scratch;
    nModemCommonRegMap::tModemCommonRegMap common{&bus, scratch, 0x6000, 0, 0x800};
    rfplatki::FlashId id = rfplatki::defaultFlashId();
    nVEXAK000::tTessorCalFlashStack stack{&common.CalFlashWin, &bus, &id, nullptr};
    std::vector<uint8_t> data = std::vector<uint8_t>(kData);
    std::vector<uint8_t> out = std::vector<uint8_t>(kData);
    uint32_t blobOffset = 0;

    Rig() {
        hostkal::setAllMemoryIsUser(true);
        hosthw::storage::provisionPartitionTables(*medium, 0x3FF0000, 0x3FE0000);
        board.flashEngine().setMedium(&flash);
        board.flashEngine().setBusyReads(0);
        bus.attach(&board);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        tStatus status;
        stack.loadTessorCalFlash(status);
        nVEXAK000::CalFlashManagerRouter router(&id, stack.getTessorCalPartitionManager(), nullptr, nullptr, false);
        uint32_t sequence = 0;
        router.readPartition(kPartition, userBuffer(nullptr, 0), id, sequence, status);
        router.writePartition(kPartition, userBuffer(data.data(), data.size()), 1, id, sequence, status);
        blobOffset = stack.getTessorCalPartitionManager()->getPartitionInfo(kPartition, status).offset;
        if (status.isFatal()) std::fprintf(stderr, "set-up failed: %lld\n", static_cast<long long>(status.getCode()));
        bus.clearLog();
    }
    ~Rig() {
        bus.detach(&board);
        board.flashEngine().setMedium(nullptr);
    }
};

void BM_RouterReadsOneMiB(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        tStatus status;
        rig.stack.loadTessorCalFlash(status);
        nVEXAK000::CalFlashManagerRouter router(&rig.id, rig.stack.getTessorCalPartitionManager(), nullptr, nullptr,
                                                false);
        uint32_t sequence = 0;
        const uint32_t size =
            router.readPartition(kPartition, userBuffer(rig.out.data(), rig.out.size()), rig.id, sequence, status);
        if (status.isFatal() || size != kData || rig.out != rig.data) state.SkipWithError("read failed");
        state.PauseTiming();
        rig.bus.clearLog();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}

void BM_CalAccessorReadsOneMiB(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        tStatus status;
        rig.stack.calAccessor().read(rig.out.data(), rig.blobOffset, kData, status);
        if (status.isFatal()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rig.out.data());
        state.PauseTiming();
        rig.bus.clearLog();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}

// The baseline: the same bytes read from the image.
void BM_DirectImageRead(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.medium->read(rig.blobOffset, rig.out.data(), kData);
        benchmark::DoNotOptimize(rig.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}

BENCHMARK(BM_RouterReadsOneMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalAccessorReadsOneMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectImageRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double direct = reporter.get("BM_DirectImageRead");
    if (direct <= 0) return 0;
    for (const char* name : {"BM_RouterReadsOneMiB", "BM_CalAccessorReadsOneMiB"}) {
        const double figure = reporter.get(name);
        if (figure <= 0) continue;
        std::printf("%s / direct image read of 1 MiB: %.1f (%.2f ms vs %.3f ms)\n", name, figure / direct, figure,
                    direct);
    }
    return 0;
}

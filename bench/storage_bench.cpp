// Committing a 64 KiB calibration partition through the partition manager (blob with CRC, full
// read-back, and for a new partition both table copies) against writing the same bytes straight into
// the medium's image (erase the sectors, program the pages), in one run. Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "core/storage/flash_partition_manager.h"
#include "host/hw/storage/medium.h"
#include "host/hw/storage/medium_cal_accessor.h"
#include "host/kal/platform_control.h"

namespace {

using hosthw::storage::Medium;
using hosthw::storage::MediumCalAccessor;

constexpr uint32_t kSize = 0x400000;
constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kData = 0x10000;

std::vector<uint8_t> payload() {
    std::vector<uint8_t> data(kData);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return data;
}

struct Rig {
    std::shared_ptr<Medium> medium{Medium::inMemory(kSize, kSector)};
    MediumCalAccessor accessor{medium, 0, MediumCalAccessor::geometryFor(kSize, kSector)};
    std::unique_ptr<wqtk::FlashPartitionManager> manager;
    std::vector<uint8_t> data = payload();

    Rig() {
        hostkal::setAllMemoryIsUser(true);
        nQOAPALS100::tStatus status;
        manager.reset(new (status, true) wqtk::FlashPartitionManager(&accessor, nullptr, 0, rfplatki::defaultFlashId(),
                                                                      true, status));
    }
    wqtk::tUserBuffer buffer() const {
        return wqtk::tUserBuffer(nVEXAK000::nQOAPAL000::tEventDescriptor{nullptr}, data.data(), data.size());
    }
    bool commit(uint32_t id) {
        nQOAPALS100::tStatus status;
        uint32_t number = 0;
        manager->readPartition(id, wqtk::tUserBuffer({nullptr}, nullptr, 0), rfplatki::defaultFlashId(), number, status);
        manager->writePartition(id, buffer(), 1, rfplatki::defaultFlashId(), number, status);
        return status.isSuccess();
    }
    bool remove(uint32_t id) {
        nQOAPALS100::tStatus status;
        uint32_t number = 0;
        manager->deletePartition(id, rfplatki::defaultFlashId(), number, status);
        return status.isSuccess();
    }
};

// A new partition: blob, read-back, both table copies. The deletion between iterations is not timed.
void BM_CommitNewPartition(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        if (!rig.commit(1)) state.SkipWithError("commit failed");
        state.PauseTiming();
        rig.remove(1);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}

// A rewrite of the same size: the blob in place and its read-back, no table.
void BM_CommitRewriteInPlace(benchmark::State& state) {
    Rig rig;
    rig.commit(1);
    for (auto _ : state) {
        if (!rig.commit(1)) state.SkipWithError("commit failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}

// The baseline: the same bytes (and their CRC word) erased and programmed into the image directly.
void BM_DirectImageWrite(benchmark::State& state) {
    auto medium = std::shared_ptr<Medium>(Medium::inMemory(kSize, kSector));
    const auto data = payload();
    for (auto _ : state) {
        medium->erase(0);
        medium->erase(kSector);
        for (uint32_t at = 0; at < kData; at += MediumCalAccessor::kPageSize)
            medium->program(at, data.data() + at, MediumCalAccessor::kPageSize);
        const uint32_t crc = 0;
        medium->program(kData, &crc, 4);
        benchmark::DoNotOptimize(medium->read32(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData);
}

BENCHMARK(BM_CommitNewPartition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitRewriteInPlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectImageWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto direct = reporter.nanoseconds.find("BM_DirectImageWrite");
    if (direct == reporter.nanoseconds.end() || direct->second <= 0) return 0;
    for (const char* name : {"BM_CommitNewPartition", "BM_CommitRewriteInPlace"}) {
        const auto found = reporter.nanoseconds.find(name);
        if (found == reporter.nanoseconds.end()) continue;
        std::printf("%s / direct image write of 64 KiB: %.2f (%.1f us vs %.1f us)\n", name,
                    found->second / direct->second, found->second, direct->second);
    }
    return 0;
}

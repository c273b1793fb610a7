// get/set by identifier through the map's virtual interface against direct access to the nested
// register types, measured in one run; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <map>
#include <string>

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/regmaps/basecard/private_regmap.h"

namespace {

using nQOAPALS100::tStatus;

using Map = nPrivateRegMap::tPrivateRegMap;
// IrqControl bit 6 and MfgTestControl bits 4-7, chosen from the middle of the map's switch.
constexpr u32 kIrqGroup1 = 0x1880F4E8;
constexpr u32 kMfgNibble = 0x08B3B528;

// Filled by the reporter below with nanoseconds per iteration, keyed by benchmark name, and read
// by main after the run.
std::map<std::string, double> gNanoseconds;

// Each iteration reads two fields by identifier, so one iteration covers the same two fields as
// BM_GetDirect and the times compare directly.
void BM_GetById(benchmark::State& state) {
    benchsupport::NullAccessor bus;
    Map map(&bus, 0x200, 0, 0x100);
    // Passing the base pointer through DoNotOptimize prevents devirtualising get, so the
    // identifier dispatch is measured.
    arm::tMapInterface* generic = &map;
    benchmark::DoNotOptimize(generic);
    tStatus status;
    u64 value = 0;
    for (auto _ : state) {
        generic->get(kIrqGroup1, value, status, 0);
        generic->get(kMfgNibble, value, status, 0);
        benchmark::DoNotOptimize(value);
    }
}

void BM_GetDirect(benchmark::State& state) {
    benchsupport::NullAccessor bus;
    Map map(&bus, 0x200, 0, 0x100);
    // The direct pointer is hidden the same way, so the nested accessors are not folded into
    // constants.
    Map* direct = &map;
    benchmark::DoNotOptimize(direct);
    for (auto _ : state) {
        bool a = direct->IrqControl.getBit6();
        u8 b = direct->MfgTestControl.getBits4_7();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

void BM_SetById(benchmark::State& state) {
    benchsupport::NullAccessor bus;
    Map map(&bus, 0x200, 0, 0x100);
    arm::tMapInterface* generic = &map;
    benchmark::DoNotOptimize(generic);
    tStatus status;
    u64 i = 0;
    for (auto _ : state) {
        // i & 1 alternates bit 6 between 0 and 1 while i varies the nibble, so successive writes
        // change the stored values.
        generic->set(kIrqGroup1, i & 1, status, 0);
        generic->set(kMfgNibble, i, status, 0);
        ++i;
    }
    // Reading the register value after the loop keeps the writes from being removed.
    benchmark::DoNotOptimize(map.IrqControl.value);
}

void BM_SetDirect(benchmark::State& state) {
    benchsupport::NullAccessor bus;
    Map map(&bus, 0x200, 0, 0x100);
    Map* direct = &map;
    benchmark::DoNotOptimize(direct);
    u64 i = 0;
    for (auto _ : state) {
        direct->IrqControl.setBit6((i & 1) != 0);
        direct->MfgTestControl.setBits4_7(static_cast<u8>(i));
        ++i;
    }
    benchmark::DoNotOptimize(map.IrqControl.value);
}

BENCHMARK(BM_GetById);
BENCHMARK(BM_GetDirect);
BENCHMARK(BM_SetById);
BENCHMARK(BM_SetDirect);

// Collects each benchmark's time per iteration so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Only per-iteration runs with at least one iteration are kept, so aggregate rows are ignored.
    // A later run with the same name overwrites the earlier one. All runs are still passed on to
    // the console output.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                gNanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Ratio = by-identifier time / direct time, so 6 ns against 2 ns prints 3.00. The ratio is
    // printed only when both times exist and the direct time is positive.
    for (const char* op : {"Get", "Set"}) {
        const auto byId = gNanoseconds.find(std::string("BM_") + op + "ById");
        const auto direct = gNanoseconds.find(std::string("BM_") + op + "Direct");
        if (byId != gNanoseconds.end() && direct != gNanoseconds.end() && direct->second > 0) {
            std::printf("%s by identifier / direct nested access: %.2f (%.2f ns vs %.2f ns per two fields)\n",
                        op, byId->second / direct->second, byId->second, direct->second);
        }
    }
    return 0;
}

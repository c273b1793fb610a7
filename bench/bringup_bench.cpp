// Bring-up of a virtual basecard, on the virtual clock: the time start takes from plug to an open gate,
// beside the waits the bring-up steps ask for (the sleeps of the board image download, the bridge and
// the board's settling waits). The device should add nothing on top: the ratio stays at 1.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"

namespace {

void BM_BringUpOnTheVirtualClock(benchmark::State& state, const char* model) {
    double virtualNs = 0, waitedNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        hostkal::resetForNextTest();
        auto card = hosthw::VirtualBasecard::make(model);
        hostharness::Harness harness;
        if (!card || harness.load(nQOAPAL200_driverEntry) != 0) {
            state.SkipWithError("no virtual basecard");
            return;
        }
        state.ResumeTiming();
        const uint64_t t0 = hostkal::virtualNow();
        const uint64_t slept0 = hostkal::clockStats().sleptMicroseconds;
        const auto plugged = harness.plug(card->function());
        const uint64_t t1 = hostkal::virtualNow();
        const uint64_t slept1 = hostkal::clockStats().sleptMicroseconds;
        state.PauseTiming();
        if (!plugged.bound) {
            state.SkipWithError("start failed");
            return;
        }
        virtualNs += static_cast<double>(t1 - t0);
        waitedNs += static_cast<double>(slept1 - slept0) * 1000.0;
        harness.unplug(card->function());
        harness.unload();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = virtualNs / n / 1e6;
    state.counters["mandated_wait_ms"] = waitedNs / n / 1e6;
    state.counters["ratio"] = waitedNs > 0 ? virtualNs / waitedNs : 0;
}
BENCHMARK_CAPTURE(BM_BringUpOnTheVirtualClock, varnel, "varnel")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BringUpOnTheVirtualClock, tessor, "tessor")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BringUpOnTheVirtualClock, pellin, "pellin")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

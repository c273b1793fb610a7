// Bring-up of a virtual basecard, on the virtual clock: the time start takes from plug to an open gate,
// beside the waits the bring-up steps ask for: the sleeps (board image download, bridge, supplies,
// temperature passes) and the timed waits sat out to their end (the reference PLL's 1.5 s settling,
// which a client's abort may cut short and so waits on an event). Busy polls add only their read steps
// on the virtual clock. The device should add nothing on top: the ratio stays near 1.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"

namespace {

void BM_BringUpOnTheVirtualClock(benchmark::State& state, const char* model) {
    double virtualNs = 0, sleptNs = 0, timedNs = 0;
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
        const hostkal::ClockStats before = hostkal::clockStats();
        const auto plugged = harness.plug(card->function());
        const uint64_t t1 = hostkal::virtualNow();
        const hostkal::ClockStats after = hostkal::clockStats();
        state.PauseTiming();
        if (!plugged.bound) {
            state.SkipWithError("start failed");
            return;
        }
        virtualNs += static_cast<double>(t1 - t0);
        sleptNs += static_cast<double>(after.sleptMicroseconds - before.sleptMicroseconds) * 1e3;
        timedNs += static_cast<double>(after.expiredWaitMilliseconds - before.expiredWaitMilliseconds) * 1e6;
        harness.unplug(card->function());
        harness.unload();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = virtualNs / n / 1e6;
    const double waitedNs = sleptNs + timedNs;
    state.counters["slept_ms"] = sleptNs / n / 1e6;
    state.counters["timed_wait_ms"] = timedNs / n / 1e6;
    state.counters["mandated_wait_ms"] = waitedNs / n / 1e6;
    state.counters["ratio"] = waitedNs > 0 ? virtualNs / waitedNs : 0;
}
BENCHMARK_CAPTURE(BM_BringUpOnTheVirtualClock, varnel, "varnel")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BringUpOnTheVirtualClock, tessor, "tessor")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BringUpOnTheVirtualClock, pellin, "pellin")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Register access by name through the whole path user space takes (descriptor, record copies, decode,
// entry guard, name copy and lookup with its version check, registration lock, map operation, copy-out)
// against the same operation called directly on the core board's map of the basecard's register-map
// tree, both measured in this run on one
// plugged virtual basecard. "read" reaches the board's revision register; "get" answers from the shadow,
// so its ratio is the cost of the path alone.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_regmap_support.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "tools/vexak-sim/arm_client.h"

namespace {

const std::string kMap = "Tallowby_HostRegMap_PrivateEndpointWin_PrivateEndpoint_CoreBrdWin_CoreBrdRegMap";
constexpr uint32_t kBrigoVersion = 0x808F37A2;  // DeviceRevision (whole register), read-only

// One loaded driver, plugged card and open session for the whole program; the revision the board
// answers, read once directly, is what every read must give.
struct Rig : benchsupport::TessorRig {
    nVEXAK000::tTessorDevice* device = nullptr;
    arm::tMapInterface* map = nullptr;
    std::optional<armclient::Client> client;
    u64 revision = 0;
    bool ready = false;

    Rig() {
        if (!opened) return;
        device = static_cast<nVEXAK000::tTessorDevice*>(static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(bound));
        if (device->getRegMapSupport() == nullptr) return;
        map = &device->getRegMapSupport()->getBoard()->hostMap->PrivateEndpointWin.CoreBrdWin;
        nQOAPALS100::tStatus status;
        map->read(kBrigoVersion, revision, status, 0);
        if (status.isFatal()) return;
        // Both paths make the same bus accesses; the log would only grow.
        card->log().setEnabled(false);
        client.emplace(harness, file);
        ready = true;
    }
};

// Made and torn down in main: the host's per-thread lock records are gone by the time static objects
// are destroyed, so the rig must not outlive main.
benchsupport::LazyRig<Rig> gRig;

Rig& rig() { return gRig.get(); }

void BM_Direct_read(benchmark::State& state) {
    Rig& r = rig();
    u64 value = 0;
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        r.map->read(kBrigoVersion, value, status, 0);
        benchmark::DoNotOptimize(value);
    }
    if (value != r.revision) state.SkipWithError("wrong register value");
}

void BM_ByName_read(benchmark::State& state) {
    Rig& r = rig();
    uint32_t value = 0;
    armclient::Result result;
    for (auto _ : state) {
        result = r.client->read(kMap, kBrigoVersion, value);
        benchmark::DoNotOptimize(value);
    }
    if (!result.ok() || value != r.revision) {
        const std::string why = "read by name failed: ioctl " + std::to_string(result.ioctl) + ", status " +
                                std::to_string(result.status) + ", value " + std::to_string(value);
        state.SkipWithError(why.c_str());
    }
}

void BM_Direct_get(benchmark::State& state) {
    Rig& r = rig();
    u64 value = 0;
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        r.map->get(kBrigoVersion, value, status, 0);
        benchmark::DoNotOptimize(value);
    }
}

void BM_ByName_get(benchmark::State& state) {
    Rig& r = rig();
    uint32_t value = 0;
    armclient::Result result;
    for (auto _ : state) {
        result = r.client->get(kMap, kBrigoVersion, value);
        benchmark::DoNotOptimize(value);
    }
    if (!result.ok()) {
        const std::string why = "get by name failed: ioctl " + std::to_string(result.ioctl) + ", status " +
                                std::to_string(result.status);
        state.SkipWithError(why.c_str());
    }
}

BENCHMARK(BM_Direct_read);
BENCHMARK(BM_ByName_read);
BENCHMARK(BM_Direct_get);
BENCHMARK(BM_ByName_get);
BENCHMARK(benchsupport::BM_Syscall_ioctlDevNull);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!rig().ready) {
        std::fprintf(stderr, "arm_e2e_bench: the driver did not take the virtual basecard\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double syscall = reporter.get("benchsupport::BM_Syscall_ioctlDevNull");
    if (syscall > 0) std::printf("ioctl() on /dev/null: %.1f ns\n", syscall);
    for (const char* op : {"read", "get"}) {
        const auto direct = reporter.nanoseconds.find(std::string("BM_Direct_") + op);
        const auto byName = reporter.nanoseconds.find(std::string("BM_ByName_") + op);
        if (direct == reporter.nanoseconds.end() || byName == reporter.nanoseconds.end()) continue;
        std::printf("%s: by name through the ioctl path %.1f ns, direct map call %.1f ns, ratio %.1f\n", op,
                    byName->second, direct->second,
                    direct->second > 0 ? byName->second / direct->second : 0.0);
        if (syscall > 0) std::printf("  by name through the ioctl path: %.2f system calls\n", byName->second / syscall);
    }
    gRig.tearDown();
    benchmark::Shutdown();
    return 0;
}

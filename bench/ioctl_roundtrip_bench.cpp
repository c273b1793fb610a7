// The whole ioctl round trip through the harness (descriptor copy, decode, size checks, guard or core
// entry, translation, copy-out, bytes-returned write-back) against a direct call of the same
// implementation on the device, both measured in this run on one plugged virtual basecard.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/basecard/tessor_device.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"

namespace {

struct FlashIdIn {
    uint64_t productCode;
    uint8_t port;
    uint8_t flag;
    uint8_t pad0[6];
    uint64_t upstreamProductCode;
    uint8_t upstreamPort;
    uint8_t pad1[7];
    int32_t status;
    uint32_t pad;
};
struct U64Out {
    uint64_t value;
    int32_t status;
    uint32_t pad;
};
struct TypeIn {
    uint32_t type;
    int32_t status;
};

constexpr uint32_t kGetSerialNumber = 0x00204200;
constexpr uint32_t kCheckInitializationStatus = 0x00204209;
constexpr uint32_t kGetModuleRev = 0x00204201;  // level-1 guard; the operation answers -52002

// One loaded driver and plugged card for the whole program.
struct Rig {
    hosthw::BridgeIdentityModel bridge;
    std::unique_ptr<hosthw::BasecardFunction> card = hosthw::makeBasecard("tessor");
    hostharness::Harness harness;
    hostharness::File file;
    nVEXAK000::tTessorDevice* device = nullptr;
    bool ready = false;

    Rig() {
        card->attachBar0Handler(&bridge);
        if (harness.load(nQOAPAL200_driverEntry) != 0) return;
        const auto plugged = harness.plug(*card);
        if (!plugged.bound) return;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        auto opened = harness.open("brannic_vexak");
        if (!opened) return;
        file = *opened;
        ready = true;
    }
    ~Rig() {
        if (ready) harness.close(file);
        harness.unplug(*card);
        harness.unload();
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

FlashIdIn identity() {
    FlashIdIn in{};
    in.productCode = rig().card->identity().subsystemID;
    in.flag = 1;
    in.upstreamProductCode = in.productCode;
    return in;
}

void BM_Direct_getSerialNumber(benchmark::State& state) {
    Rig& r = rig();
    rfplatki::FlashId id{};
    id.productCode = r.card->identity().subsystemID;
    id.flag = 1;
    id.upstreamProductCode = id.productCode;
    for (auto _ : state) benchmark::DoNotOptimize(r.device->getSerialNumber(id));
}

void BM_Ioctl_getSerialNumber(benchmark::State& state) {
    Rig& r = rig();
    FlashIdIn in = identity();
    U64Out out{};
    for (auto _ : state) {
        auto result = r.harness.ioctl(r.file, kGetSerialNumber, &in, sizeof in, &out, sizeof out);
        benchmark::DoNotOptimize(result);
    }
    if (out.value != r.device->getSerialNumberValue()) state.SkipWithError("wrong serial number");
}

void BM_Direct_checkInitializationStatus(benchmark::State& state) {
    Rig& r = rig();
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        r.device->checkInitializationStatus(0, status);
        benchmark::DoNotOptimize(status);
    }
}

void BM_Ioctl_checkInitializationStatus(benchmark::State& state) {
    Rig& r = rig();
    TypeIn in{0, 0};
    int32_t out = 0;
    for (auto _ : state) {
        auto result = r.harness.ioctl(r.file, kCheckInitializationStatus, &in, sizeof in, &out, sizeof out);
        benchmark::DoNotOptimize(result);
    }
}

// The level-1 guard: device lock, core entry, level gate, session check.
void BM_Direct_guardedLevel1(benchmark::State& state) {
    Rig& r = rig();
    const nVEXAK000::nQOAPAL000::tEventDescriptor event{
        r.file.session ? static_cast<nVEXAK000::nQOAPAL000::tSession*>(r.file.session) : nullptr};
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        nVEXAK000::IoctlEntryHelper guard(*r.device, event, nVEXAK000::kLevelFlash, status, true);
        benchmark::DoNotOptimize(status);
    }
}

void BM_Ioctl_guardedLevel1(benchmark::State& state) {
    Rig& r = rig();
    TypeIn in{0, 0};
    uint64_t out = 0;
    for (auto _ : state) {
        auto result = r.harness.ioctl(r.file, kGetModuleRev, &in, sizeof in, &out, sizeof out);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(BM_Direct_getSerialNumber);
BENCHMARK(BM_Ioctl_getSerialNumber);
BENCHMARK(BM_Direct_checkInitializationStatus);
BENCHMARK(BM_Ioctl_checkInitializationStatus);
BENCHMARK(BM_Direct_guardedLevel1);
BENCHMARK(BM_Ioctl_guardedLevel1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!rig().ready) {
        std::fprintf(stderr, "ioctl_roundtrip_bench: the driver did not take the virtual basecard\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* op : {"getSerialNumber", "checkInitializationStatus", "guardedLevel1"}) {
        const auto direct = reporter.nanoseconds.find(std::string("BM_Direct_") + op);
        const auto ioctl = reporter.nanoseconds.find(std::string("BM_Ioctl_") + op);
        if (direct == reporter.nanoseconds.end() || ioctl == reporter.nanoseconds.end()) continue;
        std::printf("%s: ioctl round trip %.1f ns, direct call %.1f ns, ratio %.1f\n", op, ioctl->second,
                    direct->second, direct->second > 0 ? ioctl->second / direct->second : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}

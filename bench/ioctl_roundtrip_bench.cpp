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
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"

namespace {

namespace io = nVEXAK000::nIoctl;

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

io::tIn_rfplat_getSerialNumber identity() {
    io::tIn_rfplat_getSerialNumber in{};
    in.flashId.productCode = rig().card->identity().subsystemID;
    in.flashId.flag = 1;
    in.flashId.upstreamProductCode = in.flashId.productCode;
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
    io::tIn_rfplat_getSerialNumber in = identity();
    io::tOut_rfplat_getSerialNumber out{};
    for (auto _ : state) {
        auto result =
            r.harness.ioctl(r.file, io::nCodes::rfplat_getSerialNumber, &in, sizeof in, &out, sizeof out);
        benchmark::DoNotOptimize(result);
    }
    if (out.serialNumber != r.device->getSerialNumberValue()) state.SkipWithError("wrong serial number");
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
    io::tIn_rfplat_checkInitializationStatus in{};
    io::tOut_rfplat_checkInitializationStatus out{};
    for (auto _ : state) {
        auto result = r.harness.ioctl(r.file, io::nCodes::rfplat_checkInitializationStatus, &in, sizeof in, &out,
                                      sizeof out);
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
    // Level-1 guard; the operation itself answers -52002.
    io::tIn_rfplat_getModuleRev in{};
    io::tOut_rfplat_getModuleRev out{};
    for (auto _ : state) {
        auto result = r.harness.ioctl(r.file, io::nCodes::rfplat_getModuleRev, &in, sizeof in, &out, sizeof out);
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

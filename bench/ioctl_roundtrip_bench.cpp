// The whole ioctl round trip through the harness (descriptor copy, decode, size checks, guard or core
// entry, translation, copy-out, bytes-returned write-back) against a direct call of the same
// implementation on the device and against one ioctl() system call on /dev/null, all measured in this
// run on one plugged virtual basecard. The round trip is then broken down:
//   harness     what the harness adds as the "user process" (registering the three user ranges per call)
//   lock check  the host's lock-order validator (on in every test; the difference with it off)
//   user copy   the host's user-memory registry on each copy (per-copy cost over a plain memcpy, times
//               the copies one call makes)
//   core        the rest: the driver's callback, decode, size checks, guard, body and the copies
// The virtual clock is not read on these paths. The breakdown runs with the validator off.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/harness/harness.h"
#include "host/hw/basecard.h"
#include "host/hw/bridge_identity.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"
#include "core/platform/qokal_usercopy.h"

namespace {

namespace io = nVEXAK000::nIoctl;

// One loaded driver and plugged card for the whole program, with the device the driver bound.
struct Rig : benchsupport::TessorRig {
    nVEXAK000::tTessorDevice* device = nullptr;
    bool ready = false;

    Rig() {
        if (bound != nullptr)
            device = static_cast<nVEXAK000::tTessorDevice*>(static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(bound));
        ready = opened;
    }
};

benchsupport::LazyRig<Rig> gRig;

Rig& rig() { return gRig.get(); }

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
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        benchmark::DoNotOptimize(r.device->getSerialNumber(id, status));
    }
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

// The driver's ioctl callback called as the kernel calls it: descriptor and records registered once, so
// the harness's per-call registration is not in the figure. Lock checking off.
template <typename TIn, typename TOut>
void callbackLoop(benchmark::State& state, u32 code, TIn& in, TOut& out) {
    Rig& r = rig();
    hostharness::IoctlDescriptor descriptor{reinterpret_cast<uint64_t>(&in), reinterpret_cast<uint64_t>(&out),
                                            sizeof in, sizeof out, 0, 0};
    hostkal::UserRange d(&descriptor, sizeof descriptor), i(&in, sizeof in), o(&out, sizeof out);
    const auto mode = hostkal::lockCheckMode();
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kOff);
    const auto before = hostkal::userCopyCounters();
    for (auto _ : state) {
        descriptor.bytesReturned = 0;
        benchmark::DoNotOptimize(r.harness.ioctlRaw(r.file, code, reinterpret_cast<uint64_t>(&descriptor)));
    }
    const auto after = hostkal::userCopyCounters();
    hostkal::setLockCheckMode(mode);
    state.counters["copies"] = double(after.inboundCalls + after.outboundCalls - before.inboundCalls -
                                      before.outboundCalls) / double(state.iterations());
}

void BM_Callback_getSerialNumber(benchmark::State& state) {
    io::tIn_rfplat_getSerialNumber in = identity();
    io::tOut_rfplat_getSerialNumber out{};
    callbackLoop(state, io::nCodes::rfplat_getSerialNumber, in, out);
}

void BM_Callback_checkInitializationStatus(benchmark::State& state) {
    io::tIn_rfplat_checkInitializationStatus in{};
    io::tOut_rfplat_checkInitializationStatus out{};
    callbackLoop(state, io::nCodes::rfplat_checkInitializationStatus, in, out);
}

void BM_Callback_guardedLevel1(benchmark::State& state) {
    io::tIn_rfplat_getModuleRev in{};
    io::tOut_rfplat_getModuleRev out{};
    callbackLoop(state, io::nCodes::rfplat_getModuleRev, in, out);
}

// The harness round trip with the lock-order validator off (the benchmark build's setting).
template <typename TIn, typename TOut>
void harnessLoopUnchecked(benchmark::State& state, u32 code, TIn& in, TOut& out) {
    Rig& r = rig();
    const auto mode = hostkal::lockCheckMode();
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kOff);
    for (auto _ : state) benchmark::DoNotOptimize(r.harness.ioctl(r.file, code, &in, sizeof in, &out, sizeof out));
    hostkal::setLockCheckMode(mode);
}

void BM_IoctlUnchecked_getSerialNumber(benchmark::State& state) {
    io::tIn_rfplat_getSerialNumber in = identity();
    io::tOut_rfplat_getSerialNumber out{};
    harnessLoopUnchecked(state, io::nCodes::rfplat_getSerialNumber, in, out);
}

void BM_IoctlUnchecked_checkInitializationStatus(benchmark::State& state) {
    io::tIn_rfplat_checkInitializationStatus in{};
    io::tOut_rfplat_checkInitializationStatus out{};
    harnessLoopUnchecked(state, io::nCodes::rfplat_checkInitializationStatus, in, out);
}

void BM_IoctlUnchecked_guardedLevel1(benchmark::State& state) {
    io::tIn_rfplat_getModuleRev in{};
    io::tOut_rfplat_getModuleRev out{};
    harnessLoopUnchecked(state, io::nCodes::rfplat_getModuleRev, in, out);
}

// One user copy of a 32-byte record through the host's registry, and the memcpy it stands for.
void BM_Host_userCopy(benchmark::State& state) {
    alignas(8) uint8_t user[32] = {}, kernel[32];
    hostkal::UserRange range(user, sizeof user);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nQOKAL100_replicateInboundIOControlBuffer(kernel, user, sizeof user));
        benchmark::ClobberMemory();
    }
}

void BM_Host_memcpy32(benchmark::State& state) {
    alignas(8) uint8_t user[32] = {}, kernel[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(user);
        std::memcpy(kernel, user, sizeof user);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(benchsupport::BM_Syscall_ioctlDevNull)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Host_userCopy)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Host_memcpy32)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Callback_getSerialNumber)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Callback_checkInitializationStatus)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Callback_guardedLevel1)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_IoctlUnchecked_getSerialNumber)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_IoctlUnchecked_checkInitializationStatus)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_IoctlUnchecked_guardedLevel1)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct_getSerialNumber)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Ioctl_getSerialNumber)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct_checkInitializationStatus)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Ioctl_checkInitializationStatus)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct_guardedLevel1)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Ioctl_guardedLevel1)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!rig().ready) {
        std::fprintf(stderr, "ioctl_roundtrip_bench: the driver did not take the virtual basecard\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double syscall = reporter.get("benchsupport::BM_Syscall_ioctlDevNull");
    const double copyCost = reporter.get("BM_Host_userCopy") - reporter.get("BM_Host_memcpy32");
    std::printf("ioctl() on /dev/null: %.1f ns; host user copy: %.1f ns over a memcpy\n", syscall, copyCost);
    for (const char* op : {"getSerialNumber", "checkInitializationStatus", "guardedLevel1"}) {
        const std::string name(op);
        const double direct = reporter.get("BM_Direct_" + name);
        const double checked = reporter.get("BM_Ioctl_" + name);
        const double unchecked = reporter.get("BM_IoctlUnchecked_" + name);
        const double callback = reporter.get("BM_Callback_" + name);
        const double copies = reporter.copies.count("BM_Callback_" + name) ? reporter.copies["BM_Callback_" + name] : 0;
        if (direct <= 0 || checked <= 0 || unchecked <= 0 || callback <= 0 || syscall <= 0) continue;
        const double harness = unchecked - callback;
        const double lockCheck = checked - unchecked;
        const double userCopy = copies * copyCost;
        const double core = callback - userCopy;
        std::printf("%s: round trip %.1f ns (%.2f system calls; %.2f with lock checking, %.1f ns), direct call "
                    "%.1f ns, ratio %.1f\n",
                    op, unchecked, unchecked / syscall, checked / syscall, checked, direct, unchecked / direct);
        std::printf("  breakdown: core %.1f ns (%.2f system calls), host user copies %.1f ns (%.0f copies), "
                    "harness %.1f ns, lock checking %.1f ns\n",
                    core, core / syscall, userCopy, copies, harness, lockCheck);
    }
    benchmark::Shutdown();
    gRig.tearDown();
    return 0;
}

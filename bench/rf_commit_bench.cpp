// The RF commit path as user space runs it: an RFConfigV1 gain list set, then the commit message, each
// one ioctl through the harness onto a plugged virtual basecard, against the same two composite-manager
// calls made directly and against one ioctl() system call on /dev/null, all measured in this run. The
// composite manager carries no board manager here, so the figure is the ioctl path itself (frame, level
// 3 guard, copies, the zeroed per-call blocks) rather than primitive work.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <memory>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/qokal_driver.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"

namespace {

namespace io = nVEXAK000::nIoctl;

// The message type both paths send as the commit. It goes in commit.messageType for the ioctl and
// into ConfigV1_MessageType for the direct call.
constexpr u32 kCommit = 1;

// Same early-return setup as a plain plugged-card rig. It also installs one composite manager in
// the device's collection, so the RFConfigV1 ioctls and BM_Direct_rfCommit reach the same object.
struct Rig {
    std::unique_ptr<hosthw::VirtualBasecard> card = hosthw::VirtualBasecard::make("tessor");
    hostharness::Harness harness;
    hostharness::File file;
    nVEXAK000::tTessorDevice* device = nullptr;
    nVEXAK000::CompositePrimitiveManager* composite = nullptr;
    bool ready = false;

    Rig() {
        if (!card || harness.load(nQOAPAL200_driverEntry) != 0) return;
        const auto plugged = harness.plug(card->function());
        if (!plugged.bound) return;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        auto handle = harness.open("brannic_vexak");
        if (!handle) return;
        file = *handle;
        nQOAPALS100::tStatus status;
        // The null check that follows covers allocation returning null, which leaves ready false.
        composite = new (status, true) nVEXAK000::CompositePrimitiveManager(nullptr);
        if (composite == nullptr) return;
        device->getVexakInterface().getCollection().setCompositePrimitiveManager(composite);
        ready = true;
    }
    ~Rig() {
        // The manager is detached from the collection before it is deleted, so the device holds no
        // pointer to freed memory. The rest undoes the constructor in reverse order.
        if (device != nullptr) device->getVexakInterface().getCollection().setCompositePrimitiveManager(nullptr);
        delete composite;
        if (file.session != nullptr) harness.close(file);
        if (card) harness.unplug(card->function());
        harness.unload();
    }
};

benchsupport::LazyRig<Rig> gRig;

void BM_Ioctl_rfCommit(benchmark::State& state) {
    Rig& r = gRig.get();
    // Lock-order checking is off only for the ioctl loop and restored afterwards.
    const auto mode = hostkal::lockCheckMode();
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kOff);
    // The gains record is left all zero, matching the direct path's zero-count gain list.
    io::tIn_RFConfigV1_setGains gains{};
    io::tOut_RFConfigV1_setGains gainsOut{};
    io::tIn_RFConfigV1_sendMessage commit{};
    commit.messageType = kCommit;
    io::tOut_RFConfigV1_sendMessage commitOut{};
    // Two ioctls per iteration. main divides by 2 to get the per-ioctl figure.
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.harness.ioctl(r.file, io::nCodes::RFConfigV1_setGains, &gains, sizeof gains,
                                                 &gainsOut, sizeof gainsOut));
        benchmark::DoNotOptimize(r.harness.ioctl(r.file, io::nCodes::RFConfigV1_sendMessage, &commit,
                                                 sizeof commit, &commitOut, sizeof commitOut));
    }
    hostkal::setLockCheckMode(mode);
    // Checks only the status from the last iteration's out-records.
    if (gainsOut.status != 0 || commitOut.status != 0) state.SkipWithError("the commit path failed");
}

void BM_Direct_rfCommit(benchmark::State& state) {
    Rig& r = gRig.get();
    // Everything the direct calls need is built once outside the loop. The session is for a
    // default client ID, instance 0.
    ConfigV1ki::GainSetting none{};
    const u32 count = 0;
    const ConfigV1_MessageType type = kCommit;
    const auto session = ConfigV1ki::SessionInformation::forInstance(rfvrdreserve::ReservationClientID(), 0);
    for (auto _ : state) {
        nQOAPALS100::tStatus status;
        // Zero gains for a default client ID, the same content as the zeroed ioctl record.
        r.composite->setGains(&none, 0, rfvrdreserve::ReservationClientID(), status);
        r.composite->sendMessage(2, 0, nullptr, count, type, session, status);
        benchmark::DoNotOptimize(status);
    }
}

// The syscall benchmark lives in benchsupport, so its reported name carries the namespace prefix
// that main looks up.
BENCHMARK(benchsupport::BM_Syscall_ioctlDevNull)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct_rfCommit)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Ioctl_rfCommit)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // get() builds the rig before any timing. A rig that is not ready ends the run with code 1.
    if (!gRig.get().ready) {
        std::fprintf(stderr, "rf_commit_bench: the driver did not take the virtual basecard\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double syscall = reporter.get("benchsupport::BM_Syscall_ioctlDevNull");
    const double direct = reporter.get("BM_Direct_rfCommit");
    const double ioctl = reporter.get("BM_Ioctl_rfCommit");
    // All three means must be positive. For example, ioctl 2000 ns against syscall 400 ns prints
    // ratio 5.00 and 2.50 per ioctl; against direct 100 ns it prints 20.0.
    if (syscall > 0 && direct > 0 && ioctl > 0) {
        std::printf("RF commit path (set + commit, two ioctls): %.1f ns; one ioctl() system call %.1f ns, ratio "
                    "%.2f (%.2f per ioctl); direct composite calls %.1f ns, ratio %.1f\n",
                    ioctl, syscall, ioctl / syscall, ioctl / syscall / 2, direct, ioctl / direct);
    }
    benchmark::Shutdown();
    gRig.tearDown();
    return 0;
}

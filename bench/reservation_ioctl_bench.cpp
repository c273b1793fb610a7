// Reservation through user space's door: reserve plus release of one basecard resource through the
// "reservation" ioctls (harness round trip, entry guard, id copy-in, dirtiness copy-out) against the
// same reserve plus release on the device's reservation manager directly, on the same plugged card with
// its 34 registered policies. Lock-order checking off, as in the benchmark build.
#include <cstdio>
#include <memory>

#include "bench/bench_support.h"
#include "core/basecard/device_reservation.h"
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"

namespace {

namespace io = nVEXAK000::nIoctl;
using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;

// Client ID the rig registers through setDescriptorAndClientID and then deploys settings for. Both
// benchmarks reserve as this same client, so the direct path works for the client the ioctl path
// was set up with.
constexpr u32 kClient = 11;
// The one policy ID reserved and released on every iteration. The ioctl path passes it through a
// one-element user array; the direct path passes it as a one-entry PolicyIDList.
constexpr u32 kRxCross = 23;

// Each constructor step needs the one before it. Any failure returns early with ready still false,
// and main then exits before any benchmark runs.
struct Rig {
    std::unique_ptr<hosthw::VirtualBasecard> card = hosthw::VirtualBasecard::make("tessor");
    hostharness::Harness harness;
    hostharness::File file;
    nVEXAK000::tTessorDevice* device = nullptr;
    bool ready = false;

    Rig() {
        if (card == nullptr || harness.load(nQOAPAL200_driverEntry) != 0) return;
        const auto plugged = harness.plug(card->function());
        if (!plugged.bound) return;
        // The harness's device pointer is cast to tPCIDevice first and then down to tTessorDevice.
        // The downcast is not checked, so it relies on the bound card being the "tessor" card made
        // above.
        device = static_cast<nVEXAK000::tTessorDevice*>(static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        auto opened = harness.open("brannic_vexak");
        if (!opened) return;
        file = *opened;
        static const char kName[] = "bench client";
        // Spans the descriptor text for the rest of the constructor, so the address put in
        // in.descriptor lies in a declared user range while the ioctl reads it.
        hostkal::UserRange name(kName, sizeof kName - 1);
        io::tIn_reservation_setDescriptorAndClientID in{};
        in.descriptor = reinterpret_cast<uintptr_t>(kName);
        // The length leaves out the terminating NUL. "bench client" has 12 characters and sizeof
        // gives 13.
        in.textLength = sizeof kName - 1;
        in.clientId = kClient;
        io::tOut_reservation_setDescriptorAndClientID out{};
        harness.ioctl(file, io::nCodes::reservation_setDescriptorAndClientID, &in, sizeof in, &out, sizeof out);
        // Only the record's status decides. A refused registration leaves ready false.
        if (out.status != 0) return;
        // The deploy a reservable switch primitive makes for the client.
        nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
        tStatus status;
        // Runs while lock holds the device lock, which lasts to the end of the constructor. Its
        // status alone sets ready.
        device->getReservation()->policies().rxCrossSwitch.deploySettings(ReservationClientID(kClient), 1, status);
        ready = status.isSuccess();
    }
    ~Rig() {
        // A session exists only if open succeeded.
        if (file.session != nullptr) harness.close(file);
        harness.unplug(card->function());
        harness.unload();
    }
};

// Built on first use. main calls rig() before running benchmarks, so setup is never inside a timed
// loop.
benchsupport::LazyRig<Rig> gRig;
Rig& rig() { return gRig.get(); }

void BM_Ioctl_reserveRelease(benchmark::State& state) {
    Rig& r = rig();
    // The in-records carry these arrays' addresses as integers, so the arrays must outlive the
    // loop. The reserve ioctl copies dirtiness out into the second array.
    u32 ids[1] = {kRxCross};
    u32 dirtiness[1] = {0};
    hostkal::UserRange i(ids, sizeof ids), d(dirtiness, sizeof dirtiness);
    io::tIn_reservation_reserve reserveIn{};
    reserveIn.count = 1;
    reserveIn.ids = reinterpret_cast<uintptr_t>(ids);
    reserveIn.dirtiness = reinterpret_cast<uintptr_t>(dirtiness);
    io::tOut_reservation_reserve reserveOut{};
    io::tIn_reservation_release releaseIn{};
    releaseIn.count = 1;
    releaseIn.ids = reinterpret_cast<uintptr_t>(ids);
    io::tOut_reservation_release releaseOut{};
    // Saves the current mode so that the lock-order checking switched off for the timed loop is
    // restored afterwards.
    const auto mode = hostkal::lockCheckMode();
    hostkal::setLockCheckMode(hostkal::LockCheckMode::kOff);
    for (auto _ : state) {
        // Reserve and then release, so each iteration leaves the policy released and the next
        // reserve starts from the same state.
        r.harness.ioctl(r.file, io::nCodes::reservation_reserve, &reserveIn, sizeof reserveIn, &reserveOut,
                        sizeof reserveOut);
        r.harness.ioctl(r.file, io::nCodes::reservation_release, &releaseIn, sizeof releaseIn, &releaseOut,
                        sizeof releaseOut);
        benchmark::DoNotOptimize(releaseOut.status);
    }
    hostkal::setLockCheckMode(mode);
    // Only the last iteration's out-records are checked.
    if (reserveOut.status != 0 || releaseOut.status != 0) state.SkipWithError("reserve or release refused");
}

void BM_Direct_reserveRelease(benchmark::State& state) {
    Rig& r = rig();
    // Reaches the reservation manager through the device's resources, skipping the ioctl frame,
    // guard and copies.
    auto& manager = r.device->getReservation()->resources().reservationManager();
    tStatus status;
    rfvrdreserve::PolicyIDList ids;
    // The ID list is built once, outside the timed loop, like the ioctl path's arrays.
    ids.push_back(rfvrdreserve::ReservationPolicyID(kRxCross), status);
    rfvrdreserve::DirtinessList dirtiness;
    rfvrdreserve::ReserveErrorInfo error{};
    for (auto _ : state) {
        // A fresh status each iteration, shared by reserve and release. Only a fatal status stops
        // the run; the ioctl path instead tests for any nonzero status.
        tStatus s;
        manager.reserve(ReservationClientID(kClient), ids, dirtiness, error, s);
        manager.release(ReservationClientID(kClient), ids, s);
        benchmark::DoNotOptimize(s);
        if (s.isFatal()) {
            state.SkipWithError("reserve or release refused");
            break;
        }
    }
}

}  // namespace

// Five repetitions of at least 0.1 s each, with only the aggregates reported.
BENCHMARK(BM_Direct_reserveRelease)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);
BENCHMARK(BM_Ioctl_reserveRelease)->Repetitions(5)->MinTime(0.1)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Building the rig here keeps setup out of timing. A rig that is not ready ends the run with
    // exit code 1.
    if (!rig().ready) {
        std::fprintf(stderr, "reservation_ioctl_bench: no reservation client on the virtual basecard\n");
        return 1;
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double direct = reporter.get("BM_Direct_reserveRelease");
    const double ioctl = reporter.get("BM_Ioctl_reserveRelease");
    // The ratio is printed only when both means are positive, which also keeps the division
    // defined. For example, 900 ns over 150 ns prints 6.0.
    if (direct > 0 && ioctl > 0)
        std::printf("reserve+release of one policy: ioctl path %.1f ns, manager directly %.1f ns, ratio %.1f\n", ioctl,
                    direct, ioctl / direct);
    benchmark::Shutdown();
    // Destroys the rig after Shutdown: close, unplug, unload.
    gRig.tearDown();
    return 0;
}

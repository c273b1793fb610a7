// Reservation back end: reserve plus release of one resource through the manager against a plain map
// insert plus erase of the same key, and the idle pass over 1,000 clients with deferred releases
// against asking the idle tracker for the same 1,000 clients directly.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/reservation/device_activity.h"
#include "core/reservation/exclusive_policy.h"
#include "core/reservation/list_mode_policy.h"
#include "core/reservation/reservation_client.h"
#include "host/idle/idle_control.h"

namespace {

using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;
using rfvrdreserve::ReservationPolicyID;
using rfvrdreserve_impl::DeviceActivityAccessSlave;
using rfvrdreserve_impl::ExclusiveReservationPolicy;
using rfvrdreserve_impl::ReservationClientExternalResources;

constexpr i32 kCode = rfvrdreserve::kReservationGeneralCode;
// Number of clients, and of switches, used in the idle pass and in its baseline.
constexpr u32 kIdleClients = 1000;

// The policy is registered once outside the loop, and each iteration reserves and then releases it
// for client 7, so every iteration starts with the switch free.
void reserveReleaseSystem(benchmark::State& state) {
    tStatus status;
    ReservationClientExternalResources r(kCode, kCode, kCode, kCode, kCode, kCode, false);
    ExclusiveReservationPolicy policy("IF0 Switch", -1, -2, -3, -4, -5, -6, status);
    const ReservationPolicyID id = r.reservationManager().registerPolicy(&policy, status);
    rfvrdreserve::PolicyIDList ids;
    ids.push_back(id, status);
    rfvrdreserve::DirtinessList dirt;
    rfvrdreserve::ReserveErrorInfo error{};
    const ReservationClientID client(7);
    for (auto _ : state) {
        tStatus s;
        r.reservationManager().reserve(client, ids, dirt, error, s);
        r.reservationManager().release(client, ids, s);
        benchmark::DoNotOptimize(dirt.data());
        if (s.isFatal()) state.SkipWithError("reserve failed");
    }
    // Unregistering uses its own status, so a failure inside the loop does not stop the clean-up.
    tStatus un;
    r.reservationManager().unregisterPolicy(id, un);
}

// Emplace and erase of the same key, so the map is empty at the start of every iteration.
void reserveReleaseStd(benchmark::State& state) {
    std::map<u32, u32> map;
    for (auto _ : state) {
        map.emplace(1u, 7u);
        map.erase(1u);
        benchmark::DoNotOptimize(map);
    }
}

// 1,000 clients, each holding one of 1,000 switches with its release deferred while it stays busy:
// every pass asks every client's activity and releases nothing.
void idlePassSystem(benchmark::State& state) {
    // The idle state is reset before and after, so idle IDs and flags do not carry over between
    // benchmarks.
    hostidle::reset();
    tStatus status;
    ReservationClientExternalResources r(kCode, kCode, kCode, kCode, kCode, kCode, false);
    DeviceActivityAccessSlave acquisition("Acquisition Engine", status);
    const auto context = r.activityManager().registerDeviceActivityAccess(&acquisition, status);
    std::vector<ExclusiveReservationPolicy*> policies;
    // Client i gets its own policy named "Switch i" and an ID from the idle tracker. The client is
    // marked busy, reserves its switch, and defers the release until idle in the acquisition
    // context.
    for (u32 i = 0; i < kIdleClients; ++i) {
        const std::string name = "Switch " + std::to_string(i);
        policies.push_back(new (status, true) ExclusiveReservationPolicy(name.c_str(), -1, -2, -3, -4, -5, -6, status));
        const ReservationPolicyID id = r.reservationManager().registerPolicy(policies.back(), status);
        const ReservationClientID client(rfCompositeIdleTracker_createIdleID(status));
        // Marked busy, so releaseIfIdle finds no idle client and every pass sees the same 1000
        // deferred releases.
        hostidle::setIdle(client.value, false);
        rfvrdreserve::PolicyIDList ids;
        ids.push_back(id, status);
        rfvrdreserve::ReserveErrorInfo error{};
        r.reservationManager().reserveList(client, ids, error, status);
        r.reservationManager().deferReleaseUntilIdle(client, context, ids, status);
    }
    // The status accumulates over all 1000 set-ups, so one fatal step skips the benchmark.
    if (status.isFatal()) state.SkipWithError("set-up failed");
    for (auto _ : state) {
        tStatus s;
        r.reservationManager().releaseIfIdle(s);
        if (s.isFatal()) state.SkipWithError("idle pass failed");
    }
    for (u32 i = 0; i < kIdleClients; ++i) {
        tStatus s;
        // Relies on the manager having handed out policy identifiers 1 to kIdleClients in
        // registration order; each policy is unregistered before its object is deleted.
        r.reservationManager().unregisterPolicy(ReservationPolicyID(i + 1), s);
        delete policies[i];
    }
    tStatus s;
    r.activityManager().unregisterDeviceActivityAccess(context, s);
    hostidle::reset();
}

// Asks the tracker for each of the same 1000 busy clients, counting those whose status is 1,
// without any reservation bookkeeping.
void idlePassStd(benchmark::State& state) {
    hostidle::reset();
    tStatus status;
    std::vector<u32> clients;
    for (u32 i = 0; i < kIdleClients; ++i) {
        clients.push_back(rfCompositeIdleTracker_createIdleID(status));
        hostidle::setIdle(clients.back(), false);
    }
    for (auto _ : state) {
        u32 idle = 0;
        for (u32 id : clients) {
            tStatus s;
            idle += rfCompositeIdleTracker_getStatus(id, s) == 1;
        }
        benchmark::DoNotOptimize(idle);
    }
    hostidle::reset();
}

// A deployed value of 100 or more counts as a suggestion, and suggested subtracts 100: holder c
// deploys 100 + c, so holder 5 deploys 105, which suggests setting 5.
bool suggests(unsigned v) { return v >= 100; }
unsigned suggested(unsigned v) { return v - 100; }

// One more client's reserveList plus release on a shared list-mode switch that n other clients hold
// with suggestions: the arbitration and the idle pass visit every holder's record on each reserve.
void reserveListSharedSystem(benchmark::State& state) {
    // Number of holders, taken from Arg 1, 16 or 256.
    const u32 holders = static_cast<u32>(state.range(0));
    tStatus status;
    ReservationClientExternalResources r(kCode, kCode, kCode, kCode, kCode, kCode, false);
    rfvrdreserve_impl::SharedReservationSuggestedSettingsDeployListModePolicy<unsigned> policy(
        "IF0 Switch", &suggests, &suggested, kCode, kCode, kCode, kCode, kCode, -1074097770, status);
    const ReservationPolicyID id = r.reservationManager().registerPolicy(&policy, status);
    rfvrdreserve::PolicyIDList ids;
    ids.push_back(id, status);
    rfvrdreserve::ReserveErrorInfo error{};
    // Holders 1 to n each deploy a suggestion and list-reserve the shared switch. None of them
    // releases it, so all n remain holders through the loop.
    for (u32 c = 1; c <= holders; ++c) {
        policy.deploySettings(ReservationClientID(c), 100 + c, status);
        r.reservationManager().reserveList(ReservationClientID(c), ids, error, status);
    }
    const ReservationClientID client(holders + 1);
    // The measured client has an identifier one past the last holder and deploys 3, which is below
    // 100, so it makes no suggestion.
    policy.deploySettings(client, 3, status);
    if (status.isFatal()) state.SkipWithError("set-up failed");
    for (auto _ : state) {
        tStatus s;
        // Reserve and release in the same iteration, so the holder count stays at n on every pass.
        benchmark::DoNotOptimize(r.reservationManager().reserveList(client, ids, error, s));
        r.reservationManager().release(client, ids, s);
        if (s.isFatal()) state.SkipWithError("reserve failed");
    }
    tStatus un;
    r.reservationManager().unregisterPolicy(id, un);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::pair<std::string, std::pair<void (*)(benchmark::State&), void (*)(benchmark::State&)>>>
        figures = {
            {"reserve_release_one", {reserveReleaseSystem, reserveReleaseStd}},
            {"idle_pass_1000_clients", {idlePassSystem, idlePassStd}},
        };
    for (const auto& f : figures) {
        benchmark::RegisterBenchmark((f.first + "/system").c_str(), f.second.first);
        benchmark::RegisterBenchmark((f.first + "/baseline").c_str(), f.second.second);
    }
    // Scaling of the shared arbitration with the number of holders (no baseline: read against
    // reserve_release_one above).
    benchmark::RegisterBenchmark("reserve_list_shared/holders", reserveListSharedSystem)->Arg(1)->Arg(16)->Arg(256);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& f : figures) {
        auto system = reporter.nanoseconds.find(f.first + "/system");
        auto baseline = reporter.nanoseconds.find(f.first + "/baseline");
        // A figure missing either time, for example because it was filtered out of the run, is
        // skipped.
        if (system == reporter.nanoseconds.end() || baseline == reporter.nanoseconds.end()) continue;
        std::printf("ratio %s system/baseline: %.2f\n", f.first.c_str(), system->second / baseline->second);
    }
    benchmark::Shutdown();
    return 0;
}

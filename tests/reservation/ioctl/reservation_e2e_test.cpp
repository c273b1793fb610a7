// The reservation ioctls end to end through the harness, as user space calls them: two opens name
// their clients, look the device's resources up, reserve, conflict, defer a release until their
// activity is idle and release; a close releases everything its client held. Deploys are made as a
// reservable primitive makes them inside one of the open's calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/basecard/device_reservation.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/idle/idle_control.h"
#include "host/kal/kal_control.h"
#include "tests/reservation/ioctl/deploy_inside_call.h"
#include "tests/reservation/ioctl/reservation_ioctl_client.h"
#include "tests/reservation/policy_registry.h"

namespace reservation_e2e_test {
namespace {

using hosthw::VirtualBasecard;
using nQOAPALS100::tStatus;
using reservationclient::Client;
using rfvrdreserve::ReservationClientID;

constexpr int32_t kGeneral = -1074097800;
constexpr int32_t kExclusiveConflict = -1074097852;
constexpr int32_t kSuggestedConflict = -1074097770;
constexpr uint32_t kIf0 = 21, kIf1 = 22, kRxCross = 23, kAux0Dsa1 = 28;

using restest::kBasecardPolicyNames;

class ReservationE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        card = VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        ASSERT_NE(device->getReservation(), nullptr);
        a = openFile();
        b = openFile();
    }
    void TearDown() override {
        for (auto* f : {&a, &b})
            if (f->session != nullptr) harness.close(*f);
        if (plugged) EXPECT_TRUE(harness.unplug(card->function()));
        const auto unload = harness.unload();
        for (const auto& p : unload.problems) ADD_FAILURE() << p;
        EXPECT_EQ(unload.allocations.liveBlocks, 0u);
    }

    hostharness::File openFile() {
        auto opened = harness.open("brannic_vexak");
        EXPECT_TRUE(opened.has_value());
        return opened ? *opened : hostharness::File{};
    }
    Client client(const hostharness::File& f) { return Client(harness, f); }
    nVEXAK000::tTessorReservationPolicies& policies() { return device->getReservation()->policies(); }
    nVEXAK000::SessionBrannic* session(const hostharness::File& f) { return reservationclient::sessionOf(f); }
    template <typename T>
    int32_t deploy(const hostharness::File& f, rfvrdreserve::iSettingsReservationPolicy<T>& policy,
                   uint32_t id, const T& value) {
        return reservationclient::deployInsideCall(*device, f, policy, id, value);
    }
    nVEXAK000::tDeployGate deployGate(const nVEXAK000::nQOAPAL000::tEventDescriptor& event) {
        return reservationclient::deployGate(*device, event);
    }
    int32_t deployLo(const hostharness::File& f, uint32_t id) {
        nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device->getDeviceLock());
        nVEXAK000::nQOAPAL000::tEventDescriptor event{session(f)};
        brannicLo::LoSettingsBlock block;
        brannicLo::setLoSettingsBlockDefaults(block);
        tStatus status;
        policies().loPolicies.deploySettings(deployGate(event), block, ReservationClientID(id),
                                             status);
        return static_cast<int32_t>(status.getCode());
    }
    // A's call with its input record as the caller's memory and its output record not: the driver
    // cannot write the answer back.
    template <typename TIn, typename TOut>
    int32_t unanswered(uint32_t code, TIn in, TOut out) {
        hostkal::UserRange input(&in, sizeof in);
        return harness.ioctl(a, code, &in, sizeof in, &out, sizeof out, false).code;
    }
    // Names both clients: a is client 11, b client 12.
    void nameBoth() {
        ASSERT_EQ(client(a).setDescriptorAndClientID("client A", 11).status, 0);
        ASSERT_EQ(client(b).setDescriptorAndClientID("client B", 12).status, 0);
    }

    std::unique_ptr<VirtualBasecard> card;
    hostharness::Harness harness;
    hostharness::File a, b;
    nVEXAK000::tTessorDevice* device = nullptr;
    bool plugged = true;
};

TEST_F(ReservationE2E, AnOpenHasNoClientUntilItNamesOneWithAnId) {
    uint32_t id = 0;
    EXPECT_EQ(client(a).getClientId(id, 77).status, -52010);
    EXPECT_EQ(id, 77u);  // the seed comes back
    EXPECT_EQ(client(a).release({kRxCross}).status, -52010);
    uint32_t policy = 5;
    EXPECT_EQ(client(a).findPolicy("IF0 Switch", policy, 9).status, -52010);
    EXPECT_EQ(policy, 9u);
    std::string text;
    uint32_t length = 0;
    EXPECT_EQ(client(a).findDescriptor(true, kRxCross, 32, text, length).status, -52010);
    EXPECT_EQ(length, 32u);  // the seed: the buffer size
    // A client from a descriptor alone is not supported here, and leaves the open without one.
    EXPECT_EQ(client(a).setDescriptor("client A").status, -52002);
    EXPECT_EQ(client(a).getClientId(id).status, -52010);
    ASSERT_EQ(client(a).setDescriptorAndClientID("client A", 11).status, 0);
    EXPECT_EQ(client(a).getClientId(id).status, 0);
    EXPECT_EQ(id, 11u);
    // A second name keeps the first client.
    EXPECT_EQ(client(a).setDescriptorAndClientID("client A2", 13).status, -52031);
    EXPECT_EQ(client(a).setDescriptor("client A2").status, -52031);
    EXPECT_EQ(client(a).getClientId(id).status, 0);
    EXPECT_EQ(id, 11u);
    // A client whose id could not be attached stays on the open but holds no tracker reference.
    ASSERT_EQ(client(b).setDescriptorAndClientID("client B", 0).status, -51150);
    EXPECT_EQ(client(b).getClientId(id).status, 0);
    EXPECT_EQ(id, 0u);
}

// Two opens may name the same id; one whose attach was refused keeps its client but, at its close,
// gives back nothing it did not take: the other's descriptor and tracker reference stay.
TEST_F(ReservationE2E, AClientWhoseAttachFailedReleasesNoTokenItDidNotTake) {
    ASSERT_EQ(client(a).setDescriptorAndClientID("client A", 11).status, 0);
    ASSERT_EQ(hostidle::referenceCount(11), std::optional<uint32_t>(1));
    hostidle::failAt(hostidle::Operation::Reference, 1);
    EXPECT_LT(client(b).setDescriptorAndClientID("client B", 11).status, 0);
    uint32_t id = 0;
    EXPECT_EQ(client(b).getClientId(id).status, 0);
    EXPECT_EQ(id, 11u);
    harness.close(b);
    EXPECT_EQ(hostidle::referenceCount(11), std::optional<uint32_t>(1));
    std::string text;
    uint32_t length = 0;
    EXPECT_EQ(client(a).findDescriptor(false, 11, 64, text, length).status, 0);
    EXPECT_EQ(text.substr(0, length), "client A");
}

TEST_F(ReservationE2E, TheDevicesResourcesAreFoundByName) {
    nameBoth();
    for (uint32_t i = 0; i < 34; ++i) {
        uint32_t id = 0;
        EXPECT_EQ(client(a).findPolicy(kBasecardPolicyNames[i], id).status, 0) << kBasecardPolicyNames[i];
        EXPECT_EQ(id, i + 1) << kBasecardPolicyNames[i];
    }
    uint32_t context = 0;
    EXPECT_EQ(client(a).findContext("Acquisition Engine", context).status, 0);
    EXPECT_EQ(context, 1u);
    EXPECT_EQ(client(b).findContext("Generation Engine", context).status, 0);
    EXPECT_EQ(context, 2u);
    // A length that counts the terminating zero makes it part of the text: nothing is found.
    uint32_t id = 3;
    EXPECT_EQ(client(a).findPolicy(std::string("IF0 Switch", 11), id).status, kGeneral);
    EXPECT_EQ(id, 0u);

    // Descriptor of a policy: exactly its length fits (no terminator written); one byte less does not.
    std::string text;
    uint32_t length = 0;
    EXPECT_EQ(client(a).findDescriptor(true, kRxCross, 14, text, length).status, 0);
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(text, "RXCross Switch#");
    EXPECT_EQ(client(a).findDescriptor(true, kRxCross, 13, text, length).status, kGeneral);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(text, std::string(14, '#'));
    // Any client's descriptor.
    EXPECT_EQ(client(a).findDescriptor(false, 12, 64, text, length).status, 0);
    EXPECT_EQ(text.substr(0, length), "client B");
    EXPECT_EQ(client(a).findDescriptor(false, 99, 64, text, length).status, kGeneral);
    EXPECT_EQ(length, 0u);

    // No metaresource is registered on this device: not found, with a count of 0 (not the seed).
    uint32_t count = 0;
    for (uint32_t id : {kRxCross, 0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(client(a).childCount(id, count, 5).status, kGeneral);
        EXPECT_EQ(count, 0u);
    }
    // A call that never reaches the lookup (no client on the open) gives the seed back.
    auto bare = openFile();
    EXPECT_EQ(client(bare).childCount(kRxCross, count, 5).status, -52010);
    EXPECT_EQ(count, 5u);
    harness.close(bare);
    EXPECT_EQ(client(a).children(kRxCross, 4, count).status, kGeneral);
    EXPECT_EQ(count, 0u);
}

TEST_F(ReservationE2E, TwoClientsReserveConflictAndRelease) {
    nameBoth();
    ASSERT_EQ(deploy<unsigned>(a, policies().rxCrossSwitch, 11, 1), 0);
    ASSERT_EQ(deploy<unsigned>(b, policies().rxCrossSwitch, 12, 1), 0);
    ASSERT_EQ(deploy<unsigned>(a, policies().if0Switch, 11, 3), 0);
    ASSERT_EQ(deploy<unsigned>(b, policies().if0Switch, 12, 4), 0);
    ASSERT_EQ(deploy<unsigned>(b, policies().if1Switch, 12, 4), 0);

    // Nothing is committed yet: dirty.
    auto first = client(a).reserve({kIf0, kRxCross});
    ASSERT_EQ(first.result.status, 0);
    EXPECT_EQ(first.dirtiness, (std::vector<uint32_t>{0, 0}));

    // B's demanded IF0 value differs from A's.
    auto refused = client(b).reserve({kIf0});
    EXPECT_EQ(refused.result.status, kSuggestedConflict);
    EXPECT_EQ(refused.errorInfo.policyId, kIf0);
    EXPECT_EQ(refused.errorInfo.clientId, 11u);
    EXPECT_EQ(refused.dirtiness, std::vector<uint32_t>{0xEEEEEEEEu});  // nothing written on refusal
    // All or nothing: IF1 is given back when the cross switch refuses.
    refused = client(b).reserve({kIf1, kRxCross});
    EXPECT_EQ(refused.result.status, kExclusiveConflict);
    EXPECT_EQ(refused.errorInfo.policyId, kRxCross);
    EXPECT_EQ(refused.errorInfo.clientId, 11u);
    EXPECT_EQ(policies().if1Switch.records().find(ReservationClientID(12))->reserveCount, 0u);

    // A releases; B takes the cross switch.
    EXPECT_EQ(client(a).release({kIf0, kRxCross}).status, 0);
    auto taken = client(b).reserve({kRxCross, kIf0});
    EXPECT_EQ(taken.result.status, 0);
    EXPECT_EQ(taken.dirtiness.size(), 2u);
    EXPECT_EQ(policies().if0Switch.currentSettings, 4u);
    // A release with an id that names nothing releases the ids before it and answers not-found; the
    // ids after it stay held.
    EXPECT_EQ(client(b).release({kRxCross, 99, kIf0}).status, kGeneral);
    EXPECT_EQ(policies().rxCrossSwitch.records().find(ReservationClientID(12))->reserveCount, 0u);
    EXPECT_EQ(policies().if0Switch.records().find(ReservationClientID(12))->reserveCount, 1u);
    EXPECT_EQ(client(b).release({kIf0}).status, 0);
    EXPECT_EQ(policies().rxCrossSwitch.records().find(ReservationClientID(12))->reserveCount, 0u);
    EXPECT_EQ(policies().if0Switch.records().find(ReservationClientID(12))->reserveCount, 0u);
}

TEST_F(ReservationE2E, ADeferredReleaseCompletesOnceTheClientIsIdle) {
    nameBoth();
    ASSERT_EQ(deploy<unsigned>(a, policies().aux0Dsa1, 11, 7), 0);
    ASSERT_EQ(deploy<unsigned>(b, policies().aux0Dsa1, 12, 7), 0);
    ASSERT_EQ(client(a).reserve({kAux0Dsa1}).result.status, 0);
    hostidle::setIdle(11, false);
    uint32_t acquisition = 0;
    ASSERT_EQ(client(a).findContext("Acquisition Engine", acquisition).status, 0);
    // An unknown context defers nothing.
    EXPECT_EQ(client(a).defer(9, {kAux0Dsa1}).status, kGeneral);
    ASSERT_EQ(client(a).defer(acquisition, {kAux0Dsa1}).status, 0);
    // Still busy: A keeps it.
    auto refused = client(b).reserve({kAux0Dsa1});
    EXPECT_EQ(refused.result.status, kExclusiveConflict);
    EXPECT_EQ(refused.errorInfo.clientId, 11u);
    // Idle: the next idle pass gives it back.
    hostidle::setIdle(11, true);
    EXPECT_EQ(client(b).releaseIdle().status, 0);
    EXPECT_EQ(policies().aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 0u);
    EXPECT_EQ(client(b).reserve({kAux0Dsa1}).result.status, 0);

    // The same through the cache: B caches, defers, and A takes over once B is idle.
    ASSERT_EQ(client(b).setCache({kAux0Dsa1}).status, 0);
    hostidle::setIdle(12, false);
    EXPECT_EQ(client(b).deferCache(acquisition).status, 0);
    uint32_t allClean = 0;
    nVEXAK000::nIoctl::tReserveErrorInfo info{};
    EXPECT_EQ(client(a).setCache({kAux0Dsa1}).status, 0);
    EXPECT_EQ(client(a).reserveCache(allClean, info).status, kExclusiveConflict);
    EXPECT_EQ(info.policyId, kAux0Dsa1);
    EXPECT_EQ(info.clientId, 12u);
    hostidle::setIdle(12, true);
    EXPECT_EQ(client(a).reserveCache(allClean, info).status, 0);
    EXPECT_EQ(allClean, 0u);  // still never committed
    EXPECT_EQ(client(a).releaseCache().status, 0);
}

TEST_F(ReservationE2E, AnEmptyCacheReservesAllClean) {
    nameBoth();
    uint32_t allClean = 0;
    nVEXAK000::nIoctl::tReserveErrorInfo info{};
    info.policyId = 5;
    EXPECT_EQ(client(a).reserveCache(allClean, info).status, 0);
    EXPECT_EQ(allClean, 1u);
    EXPECT_EQ(info.policyId, 0u);
    EXPECT_EQ(info.clientId, 0u);
}

TEST_F(ReservationE2E, ACloseReleasesEverythingItsClientHeld) {
    nameBoth();
    ASSERT_EQ(deploy<unsigned>(a, policies().rxCrossSwitch, 11, 1), 0);
    ASSERT_EQ(deploy<unsigned>(b, policies().rxCrossSwitch, 12, 1), 0);
    ASSERT_EQ(deployLo(a, 11), 0);
    ASSERT_EQ(client(a).reserve({kRxCross, 1, 2}).result.status, 0);
    ASSERT_EQ(client(b).reserve({kRxCross}).result.status, kExclusiveConflict);
    EXPECT_EQ(hostidle::referenceCount(11), std::optional<uint32_t>(1));

    harness.close(a);
    // Every record of client 11 is gone, with its tracker reference and its descriptor.
    auto& lo = policies().loPolicies;
    EXPECT_EQ(lo.lo1ASynth.records().find(ReservationClientID(11)), nullptr);
    EXPECT_EQ(lo.lo2RxPath.records().find(ReservationClientID(11)), nullptr);
    EXPECT_EQ(lo.associatedLo.records().find(ReservationClientID(11)), nullptr);
    EXPECT_EQ(lo.associatedLoReferenceClockSource.records().find(ReservationClientID(11)), nullptr);
    EXPECT_EQ(policies().rxCrossSwitch.records().find(ReservationClientID(11)), nullptr);
    EXPECT_FALSE(device->getReservation()->resources().clientIdManager().contains(ReservationClientID(11)));
    EXPECT_NE(hostidle::referenceCount(11), std::optional<uint32_t>(1));
    EXPECT_EQ(client(b).reserve({kRxCross}).result.status, 0);
}

TEST_F(ReservationE2E, AStaleOpenLosesItsClientAndWhatItHeld) {
    nameBoth();
    ASSERT_EQ(deploy<unsigned>(a, policies().rxCrossSwitch, 11, 1), 0);
    ASSERT_EQ(client(a).reserve({kRxCross}).result.status, 0);
    device->advanceGenerations();  // as a reset does
    uint32_t id = 0;
    EXPECT_EQ(client(a).getClientId(id).status, -1074097799);
    EXPECT_EQ(session(a)->getReservationClient(), nullptr);
    EXPECT_EQ(policies().rxCrossSwitch.records().find(ReservationClientID(11)), nullptr);
    EXPECT_FALSE(device->getReservation()->resources().clientIdManager().contains(ReservationClientID(11)));
}

TEST_F(ReservationE2E, UnpluggingWithClientsThatHoldReservationsLeavesNothing) {
    nameBoth();
    ASSERT_EQ(deploy<unsigned>(a, policies().rxCrossSwitch, 11, 1), 0);
    ASSERT_EQ(deployLo(b, 12), 0);
    ASSERT_EQ(client(a).reserve({kRxCross}).result.status, 0);
    ASSERT_EQ(client(b).reserve({1, 19, 20}).result.status, 0);
    EXPECT_TRUE(harness.unplug(card->function()));
    plugged = false;
    // TearDown closes both opens after the device went, and checks that nothing is left at unload.
}

// Counts and lengths at 0, at their cap and one above it.
TEST_F(ReservationE2E, CountsAndLengthsAtTheirLimits) {
    nameBoth();
    ASSERT_EQ(deploy<unsigned>(a, policies().rxCrossSwitch, 11, 1), 0);
    constexpr uint32_t cap = 4096;

    // Count 0: nothing read, reserved or written.
    auto none = client(a).reserve({});
    EXPECT_EQ(none.result.status, 0);
    EXPECT_EQ(client(a).release({}).status, 0);
    EXPECT_EQ(client(a).defer(1, {}).status, 0);
    EXPECT_EQ(client(a).setCache({}).status, 0);

    // The cap: the same policy reserved cap times over, then released as often.
    std::vector<uint32_t> ids(cap, kRxCross);
    auto full = client(a).reserve(ids);
    EXPECT_EQ(full.result.status, 0);
    EXPECT_EQ(full.dirtiness.size(), cap);
    EXPECT_EQ(full.dirtiness.back(), 0u);
    EXPECT_EQ(policies().rxCrossSwitch.records().find(ReservationClientID(11))->reserveCount, cap);
    EXPECT_EQ(client(a).release(ids).status, 0);
    EXPECT_EQ(client(a).setCache(ids).status, 0);
    EXPECT_EQ(session(a)->getReservationClient()->reservationCache().size(), cap);
    EXPECT_EQ(client(a).setCache({}).status, 0);  // empties the cache; its storage stays for the next one

    // One above: refused before anything is allocated or read.
    const uint64_t before = hostkal::allocationStats().liveBlocks;
    ids.push_back(kRxCross);
    std::vector<uint32_t> dirtiness(ids.size(), 0xEE);
    EXPECT_EQ(client(a).reserveCount(cap + 1, ids, dirtiness).status, -52000);
    EXPECT_EQ(dirtiness.front(), 0xEEu);
    EXPECT_EQ(policies().rxCrossSwitch.records().find(ReservationClientID(11))->reserveCount, 0u);
    EXPECT_EQ(client(a).release(ids).status, -52000);
    EXPECT_EQ(client(a).defer(1, ids).status, -52000);
    EXPECT_EQ(client(a).setCache(ids).status, -52000);
    // A count far beyond the caller's array is refused the same way, without reading it.
    std::vector<uint32_t> small(1, kRxCross), smallDirt(1);
    EXPECT_EQ(client(a).reserveCount(0xFFFFFFFFu, small, smallDirt).status, -52000);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);

    // Descriptor lengths: 0 and 256 name nothing here; 257 is no descriptor at all.
    for (const uint32_t length : {0u, 256u, 257u}) {
        const std::string text(length, 'x');
        uint32_t id = 1;
        EXPECT_EQ(client(a).findPolicy(text, id, 7).status, kGeneral) << length;
        EXPECT_EQ(id, 0u) << length;
        EXPECT_EQ(client(a).findContext(text, id).status, kGeneral) << length;
        EXPECT_EQ(id, 0u) << length;
        auto fresh = openFile();
        EXPECT_EQ(client(fresh).setDescriptor(text).status, -52002) << length;
        EXPECT_EQ(client(fresh).setDescriptorAndClientID(text, 40 + length).status,
                  length > 256 ? kGeneral : 0)
            << length;
        uint32_t clientId = 0;
        EXPECT_EQ(client(fresh).getClientId(clientId).status, length > 256 ? -52010 : 0) << length;
        if (length <= 256) {
            std::string back;
            uint32_t backLength = 0;
            EXPECT_EQ(client(fresh).findDescriptor(false, 40 + length, 256, back, backLength).status, 0);
            EXPECT_EQ(backLength, length);
        }
        harness.close(fresh);
    }
}

TEST_F(ReservationE2E, ListModeIsSwitchedOnEveryPolicyForAClientWithoutAnLoDeploy) {
    nameBoth();
    // Client A deploys to every basecard policy but the LO chain's synthesizers and paths: the first
    // list-mode policy of the device ("LO1A Synth") has no record of it.
    auto& p = policies();
    ASSERT_EQ(deploy<unsigned>(a, p.if0Switch, 11, 3), 0);
    ASSERT_EQ(deploy<unsigned>(a, p.if1Switch, 11, 103), 0);
    ASSERT_EQ(deploy<brannicLo::tLorvaneLoSettings>(a, p.loPolicies.associatedLo, 11, {0, 0, {}, 1, 2}), 0);
    ASSERT_EQ(deploy<unsigned>(a, p.rxCrossSwitch, 11, 1), 0);
    ASSERT_EQ(
        deploy<BasecardConfigV1ki::ReferenceClockSourceSettings>(a, p.referenceClockSource, 11, {0, 0, 0}),
        0);
    ASSERT_EQ(deploy<bool>(a, p.referenceClockExport, 11, true), 0);

    // On: the policies without a record report not-found, but every policy is visited.
    EXPECT_EQ(client(a).setListMode(true).status, kGeneral);
    EXPECT_TRUE(p.if0Switch.records().find(ReservationClientID(11))->listModeActive);
    EXPECT_TRUE(p.if1Switch.records().find(ReservationClientID(11))->listModeActive);
    EXPECT_TRUE(p.loPolicies.associatedLo.records().find(ReservationClientID(11))->listModeActive);
    // Deploys are staged now.
    ASSERT_EQ(deploy<unsigned>(a, p.if0Switch, 11, 5), 0);
    EXPECT_EQ(p.if0Switch.records().find(ReservationClientID(11))->stagedSettings.size(), 2u);

    // Off: not an error for the policies without a record; every list is emptied.
    EXPECT_EQ(client(a).setListMode(false).status, 0);
    for (auto* record : {p.if0Switch.records().find(ReservationClientID(11)),
                         p.if1Switch.records().find(ReservationClientID(11))}) {
        EXPECT_FALSE(record->listModeActive);
        EXPECT_TRUE(record->stagedSettings.empty());
    }
    EXPECT_FALSE(p.loPolicies.associatedLo.records().find(ReservationClientID(11))->listModeActive);
    // A client with no record anywhere switches off cleanly too.
    EXPECT_EQ(client(b).setListMode(false).status, 0);
    EXPECT_EQ(client(b).setListMode(true).status, kGeneral);
}

// Deploys name a client id of their own; only ids attached on the device are admitted, so new ids make
// no records and memory does not grow however many there are.
TEST_F(ReservationE2E, DeploysUnderIdsTheOpenDoesNotHoldAreRefusedAndDoNotGrowMemory) {
    nameBoth();
    auto& p = policies();
    ASSERT_EQ(deployLo(a, 11), 0);
    ASSERT_EQ(deploy<unsigned>(a, p.if0Switch, 11, 3), 0);
    // Another open's attached id is admitted too.
    ASSERT_EQ(deployLo(a, 12), 0);
    const uint64_t before = hostkal::allocationStats().liveBlocks;
    for (uint32_t id = 1000; id < 1500; ++id) {
        EXPECT_EQ(deployLo(a, id), kGeneral);
        EXPECT_EQ(deploy<unsigned>(a, p.if0Switch, id, 3), kGeneral);
        EXPECT_EQ(deploy<unsigned>(a, p.aux0Dsa1, id, 3), kGeneral);
        EXPECT_EQ(deploy<BasecardConfigV1ki::ReferenceClockSourceSettings>(a, p.referenceClockSource, id,
                                                                           {1, 0, 10}),
                  kGeneral);
    }
    // Redeploying under an attached id reuses its records.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(deployLo(a, i % 2 == 0 ? 11 : 12), 0);
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);
    EXPECT_EQ(p.loPolicies.lo1ASynth.records().find(ReservationClientID(1000)), nullptr);

    // Fresh ids, each on an open of its own: everything goes again with the close.
    for (uint32_t id = 2000; id < 2050; ++id) {
        auto f = openFile();
        ASSERT_EQ(client(f).setDescriptorAndClientID("transient", id).status, 0);
        ASSERT_EQ(deployLo(f, id), 0);
        ASSERT_EQ(client(f).reserve({1, 19}).result.status, 0);
        harness.close(f);
    }
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, before);

    // An open without a client, or whose id could not be attached, deploys nothing.
    auto bare = openFile();
    EXPECT_EQ(deployLo(bare, 0), kGeneral);
    ASSERT_EQ(client(bare).setDescriptorAndClientID("unattached", 0).status, -51150);
    EXPECT_EQ(deployLo(bare, 0), kGeneral);
    harness.close(bare);
}


// A refused reserve of several resources leaves each resource it reached as it was: the IF switch's
// agreed position and holder that a commit programs, and the deferred release of a holder whose own
// request was refused, which the next idle pass still completes.
TEST_F(ReservationE2E, ARefusedRequestChangesNothingAnotherClientCommitsOrWaitsFor) {
    nameBoth();
    auto& p = policies();
    for (uint32_t id : {11u, 12u}) ASSERT_EQ(deploy<unsigned>(id == 11 ? a : b, p.rxCrossSwitch, id, 1), 0);
    ASSERT_EQ(deploy<unsigned>(a, p.if0Switch, 11, 101), 0);  // A suggests position 1
    ASSERT_EQ(deploy<unsigned>(b, p.if0Switch, 12, 2), 0);    // B demands position 2
    ASSERT_EQ(client(a).reserve({kIf0}).result.status, 0);
    ASSERT_EQ(client(a).reserve({kRxCross}).result.status, 0);
    ASSERT_EQ(p.if0Switch.currentSettings, 101u);
    ASSERT_EQ(p.if0Switch.currentHolder.value, 11u);

    auto refused = client(b).reserve({kIf0, kRxCross});
    EXPECT_EQ(refused.result.status, kExclusiveConflict);
    EXPECT_EQ(refused.errorInfo.policyId, kRxCross);
    EXPECT_EQ(refused.errorInfo.clientId, 11u);
    EXPECT_EQ(p.if0Switch.currentSettings, 101u);
    EXPECT_EQ(p.if0Switch.currentHolder.value, 11u);
    EXPECT_EQ(p.if0Switch.records().find(ReservationClientID(12))->reserveCount, 0u);
    // The same request through the cache.
    ASSERT_EQ(client(b).setCache({kIf0, kRxCross}).status, 0);
    uint32_t allClean = 7;
    nVEXAK000::nIoctl::tReserveErrorInfo info{};
    EXPECT_EQ(client(b).reserveCache(allClean, info).status, kExclusiveConflict);
    EXPECT_EQ(info.policyId, kRxCross);
    EXPECT_EQ(p.if0Switch.currentSettings, 101u);
    EXPECT_EQ(p.if0Switch.currentHolder.value, 11u);
    EXPECT_EQ(p.if0Switch.records().find(ReservationClientID(12))->reserveCount, 0u);

    // A defers the cross switch while busy; its own refused request keeps the deferral.
    ASSERT_EQ(deploy<unsigned>(a, p.aux0Dsa1, 11, 7), 0);
    ASSERT_EQ(deploy<unsigned>(b, p.aux0Dsa1, 12, 7), 0);
    ASSERT_EQ(client(b).reserve({kAux0Dsa1}).result.status, 0);
    uint32_t acquisition = 0;
    ASSERT_EQ(client(a).findContext("Acquisition Engine", acquisition).status, 0);
    hostidle::setIdle(11, false);
    ASSERT_EQ(client(a).defer(acquisition, {kRxCross}).status, 0);
    EXPECT_EQ(client(a).reserve({kRxCross, kAux0Dsa1}).result.status, kExclusiveConflict);
    EXPECT_TRUE(p.rxCrossSwitch.records().find(ReservationClientID(11))->releaseDeferred);
    hostidle::setIdle(11, true);
    EXPECT_EQ(client(b).releaseIdle().status, 0);
    EXPECT_EQ(client(b).reserve({kRxCross}).result.status, 0);
}

// A deferral of several ids is all or nothing: a later id that refuses leaves no earlier one deferred,
// so the client keeps what it was told it still holds.
TEST_F(ReservationE2E, ARefusedDeferralLeavesNoIdDeferred) {
    nameBoth();
    auto& p = policies();
    for (uint32_t id : {11u, 12u}) ASSERT_EQ(deploy<unsigned>(id == 11 ? a : b, p.aux0Dsa1, id, 7), 0);
    ASSERT_EQ(client(a).reserve({kAux0Dsa1}).result.status, 0);
    uint32_t acquisition = 0;
    ASSERT_EQ(client(a).findContext("Acquisition Engine", acquisition).status, 0);
    hostidle::setIdle(11, false);
    EXPECT_EQ(client(a).defer(acquisition, {kAux0Dsa1, kRxCross}).status, kGeneral);  // A holds no cross switch
    EXPECT_FALSE(p.aux0Dsa1.records().find(ReservationClientID(11))->releaseDeferred);
    hostidle::setIdle(11, true);
    EXPECT_EQ(client(b).releaseIdle().status, 0);
    EXPECT_EQ(client(b).reserve({kAux0Dsa1}).result.status, kExclusiveConflict);
    EXPECT_EQ(p.aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 1u);
}

// The dirtinesses reach the caller as part of the reserve: when they cannot be copied out, the caller
// is told the reserve failed and holds nothing of it.
TEST_F(ReservationE2E, AReserveWhoseAnswerCannotBeCopiedOutHoldsNothing) {
    nameBoth();
    auto& p = policies();
    for (uint32_t id : {11u, 12u}) ASSERT_EQ(deploy<unsigned>(id == 11 ? a : b, p.aux0Dsa1, id, 7), 0);
    ASSERT_EQ(deploy<unsigned>(a, p.if0Switch, 11, 3), 0);
    std::vector<uint32_t> ids{kIf0, kAux0Dsa1}, unwritable;  // no user memory for the dirtinesses
    const auto failed = client(a).reserveCount(2, ids, unwritable);
    EXPECT_LT(failed.status, 0);
    EXPECT_EQ(p.aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 0u);
    EXPECT_EQ(p.if0Switch.records().find(ReservationClientID(11))->reserveCount, 0u);
    EXPECT_EQ(p.if0Switch.currentSettings, 2u);  // the power-on position, no holder
    EXPECT_TRUE(p.if0Switch.currentHolder.isNull());
    EXPECT_EQ(client(b).reserve({kAux0Dsa1}).result.status, 0);
}

}  // namespace

// The answer record of a call that reserves or defers is part of the call: when the driver cannot
// write it back (the caller's output record is not its memory), the caller is told the call failed,
// and nothing of it stays: no reservation, no holder on the IF switch, no deferral.
TEST_F(ReservationE2E, ACallWhoseAnswerRecordCannotBeWrittenLeavesNothingBehind) {
    nameBoth();
    auto& p = policies();
    for (uint32_t id : {11u, 12u}) ASSERT_EQ(deploy<unsigned>(id == 11 ? a : b, p.aux0Dsa1, id, 7), 0);
    ASSERT_EQ(deploy<unsigned>(a, p.if0Switch, 11, 3), 0);
    uint32_t acquisition = 0;
    ASSERT_EQ(client(a).findContext("Acquisition Engine", acquisition).status, 0);
    std::vector<uint32_t> ids{kIf0, kAux0Dsa1}, dirtiness(2, 0);
    hostkal::UserRange idsMemory(ids.data(), ids.size() * 4),
        dirtinessMemory(dirtiness.data(), dirtiness.size() * 4);
    auto holdsNothing = [&] {
        EXPECT_EQ(p.aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 0u);
        EXPECT_EQ(p.if0Switch.records().find(ReservationClientID(11))->reserveCount, 0u);
        EXPECT_EQ(p.if0Switch.currentSettings, 2u);  // the power-on position, no holder
        EXPECT_TRUE(p.if0Switch.currentHolder.isNull());
    };
    namespace rec = nVEXAK000::nIoctl;
    namespace codes = nVEXAK000::nIoctl::nCodes;
    {
        SCOPED_TRACE("reserve");
        rec::tIn_reservation_reserve in{};
        in.count = 2;
        in.ids = reservationclient::userAddress(ids.data());
        in.dirtiness = reservationclient::userAddress(dirtiness.data());
        EXPECT_LT(unanswered(codes::reservation_reserve, in, rec::tOut_reservation_reserve{}), 0);
        holdsNothing();
    }
    {
        SCOPED_TRACE("reserve the cache");
        ASSERT_EQ(client(a).setCache({kIf0, kAux0Dsa1}).status, 0);
        EXPECT_LT(unanswered(codes::reservation_reserveCache, rec::tIn_reservation_reserveCache{},
                             rec::tOut_reservation_reserveCache{}),
                  0);
        holdsNothing();
    }
    ASSERT_EQ(client(a).reserve({kAux0Dsa1}).result.status, 0);
    ASSERT_EQ(client(a).setCache({kAux0Dsa1}).status, 0);
    hostidle::setIdle(11, false);
    {
        SCOPED_TRACE("defer");
        rec::tIn_reservation_deferReleaseUntilIdle in{};
        in.contextId = acquisition;
        in.count = 1;
        in.ids = reservationclient::userAddress(ids.data() + 1);
        EXPECT_LT(unanswered(codes::reservation_deferReleaseUntilIdle, in,
                             rec::tOut_reservation_deferReleaseUntilIdle{}),
                  0);
        EXPECT_FALSE(p.aux0Dsa1.records().find(ReservationClientID(11))->releaseDeferred);
    }
    {
        SCOPED_TRACE("defer the cache");
        rec::tIn_reservation_deferReleaseCacheUntilIdle in{};
        in.contextId = acquisition;
        EXPECT_LT(unanswered(codes::reservation_deferReleaseCacheUntilIdle, in,
                             rec::tOut_reservation_deferReleaseCacheUntilIdle{}),
                  0);
        EXPECT_FALSE(p.aux0Dsa1.records().find(ReservationClientID(11))->releaseDeferred);
    }
    // A holds what it was told it holds: idle now, the idle pass releases nothing of it.
    hostidle::setIdle(11, true);
    EXPECT_EQ(client(b).releaseIdle().status, 0);
    EXPECT_EQ(client(b).reserve({kAux0Dsa1}).result.status, kExclusiveConflict);
}

// A release cannot be taken back, so its answer record is written before anything is released: when the
// driver cannot write it, the caller is told the release failed and still holds what it held.
TEST_F(ReservationE2E, AReleaseWhoseAnswerRecordCannotBeWrittenReleasesNothing) {
    nameBoth();
    auto& p = policies();
    for (uint32_t id : {11u, 12u}) ASSERT_EQ(deploy<unsigned>(id == 11 ? a : b, p.aux0Dsa1, id, 7), 0);
    ASSERT_EQ(client(a).reserve({kAux0Dsa1}).result.status, 0);
    ASSERT_EQ(client(a).setCache({kAux0Dsa1}).status, 0);
    std::vector<uint32_t> ids{kAux0Dsa1};
    hostkal::UserRange idsMemory(ids.data(), ids.size() * 4);
    namespace rec = nVEXAK000::nIoctl;
    namespace codes = nVEXAK000::nIoctl::nCodes;
    rec::tIn_reservation_release in{};
    in.count = 1;
    in.ids = reservationclient::userAddress(ids.data());
    EXPECT_LT(unanswered(codes::reservation_release, in, rec::tOut_reservation_release{}), 0);
    EXPECT_EQ(p.aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 1u);
    EXPECT_LT(unanswered(codes::reservation_releaseCache, rec::tIn_reservation_releaseCache{},
                         rec::tOut_reservation_releaseCache{}),
              0);
    EXPECT_EQ(p.aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 1u);
    EXPECT_EQ(client(b).reserve({kAux0Dsa1}).result.status, kExclusiveConflict);
    // Told, the caller releases again: once.
    EXPECT_EQ(client(a).release({kAux0Dsa1}).status, 0);
    EXPECT_EQ(client(b).reserve({kAux0Dsa1}).result.status, 0);
}

// The other calls that change what the back end holds give their answer before they act: when the
// driver cannot write it back, the caller is told the call failed and nothing changed: the open has no
// client, the cache, the list-mode flag and a deferred release that is due stay as they were.
TEST_F(ReservationE2E, TheOtherCallsWhoseAnswerRecordCannotBeWrittenChangeNothing) {
    namespace rec = nVEXAK000::nIoctl;
    namespace codes = nVEXAK000::nIoctl::nCodes;
    auto& p = policies();
    const std::string name = "client A";
    {
        SCOPED_TRACE("name the client");
        hostkal::UserRange text(name.data(), name.size());
        rec::tIn_reservation_setDescriptorAndClientID in{};
        in.descriptor = reservationclient::userAddress(name.data());
        in.textLength = static_cast<uint32_t>(name.size());
        in.clientId = 11;
        EXPECT_LT(unanswered(codes::reservation_setDescriptorAndClientID, in,
                             rec::tOut_reservation_setDescriptorAndClientID{}),
                  0);
        uint32_t id = 0;
        EXPECT_EQ(client(a).getClientId(id).status, -52010);
    }
    nameBoth();
    for (uint32_t id : {11u, 12u}) ASSERT_EQ(deploy<unsigned>(id == 11 ? a : b, p.aux0Dsa1, id, 7), 0);
    ASSERT_EQ(deploy<unsigned>(a, p.if0Switch, 11, 3), 0);
    ASSERT_EQ(client(a).setCache({kAux0Dsa1}).status, 0);
    {
        SCOPED_TRACE("set the cache");
        std::vector<uint32_t> ids{kIf0};
        hostkal::UserRange idsMemory(ids.data(), 4);
        rec::tIn_reservation_setReservationCache in{};
        in.count = 1;
        in.ids = reservationclient::userAddress(ids.data());
        EXPECT_LT(unanswered(codes::reservation_setReservationCache, in, rec::tOut_reservation_setReservationCache{}),
                  0);
        EXPECT_EQ(session(a)->getReservationClient()->reservationCache().size(), 1u);
        EXPECT_EQ(session(a)->getReservationClient()->reservationCache()[0].value, kAux0Dsa1);
    }
    {
        SCOPED_TRACE("list mode");
        rec::tIn_reservation_setIsListModeActive in{};
        in.active = 1;
        EXPECT_LT(unanswered(codes::reservation_setIsListModeActive, in, rec::tOut_reservation_setIsListModeActive{}),
                  0);
        EXPECT_FALSE(p.if0Switch.records().find(ReservationClientID(11))->listModeActive);
    }
    {
        SCOPED_TRACE("the idle pass");
        uint32_t acquisition = 0;
        ASSERT_EQ(client(a).findContext("Acquisition Engine", acquisition).status, 0);
        ASSERT_EQ(client(a).reserve({kAux0Dsa1}).result.status, 0);
        hostidle::setIdle(11, false);
        ASSERT_EQ(client(a).defer(acquisition, {kAux0Dsa1}).status, 0);
        hostidle::setIdle(11, true);
        EXPECT_LT(unanswered(codes::reservation_releaseIdleResources, rec::tIn_reservation_releaseIdleResources{},
                             rec::tOut_reservation_releaseIdleResources{}),
                  0);
        EXPECT_EQ(p.aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 1u);
        EXPECT_EQ(client(a).releaseIdle().status, 0);
        EXPECT_EQ(p.aux0Dsa1.records().find(ReservationClientID(11))->reserveCount, 0u);
    }
}

}  // namespace reservation_e2e_test

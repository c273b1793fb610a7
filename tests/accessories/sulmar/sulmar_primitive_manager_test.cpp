// The Sulmar primitive manager built over the head's maps: which blocks it creates and in what order
// their identifiers register, a head position without primitives, a second creation after a failed one
// (no identifier may stay bound to a destroyed block), and the operations it answers itself.
#include <set>

#include "core/accessories/grovan/grovan_identity.h"
#include "core/accessories/sulmar/primitives/sulmar_primitive_manager.h"
#include "core/reservation/reservation_client.h"
#include "tests/accessories/sulmar/sulmar_head_fixture.h"

namespace sulmartest {
namespace {

using nVEXAK000::tNorwyndPrimitiveManager;
using nVEXAK000::tSulmarReservationPolicies;

class SulmarManager : public SulmarHead {
  protected:
    SulmarManager() {
        // The constructor readies the boards, builds the head at position 0 and puts the Sulmar
        // product code in identity word 0, so each test starts from a Sulmar head at position 0
        // unless it rewrites the identity words.
        boardsReady();
        build(0);
        identity[0] = nVEXAK000::kSulmarProductCode;
    }
    // A manager for the identity words (policies of head 0 whatever the position).
    std::unique_ptr<tNorwyndPrimitiveManager> make() {
        tStatus s;
        // The policies are built once and reused by later make() calls; a test that moves the head
        // must reset them so the next call builds them afresh, and their first argument is always
        // 0.
        if (!policies) policies = std::make_unique<tSulmarReservationPolicies>(0, &resources.reservationManager(), s);
        auto manager = std::unique_ptr<tNorwyndPrimitiveManager>(new (s, true) tNorwyndPrimitiveManager(
            identity, maps.get(), policies.get(), nullptr, nullptr, nullptr, power.get(), s));
        // The manager is handed the identity words, the head's maps, the policies and the power
        // primitive; any status it reports fails the calling test here, not later at
        // initialisation.
        EXPECT_EQ(s.getCode(), 0);
        return manager;
    }
    // The component bytes a head at index registers, in order.
    static std::vector<std::pair<u16, u8>> expectedIds(u8 index) {
        // Components of head 1 are shifted by 20 and those of head 0 are not, so group 3 component
        // 124 becomes 144 for index 1.
        const u8 d = index == 0 ? 0 : 20;
        std::vector<std::pair<u16, u8>> out;
        for (u8 c : {135, 136, 120, 121, 122, 123, 124, 125, 137, 129, 130, 131, 132, 133, 134, 127, 126})
            out.push_back({static_cast<u16>(1024 + index), c});
        // The LO bias entries appear only with this toggle on, and they come before the fixed
        // group 3 entries.
        if (featureToggleZR1LinkLoBias()) {
            for (u8 c : {127, 128}) out.push_back({3, static_cast<u8>(c + d)});
            for (u8 c : {132, 133, 134}) out.push_back({1, static_cast<u8>(c + d)});
            out.push_back({3, static_cast<u8>(123 + d)});
            out.push_back({3, static_cast<u8>(126 + d)});
            out.push_back({1, static_cast<u8>(124 + d)});
            out.push_back({1, static_cast<u8>(131 + d)});
        }
        for (u8 c : {124, 125}) out.push_back({3, static_cast<u8>(c + d)});
        // This entry takes no shift: it is 156 for head 0 and 158 for head 1, not 176.
        out.push_back({3, static_cast<u8>(index == 0 ? 156 : 158)});
        out.push_back({3, static_cast<u8>(130 + d)});
        // The order is part of the expectation: 160 to 163 ascending, then 167 down to 164.
        for (u8 c : {160, 161, 162, 163, 167, 166, 165, 164}) out.push_back({128, static_cast<u8>(c + d)});
        for (u8 c : {120, 121, 122}) out.push_back({3, static_cast<u8>(c + d)});
        out.push_back({3, static_cast<u8>(index == 0 ? 155 : 157)});
        out.push_back({3, static_cast<u8>(129 + d)});
        for (u8 c : {125, 126}) out.push_back({1, static_cast<u8>(c + d)});
        for (u8 c : {128, 129, 130, 127}) out.push_back({1, static_cast<u8>(c + d)});
        for (u8 c : {120, 121, 122, 123}) out.push_back({1, static_cast<u8>(c + d)});
        return out;
    }

    // Every reservation code is the general code and the last flag is false.
    rfvrdreserve_impl::ReservationClientExternalResources resources{
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode, false};
    std::unique_ptr<tSulmarReservationPolicies> policies;
};

TEST_F(SulmarManager, IdentifiersRegisterInCreationOrder) {
    for (u8 index : {0, 1}) {
        SCOPED_TRACE(int(index));
        build(index);
        identity[1] = index;
        // Dropping the policies makes make() build new ones for this pass rather than reuse those
        // of the previous index.
        policies.reset();
        auto manager = make();
        tStatus s;
        manager->initBoardAfterFPGALoad(s);
        ASSERT_EQ(s.getCode(), 0);
        EXPECT_TRUE(manager->isInitialized());
        EXPECT_EQ(manager->topologyIndex(), index);
        std::vector<std::pair<u16, u8>> got;
        // The whole vector is compared, so both the set of identifiers and their registration
        // order must match.
        for (const auto& uid : manager->getComponentUIDs(s)) got.push_back({uid.group, uid.component});
        EXPECT_EQ(got, expectedIds(index));
        EXPECT_NE(manager->health(), nullptr);
        EXPECT_NE(manager->irq(), nullptr);
        // The common LO gain block exists exactly when the LO bias toggle is on, matching the
        // extra identifiers.
        EXPECT_EQ(manager->loCommonGain() != nullptr, featureToggleZR1LinkLoBias());
    }
}

TEST_F(SulmarManager, AHeadPositionWithoutPrimitivesStaysUninitialised) {
    // These identity words put a switch at position 0 and the Sulmar at position 2; the manager
    // then reports topology index 3 and refuses to initialise.
    identity[0] = nVEXAK000::kSwitchProductCode;
    identity[1] = 1;
    identity[2] = nVEXAK000::kSulmarProductCode;
    identity[3] = 0;
    auto manager = make();
    tStatus s;
    manager->initBoardAfterFPGALoad(s);
    EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusInvalidParameter);
    EXPECT_EQ(manager->topologyIndex(), 3);
    EXPECT_FALSE(manager->isInitialized());
    ASSERT_NE(manager->powerMeter(), nullptr);
    tStatus u;
    const auto& uids = manager->getComponentUIDs(u);
    // Even uninitialised, the manager answers with its 17 fixed identifiers, and the first one's
    // group is 0.
    ASSERT_EQ(uids.size(), 17u);
    EXPECT_EQ(uids[0].group, 0);
}

TEST_F(SulmarManager, InitialisingTwiceCreatesOnce) {
    auto manager = make();
    tStatus s;
    manager->initBoardAfterFPGALoad(s);
    auto* meter = manager->powerMeter();
    auto* gain = manager->rfOutGain();
    const size_t ids = manager->getComponentUIDs(s).size();
    // The second call must reuse the blocks of the first: the same pointers come back and no
    // identifier is added.
    manager->initBoardAfterFPGALoad(s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(manager->powerMeter(), meter);
    EXPECT_EQ(manager->rfOutGain(), gain);
    EXPECT_EQ(manager->getComponentUIDs(s).size(), ids);
}

// A creation that failed part way and is run again keeps what it built: every registered identifier
// still reaches a block the manager holds, and no identifier is bound twice.
TEST_F(SulmarManager, ASecondCreationLeavesNoIdentifierOnADestroyedBlock) {
    // A clean initialisation first counts its allocations; the loop below then fails each one in
    // turn, from the first to the last.
    uint64_t allocations = 0;
    {
        auto clean = make();
        const uint64_t before = hostkal::allocationStats().totalAllocations;
        tStatus s;
        clean->initBoardAfterFPGALoad(s);
        allocations = hostkal::allocationStats().totalAllocations - before;
    }
    int failures = 0;
    for (uint64_t nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE(nth);
        auto manager = make();
        tStatus first;
        hostkal::failAllocationAt(nth);
        manager->initBoardAfterFPGALoad(first);
        hostkal::clearAllocationFailures();
        // An allocation whose failure leaves a non-fatal status gives nothing to retry, so the
        // case is skipped.
        if (first.isNotFatal()) continue;  // an object whose absence is not reported
        ++failures;
        EXPECT_FALSE(manager->isInitialized());
        tStatus second;
        manager->initBoardAfterFPGALoad(second);
        ASSERT_EQ(second.getCode(), 0);
        EXPECT_TRUE(manager->isInitialized());
        // Every block the manager exposes; each registered identifier must resolve to one of
        // these, so none can still point at a block freed by the failed first attempt.
        const std::set<const void*> held = {
            manager->powerMeter(),    manager->loCommonFilter(), manager->loCommonGain(), manager->loInFilterTx(),
            manager->loInFilterRx(),  manager->loInGainTx(),     manager->loInGainRx(),   manager->rfInFilter(),
            manager->rfInOutSwitch(), manager->rfOutFilter(),    manager->rfInOutGain(),  manager->rfInGain(),
            manager->rfOutGain()};
        std::set<std::pair<u16, u8>> seen;
        tStatus u;
        for (const auto& uid : manager->getComponentUIDs(u)) {
            tStatus lookup;
            const void* primitive = manager->common().getPrimitive(uid, lookup);
            EXPECT_TRUE(held.count(primitive) == 1) << uid.group << "/" << int(uid.component);
            // insert returns false in second when the pair is already present, which flags an
            // identifier bound twice.
            EXPECT_TRUE(seen.insert({uid.group, uid.component}).second) << int(uid.component);
        }
        EXPECT_EQ(seen.size(), expectedIds(0).size());
    }
    // At least one allocation failure must surface as an error, or the retry path was never
    // exercised.
    EXPECT_GT(failures, 0);
}

TEST_F(SulmarManager, HeadCommand) {
    auto manager = make();
    struct Case {
        ConfigV1_MessageType type;
        u32 value;
        u32 size;
        i64 code;
    };
    const u64 wide = 1;
    // Type 13 and type 14 with value 2 give -52002; type 14 with an 8-byte or empty payload gives
    // -52019.
    for (const Case& c : {Case{13, 1, 4, -52002}, Case{14, 2, 4, -52002}, Case{14, 1, 8, -52019},
                          Case{14, 1, 0, -52019}}) {
        SCOPED_TRACE(c.type);
        tStatus s;
        u32 output = 0xA5A5A5A5;
        // The 8-byte case points at a 64-bit value, so a size-8 read stays within valid memory.
        const void* data = c.size == 8 ? static_cast<const void*>(&wide) : static_cast<const void*>(&c.value);
        manager->executeCommand(nullptr, 0, c.type, data, c.size, &output, sizeof(output), s);
        EXPECT_EQ(s.getCode(), c.code);
        // The output keeps its fill pattern, so no refused command writes to the caller's buffer.
        EXPECT_EQ(output, 0xA5A5A5A5u);
    }
    // Value 1 re-runs the bias search: taken, whatever it finds.
    tStatus s;
    const u32 one = 1;
    // The command needs no output buffer; a null pointer with size 0 is accepted.
    manager->executeCommand(nullptr, 0, 14, &one, 4, nullptr, 0, s);
    EXPECT_NE(s.getCode(), -52002);
    EXPECT_NE(s.getCode(), -52019);
}

TEST_F(SulmarManager, RequestsBeforeAndAfterCreation) {
    auto manager = make();
    // Before creation: temperatures answer nothing and touch nothing.
    i32 sum = 5, divisor = 6, value = 7;
    tStatus s;
    manager->getTemperature(46, 1, &sum, &divisor, s);
    manager->getStatusValue(value, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(divisor, 6);
    EXPECT_EQ(value, 7);
    manager->initBoardAfterFPGALoad(s);
    ASSERT_EQ(s.getCode(), 0);

    struct SampleCase {
        u32 selector;
        ConfigV1ki::ComponentUID uid;
        i64 code;
    };
    // Selector 1 and unknown component 200 give -52006, group 1 gives -52002, and component 126 in
    // group 1024 succeeds.
    for (const SampleCase& c : {SampleCase{1, {1024, 120, 0}, -52006}, SampleCase{0, {1024, 200, 0}, -52006},
                                SampleCase{0, {1, 120, 0}, -52002}, SampleCase{0, {1024, 126, 0}, 0}}) {
        SCOPED_TRACE(int(c.uid.component));
        u32 samples[2] = {9, 9};
        tStatus st;
        manager->getSamples(0, c.selector, c.uid, samples, 2, st);
        EXPECT_EQ(st.getCode(), c.code);
    }

    // Settling after IO: an empty list does nothing, a missing one is refused, an unknown target stops.
    tStatus none;
    manager->setSettlingAfterIO(0, nullptr, 0, none);
    EXPECT_EQ(none.getCode(), 0);
    tStatus missing;
    manager->setSettlingAfterIO(0, nullptr, 3, missing);
    EXPECT_EQ(missing.getCode(), nQOAPALS100::kStatusBadSize);
    // This setting names component 99 in group 1, which no block registers, so the call stops with
    // not found.
    const ConfigV1ki::SettlingSetting unknown{1, 2, {1, 99, 0}};
    tStatus st;
    manager->setSettlingAfterIO(0, &unknown, 1, st);
    EXPECT_EQ(st.getCode(), nQOAPALS100::kStatusNotFound);

    // commitSettings runs on an error status and leaves the caller's error.
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    manager->commitSettings(failed);
    EXPECT_EQ(failed.getCode(), -52003);
}

}  // namespace
}  // namespace sulmartest

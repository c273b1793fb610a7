// The basecard primitive manager on a plugged virtual basecard: what start and every load create, a
// second manager over the same board built beside the device's, and creation that fails part-way.
#include <gtest/gtest.h>

#include <vector>

#include "core/basecard/board_support.h"
#include "core/basecard/device_reservation.h"
#include "core/basecard/tessor_primitive_manager.h"
#include "core/primitives/ifw/tb3ifw_resources.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/regmaps/basecard/tessor_board.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "host/kal/kal_control.h"
#include "tests/basecard/basecard_fixture.h"

namespace {

using nQOAPALS100::tStatus;
using nVEXAK000::tTessorPrimitiveManager;

std::vector<ConfigV1ki::ComponentUID> uidsOf(nVEXAK000::iPrimitiveManager& manager) {
    tStatus status;
    const auto& uids = manager.getComponentUIDs(status);
    std::vector<ConfigV1ki::ComponentUID> out;
    for (u64 i = 0; i < uids.size(); ++i) out.push_back(uids[i]);
    return out;
}

bool sameUids(const std::vector<ConfigV1ki::ComponentUID>& a, const std::vector<ConfigV1ki::ComponentUID>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].group != b[i].group || a[i].component != b[i].component || a[i].instance != b[i].instance)
            return false;
    return true;
}

// Each test calls plug() itself instead of relying on SetUp, so a test can build a second manager
// over a board that is already running.
class PrimitiveManager : public basecard_test::PluggedCard {
  protected:
    // A manager over the device's own board, beside the device's: with a reservation bundle and shared
    // timers of its own, so that its identifiers and policies do not meet the device's.
    struct Beside {
        // The three pointers stay null until their step in fresh() succeeds, so the destructor
        // frees only what was actually built.
        nVEXAK000::tTessorDeviceReservation* reservation = nullptr;
        nVEXAK000::SharedTimerManager* timers = nullptr;
        tTessorPrimitiveManager* manager = nullptr;
        // Deletion runs in reverse order of construction because the manager was given the
        // reservation's policies and the timer manager.
        ~Beside() {
            delete manager;
            delete timers;
            delete reservation;
        }
    };
    // Returns the bundle even when a step fails, so the caller's unique_ptr still frees the parts
    // built so far; the caller must check status, which all three constructions share.
    std::unique_ptr<Beside> fresh(tStatus& status) {
        auto beside = std::make_unique<Beside>();
        beside->reservation = new (status, true) nVEXAK000::tTessorDeviceReservation(status);
        nTessorBoard::tTessorBoard* b = board();
        // The timer manager takes the board's four modem and LO1 receive and transmit maps by
        // static_cast, so it works on the same registers as the device's own timers.
        beside->timers = new (status, true) nVEXAK000::SharedTimerManager(
            static_cast<nModemReceiveRegMap::tModemReceiveRegMap*>(b->modemReceive),
            static_cast<nModemTransmitRegMap::tModemTransmitRegMap*>(b->modemTransmit),
            static_cast<nLo1ReceiveRegMap::tLo1ReceiveRegMap*>(b->lo1Receive),
            static_cast<nLo1TransmitRegMap::tLo1TransmitRegMap*>(b->lo1Transmit), device->getListModeReadResources());
        // When the timers fail, the manager is never constructed and stays null.
        if (status.isFatal()) return beside;
        // Everything except the reservation policies and the timer manager is the device's own:
        // flash identity, list-mode resources, clock chip map, both settling handlers, limiter and
        // fixed-logic accessor.
        beside->manager = new (status, true) tTessorPrimitiveManager(
            &device->getFlashId(), device->getListModeReadResources(), b,
            device->getRegMapSupport()->getClockChipMap(), &beside->reservation->policies(),
            &device->getAcqSettlingTimerHandler(), &device->getGenSettlingTimerHandler(), beside->timers,
            device->getLimiterHelper(), device->getBoardSupport()->getFixedLogicIoAccessor(), status);
        return beside;
    }
};

// The instruction-framework resources of a load stand on the context tree the load discovered: the
// directory answers one reader per load, so a second reading would wait out its time-out and find nothing.
void expectResourcesBuilt(nVEXAK000::tTessorDevice* device) {
    // The static_cast assumes the device's instruction-framework resources are TB3IFW resources;
    // the null check covers a load that built none.
    auto* resources = static_cast<tb3ifw::TB3IFWResources*>(device->getIFWResources().get());
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->status().getCode(), 0);
    EXPECT_NE(resources->getRoot(), nullptr);
    // The acquisition context must have identifier 1 after every load, including the one that
    // follows a reset.
    EXPECT_EQ(resources->getAcqContextId(), 1u);
}

TEST_F(PrimitiveManager, StartCreatesThePrimitivesOnceAndEveryLoadKeepsThem) {
    plug();
    tTessorPrimitiveManager* manager = device->getPrimitiveManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->primitivesCreated());
    ASSERT_NE(device->getCompositeManager(), nullptr);
    EXPECT_EQ(device->getCompositeManager()->basecardManager(), manager);
    EXPECT_EQ(device->getVexakInterface().getCollection().getCompositePrimitiveManager(),
              device->getCompositeManager());
    EXPECT_EQ(device->getVexakInterface().getCollection().getLoPrimitives(), manager->getLoPrimitives());
    expectResourcesBuilt(device);

    // The identifier list, gain primitive and LO primitives are captured before the second load so
    // that both identity and order can be compared afterwards.
    const auto first = uidsOf(*manager);
    EXPECT_FALSE(first.empty());
    auto* gain = manager->rfInGain();
    auto* lo = manager->getLoPrimitives();
    tStatus again;
    // A second load on the same manager must succeed and must not rebuild anything: the same
    // pointers and identifiers come back.
    manager->initBoardAfterFPGALoad(again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_TRUE(sameUids(uidsOf(*manager), first));
    EXPECT_EQ(manager->rfInGain(), gain);
    EXPECT_EQ(manager->getLoPrimitives(), lo);

    // A reset programs the image again: the same manager brings the same primitives up.
    tStatus reset;
    // The reset must keep the same manager object and its identifiers, and the load that follows
    // must rebuild the framework resources.
    device->resetDevice(reset);
    EXPECT_EQ(reset.getCode(), 0);
    EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
    EXPECT_EQ(device->getPrimitiveManager(), manager);
    EXPECT_TRUE(sameUids(uidsOf(*manager), first));
    expectResourcesBuilt(device);
}

TEST_F(PrimitiveManager, BeforeTheFirstLoadNothingOfTheRFPrimitivesIsThere) {
    plug();
    tStatus status;
    // The manager built beside the device's has not been through initBoardAfterFPGALoad, so it
    // must report no primitives, an empty identifier list and null gain and LO pointers.
    auto beside = fresh(status);
    ASSERT_EQ(status.getCode(), 0);
    tTessorPrimitiveManager* manager = beside->manager;
    EXPECT_FALSE(manager->primitivesCreated());
    EXPECT_TRUE(uidsOf(*manager).empty());
    EXPECT_EQ(manager->rfInGain(), nullptr);
    EXPECT_EQ(manager->getLoPrimitives(), nullptr);
}

TEST_F(PrimitiveManager, OperationsTheBasecardDoesNotOffer) {
    plug();
    tTessorPrimitiveManager& manager = *device->getPrimitiveManager();
    const auto uids = uidsOf(manager);
    ASSERT_FALSE(uids.empty());
    u32 samples[4] = {};
    // Each row calls one operation through a captureless lambda stored as a function pointer and
    // expects a code: -52006 for an unknown selector or identifier, -52002 for an operation the
    // primitive or manager does not support.
    struct Row {
        const char* what;
        void (*call)(tTessorPrimitiveManager&, const ConfigV1ki::ComponentUID&, u32*, tStatus&);
        i64 code;
    } rows[] = {
        {"samples from a second selector",
         [](tTessorPrimitiveManager& m, const ConfigV1ki::ComponentUID& uid, u32* b, tStatus& s) {
             // Only selector 0 is accepted, so selector 1 fails even with a valid identifier.
             m.getSamples(0, 1, uid, b, 4, s);
         },
         -52006},
        {"samples of an unknown identifier",
         [](tTessorPrimitiveManager& m, const ConfigV1ki::ComponentUID&, u32* b, tStatus& s) {
             // This identifier matches no primitive the manager created.
             m.getSamples(0, 0, ConfigV1ki::ComponentUID{0x7777, 9, 0}, b, 4, s);
         },
         -52006},
        {"samples of a primitive that is no meter",
         [](tTessorPrimitiveManager& m, const ConfigV1ki::ComponentUID& uid, u32* b, tStatus& s) {
             m.getSamples(0, 0, uid, b, 4, s);
         },
         -52002},
        {"a settings command",
         [](tTessorPrimitiveManager& m, const ConfigV1ki::ComponentUID&, u32*, tStatus& s) {
             // A settings command fails with the unsupported code even when given null buffers and
             // zero sizes.
             m.executeCommand(nullptr, 0, ConfigV1_MessageType{}, nullptr, 0, nullptr, 0, s);
         },
         -52002},
    };
    // The first identifier belongs to the LO subsystem, never the meter.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tStatus status;
        row.call(manager, uids.front(), samples, status);
        EXPECT_EQ(status.getCode(), row.code);
    }
}

TEST_F(PrimitiveManager, SettlingListStopsAtTheFirstUnknownTarget) {
    plug();
    tTessorPrimitiveManager& manager = *device->getPrimitiveManager();
    ASSERT_NE(manager.rfInGain(), nullptr);
    // The RF-in gain takes its settling through the acquisition handler.
    ConfigV1ki::ComponentUID gain{};
    bool have = false;
    // Finds the identifier whose primitive is the RF-in gain by comparing pointers through the
    // common primitive lookup.
    for (const auto& uid : uidsOf(manager)) {
        tStatus found;
        if (manager.common().getPrimitive(uid, found) == static_cast<cbak::iPrimitive*>(manager.rfInGain())) {
            gain = uid;
            have = true;
            break;
        }
    }
    ASSERT_TRUE(have);
    // The first entry targets the gain and the second an identifier that does not exist, so
    // processing reaches the failure only after the first entry is applied.
    const ConfigV1ki::SettlingSetting settings[2] = {{1234, 0, gain}, {99, 0, {0x7777, 9, 0}}};
    tStatus status;
    manager.setSettlingAfterIO(0, settings, 2, status);
    EXPECT_EQ(status.getCode(), -52006);
    // The first setting stays stored in the acquisition handler after the call fails, so entries
    // before the unknown target are not rolled back.
    const auto* stored = device->getAcqSettlingTimerHandler().getSettlingAfterIO(gain);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->value0, 1234u);
}

TEST_F(PrimitiveManager, ARetryAfterAFailedCreationCreatesOnlyWhatIsMissing) {
    plug();
    tStatus clean;
    auto beside = fresh(clean);
    ASSERT_EQ(clean.getCode(), 0);
    // A reference manager that is never made to fail supplies the full identifier list. It is
    // released before the loop so that each attempt starts from a fresh bundle.
    tTessorPrimitiveManager* reference = beside->manager;
    reference->initBoardAfterFPGALoad(clean);
    ASSERT_EQ(clean.getCode(), 0);
    const auto expected = uidsOf(*reference);
    beside.reset();

    // Fail one allocation after another inside the creation until one creation runs through.
    bool sawFailure = false;
    // nth counts allocations from 1. The loop stops at the first nth where creation completes,
    // because by then the failure point lies past the creation's last allocation.
    for (u64 nth = 1; nth < 400; ++nth) {
        SCOPED_TRACE(nth);
        tStatus built;
        auto attempt = fresh(built);
        ASSERT_EQ(built.getCode(), 0);
        tTessorPrimitiveManager* manager = attempt->manager;
        tStatus first;
        // Failure injection is armed only around the creation call, so the allocations made by
        // fresh() and by the checks afterwards are never affected.
        hostkal::failAllocationAt(nth);
        manager->initBoardAfterFPGALoad(first);
        hostkal::clearAllocationFailures();
        if (first.isNotFatal()) {
            EXPECT_TRUE(sameUids(uidsOf(*manager), expected));
            break;
        }
        sawFailure = true;
        // A failed creation must leave the manager reporting no primitives, otherwise the retry
        // would skip the creation.
        EXPECT_FALSE(manager->primitivesCreated());
        tStatus retry;
        // The retry runs without injected failures. It must succeed and match the reference list
        // exactly in order, so pieces that survived the failed attempt are not created twice.
        manager->initBoardAfterFPGALoad(retry);
        ASSERT_EQ(retry.getCode(), 0);
        EXPECT_TRUE(manager->primitivesCreated());
        EXPECT_TRUE(sameUids(uidsOf(*manager), expected));
    }
    // This proves the creation allocates at least once, so the loop really did exercise a failure
    // path.
    EXPECT_TRUE(sawFailure);
}

}  // namespace

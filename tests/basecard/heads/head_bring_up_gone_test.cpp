// A card that leaves the bus while a head's bring-up reads the head's flash during a reset. The record
// read at the head's creation and its calibration load keep their outcome in a status of their own (the
// head's level checks read it), not in the reset's: the reset must still answer -52018, and so must the
// stored statuses the initialization check reads. With the card back and no further reset, the level
// checks say which head lost what; a reset then serves every head whole again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/features.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/fpga/fixed_logic.h"
#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/storage/head_provisioning.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/rfplat_calls.h"

namespace head_bring_up_gone_test {
namespace {

using basecard_test::HeadCable;
using hosthw::heads::GrovanHead;

constexpr int32_t kHardwareCheck = -52018;
// Each head's flash engine on the cable (the Bravant board's, the Kelvara board's on accessory port 0,
// the ZR1 power-control board's on port 0 and, for a head behind it, on port 1): setup and status at 0,
// the flash address at 4.
constexpr uint32_t kGrovanEngine = 0x8000 + 0x300;
constexpr uint32_t kMorvexEngine = 0x8000 + GrovanHead::kKelvara[0] + 0x80;
constexpr uint32_t kZr1Engine = 0x8000 + hosthw::heads::zr1::Zr1PowerControl::kFlashEngine;
constexpr uint32_t kZr1BehindEngine = kZr1Engine + 0x1000;
constexpr uint32_t kEngineSpan = 0x0C;
constexpr uint32_t kCalibrationWindow = hosthw::storage::HeadFlashLayout::kWindowBase;
// The modules of the accessories by index: the head on RF port 0, the switch on its accessory port 0.
constexpr uint32_t kHeadModule = 3;
constexpr uint32_t kSwitchModule = 5;

struct Access {
    uint32_t at;
    bool write;
    uint32_t value;
};

enum class Step { kRecordRead, kCalibrationLoad };

// A step of one head starts with its engine's first command at an address of the step (the records lie
// below the calibration window, the partition tables inside it) and ends with the engine's last access
// before anything else, or before the load's first command.
bool isCommand(const Access& a, uint32_t engine) { return a.write && a.at == engine + 4; }
bool isLoadCommand(const Access& a, uint32_t engine) { return isCommand(a, engine) && a.value >= kCalibrationWindow; }
bool starts(const Access& a, uint32_t engine, Step step) {
    return step == Step::kRecordRead ? isCommand(a, engine) : isLoadCommand(a, engine);
}

// How many accesses the step makes in a reset's accesses (0: none).
size_t lengthOf(const std::vector<Access>& accesses, uint32_t engine, Step step) {
    size_t first = 0;
    while (first < accesses.size() && !starts(accesses[first], engine, step)) ++first;
    size_t end = first;
    while (end < accesses.size() && accesses[end].at >= engine && accesses[end].at <= engine + kEngineSpan &&
           !(end > first && step == Step::kRecordRead && isLoadCommand(accesses[end], engine)))
        ++end;
    return end - first;
}

class HeadBringUpGone : public basecard_test::GrovanHeadCard {
  protected:
    // The head accesses of a healthy reset, in order.
    std::vector<Access> resetAccesses() {
        std::vector<Access> accesses;
        cable_->setAccessHook([&accesses](uint32_t at, bool write, uint32_t value) {
            accesses.push_back({at, write, value});
            return false;
        });
        EXPECT_EQ(basecard_test::callResetDevice(harness), 0);
        cable_->setAccessHook({});
        return accesses;
    }
    // The card leaves at the k-th access of the step in the next reset, counted from the step's start
    // (so whatever the heads made before it does not move the point); the reset's answer.
    int32_t resetLeavingIn(uint32_t engine, Step step, size_t k) {
        bool started = false;
        size_t seen = 0;
        cable_->setAccessHook([&, this](uint32_t at, bool write, uint32_t value) {
            if (card->isGone()) return false;
            started = started || starts(Access{at, write, value}, engine, step);
            if (!started || seen++ != k) return false;
            card->leaveBus();
            return true;
        });
        const int32_t answer = basecard_test::callResetDevice(harness);
        cable_->setAccessHook({});
        EXPECT_TRUE(card->isGone()) << "the card never reached the point";
        return answer;
    }
    void expectInitialization(int32_t code) { basecard_test::expectInitializationStatuses(harness, code); }
    // The card leaves at the first access of the step in what runs next.
    void leaveAtStart(uint32_t engine, Step step) {
        cable_->setAccessHook([=, this](uint32_t at, bool write, uint32_t value) {
            if (card->isGone() || !starts(Access{at, write, value}, engine, step)) return false;
            card->leaveBus();
            return true;
        });
    }
    // A link event that finds a head's link changed, handled by the interrupt thread; the card leaves at
    // access `leaveAt` of the heads' check (the head accesses between the read of the Dio master's
    // status and its acknowledge; none when past its end). How many accesses the check made.
    size_t linkEventLeavingAt(size_t leaveAt) {
        constexpr uint32_t kDioMaster = hosthw::bringup::QuillonFabric::kEndpointBase[3] + 0x0C;
        bool inCheck = false;
        size_t seen = 0;
        cable_->setAccessHook([&, this](uint32_t at, bool write, uint32_t) {
            if (card->isGone()) return false;
            if (at == kDioMaster) {
                inCheck = !write;
                return false;
            }
            if (!inCheck || seen++ != leaveAt) return false;
            card->leaveBus();
            return true;
        });
        cable_->fabric().setHeadLinkChanged(true);
        auto& logic = card->fixedLogic();
        const uint64_t before = logic.treeReads(hosthw::fpga::FixedLogic::kIrqStatus);
        EXPECT_TRUE(logic.raise(nVEXAK000::tTessorInterruptHandler::kEndpointLinkEvent)) << "no interrupt";
        // The handler reads the status twice and holds the device lock from the first read to its end.
        for (int i = 0; i < 2000 && !card->isGone() &&
                        logic.treeReads(hosthw::fpga::FixedLogic::kIrqStatus) < before + 2;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        device->getDeviceLock().acquire();
        device->getDeviceLock().release();
        cable_->setAccessHook({});
        cable_->fabric().setHeadLinkChanged(false);
        return seen;
    }
    // The card back, a reset serves every accessory again.
    void expectServedAfterReturn(size_t accessories) {
        card->returnToBus();
        EXPECT_EQ(basecard_test::callResetDevice(harness), 0);
        EXPECT_EQ(device->getAccessoryFactory()->getAccessories().size(), accessories);
        expectInitialization(0);
    }
};

using tPlug = std::function<void(HeadCable&)>;
const tPlug kGrovanAlone = [](HeadCable& c) { c.plugGrovan(0).setAccessoryPresent(0, false); };
const tPlug kGrovanAndMorvex = [](HeadCable& c) {
    c.plugGrovan(0);
    c.plugMorvex(0);
};
const tPlug kSulmar = [](HeadCable& c) { c.plugSulmar(0); };
const tPlug kSulmarBehindSulmar = [](HeadCable& c) {
    c.plugSulmar(0);
    c.plugSulmarBehind();
};

// The card leaves at every access of the Morvex's calibration load (the reset's last step), and comes
// back before the checks. The points share one card: each is counted from the load's start, and the
// reset of the next point brings the heads in front of the switch up again (their checks show it).
TEST_F(HeadBringUpGone, AResetWhoseCardLeavesInTheSwitchsCalibrationLoadAnswersItAndSoDoTheStoredStatuses) {
    plugWith("tessor", kGrovanAndMorvex);
    if (HasFatalFailure()) return;
    const size_t load = lengthOf(resetAccesses(), kMorvexEngine, Step::kCalibrationLoad);
    ASSERT_GT(load, 0u) << "no calibration load of the switch in a reset";
    for (size_t k = 0; k < load; ++k) {
        SCOPED_TRACE("leaves at access " + std::to_string(k) + " of " + std::to_string(load) + " of the load");
        EXPECT_EQ(resetLeavingIn(kMorvexEngine, Step::kCalibrationLoad, k), kHardwareCheck);
        card->returnToBus();
        expectInitialization(kHardwareCheck);
        // The switch lost its calibration; the head in front of it did not, and both are connected.
        EXPECT_EQ(basecard_test::callModulePartNumber(harness, kSwitchModule), kHardwareCheck);
        EXPECT_EQ(basecard_test::callModulePartNumber(harness, kHeadModule), 0);
        uint32_t connected = 0;
        EXPECT_EQ(basecard_test::callConnectedDeviceCount(harness, connected), 0);
        EXPECT_EQ(connected, 3u);
        if (HasFailure()) break;
    }
    expectServedAfterReturn(2);
    EXPECT_EQ(basecard_test::callModulePartNumber(harness, kSwitchModule), 0);
}

struct KeptStep {
    const char* name;
    bool zr1;
    tPlug plug;
    uint32_t engine;
    Step step;
    size_t accessories;
};

// Every bring-up step of every head family that reads the head's flash into a status of its own, the
// card leaving at the step's first access and at its last (the read of the engine's status that ends
// it). The Drevik reads no flash: its record is built in.
TEST_F(HeadBringUpGone, AResetWhoseCardLeavesInAHeadsRecordReadOrLoadAnswersIt) {
    const KeptStep steps[] = {
        {"Grovan record read", false, kGrovanAlone, kGrovanEngine, Step::kRecordRead, 1},
        {"Grovan calibration load", false, kGrovanAlone, kGrovanEngine, Step::kCalibrationLoad, 1},
        {"Morvex record read", false, kGrovanAndMorvex, kMorvexEngine, Step::kRecordRead, 2},
        {"Sulmar record read", true, kSulmar, kZr1Engine, Step::kRecordRead, 1},
        {"Sulmar calibration load", true, kSulmar, kZr1Engine, Step::kCalibrationLoad, 1},
        {"Sulmar behind a Sulmar, record read", true, kSulmarBehindSulmar, kZr1BehindEngine, Step::kRecordRead, 2},
        {"Sulmar behind a Sulmar, calibration load", true, kSulmarBehindSulmar, kZr1BehindEngine,
         Step::kCalibrationLoad, 2},
    };
    for (const KeptStep& s : steps) {
        if (s.zr1 && !featureToggleZR1HeadsSupported()) continue;
        SCOPED_TRACE(s.name);
        plugWith("tessor", s.plug);
        if (HasFatalFailure()) return;
        const size_t length = lengthOf(resetAccesses(), s.engine, s.step);
        ASSERT_GT(length, 0u) << "the step is not in a reset";
        for (size_t k : {size_t{0}, length - 1}) {
            SCOPED_TRACE("leaves at access " + std::to_string(k) + " of " + std::to_string(length));
            EXPECT_EQ(resetLeavingIn(s.engine, s.step, k), kHardwareCheck);
            expectInitialization(kHardwareCheck);
            expectServedAfterReturn(s.accessories);
        }
        unplugAll();
        if (HasFailure()) return;
    }
}

// An accessory event has no caller to answer: when its links find the card gone from the bus, the heads
// it dropped or brought up half are no heads absent or whole, and the stored statuses the initialization
// check reads hold -52018 until a reset serves every head again. The attach event links every head
// anew; the head's event relinks the switch on its accessory port 0 (gone first), the card leaving at the
// switch's signature read (no switch that failed its check) or in its bring-up.
TEST_F(HeadBringUpGone, AnAccessoryEventWhoseCardLeavesInALinkOrBringUpLeavesTheStoredStatusesFailed) {
    constexpr uint32_t kSwitchSignature = 0x8000 + GrovanHead::kKelvara[0];
    struct Point {
        const char* name;
        bool attach;
        std::function<void()> leave;
    };
    const Point points[] = {
        {"attach, the head's record read", true, [this] { leaveAtStart(kGrovanEngine, Step::kRecordRead); }},
        {"attach, the switch's calibration load", true,
         [this] { leaveAtStart(kMorvexEngine, Step::kCalibrationLoad); }},
        {"relink, the switch's signature", false,
         [this] {
             cable_->setAccessHook([this](uint32_t at, bool write, uint32_t) {
                 if (card->isGone() || write || at != kSwitchSignature) return false;
                 card->leaveBus();
                 return true;
             });
         }},
        {"relink, the switch's record read", false, [this] { leaveAtStart(kMorvexEngine, Step::kRecordRead); }},
        {"relink, the switch's calibration load", false,
         [this] { leaveAtStart(kMorvexEngine, Step::kCalibrationLoad); }},
    };
    plugWith("tessor", kGrovanAndMorvex);
    if (HasFatalFailure()) return;
    for (const Point& p : points) {
        SCOPED_TRACE(p.name);
        if (!p.attach) {
            head().setIrqStatus((1u << 10) | (1u << 11), 0);
            headInterrupt();
            ASSERT_EQ(device->getAccessoryFactory()->getAccessories().size(), 1u);
            head().setIrqStatus((1u << 8) | (1u << 9), 0);
        }
        p.leave();
        if (p.attach) {
            boardInterrupt(nVEXAK000::tTessorInterruptHandler::kAccessoryAttached);
        } else {
            headInterrupt();
        }
        cable_->setAccessHook({});
        head().setIrqStatus(0, 0);
        EXPECT_TRUE(card->isGone()) << "the card never reached the point";
        card->returnToBus();
        expectInitialization(kHardwareCheck);
        expectServedAfterReturn(2);
        if (HasFailure()) return;
    }
}

// A link event checks every head again, and a head whose check fails is dropped with what hangs off it.
// A check that failed because the card left the bus lost no head: with the card back and no further
// reset, the initialization check answers -52018 for every type; a reset then serves every head again.
// The card leaves at each access of the Grovan's check (its engine status and both boards' status and
// signature); each point starts from a reset of its own. A ZR1 head's check reads only what its bring-up
// kept, no register.
TEST_F(HeadBringUpGone, ALinkEventWhoseCardLeavesInTheHeadsCheckLeavesTheStoredStatusesFailed) {
    plugWith("tessor", kGrovanAndMorvex);
    if (HasFatalFailure()) return;
    const size_t length = linkEventLeavingAt(SIZE_MAX);
    ASSERT_GT(length, 0u) << "no check of the heads in a link event";
    ASSERT_EQ(device->getAccessoryFactory()->getAccessories().size(), 2u);
    expectInitialization(0);
    for (size_t k = 0; k < length; ++k) {
        SCOPED_TRACE("leaves at access " + std::to_string(k) + " of " + std::to_string(length));
        ASSERT_EQ(basecard_test::callResetDevice(harness), 0);
        linkEventLeavingAt(k);
        EXPECT_TRUE(card->isGone()) << "the card never reached the point";
        card->returnToBus();
        EXPECT_TRUE(device->getAccessoryFactory()->getAccessories().empty());
        expectInitialization(kHardwareCheck);
        if (HasFailure()) break;
    }
    expectServedAfterReturn(2);
}

}  // namespace
}  // namespace head_bring_up_gone_test

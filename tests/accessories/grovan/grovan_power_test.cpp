// The Grovan head's power sequencing on the virtual head: the power-up with AutoHW running (everything
// already on), not running (the driver drives every supply, timed on the virtual clock against the
// mandated waits) and each supply failure injected; the accessory-port steps; the power-down; and the
// failures kept in the stored power-up statuses for the head's state checks (an accessory port's are
// not the head's).
#include <vector>

#include "core/accessories/grovan/grovan_power.h"
#include "host/kal/clock_control.h"
#include "tests/accessories/grovan/grovan_rig.h"

namespace grovan_test {
namespace {

using nVEXAK000::tGrovanPower;
using nVEXAK000::tGrovanQuillonBus;

// Register offsets within the Bravant board that the tests read and check writes to;
// kBiasPowerSetup adds the bias-power offset to the Quorvale base, so it names the same register
// that bias() reads through the Quorvale model.
constexpr u32 kPowerRailsSetup = 0x400;
constexpr u32 kPowerRailsStatus = 0x404;
constexpr u32 kOffsetValue0 = 0x610;
constexpr u32 kLedOverride = 0x480;
constexpr u32 kFanPowerControl = 0x418;
constexpr u32 kBiasPowerSetup = GrovanHead::kQuorvale + GrovanHead::kBiasPowerSetup;
// All of these bits must be set in the bias power setup for the board to count as fully on. A head
// whose key 11 is 10 needs 0xF70F7330 instead, which is this mask without bit 10 (0x7730 - 0x7330
// = 0x400).
constexpr u32 kBiasMask = 0xF70F7730;
// Virtual-clock units per millisecond, so 245 * kMs is 245 ms; the ADC tests use the same scale,
// where 100000000 is a hundred milliseconds.
constexpr u64 kMs = 1000000;

class Power : public ::testing::Test {
  protected:
    // A head on port 0 in mode, linked as far as its link takes it, and its power sequencer.
    GrovanHead& plug(AutoHwMode mode, u32 windowSize = Basecard::kHeadWindowSize,
                     const hosthw::storage::KeyValuePairs& pairs = {}) {
        // The head is plugged and linked before the parts are built, so the capability record read
        // below comes from the provisioned flash over a live link.
        GrovanHead& head = card.plug(0, mode, pairs);
        EXPECT_TRUE(card.linkPort(0));
        parts.emplace(card, 0, nullptr, windowSize);
        // read() fills identity[0] with the product code, and the link and the sequencer below are
        // built from that identity, so it has to run first.
        parts->read();
        tStatus status;
        link.emplace(&card, parts->identity, &*parts->maps, &counting, &*parts->record, status);
        // The bias board link is brought up only when AutoHW is not running and the window is
        // full-sized; a short window such as 0x780 leaves the bias board out of reach.
        if (mode != AutoHwMode::kRunning && windowSize == Basecard::kHeadWindowSize) link->linkBiasBoard(status);
        EXPECT_EQ(status.getCode(), 0);
        tStatus construction;
        // The sequencer uses the same maps, record and identity as the link. Its construction
        // status goes unchecked, so the tests judge it only through powerUp, powerDown and the
        // merged statuses.
        power.emplace(&*parts->maps, &*parts->record, parts->identity, construction);
        return head;
    }
    // Reads the bias power setup as the Quorvale model holds it, not the last value written to it.
    u32 bias(GrovanHead& head) { return head.quorvale().state(GrovanHead::kBiasPowerSetup); }
    std::vector<u32> offsetValues(GrovanHead& head) {
        std::vector<u32> values;
        // Takes the low 16 bits of the last write to each of the eight offset registers, which sit
        // 4 bytes apart from 0x610 to 0x62C.
        for (u32 i = 0; i < 8; ++i) values.push_back(head.lastWrite(kOffsetValue0 + 4 * i) & 0xFFFF);
        return values;
    }
    std::vector<u32> ampValues() {
        const auto& r = *parts->record;
        // Only slots 2, 3 and 4 carry amplifier values, taken from the record's DAC values 1, 2
        // and 0 in that order; every other slot is expected to be 0.
        return {0, 0, r.dacValue(1), r.dacValue(2), r.dacValue(0), 0, 0, 0};
    }

    Basecard card;
    CountingPower counting;
    std::optional<HeadParts> parts;
    std::optional<tGrovanQuillonBus> link;
    std::optional<tGrovanPower> power;
};

TEST_F(Power, AutoHwRunningWithEverythingOnWritesOnlyTheAmplifierDacs) {
    GrovanHead& head = plug(AutoHwMode::kRunning);
    tStatus status;
    power->powerUp(status);
    EXPECT_EQ(status.getCode(), 0);
    // With AutoHW running and everything already on, no supply register is written at all; only
    // the offset DACs and bit 0x10 of kOffsetDac change.
    EXPECT_TRUE(head.writesTo(kPowerRailsSetup).empty());
    EXPECT_TRUE(head.writesTo(GrovanHead::kAccRails).empty());
    EXPECT_TRUE(head.writesTo(kBiasPowerSetup).empty());
    EXPECT_TRUE(head.writesTo(kFanPowerControl).empty());
    EXPECT_EQ(offsetValues(head), ampValues());
    EXPECT_EQ(head.lastWrite(GrovanHead::kOffsetDac) & 0x10, 0x10u);
    // Both stored statuses merge into one status, so a failure kept in either one makes the code
    // non-zero.
    tStatus stored;
    power->mergePowerUpStatus(stored);
    power->mergeBiasPowerUpStatus(stored);
    EXPECT_EQ(stored.getCode(), 0);
}

TEST_F(Power, NotRunningPowersEveryBoardWithinTheMandatedWaits) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    // Precondition: the accessory rail bits checked below start clear, so the later check shows
    // that the driver set them.
    ASSERT_EQ(head.accRails() & 0x50101, 0u);
    const u64 before = hostkal::virtualNow();
    tStatus status;
    power->powerUp(status);
    const u64 took = hostkal::virtualNow() - before;
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(head.bravant().state(kPowerRailsStatus), 0x3F73u);
    // The rails setup gets exactly two writes, 0x110 and then 0x330.
    EXPECT_EQ(head.writesTo(kPowerRailsSetup), (std::vector<u32>{0x110, 0x330}));
    EXPECT_EQ(head.accRails() & 0x50101, 0x50101u);
    EXPECT_EQ(bias(head) & kBiasMask, kBiasMask);
    // The seventeen bias setup writes match the 17 steps of 10 ms counted in the lower time bound.
    EXPECT_EQ(head.writesTo(kBiasPowerSetup).size(), 17u);
    EXPECT_EQ(offsetValues(head), ampValues());
    // 40 ms for the Bravant board, 35 for the accessory rails, 17 x 10 for the bias board.
    EXPECT_GE(took, 245 * kMs);
    // The lower bound is the sum of the waits, 40 + 35 + 17 × 10 = 245 ms; the 400 ms upper bound
    // catches waits that run far past them.
    EXPECT_LT(took, 400 * kMs);
    tStatus stored;
    power->mergePowerUpStatus(stored);
    power->mergeBiasPowerUpStatus(stored);
    EXPECT_EQ(stored.getCode(), 0);
    // A second power-up finds everything on and waits for nothing.
    const u64 again = hostkal::virtualNow();
    power->powerUp(status);
    EXPECT_EQ(status.getCode(), 0);
    // A repeat power-up ends within 10 ms and adds no bias setup write, so the count stays at 17.
    EXPECT_LT(hostkal::virtualNow() - again, 10 * kMs);
    EXPECT_EQ(head.writesTo(kBiasPowerSetup).size(), 17u);
}

// One injected supply failure. caller is the code powerUp returns; powerUpStatus and biasStatus
// are the codes kept by mergePowerUpStatus and mergeBiasPowerUpStatus; biasPowered says whether
// every kBiasMask bit ends up set.
struct FailureCase {
    const char* name;
    AutoHwMode mode;
    void (*inject)(GrovanHead&);
    i64 caller;
    i64 powerUpStatus;
    i64 biasStatus;
    const char* message;  // null: none
    bool biasPowered;
};

// Reuses the Power fixture's plug() and members for each parameter.
class PowerFailures : public Power, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PowerFailures, ReachTheCallerAndTheStoredStatuses) {
    const FailureCase& c = GetParam();
    GrovanHead& head = plug(c.mode);
    c.inject(head);
    // Clears earlier output so that printed() finds only lines from this power-up.
    hostkal::clearPrintedLines();
    tStatus status;
    power->powerUp(status);
    EXPECT_EQ(status.getCode(), c.caller);
    tStatus stored;
    power->mergePowerUpStatus(stored);
    EXPECT_EQ(stored.getCode(), c.powerUpStatus);
    tStatus biasStored;
    power->mergeBiasPowerUpStatus(biasStored);
    EXPECT_EQ(biasStored.getCode(), c.biasStatus);
    // The message is matched as a substring of any printed line, so a fragment such as "failed to
    // enable" is enough.
    if (c.message != nullptr) EXPECT_TRUE(printed(c.message)) << c.message;
    EXPECT_EQ((bias(head) & kBiasMask) == kBiasMask, c.biasPowered);
}

// The returned and stored codes can differ. accRailsNeverGood prints a message but returns and
// stores 0. biasEnableStuck returns kHardwareCheck but keeps it only in the bias status.
// autoHwBiasOff returns 0 while the head's power-up status holds kHardwareCheck.
INSTANTIATE_TEST_SUITE_P(
    Injected, PowerFailures,
    ::testing::Values(
        FailureCase{"bravantRailsStuck", AutoHwMode::kNotRunning, [](GrovanHead& h) { h.setRailsStuck(true); },
                    kHardwareCheck, kHardwareCheck, 0, "No AutoHW: Failed to power Bravant power supplies.", false},
        FailureCase{"offsetDacNeverLoads", AutoHwMode::kNotRunning, [](GrovanHead& h) { h.setDacStuck(true); },
                    kHardwareCheck, kHardwareCheck, 0, nullptr, false},
        FailureCase{"accRailsNeverGood", AutoHwMode::kNotRunning, [](GrovanHead& h) { h.setAccRailsStuck(1u << 18); },
                    0, 0, 0, "failed to enable", true},
        FailureCase{"biasEnableStuck", AutoHwMode::kNotRunning, [](GrovanHead& h) { h.setBiasPowerStuck(1u << 18); },
                    kHardwareCheck, 0, kHardwareCheck, nullptr, false},
        FailureCase{"biasStage11Stuck", AutoHwMode::kNotRunning,
                    [](GrovanHead& h) { h.setBiasPowerStuck(1u << 10); }, kHardwareCheck, 0,
                    kHardwareCheck, nullptr, false},
        FailureCase{"autoHwBravantOff", AutoHwMode::kRunning, [](GrovanHead& h) { h.setRailsStuck(true); },
                    kHardwareCheck, kHardwareCheck, 0, "AutoHW is running but Bravant was not powered on.", true},
        FailureCase{"autoHwAccRailsOff", AutoHwMode::kRunning, [](GrovanHead& h) { h.setAccRailsStuck(1u << 16); },
                    kHardwareCheck, kHardwareCheck, 0, "AutoHW failed to power one or more", true},
        FailureCase{"autoHwBiasOff", AutoHwMode::kRunning, [](GrovanHead& h) { h.setBiasPowerStuck(1u << 4); }, 0,
                    kHardwareCheck, 0, "AutoHW is running but Bias board was not powered on.", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Power, AHeadWhoseKey11Is10DoesNotNeedBit10OnItsBiasBoard) {
    // Starts from the factory pairs and sets key 11 to 10, adding the pair when the factory set
    // has no key 11, so the head is provisioned with exactly that one change.
    auto pairs = hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kGrovan);
    bool found = false;
    for (auto& pair : pairs) {
        if (pair.first == 11) {
            pair.second = 10;
            found = true;
        }
    }
    if (!found) pairs.emplace_back(11, 10);
    GrovanHead& head = plug(AutoHwMode::kRunning, Basecard::kHeadWindowSize, pairs);
    // The full-on mask drops bit 10: 0xF70F7330 is kBiasMask 0xF70F7730 less 0x400.
    EXPECT_EQ(power->biasFullOnMask(), 0xF70F7330u);
    // Holding bit 10 clear therefore fails nothing, and with AutoHW running the driver writes no
    // bias setup.
    head.setBiasPowerStuck(1u << 10);
    tStatus status;
    power->powerUp(status);
    EXPECT_EQ(status.getCode(), 0);
    tStatus stored;
    power->mergePowerUpStatus(stored);
    power->mergeBiasPowerUpStatus(stored);
    EXPECT_EQ(stored.getCode(), 0);
    EXPECT_TRUE(head.writesTo(kBiasPowerSetup).empty());
}

TEST_F(Power, AFailedBiasEnableSwitchesTheBoardOffAgain) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    head.setBiasPowerStuck(1u << 18);
    tStatus status;
    power->powerUp(status);
    const auto writes = head.writesTo(kBiasPowerSetup);
    // stage 1, stage 2 (bit 18 stays clear), then everything but the supplies, then 0
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], 1u << 19);
    EXPECT_EQ(writes[1], 3u << 18);
    EXPECT_EQ(writes[2], 1u << 19);
    EXPECT_EQ(writes[3], 0u);
    // The LED override register gets 0x10 and then 0x11, in that order, along with the failed
    // enable.
    EXPECT_EQ(head.writesTo(kLedOverride), (std::vector<u32>{0x10, 0x11}));
}

TEST_F(Power, AnInvalidAmplifierDacRecordPowersNothing) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    const u32 shortRecord[1] = {0};
    // A record of one zero word makes the DAC status fatal, and powerUp checks that status before
    // writing any rail or offset.
    parts->record->parseDacRecord(shortRecord, 1);
    ASSERT_TRUE(parts->record->dacStatus().isFatal());
    tStatus status;
    power->powerUp(status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    tStatus stored;
    power->mergePowerUpStatus(stored);
    EXPECT_EQ(stored.getCode(), kHardwareCheck);
    EXPECT_TRUE(printed("AMP DAC values are invalid. Skipping power on."));
    // Nothing reaches the rails setup or the first offset register.
    EXPECT_TRUE(head.writesTo(kPowerRailsSetup).empty());
    EXPECT_TRUE(head.writesTo(kOffsetValue0).empty());
}

TEST_F(Power, AccessoryPortStepsPowerTheirGroups) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    tStatus status;
    power->powerUp(status);
    // Each port's link enable comes before its group step. One status runs through all four calls,
    // so a failure in any of them would show at the end.
    power->powerUpAccLinkEnable(0, status);
    power->powerUpAcc(0, status);
    power->powerUpAccLinkEnable(1, status);
    power->powerUpAcc(1, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(head.accRails() & 0xF0F, 0xF0Fu);
    tStatus bad;
    // Port 2 lies outside 0 and 1 and is refused with kInvalid.
    power->powerUpAcc(2, bad);
    EXPECT_EQ(bad.getCode(), kInvalid);
}

TEST_F(Power, AnAccessoryGroupThatNeverComesUpIsSwitchedOffWithoutAnError) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    tStatus status;
    power->powerUp(status);
    // The fault is injected after the head power-up, so only the Acc0 group step meets it.
    head.setAccRailsStuck(1u << 2);
    power->powerUpAcc0(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(printed("No AutoHW: Failed to enable power to Acc0"));
    // Within bits 0x1C, the last write has bits 2 and 3 clear and bit 4 set: the group was
    // switched off again, and bits 2 and 3 read back clear.
    EXPECT_EQ(head.lastWrite(GrovanHead::kAccRails) & 0x1C, 0x10u);
    EXPECT_EQ(head.accRails() & 0xC, 0u);
}

// An accessory port whose rails read all ones (the card left the bus) is no port already powered: the
// step fails and writes nothing; once the rails answer again it powers the port.
TEST_F(Power, AnAccessoryPortWhoseRailsReadAllOnesIsNoPortAlreadyOn) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    tStatus status;
    power->powerUp(status);
    ASSERT_EQ(status.getCode(), 0);
    // Counts the rail writes so far, so the test can show that the failing steps add none.
    const size_t writes = head.writesTo(GrovanHead::kAccRails).size();
    // Port 0's accessory rails register now fails on the bus until clearFailures() is called.
    card.bus.failAt(GrovanHead::portBase(0) + GrovanHead::kAccRails, 0, false);
    for (u32 step = 0; step < 2; ++step) {
        tStatus gone;
        // Step 0 tries the link enable and step 1 the group; each must fail with kHardwareCheck on
        // its own status.
        step == 0 ? power->powerUpAccLinkEnable(0, gone) : power->powerUpAcc(0, gone);
        EXPECT_EQ(gone.getCode(), kHardwareCheck) << step;
    }
    EXPECT_EQ(head.writesTo(GrovanHead::kAccRails).size(), writes);
    card.bus.clearFailures();
    tStatus back;
    power->powerUpAccLinkEnable(0, back);
    power->powerUpAcc(0, back);
    EXPECT_EQ(back.getCode(), 0);
    EXPECT_EQ(head.accRails() & 0xF, 0xFu);
    // The last rail write sets no bit outside 0x001F1F1F, which rewriting an all-ones reading
    // would have done.
    EXPECT_EQ(head.lastWrite(GrovanHead::kAccRails) & ~0x001F1F1Fu, 0u);
}

// An accessory port's failure is its caller's (the switch's link), never the head's: the stored
// power-up statuses stay clean.
TEST_F(Power, AFailedLinkEnableIsTheCallersErrorOnly) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    tStatus status;
    power->powerUp(status);
    ASSERT_EQ(status.getCode(), 0);
    // Bit 9 is held clear, so the Acc1 link enable fails after a clean head power-up.
    head.setAccRailsStuck(1u << 9);
    power->powerUpAcc1LinkEnable(status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    EXPECT_TRUE(printed("No AutoHW: failed to power on Acc1 link enable."));
    tStatus stored;
    power->mergePowerUpStatus(stored);
    power->mergeBiasPowerUpStatus(stored);
    // The failure reached the caller's status but neither stored status.
    EXPECT_EQ(stored.getCode(), 0);
}

TEST_F(Power, AutoHwOwnsAnAccessoryPortItDidNotPower) {
    GrovanHead& head = plug(AutoHwMode::kRunning);
    tStatus status;
    power->powerUp(status);
    ASSERT_EQ(status.getCode(), 0);
    // Bit 11 (0x800) is held clear under AutoHW; the driver only reports it and writes no rail.
    head.setAccRailsStuck(0x800);
    power->powerUpAcc1(status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    EXPECT_TRUE(printed("AutoHW is running but Acc1 was not powered on."));
    EXPECT_TRUE(head.writesTo(GrovanHead::kAccRails).empty());
    tStatus stored;
    power->mergePowerUpStatus(stored);
    power->mergeBiasPowerUpStatus(stored);
    EXPECT_EQ(stored.getCode(), 0);
}

TEST_F(Power, PowerDownRunsEveryStepAndKeepsTheCallersFirstError) {
    GrovanHead& head = plug(AutoHwMode::kNotRunning);
    tStatus status;
    power->powerUp(status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus down;
    // The preset error -52005 must survive: power-down still runs every step but keeps this first
    // code.
    QO_SET_STATUS(down, -52005);
    power->powerDown(down);
    EXPECT_EQ(down.getCode(), -52005);
    EXPECT_EQ(bias(head), 0u);
    // Every step ran: bias setup state 0, last accessory rail write 0x1010, amplifier slots at
    // 0xCCCD, and both rails setup and rails status at 0.
    EXPECT_EQ(head.lastWrite(GrovanHead::kAccRails), 0x1010u);
    EXPECT_EQ(offsetValues(head), (std::vector<u32>{0, 0, 0xCCCD, 0xCCCD, 0xCCCD, 0, 0, 0}));
    EXPECT_EQ(head.lastWrite(kPowerRailsSetup), 0u);
    EXPECT_EQ(head.bravant().state(kPowerRailsStatus), 0u);
}

TEST_F(Power, PowerDownWithoutTheBiasBoardsMapStillSwitchesTheBravantOff) {
    // A window that ends before the bias board: its map lies outside and its power-down fails.
    GrovanHead& head = plug(AutoHwMode::kNotRunning, 0x780);
    tStatus down;
    power->powerDown(down);
    // The bias step's kNotFound reaches the caller, yet the Bravant steps still run: no accessory
    // rail write, amplifier slots at 0xCCCD and a single rails setup write of 0.
    EXPECT_EQ(down.getCode(), kNotFound);
    EXPECT_TRUE(head.writesTo(GrovanHead::kAccRails).empty());
    EXPECT_EQ(offsetValues(head), (std::vector<u32>{0, 0, 0xCCCD, 0xCCCD, 0xCCCD, 0, 0, 0}));
    EXPECT_EQ(head.writesTo(kPowerRailsSetup), (std::vector<u32>{0}));
}

}  // namespace
}  // namespace grovan_test

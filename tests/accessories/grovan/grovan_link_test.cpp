// The Grovan head's links and the AutoHW test on the virtual head: AutoHW in each mode and with each
// status bit, the bias-board link checked only (AutoHW running) or made by hand with its write sequence,
// its time-out and -52018, the identity checks, the switch links and the pass-through to a second head,
// the recovery after a core reset and the teardown.
#include <vector>

#include "core/accessories/grovan/grovan_identity.h"
#include "tests/accessories/grovan/grovan_rig.h"

namespace grovan_test {
namespace {

using nVEXAK000::tGrovanQuillonBus;

class Link : public ::testing::Test {
  protected:
    // The record is read here, so build() can hand the parts' identity, maps and record to the
    // link.
    GrovanHead& plug(int port, AutoHwMode mode) {
        GrovanHead& head = card.plug(port, mode);
        EXPECT_TRUE(card.linkPort(port));
        parts.emplace(card, port, nullptr);
        parts->read();
        return head;
    }
    // Constructing the link already talks to the head (the setup write and any core reset); the
    // status carries what that construction reports.
    tGrovanQuillonBus& build(tStatus& status) {
        link.emplace(&card, parts->identity, &*parts->maps, &power, &*parts->record, status);
        return *link;
    }
    // Adds a register offset to the port's window base, which is the address card.bus failures are
    // aimed at.
    u32 headAddress(int port, u32 offset) { return GrovanHead::portBase(port) + offset; }

    Basecard card;
    CountingPower power;
    std::optional<HeadParts> parts;
    std::optional<tGrovanQuillonBus> link;
};

// running, noHardwareError and valid are the answers the three checks must give for that mode.
struct ModeCase {
    const char* name;
    AutoHwMode mode;
    bool running;
    bool noHardwareError;
    bool valid;
};

class AutoHwModes : public Link, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(AutoHwModes, AnswerWhetherTheEngineRuns) {
    const ModeCase& c = GetParam();
    plug(0, c.mode);
    tStatus status;
    auto& bus = build(status);
    // Only kRunning reads as running; kNotRunning and kFirmwareError are the invalid modes, and
    // kHardwareError alone reports a hardware error.
    EXPECT_EQ(bus.isAutoHwRunning(status), c.running);
    EXPECT_EQ(bus.hasNoHardwareError(), c.noHardwareError);
    EXPECT_EQ(bus.isAutoHwValid(), c.valid);
    EXPECT_EQ(status.getCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AutoHwModes,
    ::testing::Values(ModeCase{"running", AutoHwMode::kRunning, true, true, true},
                      ModeCase{"notRunning", AutoHwMode::kNotRunning, false, true, false},
                      ModeCase{"disabled", AutoHwMode::kDisabled, false, true, true},
                      ModeCase{"hardwareError", AutoHwMode::kHardwareError, false, false, true},
                      ModeCase{"firmwareError", AutoHwMode::kFirmwareError, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Bit 25 alone reads as running; adding any one of bits 24, 16, 17, 20 or 21 stops that, and so
// does an all-zero word.
TEST_F(Link, EachStatusBitDecidesAsTheTestSays) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    tStatus status;
    auto& bus = build(status);
    const struct {
        u32 bits;
        bool running;
    } cases[] = {
        {1u << 25, true},
        {(1u << 25) | (1u << 24), false},
        {(1u << 25) | (1u << 16), false},
        {(1u << 25) | (1u << 17), false},
        {(1u << 25) | (1u << 20), false},
        {(1u << 25) | (1u << 21), false},
        {0, false},
    };
    for (const auto& c : cases) {
        // The second argument, ~c.bits, covers every other bit, so the status word holds the
        // case's bits only.
        head.forceStatusBits(c.bits, ~c.bits);
        EXPECT_EQ(bus.isAutoHwRunning(status), c.running) << std::hex << c.bits;
    }
    // a failed refresh answers from the cached value and keeps its error
    head.forceStatusBits(1u << 25, ~(1u << 25));
    EXPECT_TRUE(bus.isAutoHwRunning(status));
    // From here, reads of AutoConfig fail with -52008. The zero word forced next is never read, so
    // the cached running answer stays and the error is carried in status.
    card.bus.failAt(headAddress(0, GrovanHead::kAutoConfig), -52008);
    head.forceStatusBits(0, ~0u);
    EXPECT_TRUE(bus.isAutoHwRunning(status));
    EXPECT_EQ(status.getCode(), -52008);
}

TEST_F(Link, WithAutoHwRunningTheBiasLinkIsOnlyChecked) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    tStatus status;
    auto& bus = build(status);
    // With AutoHW running, building the link wrote 0x1111 to the register-access setup.
    EXPECT_EQ(head.lastWrite(GrovanHead::kRegAccessSetup), 0x1111u);
    bus.linkBiasBoard(status);
    EXPECT_EQ(status.getCode(), 0);
    // Neither the bias master nor Quorvale + 0x10 was written: the link was only checked.
    EXPECT_TRUE(head.writesTo(GrovanHead::kBiasMaster).empty());
    EXPECT_TRUE(head.writesTo(GrovanHead::kQuorvale + 0x10).empty());
    tStatus merged;
    bus.mergeLinkStatus(merged);
    EXPECT_EQ(merged.getCode(), 0);
    // and teardown leaves AutoHW's links alone
    card.bus.clearLog();
    bus.unlinkAll();
    EXPECT_EQ(card.bus.writes(), 0u);
}

TEST_F(Link, WithoutAutoHwTheBiasLinkIsMadeByHand) {
    GrovanHead& head = plug(0, AutoHwMode::kNotRunning);
    tStatus status;
    auto& bus = build(status);
    hostkal::clearPrintedLines();
    bus.linkBiasBoard(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(printed("AutoHW is NOT running. Please Reprogram AutoHW."));
    // The hand-made link writes this sequence to the bias master and 0x1 to Quorvale + 0x10, and
    // the test expects the printed notice that AutoHW is not running.
    EXPECT_EQ(head.writesTo(GrovanHead::kBiasMaster), (std::vector<uint32_t>{0x3000, 0x0, 0x1, 0x105, 0x1, 0x5}));
    EXPECT_EQ(head.writesTo(GrovanHead::kQuorvale + 0x10), std::vector<uint32_t>{0x1});
    EXPECT_TRUE(head.linked(GrovanLink::kBias));

    // teardown: bit 9, the slave's unlink, the reset pulse, bit 9 cleared
    bus.unlinkAll();
    const auto writes = head.writesTo(GrovanHead::kBiasMaster);
    // Only the last three master writes are checked; the slave's unlink shows as 0x2 written to
    // Quorvale + 0x10.
    EXPECT_EQ(std::vector<uint32_t>(writes.end() - 3, writes.end()),
              (std::vector<uint32_t>{0x205, 0x1205, 0x5}));
    EXPECT_EQ(head.lastWrite(GrovanHead::kQuorvale + 0x10), 0x2u);
}

TEST_F(Link, ABiasLinkThatNeverComesUpTimesOutWithHardwareCheck) {
    GrovanHead& head = plug(0, AutoHwMode::kNotRunning);
    // With the link never coming up, the master sequence stops after 0x105 and the link-up wait
    // ends in kHardwareCheck.
    head.setNeverLinks(GrovanLink::kBias, true);
    tStatus status;
    auto& bus = build(status);
    hostkal::clearPrintedLines();
    bus.linkBiasBoard(status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    EXPECT_EQ(head.writesTo(GrovanHead::kBiasMaster), (std::vector<uint32_t>{0x3000, 0x0, 0x1, 0x105}));
    EXPECT_TRUE(printed("AutoHw is NOT running and the BiasBoard failed to link."));
    tStatus merged;
    bus.mergeLinkStatus(merged);
    EXPECT_EQ(merged.getCode(), kHardwareCheck);
    // the next attempt starts on a clean stored status
    head.setNeverLinks(GrovanLink::kBias, false);
    tStatus again;
    bus.linkBiasBoard(again);
    EXPECT_EQ(again.getCode(), 0);
    tStatus mergedAgain;
    bus.mergeLinkStatus(mergedAgain);
    EXPECT_EQ(mergedAgain.getCode(), 0);
}

TEST_F(Link, AutoHwRunningWithoutTheBiasLinkFails) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    // The bias-linked bit is cleared while the engine still reads as running, so the check alone
    // fails.
    head.forceStatusBits(0, GrovanHead::kBiasLinked);
    tStatus status;
    auto& bus = build(status);
    hostkal::clearPrintedLines();
    bus.linkBiasBoard(status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    EXPECT_TRUE(printed("AutoHw was unable to link the BiasBoard."));
}

TEST_F(Link, AWrongBiasBoardIdFailsTheIdentityCheck) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    // Register 0 of the bias board is given an ID value that the identity check refuses.
    head.quorvale().setState(0x000, 148u << 16);
    tStatus status;
    auto& bus = build(status);
    hostkal::clearPrintedLines();
    bus.linkBiasBoard(status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    EXPECT_TRUE(printed("Bias board ID and/or Version checks failed."));
}

TEST_F(Link, ASwitchLinkedByAutoHwIsHandedOnAndItsInterruptReArmed) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    tStatus status;
    auto& bus = build(status);
    tGrovanQuillonBus::tDescriptors descriptors;
    // Acc0 is linked by AutoHW and becomes the one descriptor, with this head recorded as its
    // upstream product and port 0.
    bus.linkAcc0(descriptors, status);
    bus.linkAcc1(descriptors, status);  // nothing on Acc1: a notice only
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(descriptors.size(), 1u);
    const tAccessoryDescriptor& d = descriptors[0];
    EXPECT_EQ(d.typeCode, tAccessoryDescriptor::kTypeMorvexSwitch);
    EXPECT_EQ(d.base, GrovanHead::portBase(0) + 0xC00);
    EXPECT_EQ(d.accessor, &card.bus);
    EXPECT_EQ(d.port, 0);
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.upstreamProductCode, nVEXAK000::kGrovanProductCodeB);
    EXPECT_EQ(d.upstreamPort, 0);
    // Re-arming leaves bit 9 clear and bit 11 set in the last write to interrupt register 1.
    const u32 irq = head.lastWrite(GrovanHead::kIrqReg1);
    EXPECT_EQ(irq & (1u << 9), 0u);
    EXPECT_NE(irq & (1u << 11), 0u);
    // Power group 0 is asked for, but no link enable, since AutoHW made the link.
    EXPECT_EQ(power.groups, std::vector<u32>{0});
    EXPECT_TRUE(power.linkEnables.empty());
    EXPECT_TRUE(printed("did not detect Switch1 as connected. No link made."));
}

TEST_F(Link, WithoutAutoHwASwitchIsLinkedByHand) {
    GrovanHead& head = plug(0, AutoHwMode::kNotRunning);
    head.setAccessoryPresent(1, true);
    tStatus status;
    auto& bus = build(status);
    tGrovanQuillonBus::tDescriptors descriptors;
    bus.linkAcc1(descriptors, status);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(descriptors.size(), 1u);
    // Acc1's window is at 0xE00 in the port, where Acc0's is at 0xC00.
    EXPECT_EQ(descriptors[0].base, GrovanHead::portBase(0) + 0xE00);
    EXPECT_EQ(power.linkEnables, std::vector<u32>{1});
    EXPECT_EQ(power.groups, std::vector<u32>{1});
    // The hand sequence to the Acc1 master is the bias sequence without its final 0x5, and
    // interrupt register 1 is not written.
    EXPECT_EQ(head.writesTo(GrovanHead::kAccMaster[1]), (std::vector<uint32_t>{0x3000, 0x0, 0x1, 0x105, 0x1}));
    EXPECT_TRUE(head.writesTo(GrovanHead::kIrqReg1).empty());
}

TEST_F(Link, ASwitchOfAnotherIdIsDroppedWithoutAnError) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    // Switch0's register 0 is given another ID: the switch is left out with a printed notice, and
    // the status stays 0.
    head.kelvara(0).setState(0x000, 161u << 16);
    tStatus status;
    auto& bus = build(status);
    hostkal::clearPrintedLines();
    tGrovanQuillonBus::tDescriptors descriptors;
    bus.linkAcc0(descriptors, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(descriptors.size(), 0u);
    EXPECT_TRUE(printed("Connected Switch0: ID and/or CPLD version check failed"));
}

TEST_F(Link, AutoHwThatDidNotLinkAPresentSwitchFails) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    // The switch is present but its linked bit is cleared while AutoHW runs, so the link fails and
    // no descriptor is made.
    head.forceStatusBits(0, GrovanHead::kAccLinked[0]);
    tStatus status;
    auto& bus = build(status);
    tGrovanQuillonBus::tDescriptors descriptors;
    bus.linkAcc0(descriptors, status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    EXPECT_EQ(descriptors.size(), 0u);
}

TEST_F(Link, TheHeadOnPortZeroPassesASecondHeadThrough) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    card.plug(1, AutoHwMode::kRunning);
    tStatus status;
    auto& bus = build(status);
    tGrovanQuillonBus::tDescriptors descriptors;
    // The head on port 0 hands on the head on port 1 as a Grovan head descriptor.
    bus.linkPassThroughHead(descriptors, status);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].port, 1);
    EXPECT_EQ(descriptors[0].typeCode, tAccessoryDescriptor::kTypeGrovanHead);
    // the downstream port opened and its reset pulsed (then the basecard enabled this head again)
    const auto setup = head.writesTo(0x010);
    ASSERT_GE(setup.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(setup.begin(), setup.begin() + 3), (std::vector<uint32_t>{0x100, 0x1100, 0x100}));
    // Bit 3 of interrupt register 1 is set after the pass-through.
    EXPECT_NE(head.lastWrite(GrovanHead::kIrqReg1) & (1u << 3), 0u);
}

TEST_F(Link, AHeadOnPortOneNeverAsksForAPassThroughHead) {
    plug(1, AutoHwMode::kRunning);
    tStatus status;
    auto& bus = build(status);
    tGrovanQuillonBus::tDescriptors descriptors;
    bus.linkPassThroughHead(descriptors, status);
    // No bring-up is asked of the card for a head on port 1.
    EXPECT_EQ(card.bringUps, 0);
    EXPECT_EQ(descriptors.size(), 0u);
}

TEST_F(Link, AStoppedEngineIsRestartedByACoreResetWhenTheLinkIsBuilt) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    tStatus write;
    // After bit 24 is written to AutoConfig, the engine status reads as stopped.
    card.bus.write32(headAddress(0, GrovanHead::kAutoConfig), 1u << 24, write);
    ASSERT_NE(head.autoConfigStatus() & GrovanHead::kStopped, 0u);
    tStatus status;
    auto& bus = build(status);
    EXPECT_EQ(status.getCode(), 0);
    // Building the link pulses the core reset on register 0x010, 0x10 then 0x0, after which the
    // engine reads as running again.
    EXPECT_EQ(head.writesTo(0x010), (std::vector<uint32_t>{0x10, 0x0}));
    EXPECT_TRUE(bus.isAutoHwRunning(status));
}

// An engine status of all ones is a head gone from the bus, not a stopped engine: no core reset is
// pulsed for it, and the link answers -52018.
TEST_F(Link, AnEngineStatusOfAllOnesIsNoAnswer) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    card.bus.failAt(headAddress(0, GrovanHead::kAutoConfig), 0, false);
    tStatus status;
    build(status);
    EXPECT_EQ(status.getCode(), -52018);
    // No core reset reached register 0x010.
    EXPECT_TRUE(head.writesTo(0x010).empty());
    // The failure is cleared so later bus use in this test answers normally.
    card.bus.clearFailures();
}

// The engine status has bits no field uses: all ones read once the link is built is a head gone from
// the bus. The answer is -52018, the cache keeps the word it held (so the checks on it answer as before),
// and a switch is neither linked by hand nor handed on from the all-ones word; once the head answers
// again, the same calls answer as before.
class EngineGone : public Link, public ::testing::WithParamInterface<AutoHwMode> {};

TEST_P(EngineGone, AnEngineStatusOfAllOnesAfterTheLinkIsBuiltKeepsTheCache) {
    // engine is the running answer cached before the head goes; it is true only for kRunning.
    const bool engine = GetParam() == AutoHwMode::kRunning;
    GrovanHead& head = plug(0, GetParam());
    // Acc1 is marked present, so without the engine the hand-made link would run for it.
    head.setAccessoryPresent(1, true);
    tStatus status;
    auto& bus = build(status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(bus.isAutoHwRunning(status), engine);

    // The log is cleared so writes() below counts only what the calls after this make.
    card.bus.failAt(headAddress(0, GrovanHead::kAutoConfig), 0, false);
    card.bus.clearLog();
    tStatus gone;
    EXPECT_EQ(bus.isAutoHwRunning(gone), engine);
    EXPECT_EQ(gone.getCode(), -52018);
    EXPECT_TRUE(bus.hasNoHardwareError());
    // Validity answers from the cached word: true for kRunning, false for kNotRunning.
    EXPECT_EQ(bus.isAutoHwValid(), engine);
    tGrovanQuillonBus::tDescriptors descriptors;
    tStatus linkGone;
    bus.linkAcc1(descriptors, linkGone);
    EXPECT_EQ(linkGone.getCode(), -52018);
    EXPECT_EQ(descriptors.size(), 0u);
    EXPECT_TRUE(power.linkEnables.empty());
    EXPECT_TRUE(power.groups.empty());
    // Zero writes shows that no hand-made link was started.
    EXPECT_EQ(card.bus.writes(), 0u);

    // Once the head answers again, Acc1 is linked in both modes (handed on when the engine runs,
    // made by hand when it does not), and either way power group 1 is asked for.
    card.bus.clearFailures();
    tStatus back;
    EXPECT_EQ(bus.isAutoHwRunning(back), engine);
    bus.linkAcc1(descriptors, back);
    EXPECT_EQ(back.getCode(), 0);
    EXPECT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(power.groups, std::vector<u32>{1});
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineGone, ::testing::Values(AutoHwMode::kRunning, AutoHwMode::kNotRunning),
                         [](const auto& info) {
                             return std::string(info.param == AutoHwMode::kRunning ? "running" : "notRunning");
                         });

TEST_F(Link, AnEngineThatDoesNotComeBackIsOnlyANotice) {
    GrovanHead& head = plug(0, AutoHwMode::kRunning);
    // The engine stays stopped with its valid bit cleared, so after the core reset it is still not
    // loaded: only a notice is printed, and the 0x1111 setup is still written.
    head.forceStatusBits(GrovanHead::kStopped, GrovanHead::kValid);
    hostkal::clearPrintedLines();
    tStatus status;
    build(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(printed("Notice: RF0: AutoHw was not loaded after core reset."));
    EXPECT_EQ(head.lastWrite(GrovanHead::kRegAccessSetup), 0x1111u);
}

TEST_F(Link, AHeadUnpluggedBeforeItsBiasLinkEndsTheLinkUpWaitWithHardwareCheck) {
    plug(0, AutoHwMode::kNotRunning);
    tStatus status;
    auto& bus = build(status);
    card.fabric.removeHead(0);  // the cable is pulled: the head's window answers the link-lost pattern
    // The link-up wait ends with kHardwareCheck, and the stored link status reports the same.
    bus.linkBiasBoard(status);
    EXPECT_EQ(status.getCode(), kHardwareCheck);
    tStatus merged;
    bus.mergeLinkStatus(merged);
    EXPECT_EQ(merged.getCode(), kHardwareCheck);
}

}  // namespace
}  // namespace grovan_test

// The Grovan head device on the virtual head, built by the factory's creator for the Grovan type code:
// bring-up with the autonomous engine running, not running and stopped (recovered through a core
// reset); the state levels after each failure; the verification; shutdown on a status in error; the
// interrupt decode; and the capability queries.
#include <functional>
#include <utility>

#include "core/accessories/factory/master_device.h"
#include "core/accessories/grovan/device/grovan_device.h"
#include "tests/accessories/grovan/primitives/grovan_primitive_rig.h"

namespace grovan_test {
namespace {

using nVEXAK000::iAccessoryDevice;
using nVEXAK000::tAccessoryCreateArgs;
using nVEXAK000::tAccessoryInterruptInfo;
using nVEXAK000::tGrovanDevice;

constexpr i64 kFirmwareTooOld = -1074098141;
constexpr i64 kNoSession = -52010;

// Connection and endpoint reset go to the basecard; refresh does nothing. card must be set before
// any call, which the fixture's constructor does.
struct PortLinks final : nVEXAK000::iAccessoryPortLinks {
    void connectAccessoryPort(u8 port, tAccessoryDescriptor& d, tStatus& status) override {
        card->bringUpLink(port, d, status);
    }
    void resetAccessoryEndpoint(u8 port, tStatus& status) override { card->resetEndpoint(port, status); }
    void refreshAccessoryLink(tAccessoryDescriptor&, tStatus&) override {}
    Basecard* card = nullptr;
};

class Device : public PrimitiveRig {
  protected:
    Device() { links.card = &card; }
    // Deletes whatever device the last build left.
    ~Device() override { destroy(); }

    void destroy() {
        if (device != nullptr) delete device;
        // Reset to null so a later build starts without a stale device.
        device = nullptr;
    }
    // A head on port in mode, linked by the basecard, and its device built by the factory's creator.
    GrovanHead& build(int port, AutoHwMode mode, tStatus& status, bool stopEngine = false) {
        // The head is plugged and its link brought up before the descriptor is taken, so the
        // descriptor describes a linked port.
        GrovanHead& h = card.plug(port, mode);
        EXPECT_TRUE(card.linkPort(port));
        // The same AutoConfig write the stopped case relies on, made before the device is built.
        if (stopEngine) h.write(GrovanHead::portBase(port) + GrovanHead::kAutoConfig, 1u << 24);
        descriptor = card.descriptor(port);
        // The basecard's descriptor gets the Grovan type code, the same one the creator is looked
        // up by.
        descriptor.typeCode = tAccessoryDescriptor::kTypeGrovanHead;
        tAccessoryCreateArgs args{&master, &descriptor, &dispatcher, nullptr, &rxHandler, &txHandler, nullptr,
                                  &timers, services.registry(), nullptr};
        auto creator = nVEXAK000::findAccessoryCreator(tAccessoryDescriptor::kTypeGrovanHead);
        EXPECT_NE(creator, nullptr);
        // The pointer is stored whatever the status says; callers check the status before using
        // the device.
        device = static_cast<tGrovanDevice*>(creator(args, status));
        return h;
    }
    i64 level(i32 n) {
        tStatus status;
        device->ensureStateLevel(n, status);
        return status.getCode();
    }
    // A braced list evaluates its elements left to right, so levels run 1, 2, 3, 4 in that order
    // on the same device.
    std::vector<i64> levels() { return {level(1), level(2), level(3), level(4)}; }

    PortLinks links;
    nVEXAK000::tTessorMasterDeviceImpl master{&links};
    armki::ARMDispatcher dispatcher;
    tAccessoryDescriptor descriptor{};
    tGrovanDevice* device = nullptr;
};

TEST_F(Device, ComesUpInEachEngineMode) {
    struct Case {
        const char* name;
        AutoHwMode mode;
        bool stopped;
    };
    const Case cases[] = {{"running", AutoHwMode::kRunning, false},
                          {"not running", AutoHwMode::kNotRunning, false},
                          {"stopped, recovered by a core reset", AutoHwMode::kRunning, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no device, so only one device exists at a time.
        destroy();
        tStatus status;
        GrovanHead& h = build(0, c.mode, status, c.stopped);
        ASSERT_EQ(status.getCode(), 0);
        device->initialize(status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_EQ(device->topologyIndex(), 0);
        EXPECT_TRUE(device->manager()->created());
        // No cal flash load has run here; LevelsAboveFourAndZero shows level 1 answering 0 once
        // loadCalFlash has run.
        EXPECT_EQ(levels(), (std::vector<i64>{kNoSession, 0, 0, 0}));
        tStatus verify;
        device->reinitializeAndVerify(verify);
        // Verification succeeds only in the running mode; the other modes give this one code, the
        // stopped case included, as it is built in the running mode.
        EXPECT_EQ(verify.getCode(), c.mode == AutoHwMode::kRunning ? 0 : -1074097801);
        EXPECT_TRUE(h.linked(hosthw::heads::GrovanLink::kBias));
        EXPECT_EQ(device->getGenerationFlag(), 1u);
    }
}

TEST_F(Device, FailuresReachTheLevelsThatLookAtThem) {
    struct Case {
        const char* name;
        std::function<void(GrovanHead&)> fault;
        std::vector<i64> levels;  // 2, 3, 4
        bool primitives;
    };
    const Case cases[] = {
        // Nothing behind a link that never came up is powered: level 4 fails too.
        {"bias board never links", [](GrovanHead& h) { h.setNeverLinks(hosthw::heads::GrovanLink::kBias, true); },
         {kHardwareCheck, kHardwareCheck, kHardwareCheck}, false},
        {"rails never come up", [](GrovanHead& h) { h.setRailsStuck(true); }, {-52007, -52007, -52007}, false},
        {"offset DACs never load", [](GrovanHead& h) { h.setDacStuck(true); }, {-52007, -52007, -52007}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        tStatus status;
        GrovanHead& h = build(0, AutoHwMode::kNotRunning, status);
        ASSERT_EQ(status.getCode(), 0);
        c.fault(h);
        device->initialize(status);
        EXPECT_NE(status.getCode(), 0);
        std::vector<i64> got = {level(2), level(3), level(4)};
        // Only whether each level failed is compared, so the codes listed in the cases are not
        // checked exactly.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i] != 0, c.levels[i] != 0) << i << ": " << got[i];
        // Every case expects false, so no failure here leaves the primitives manager created.
        EXPECT_EQ(device->manager()->created(), c.primitives);
        tStatus verify;
        device->reinitializeAndVerify(verify);
        EXPECT_NE(verify.getCode(), 0);
    }
}

TEST_F(Device, LevelsAboveFourAndZero) {
    tStatus status;
    build(0, AutoHwMode::kRunning, status);
    device->initialize(status);
    // Level 0 does nothing and succeeds; level 5 is out of range.
    EXPECT_EQ(level(0), 0);
    EXPECT_EQ(level(5), kBadSize);
    tStatus loaded;
    device->loadCalFlash(loaded);
    EXPECT_EQ(level(1), 0);
    EXPECT_NE(device->getCalFlashManager(), nullptr);
}

TEST_F(Device, AnOldHeadFirmwareFailsOnlyLevelThreeAndVerification) {
    tStatus status;
    build(0, AutoHwMode::kRunning, status);
    // Pair 0 is set before initialize, which still succeeds: the old firmware shows only at level
    // 3 and in verification.
    device->setCapabilityPair(0, 0x0009C000, 0x0009C000, status);
    device->initialize(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(level(2), 0);
    EXPECT_EQ(level(3), kFirmwareTooOld);
    EXPECT_EQ(level(4), 0);
    tStatus verify;
    device->reinitializeAndVerify(verify);
    EXPECT_EQ(verify.getCode(), kFirmwareTooOld);
}

// A bias board that links but fails its identity or firmware check: verification names no board (both
// answer) and reports what the bring-up found, with its own code; a bias board that does not power up
// is named as the bias board.
TEST_F(Device, VerificationNamesTheBoardAndKeepsTheBringUpsCode) {
    // The bias board's version words, from its own base.
    constexpr u32 kBiasVersion = 0x04;
    constexpr u32 kBiasOldest = 0x08;
    struct Case {
        const char* name;
        std::function<void(GrovanHead&)> fault;
        i64 verify;
        const char* line;  // printed by the verification (null: none of the board lines)
    };
    const Case cases[] = {
        {"bias firmware older than the driver takes",
         [&](GrovanHead& h) {
             // Both of the bias board's version words take the same value for this case.
             h.quorvale().setState(kBiasVersion, 0x19000000);
             h.quorvale().setState(kBiasOldest, 0x19000000);
         },
         kFirmwareTooOld, nullptr},
        {"bias board wants a newer driver",
         [&](GrovanHead& h) {
             // Here the version word is newer than the oldest word.
             h.quorvale().setState(kBiasVersion, 0x20050000);
             h.quorvale().setState(kBiasOldest, 0x20040000);
         },
         -1074098139, nullptr},
        {"bias board never powers up", [](GrovanHead& h) { h.setBiasPowerStuck(1u << 18); }, kHardwareCheck,
         "Grovan bias board failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        destroy();
        hostkal::clearPrintedLines();
        tStatus status;
        // AutoHW valid but stopped for good: the driver drives every step and verification runs whole.
        GrovanHead& h = build(0, AutoHwMode::kDisabled, status);
        ASSERT_EQ(status.getCode(), 0);
        c.fault(h);
        device->initialize(status);
        EXPECT_NE(status.getCode(), 0);
        // Cleared again after initialize, so only lines printed by the verification are checked.
        hostkal::clearPrintedLines();
        tStatus verify;
        device->reinitializeAndVerify(verify);
        EXPECT_EQ(verify.getCode(), c.verify);
        // No case may name the other board, whatever fails on the bias board.
        EXPECT_FALSE(printed("Grovan bravant2 board failure"));
        if (c.line != nullptr) EXPECT_TRUE(printed(c.line));
    }
}

// An engine status of all ones (the head left the bus once it was up) is neither an engine with errors
// nor one that stopped: verification and shutdown answer -52018, and answer as before once it is back.
TEST_F(Device, AnEngineStatusOfAllOnesIsNoAnswerToVerifyOrStop) {
    tStatus status;
    GrovanHead& h = build(0, AutoHwMode::kRunning, status);
    device->initialize(status);
    ASSERT_EQ(status.getCode(), 0);
    // From here the engine's AutoConfig word reads as all ones, as the test's comment describes.
    card.bus.failAt(GrovanHead::portBase(0) + GrovanHead::kAutoConfig, 0, false);
    hostkal::clearPrintedLines();
    tStatus verify;
    device->reinitializeAndVerify(verify);
    EXPECT_EQ(verify.getCode(), kHardwareCheck);
    // An all-ones status is not reported as an engine failure.
    EXPECT_FALSE(printed("Grovan AutoHW Failure"));
    tStatus down;
    device->shutdown(down);
    EXPECT_EQ(down.getCode(), kHardwareCheck);

    // With the failure cleared, a second shutdown succeeds and leaves the engine stopped.
    card.bus.clearFailures();
    tStatus again;
    device->shutdown(again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_NE(h.autoConfigStatus() & GrovanHead::kStopped, 0u);
}

TEST_F(Device, ShutdownOnAStatusInErrorStillResetsStopsAndPowersDown) {
    tStatus status;
    GrovanHead& h = build(0, AutoHwMode::kRunning, status);
    device->initialize(status);
    ASSERT_EQ(status.getCode(), 0);
    // The count before shutdown, so only writes made by shutdown are compared.
    const size_t rxWrites = h.writesTo(kRxPath).size();
    tStatus failed;
    // The status already holds an error before shutdown runs, and the same code must come back
    // unchanged.
    QO_SET_STATUS(failed, -52013);
    device->shutdown(failed);
    EXPECT_EQ(failed.getCode(), -52013);
    EXPECT_GT(h.writesTo(kRxPath).size(), rxWrites);
    EXPECT_NE(h.autoConfigStatus() & GrovanHead::kStopped, 0u);
}

TEST_F(Device, InterruptDecode) {
    struct Case {
        const char* name;
        u32 s1;
        u32 s2;
        tAccessoryInterruptInfo info;
    };
    const Case cases[] = {
        {"lost", 0xE8808801, 0, {1, 0, 0, 0, 0, 0}},
        {"lost in S2", 0, 0xE8808801, {1, 0, 0, 0, 0, 0}},
        {"fault pair", 3u << 16, 1, {0, 1, 1, 0, 0, 0}},
        {"fault top bits", 3u << 30, 0, {0, 1, 0, 0, 0, 0}},
        {"alarm", 0x300, 1, {0, 0, 1, 0, 0, 0}},
        {"both ports connect", (3u << 8) | (3u << 12), 0, {0, 0, 0, 0, 6, 0}},
        {"pass-through connect", 0x3, 0, {0, 0, 0, 0, 1, 0}},
        {"pass-through needs bit 0 or 24", 0x2, 0, {0, 0, 0, 0, 0, 0}},
        {"port 1 gone", 3u << 14, 0, {0, 0, 0, 0, 0, 4}},
        {"pass-through gone", 0xC, 0, {0, 0, 0, 0, 0, 1}},
        {"re-armed only", 0x30, 0, {0, 0, 0, 0, 0, 0}},
        // The AutoHW event: the basecard goes on to the head on RF port 1 in the same interrupt.
        {"AutoHW event", 1u << 24, 0, {0, 0, 0, 1, 0, 0}},
        {"AutoHW event with the pass-through connect", (1u << 24) | 0x2, 0, {0, 0, 0, 1, 1, 0}},
        {"AutoHW event behind an alarm", 1u << 24, 1, {0, 0, 1, 0, 0, 0}},
    };
    tStatus status;
    GrovanHead& h = build(0, AutoHwMode::kRunning, status);
    device->initialize(status);
    // One device serves every case in turn; each case sets both status registers before handling.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.setIrqStatus(c.s1, c.s2);
        tAccessoryInterruptInfo info{};
        tStatus s;
        device->handleInterrupt(info, s);
        EXPECT_EQ(s.getCode(), 0);
        EXPECT_EQ(info.lost, c.info.lost);
        EXPECT_EQ(info.fault, c.info.fault);
        EXPECT_EQ(info.alarm, c.info.alarm);
        EXPECT_EQ(info.more, c.info.more);
        EXPECT_EQ(info.connectMask, c.info.connectMask);
        EXPECT_EQ(info.disconnectMask, c.info.disconnectMask);
    }
    // Either register of all ones is a card gone from the bus (-52018): no fault, alarm or link event.
    for (const auto& [s1, s2] : {std::pair<u32, u32>{0xFFFFFFFF, 0}, {0, 0xFFFFFFFF}}) {
        SCOPED_TRACE(s1);
        h.setIrqStatus(s1, s2);
        tAccessoryInterruptInfo info{};
        tStatus s;
        device->handleInterrupt(info, s);
        EXPECT_EQ(s.getCode(), -52018);
        EXPECT_EQ(info.lost + info.fault + info.alarm + info.more + info.connectMask + info.disconnectMask, 0);
    }
}

TEST_F(Device, BothPortsConnectSwapTheirEnablesAccZeroFirst) {
    tStatus status;
    GrovanHead& h = build(0, AutoHwMode::kRunning, status);
    device->initialize(status);
    // Bits 9 and 13 are enabled and flushed to the head before the interrupt.
    auto& enables = device->regMaps().maps().bravant->AutoConfigWin.IrqReg1;
    enables.store((1u << 9) | (1u << 13));
    enables.flush(status, true);
    // Only writes to IrqReg1 after this count are checked.
    const size_t before = h.writesTo(GrovanHead::kIrqReg1).size();
    h.setIrqStatus((3u << 8) | (3u << 12), 0);
    tAccessoryInterruptInfo info{};
    device->handleInterrupt(info, status);
    const auto writes = h.writesTo(GrovanHead::kIrqReg1);
    // Handling makes exactly four writes to IrqReg1; the third is not checked.
    ASSERT_EQ(writes.size(), before + 4);
    // The first write clears bit 9, leaving only bit 13.
    EXPECT_EQ(writes[before], 1u << 13);
    // The second adds bit 11 beside bit 13.
    EXPECT_EQ(writes[before + 1], (1u << 13) | (1u << 11));
    // The last holds bits 11 and 15, with bits 9 and 13 both gone.
    EXPECT_EQ(writes[before + 3], (1u << 11) | (1u << 15));
}

TEST_F(Device, CapabilityQueriesAndSelectedLinks) {
    tStatus status;
    build(0, AutoHwMode::kRunning, status);
    device->initialize(status);
    tStatus field;
    // Index 2 is out of range: kNoValue comes back with kBadSize in the status.
    EXPECT_EQ(device->getCapabilityField(2, field), iAccessoryDevice::kNoValue);
    EXPECT_EQ(field.getCode(), kBadSize);
    EXPECT_EQ(device->getProductId(), device->identity()[0]);
    EXPECT_EQ(device->getIdentity().port, 0);
    EXPECT_EQ(device->getIdentity().flag, 1);
    nVEXAK000::tAccessoryDescriptors found;
    tStatus links;
    // Selection 0 finds nothing and is still a success.
    device->linkDownstreamSelected(0, found, links);
    EXPECT_EQ(found.size(), 0u);
    EXPECT_EQ(links.getCode(), 0);
}

TEST_F(Device, AHeadOnPortOneTakesTheHeadOnePolicies) {
    tStatus status;
    build(1, AutoHwMode::kRunning, status);
    ASSERT_EQ(status.getCode(), 0);
    // A head built on port 1 takes topology index 1 before initialize runs.
    EXPECT_EQ(device->topologyIndex(), 1);
    device->initialize(status);
    EXPECT_EQ(status.getCode(), 0);
    // After initialize, the head on port 1 has its RF input filter on component 66.
    EXPECT_EQ(device->manager()->rfInFilter()->component(), 66);
}

}  // namespace
}  // namespace grovan_test

// The list-mode command control against the virtual engine, through the register port, the discovered
// context of the list-mode engine (uid 110) and the generated list-mode map.
#include <gtest/gtest.h>

#include "core/regaccess/listmode/command_control.h"
#include "regaccess/ifw/ifw_fixture.h"

namespace ifwtest {
namespace command_control_test {
namespace {

using hosthw::ifw::ListModeEngine;
using listmodek::CommandControl;
using listmodek::ListModeRegisters;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

class ListCommand : public PortBench {
  protected:
    void SetUp() override {
        PortBench::SetUp();
        layout = hosthw::ifw::installStandardLayout(space);
        ASSERT_EQ(makePort(), 0);
        tStatus status;
        map.reset(new (status, true) qoifw::SubsystemMap(port.get(), status));
        ASSERT_EQ(status.getCode(), 0);
        context = map->getContext(0, status)->getChild(110, 0, status);
        ASSERT_NE(context, nullptr);
        mxrm = std::make_unique<qoifw::InstructionTargetMXRM>(port.get(), context, true);
        registers.reset(new (status, true) ListModeRegisters(mxrm.get(), 0, 0, 0xFFFFFFFF));
    }
    CorePtr<CommandControl> make(i64 expected = 0) {
        tStatus status;
        CorePtr<CommandControl> control(new (status, true) CommandControl(registers.get(), status));
        EXPECT_EQ(status.getCode(), expected);
        return control;
    }
    ListModeEngine& engine() { return *layout.listMode; }
    Writes controlWrites() {
        Writes out;
        for (const auto& w : engine().writes())
            if (w.first == 3) out.push_back(w);
        return out;
    }

    hosthw::ifw::StandardLayout layout;
    CorePtr<qoifw::SubsystemMap> map;
    const qoifw::ContextInterface* context = nullptr;
    std::unique_ptr<qoifw::InstructionTargetMXRM> mxrm;
    CorePtr<ListModeRegisters> registers;
};

TEST_F(ListCommand, TraitsFromTheCapabilityRegister) {
    for (const auto& [capabilities, tick] : {std::pair<uint64_t, uint8_t>{0x0000002801023F01ull, 40},
                                             {0x0000000001023F01ull, 40}, {0x0000000501023F01ull, 5}}) {
        engine().options().capabilities = capabilities;
        auto control = make();
        listmodek::CommandControlTraits t{};
        tStatus status;
        control->getTraits(&t, status);
        EXPECT_EQ(t.maxValue, 0xFFFFFFFFu);
        EXPECT_EQ(t.isPresent, 1u);
        EXPECT_EQ(t.maxTriggerIndex, 15);
        EXPECT_EQ(t.maxEventIndex, 3);
        EXPECT_EQ(t.version, 2);
        EXPECT_EQ(t.oldestCompatibleVersion, 1);
        EXPECT_EQ(t.tickMultiplier, tick);
    }
}

TEST_F(ListCommand, AFailedCapabilityReadLeavesTheEngineAbsent) {
    space.injectError(1, 0x3000, 7);
    auto control = make(qoifw::kStatusInstructionError);
    EXPECT_EQ(control->traits().isPresent, 0u);
}

TEST_F(ListCommand, InitiateWritesOnlyWhatChangesAfterTheFirstFlush) {
    auto control = make();
    tStatus status;
    control->initiate(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(controlWrites(), (Writes{{3, 0}, {3, 1}, {3, 0}, {3, 0x10}, {3, 0x12}, {3, 0x10}}));
    // A second initiate: bits 0 and 1 are already clear and bit 4 already set.
    control->initiate(status);
    EXPECT_EQ(controlWrites().size(), 6u + 4u);
}

TEST_F(ListCommand, SettingsAreCommittedOnlyWhenTheyChanged) {
    auto control = make();
    const u64 settings[2] = {5, 7};
    tStatus status;
    control->deployListSettings(settings, status);
    EXPECT_TRUE(engine().writes().empty());
    control->writeListSettings(status);
    control->pulseControlStrobe(status);
    control->writeListSettings(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(engine().writes(), (Writes{{4, 0x0000000700000005ull}, {3, 0}, {3, 8}, {3, 0}}));
    const u64 tooWide[2] = {0x100000000ull, 1};
    control->deployListSettings(tooWide, status);
    EXPECT_EQ(status.getCode(), -52005);
}

TEST_F(ListCommand, AbortWaitsForDoneAndClearsTheRunningBit) {
    auto control = make();
    tStatus status;
    control->initiate(status);
    engine().options().doneAfterAbortReads = 5;
    control->abort(status);
    EXPECT_EQ(status.getCode(), 0);
    const auto w = controlWrites();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[w.size() - 3].second, 0x14u);  // bit 2 set
    EXPECT_EQ(w[w.size() - 2].second, 0x10u);
    EXPECT_EQ(w.back().second, 0x00u);          // running cleared
    EXPECT_TRUE(control->readListIsDone(status));
}

// The running bit says a list of the engine may run: only a stop that landed (the list reported done
// after the abort pulse) clears it. An abort that times out, or whose pulse the port refuses, leaves it
// set, in the cache and on the engine; a refused start that may have landed and whose stop was refused
// sets it.
TEST_F(ListCommand, OnlyAStopThatLandedClearsTheRunningBit) {
    auto control = make();
    tStatus status;
    control->initiate(status);
    engine().options().neverDone = true;
    control->abort(status);
    EXPECT_EQ(status.getCode(), -52007);
    EXPECT_EQ(controlWrites().back().second, 0x10u);
    EXPECT_TRUE(control->isListStarted());

    engine().options().neverDone = false;
    space.injectError(1, 0x3003, 7, 1);  // the abort pulse's set
    tStatus refused;
    control->abort(refused);
    EXPECT_EQ(refused.getCode(), qoifw::kStatusInstructionError);
    EXPECT_TRUE(control->isListStarted());
    ASSERT_EQ(resynchronize(), 0);
    tStatus stopped;
    control->abort(stopped);
    EXPECT_EQ(stopped.getCode(), 0);
    EXPECT_EQ(controlWrites().back().second, 0u);
    EXPECT_FALSE(control->isListStarted());

    space.injectError(1, 0x3003, 7, 1, 1);  // the end of the first start pulse; the stop is refused too
    tStatus mayRun;
    control->initiate(mayRun);
    EXPECT_EQ(mayRun.getCode(), qoifw::kStatusInstructionError);
    EXPECT_TRUE(control->isListStarted());
    ASSERT_EQ(resynchronize(), 0);
    tStatus again;
    control->abort(again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_FALSE(control->isListStarted());
}

TEST_F(ListCommand, ProgressUnderflowAndDeviceStatus) {
    auto control = make();
    engine().setRegister(2, 0x0000000900000004ull);
    engine().setRegister(1, 0x2);
    tStatus status;
    EXPECT_FALSE(control->readIsFifoUnderflow(status));  // no read of register 1 yet
    EXPECT_EQ(control->readStepInProgress(status), 4u);
    EXPECT_EQ(control->readIterationInProgress(status), 9u);
    EXPECT_FALSE(control->readListIsDone(status));
    EXPECT_TRUE(control->readIsFifoUnderflow(status));

    space.takeLog();
    u32 word = 1;
    u64 low = 1, high = 1;
    control->readDeviceStatus(&word, &low, &high, status);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
    for (const auto& e : space.takeLog()) EXPECT_NE(e.address, 0x3008u);  // register 8 not read
    engine().setRegister(7, 0x80000001);
    engine().setRegister(8, 0x0000000200000003ull);
    control->readDeviceStatus(&word, &low, &high, status);
    EXPECT_EQ(word, 0x80000001u);
    EXPECT_EQ(low, 3u);
    EXPECT_EQ(high, 2u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(ListCommand, TheFirstMapFlushWritesTheWritableRegistersOnce) {
    tStatus status;
    registers->flushRegMap(false, status);
    registers->flushRegMap(false, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(engine().writes(), (Writes{{3, 0}, {4, 0}, {5, 0}, {6, 0}}));
}

// A pulse whose set write is refused leaves its bit clear in the cache: once the port is synchronised,
// the next write of the control word (the start of a list) carries no stray commit strobe or abort.
TEST_F(ListCommand, ARefusedPulseLeavesNoStrayBitForTheNextWrite) {
    struct Case {
        const char* what;
        void (CommandControl::*pulse)(tStatus&);
    };
    for (const Case c : {Case{"commit strobe", &CommandControl::pulseControlStrobe}, Case{"abort", &CommandControl::abort}}) {
        SCOPED_TRACE(c.what);
        registers.reset();
        tStatus made;
        registers.reset(new (made, true) ListModeRegisters(mxrm.get(), 0, 0, 0xFFFFFFFF));
        auto control = make();
        const size_t before = controlWrites().size();
        space.injectError(1, 0x3003, 7, 1, 1);  // the pulse's clear lands, its set is refused
        tStatus status;
        ((*control).*c.pulse)(status);
        EXPECT_EQ(status.getCode(), qoifw::kStatusInstructionError);
        ASSERT_EQ(resynchronize(), 0);
        tStatus started;
        control->initiate(started);
        EXPECT_EQ(started.getCode(), 0);
        const Writes all = controlWrites();
        EXPECT_EQ(Writes(all.begin() + before, all.end()),
                  (Writes{{3, 0}, {3, 0}, {3, 1}, {3, 0}, {3, 0x10}, {3, 0x12}, {3, 0x10}}));
    }
}

}  // namespace
}  // namespace command_control_test
}  // namespace ifwtest

// The settling controls over recording instruction targets, and the composite's settling questions that
// reach them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/settling_control.h"
#include "tests/primitives/framework/ifw_settling_fixture.h"
#include "tests/primitives/framework/recording_inserter.h"

namespace {

using nQOAPALS100::tStatus;
using primtest::Access;
using wqtifwprim::SettlingControl;
using Accesses = std::vector<Access>;

// kBlock is the base address given to block.initialize. The fixture's control registers sit at
// kBlock + 0x20 and the PLL registers at kBlock + 0x30.
constexpr u64 kBlock = 0x1000;
// Register addresses of one timer's blocks, as the block's context places them.
u64 timerReg(u32 number) {
    // For example, timerReg(4) = 0x1000 + 0x20 + 4 = 0x1024.
    return kBlock + 0x20 + number;
}
u64 pllReg(u32 number) {
    return kBlock + 0x30 + number;
}

// Fixture in which every register access goes through mxrm and the block context to a target that
// records it. A test can therefore compare exact writes and preset read answers per address.
class Settling : public ::testing::Test {
  protected:
    Settling() { block.initialize(4, kBlock, 1680, 0, 1, 1, nullptr, 0); }
    // emplace replaces any control made before. The 7 is the key that
    // WaitingIsAPollInsertedIntoTheListBeingCompiled registers a poller under in store. code
    // receives the construction status, which is otherwise lost.
    SettlingControl* make(i64* code = nullptr) {
        tStatus status;
        made.emplace(&regs.timer, &regs.pll, 0, 7, &store, status);
        if (code != nullptr) *code = status.getCode();
        return &*made;
    }
    qoifw::Context block;
    primtest::RecordingTarget target;
    qoifw::InstructionTargetMXRM mxrm{&target, &block, true};
    primtest::ControlRegisters regs{&mxrm, 0x20, 0x30};
    RegisterPoller::PollerStore store;
    RegisterPoller::PollerWithRedirection poller;
    primtest::RecordingInserter inserter;
    std::optional<SettlingControl> made;
};

// Construction writes 1 to timer register 4. Turning the PLL check on writes 0x100 to timer
// register 5, and setPllCount writes to PLL register 3.
TEST_F(Settling, ConstructionRestartsTheTimerAndLeavesAnUnchangedControlAlone) {
    auto control = make();
    EXPECT_EQ(target.writes(), (Accesses{{false, timerReg(4), 1}}));
    tStatus status;
    control->setPllLockCheck(true, status);
    control->setPllLockCheck(true, status);  // unchanged: not written again
    control->setPllCount(1, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.writes(),
              (Accesses{{false, timerReg(4), 1}, {false, timerReg(5), 0x100}, {false, pllReg(3), 1}}));
}

// Clearing the log first drops the construction write. Register 5 is shadowed, so a repeated
// enable or disable is skipped until markDirty. The count shows up as a byte of the stored word:
// 255 gives 0xFF in 0x01FF0000, as 9 gives 0x09 in 0x01090000 in TheSettlingInterrupt. A PLL count
// of 0 is stored as 1.
TEST_F(Settling, TheControlRegisterIsWrittenOnlyWhenItChanges) {
    auto control = make();
    target.log.clear();
    tStatus status;
    control->enableSettlingIrq(255, status);
    control->enableSettlingIrq(255, status);
    control->disableSettlingIrq(status);
    control->disableSettlingIrq(status);
    control->markDirty(status);
    control->disableSettlingIrq(status);  // dirty: stored again
    control->setTimerCount(77, status);
    control->setTimerCount(77, status);  // no shadow: every time
    control->setPllCount(0, status);     // at least one lock period
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.writes(), (Accesses{{false, timerReg(5), 0x01FF0000},
                                         {false, timerReg(5), 0},
                                         {false, timerReg(5), 0},
                                         {false, timerReg(3), 77},
                                         {false, timerReg(3), 77},
                                         {false, pllReg(3), 1}}));
}

// Timer register 1 is always read. PLL register 1 is also read when the check is on, even if the
// timer already answered 0, which is why those cases expect two reads. With the check on, settled
// needs both answers to be 1.
TEST_F(Settling, SettledReadsTheTimerAndWithTheCheckThePll) {
    auto control = make();
    struct Case {
        bool pllCheck;
        u64 timer;
        u64 pll;
        bool settled;
        size_t reads;
    } cases[] = {
        {false, 1, 0, true, 1}, {false, 0, 1, false, 1}, {true, 1, 1, true, 2},
        {true, 1, 0, false, 2}, {true, 0, 1, false, 2},
    };
    for (const Case& c : cases) {
        tStatus status;
        control->setPllLockCheck(c.pllCheck, status);
        target.answers[timerReg(1)] = c.timer;
        target.answers[pllReg(1)] = c.pll;
        target.log.clear();
        // The flags are streamed on failure so a failing row can be identified.
        EXPECT_EQ(control->isSettled(status), c.settled) << c.pllCheck << c.timer << c.pll;
        EXPECT_EQ(target.log.size(), c.reads);
    }
    tStatus failed;
    QO_SET_STATUS(failed, -3);
    target.log.clear();
    // A status that has already failed returns true without touching the target.
    EXPECT_TRUE(control->isSettled(failed));
    EXPECT_TRUE(target.log.empty());
}

// Until a poller exists under key 7, the control refuses to wait. Once it exists, the wait becomes
// polls inserted through the recording inserter: the timer first, then the PLL, because the check
// is on. The timeout passes through unchanged, the PLL poll uses mask 1, and each poll is followed
// by a clear, which gives two clears.
TEST_F(Settling, WaitingIsAPollInsertedIntoTheListBeingCompiled) {
    auto control = make();
    tStatus outside;
    EXPECT_FALSE(control->shouldWaitUntilSettledInKernel(outside));
    control->waitUntilSettled(1000, 0, outside);
    EXPECT_EQ(outside.getCode(), cbak::kPrimitiveNotSupported);

    tStatus status;
    store.setPoller(7, &poller, status);
    poller.inserter = &inserter;
    EXPECT_TRUE(control->shouldWaitUntilSettledInKernel(status));
    control->setPllLockCheck(true, status);
    control->waitUntilSettled(4294967000u, 0, status);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(inserter.polls.size(), 2u);  // the timer, then the PLL
    EXPECT_EQ(inserter.polls[0].timeout, 4294967000u);
    EXPECT_EQ(inserter.polls[1].mask, 1u);
    EXPECT_EQ(inserter.clears, 2);
}

// The reset register is marked outside the window and the config holds a value that construction
// would change. Construction then reports kPrimitiveNotFound and nothing reaches the target,
// neither the restart nor the config write.
TEST_F(Settling, ARestartOutsideTheWindowLeavesTheControlRegisterUnwritten) {
    regs.timer.TimerConfig.value = 0x55;  // a select the constructor would change
    regs.timer.TimerReset.inWindow = false;
    i64 code = 0;
    auto control = make(&code);
    EXPECT_EQ(code, cbak::kPrimitiveNotFound);
    EXPECT_TRUE(target.log.empty());
}

// Builds four controls, two engines by two selectors, each with its own registers. Engine e,
// selector s has its control registers at 0x100*(e+1) + 0x40*s and PLL registers 0x20 higher. For
// example, engine 1, selector 1 gives 0x240 and 0x260. The log is cleared so the four construction
// restarts are not seen.
class CompositeSettling : public Settling {
  protected:
    void SetUp() override {
        tStatus status;
        for (int engine = 0; engine < 2; ++engine) {
            for (int selector = 0; selector < 2; ++selector) {
                auto& r = registers[engine][selector];
                r.emplace(&mxrm, 0x100 * (engine + 1) + 0x40 * selector,
                          0x100 * (engine + 1) + 0x40 * selector + 0x20);
                controls[engine][selector].emplace(&r->timer, &r->pll, 0, 7, &store, status);
            }
        }
        // The fixture keeps the raw pointer after handing ownership to the SharedPtr, so tests can
        // remove controls or set a construction error later.
        resources = new (status, true) primtest::FakeEngineResources();
        for (int e = 0; e < 2; ++e) {
            for (int s = 0; s < 2; ++s) resources->controls[e][s] = &*controls[e][s];
        }
        composite.setIFWResources(qohtl::SharedPtr<nVEXAK000::iEngineSettlingResources>(resources, status),
                                  status);
        ASSERT_EQ(status.getCode(), 0);
        target.log.clear();
    }
    // For example, timerOf(1, 1, 1) = 0x1000 + 0x200 + 0x40 + 1 = 0x1241.
    u64 timerOf(int engine, int selector, u32 number) {
        return kBlock + 0x100 * (engine + 1) + 0x40 * selector + number;
    }

    std::optional<primtest::ControlRegisters> registers[2][2];
    std::optional<SettlingControl> controls[2][2];
    primtest::FakeEngineResources* resources = nullptr;
    nVEXAK000::CompositePrimitiveManager composite{nullptr};
};

// Each case answers 1 only at the chosen control's timer register 1, so a settled result proves
// which control was read. Selector 200 reaches selector 1's control, just as 1 does.
TEST_F(CompositeSettling, QuestionsReachTheSelectedEnginesControl) {
    struct Case {
        u32 engine;
        u8 selector;
        u64 address;
    } cases[] = {{0, 0, timerOf(0, 0, 1)},
                 {0, 1, timerOf(0, 1, 1)},
                 {1, 0, timerOf(1, 0, 1)},
                 {1, 200, timerOf(1, 1, 1)}};
    for (const Case& c : cases) {
        target.answers.clear();
        target.answers[c.address] = 1;
        bool settled = false;
        tStatus status;
        composite.isSettled(c.engine, c.selector, &settled, status);
        EXPECT_EQ(status.getCode(), 0);
        EXPECT_TRUE(settled) << c.engine << "/" << int(c.selector);
    }
}

// Only engines 0 and 1 exist. A wait is given in milliseconds and becomes microseconds: 4294968 ×
// 1000 = 4294968000 exceeds the u32 limit 4294967295, so it is refused. An irq count of 256 is one
// past 255. A 10 ms wait with no poller registered reaches the control and is not supported. No
// case writes a register.
TEST_F(CompositeSettling, RefusalsTable) {
    struct Case {
        const char* name;
        std::function<void(tStatus&)> call;
        i64 code;
    };
    bool settled = true;
    const std::vector<Case> cases = {
        {"null result", [&](tStatus& s) { composite.isSettled(0, 0, nullptr, s); }, cbak::kPrimitiveMissing},
        {"engine 2", [&](tStatus& s) { composite.isSettled(2, 0, &settled, s); }, cbak::kPrimitiveNotFound},
        {"wait 4294968 ms", [&](tStatus& s) { composite.waitUntilSettled(0, 0, 4294968, s); },
         cbak::kSettlingArgumentOutOfRange},
        {"irq count 256", [&](tStatus& s) { composite.configureSettlingIrq(1, 0, true, 256, s); },
         cbak::kSettlingArgumentOutOfRange},
        {"wait outside a list commit", [&](tStatus& s) { composite.waitUntilSettled(0, 0, 10, s); },
         cbak::kPrimitiveNotSupported},
    };
    for (const Case& c : cases) {
        tStatus status;
        c.call(status);
        EXPECT_EQ(status.getCode(), c.code) << c.name;
    }
    EXPECT_FALSE(settled);  // set to false before the engine was refused
    EXPECT_TRUE(target.writes().empty());
}

// An absent control gives kIfwPartNotBuilt, and settled is still cleared. A construction error is
// reported as its own code even for a present control. A composite without resources reports
// kPrimitiveMissing for questions but treats irq configuration as having nothing to do.
TEST_F(CompositeSettling, AnAbsentControlOrAFailedOneIsReported) {
    resources->controls[1][1] = nullptr;  // the resources marked themselves unavailable
    bool settled = true;
    tStatus status;
    composite.isSettled(1, 1, &settled, status);
    EXPECT_EQ(status.getCode(), cbak::kIfwPartNotBuilt);
    EXPECT_FALSE(settled);
    tStatus irq;
    composite.configureSettlingIrq(1, 0, true, 3, irq);  // needs both controls of the engine
    EXPECT_EQ(irq.getCode(), cbak::kIfwPartNotBuilt);
    EXPECT_TRUE(target.writes().empty());
    resources->constructionError = -52013;
    tStatus failed;
    composite.isSettled(0, 0, &settled, failed);
    EXPECT_EQ(failed.getCode(), -52013);
    nVEXAK000::CompositePrimitiveManager without(nullptr);
    tStatus none;
    without.isSettled(0, 0, &settled, none);
    EXPECT_EQ(none.getCode(), cbak::kPrimitiveMissing);
    tStatus noIrq;
    without.configureSettlingIrq(0, 0, true, 3, noIrq);  // nothing to configure: nothing happens
    EXPECT_EQ(noIrq.getCode(), 0);
}

// 4294967 ms is the largest whole number of milliseconds whose microsecond form, 4294967000, fits
// in u32. Only one poll is inserted because the PLL check is off.
TEST_F(CompositeSettling, TheLongestWaitProceedsInMicroseconds) {
    tStatus status;
    store.setPoller(7, &poller, status);
    poller.inserter = &inserter;
    composite.waitUntilSettled(1, 0, 4294967, status);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(inserter.polls.size(), 1u);
    EXPECT_EQ(inserter.polls[0].timeout, 4294967000u);
    EXPECT_TRUE(composite.shouldWaitUntilSettledInKernel(1, 0, status));
}

// Enabling on engine 0, selector 1 first sets timer register 3 (the timer count) to 1 on both
// selectors' controls, then stores the interrupt word on selector 1's control only. Disabling
// writes only that word. A count of 100000 is not range-checked when disabling.
TEST_F(CompositeSettling, TheSettlingInterrupt) {
    tStatus status;
    composite.configureSettlingIrq(0, 1, true, 9, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.writes(), (Accesses{{false, timerOf(0, 0, 3), 1},
                                         {false, timerOf(0, 1, 3), 1},
                                         {false, timerOf(0, 1, 5), 0x01090000}}));
    target.log.clear();
    composite.configureSettlingIrq(0, 1, false, 100000, status);  // disabling ignores the count
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(target.writes(), (Accesses{{false, timerOf(0, 1, 5), 0}}));
}

}  // namespace

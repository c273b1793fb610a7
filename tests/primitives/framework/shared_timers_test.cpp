// The shared settling timers over the virtual modem board, whose counter interfaces count on the virtual
// clock: the timer table and its renumbering, loading, raising and starting timers, banks committed
// once per cycle, and a timer that arms, counts and settles.
#include <gtest/gtest.h>

#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/modem/modem_board.h"
#include "host/hw/modem/settling_counters.h"
#include "host/kal/clock_control.h"
#include "tests/primitives/framework/recording_inserter.h"
#include "tests/primitives/framework/shared_timer_banks.h"

namespace {

using hosthw::modem::SettlingCounters;
using nQOAPALS100::tStatus;
using nVEXAK000::SharedTimerManager;
using UID = ConfigV1ki::ComponentUID;

// The manager selects banks with kRx and kTx, while the counter model indexes the same banks with
// kRxModel and kTxModel, so each check must use the index that matches its side.
constexpr u32 kRx = SharedTimerManager::kReceiveBank;
constexpr u32 kTx = SharedTimerManager::kTransmitBank;
constexpr int kRxModel = 0;  // the model's index of bank 1
constexpr int kTxModel = 1;

// Members are built in declaration order. The bus and the boards come first, then banks, which
// builds its maps on &bus, then the references, which bind to members of banks and so must follow
// it.
class SharedTimers : public ::testing::Test {
  protected:
    SharedTimers() {
        bus.attach(&counters);  // before the modem board: its counter windows are the counters'
        bus.attach(&modem);
        bus.attach(&lo1);
    }
    // Detaches each board the constructor attached, so no board stays on the bus after the fixture
    // is gone.
    ~SharedTimers() override {
        bus.detach(&counters);
        bus.detach(&modem);
        bus.detach(&lo1);
    }
    void add(std::initializer_list<UID> uids, i64 sortCode = 0) {
        tStatus status;
        for (const UID& uid : uids) timers.addComponent(uid, status);
        timers.sortComponents(status);
        EXPECT_EQ(status.getCode(), sortCode);
    }
    // Builds a SettlingSetting of {count, 0, uid} and loads it with setTimerCount, or with
    // raiseTimerCount when raise is set. Returns the code so tests can compare it with 0 or an
    // error.
    i64 set(u32 bank, const UID& uid, u32 count, bool raise = false) {
        tStatus status;
        const ConfigV1ki::SettlingSetting setting{count, 0, uid};
        if (raise) {
            timers.raiseTimerCount(bank, setting, status);
        } else {
            timers.setTimerCount(bank, setting, status);
        }
        return status.getCode();
    }
    i64 start(u32 bank, const UID& uid) {
        tStatus status;
        timers.startTimer(bank, uid, status);
        return status.getCode();
    }
    i64 commit(u32 bank) {
        tStatus status;
        timers.commitBank(bank, status);
        return status.getCode();
    }

    hosthw::boards::BoardBus bus;
    SettlingCounters counters;
    hosthw::modem::ModemBoard modem;
    hosthw::lo1::Lo1Board lo1;
    primtest::SharedTimerBanks banks{&bus};
    nModemReceiveRegMap::tModemReceiveRegMap& modemRx = banks.modemRx;
    nLo1ReceiveRegMap::tLo1ReceiveRegMap& lo1Rx = banks.lo1Rx;
    listmodek::ListModeRegisterReadResources& readResources = banks.readResources;
    SharedTimerManager& timers = banks.timers;
};

// Indices follow the sorted identifiers, not the order they were added: {1,7,0} < {1,7,2} <
// {3,1,0} gives 0, 1, 2, and an identifier not in the table gives -1.
TEST_F(SharedTimers, SortingGivesEachIdentifierItsIndexInOrder) {
    add({{3, 1, 0}, {1, 7, 2}, {1, 7, 0}});
    EXPECT_EQ(timers.findIndex({1, 7, 0}), 0);
    EXPECT_EQ(timers.findIndex({1, 7, 2}), 1);
    EXPECT_EQ(timers.findIndex({3, 1, 0}), 2);
    EXPECT_EQ(timers.findIndex({3, 1, 1}), -1);
}

// Forty adds succeed. The forty-first reports kPrimitiveNotFound and is not stored, so the count
// stays at 40.
TEST_F(SharedTimers, TheTableHoldsFortyEntries) {
    tStatus status;
    for (u8 i = 0; i < 40; ++i) timers.addComponent({1, i, 0}, status);
    EXPECT_EQ(status.getCode(), 0);
    timers.addComponent({2, 0, 0}, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
    EXPECT_EQ(timers.componentCount(), 40u);
}

// After sorting, {1,1,0} is index 0 and {1,2,0} is index 1. Adding {1,2,0} again only raises its
// holders to 2. The first remove lowers that count and keeps the entry loadable, the second
// deletes it, and the third finds nothing.
TEST_F(SharedTimers, AnIdentifierListedTwiceIsReportedAndGoesWithItsLastHolder) {
    add({{1, 2, 0}, {1, 1, 0}});
    add({{1, 2, 0}}, cbak::kPrimitiveDuplicate);  // a second board lists {1,2,0} too
    ASSERT_EQ(timers.componentCount(), 2u);
    EXPECT_EQ(timers.entry(1).holders, 2u);
    tStatus status;
    timers.removeComponent({1, 2, 0}, status);  // the second board goes away
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(timers.findIndex({1, 2, 0}), 1);  // the first board's timer is still there
    EXPECT_EQ(set(kRx, {1, 2, 0}, 10), 0);
    timers.removeComponent({1, 2, 0}, status);
    EXPECT_EQ(timers.findIndex({1, 2, 0}), -1);
    timers.removeComponent({1, 2, 0}, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveNotFound);
}

// Count 111 lands in threshold 0 of the model. Then {1,1,0} sorts ahead of {1,5,0}, so 222 lands
// in threshold 1. Removing {1,1,0} moves {1,5,0} back to index 0.
TEST_F(SharedTimers, IndicesRenumberWhenTheTableChanges) {
    add({{1, 5, 0}});
    EXPECT_EQ(set(kRx, {1, 5, 0}, 111), 0);
    EXPECT_EQ(counters.threshold(kRxModel, 0), 111u);
    add({{1, 1, 0}});
    EXPECT_EQ(timers.findIndex({1, 5, 0}), 1);
    EXPECT_EQ(set(kRx, {1, 5, 0}, 222), 0);
    EXPECT_EQ(counters.threshold(kRxModel, 1), 222u);
    tStatus status;
    timers.removeComponent({1, 1, 0}, status);
    EXPECT_EQ(timers.findIndex({1, 5, 0}), 0);
}

// Only the low 24 bits of 0x12345678 are used (0x345678), under the shadow's top byte 0xAB, which
// gives 0xAB345678. It is one write at 0x4400, which is 0x400 into the receive map at 0x4000.
TEST_F(SharedTimers, ACountFillsTheLowTwentyFourBitsAndKeepsTheShadowsTopByte) {
    add({{1, 1, 0}});
    modemRx.RxCounterWin.ThresholdRegister[0].value = 0xAB000000u;
    bus.clearLog();
    EXPECT_EQ(set(kRx, {1, 1, 0}, 0x12345678), 0);
    const auto log = bus.take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (hosthw::boards::BusAccess{true, 0x4400, 0xAB345678u}));
    EXPECT_EQ(set(kRx, {9, 9, 9}, 1), cbak::kPrimitiveNotFound);
}

// A raise of 300 after 500 leaves 500 in place, and only the transmit bank's index 0 is pending.
// Starting the timer clears pending, so the next raise of 300 takes effect.
TEST_F(SharedTimers, RaisingKeepsTheLongestRequestUntilTheTimerStarts) {
    add({{1, 1, 0}});
    EXPECT_EQ(set(kTx, {1, 1, 0}, 500, true), 0);
    EXPECT_EQ(set(kTx, {1, 1, 0}, 300, true), 0);
    EXPECT_EQ(counters.threshold(kTxModel, 0), 500u);
    EXPECT_TRUE(timers.isPending(0, kTx));
    EXPECT_FALSE(timers.isPending(0, kRx));
    EXPECT_EQ(start(kTx, {1, 1, 0}), 0);
    EXPECT_FALSE(timers.isPending(0, kTx));
    EXPECT_EQ(set(kTx, {1, 1, 0}, 300, true), 0);
    EXPECT_EQ(counters.threshold(kTxModel, 0), 300u);
}

// Index 33 is past bit 31, so it goes to 0x4608 as 1 << (33 - 32) = 2, while index 3 goes to
// 0x4604 as 1 << 3 = 8. Every start is written again, even a repeat.
TEST_F(SharedTimers, TimersAboveThirtyOneStartThroughTheSecondStartRegister) {
    tStatus status;
    for (u8 i = 0; i < 34; ++i) timers.addComponent({1, i, 0}, status);
    timers.sortComponents(status);
    bus.clearLog();
    EXPECT_EQ(start(kRx, {1, 33, 0}), 0);
    EXPECT_EQ(start(kRx, {1, 33, 0}), 0);  // a strobe: written again
    EXPECT_EQ(start(kRx, {1, 3, 0}), 0);
    EXPECT_EQ(bus.take(), (std::vector<hosthw::boards::BusAccess>{
                              {true, 0x4608, 2}, {true, 0x4608, 2}, {true, 0x4604, 8}}));
    EXPECT_EQ(counters.started(kRxModel), (std::vector<uint32_t>{33, 33, 3}));
}

// Loading indices 0 and 2 arms 0b101 with a single write to 0x218. A second commit with nothing
// new writes nothing. Loading index 1 starts a new cycle, so the mask becomes 0b010 instead of
// adding to the old one.
TEST_F(SharedTimers, ABankIsWrittenOncePerCycle) {
    add({{1, 1, 0}, {1, 2, 0}, {1, 3, 0}});
    EXPECT_EQ(set(kRx, {1, 1, 0}, 10), 0);
    EXPECT_EQ(set(kRx, {1, 3, 0}, 10), 0);
    EXPECT_EQ(commit(kRx), 0);
    EXPECT_EQ(counters.armed(kRxModel), 0b101u);
    EXPECT_EQ(counters.writesTo(kRxModel, 0x218), 1u);
    EXPECT_EQ(commit(kRx), 0);  // committed: nothing written
    EXPECT_EQ(counters.writesTo(kRxModel, 0x218), 1u);
    EXPECT_EQ(counters.writesTo(kRxModel, 0x230), 1u);
    EXPECT_EQ(set(kRx, {1, 2, 0}, 10), 0);  // a new cycle holds only the new timer
    EXPECT_EQ(commit(kRx), 0);
    EXPECT_EQ(counters.writesTo(kRxModel, 0x218), 2u);
    EXPECT_EQ(counters.armed(kRxModel), 0b010u);
    // The transmit bank is another cycle and other mask registers.
    EXPECT_EQ(counters.writesTo(kTxModel, 0x228), 0u);
    EXPECT_EQ(commit(kTx), 0);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x228), 1u);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x218), 0u);
}

// Kinds 1 and 4 on the receive bank set the LockMgmtGeneral bit 4 in the Lo1B and Lo2B maps, but
// not in Lo1A, and put 2 in receive word 0x230. Kind 0 on the transmit bank puts 1 in its own
// 0x230.
TEST_F(SharedTimers, LockManagementKindsSetTheirMapsFlagAndTheBanksEnableBit) {
    tStatus status;
    timers.markIOKind(kRx, 1, status);
    timers.markIOKind(kRx, 4, status);
    EXPECT_EQ(commit(kRx), 0);
    EXPECT_EQ(lo1Rx.Lo1B_LockMgmt.LockMgmtGeneral.value & 4u, 4u);
    EXPECT_EQ(lo1Rx.Lo1A_LockMgmt.LockMgmtGeneral.value & 4u, 0u);
    EXPECT_EQ(modemRx.Lo2B_LockMgmt.LockMgmtGeneral.value & 4u, 4u);
    EXPECT_EQ(counters.word(kRxModel, 0x230), 2u);
    timers.markIOKind(kTx, 0, status);
    EXPECT_EQ(commit(kTx), 0);
    EXPECT_EQ(counters.word(kTxModel, 0x230), 1u);
    // A new receive cycle without kinds clears its flags and its enable bit.
    timers.markIOKind(kRx, 2, status);
    // Kind 2 is refused here, so this cycle holds no kinds and the commit below clears what the
    // last one set.
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveDuplicate);
    EXPECT_EQ(commit(kRx), 0);
    EXPECT_EQ(lo1Rx.Lo1B_LockMgmt.LockMgmtGeneral.value & 4u, 0u);
    EXPECT_EQ(counters.word(kRxModel, 0x230), 0u);
}

// 0x2400 + 0x22C is the transmit counter window at 0x400 into the transmit map at 0x2000. The
// commit writes 0x228, fails at 0x22C with -52008, and never reaches 0x230.
TEST_F(SharedTimers, ABankWhoseCommitFailedIsWrittenAgainByTheNextCommit) {
    add({{1, 1, 0}});
    EXPECT_EQ(set(kTx, {1, 1, 0}, 10), 0);
    bus.failAt(0x2400 + 0x22C, -52008);
    EXPECT_EQ(commit(kTx), -52008);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x230), 0u);  // the rest of the commit was skipped
    bus.clearFailures();
    // The failed bank is still uncommitted, so this commit writes all three registers again: 0x228
    // twice in total, 0x22C and 0x230 once each. The commit after it writes nothing.
    EXPECT_EQ(commit(kTx), 0);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x228), 2u);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x22C), 1u);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x230), 1u);
    EXPECT_EQ(counters.armed(kTxModel), 1u);
    EXPECT_EQ(commit(kTx), 0);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x228), 2u);
}

// Each count is 1000 units of the virtual clock: advancing 500,000 shows a counter value of 500.
// So 1000 counts settle at 1,000,000 and 3000 counts settle at 3,000,000.
TEST_F(SharedTimers, ATimerArmsCountsOnTheVirtualClockAndSettles) {
    add({{1, 1, 0}, {128, 5, 0}});
    EXPECT_EQ(set(kRx, {1, 1, 0}, 1000), 0);    // 1 ms
    EXPECT_EQ(set(kTx, {128, 5, 0}, 3000), 0);  // 3 ms on the other bank
    EXPECT_EQ(commit(kRx), 0);
    EXPECT_EQ(commit(kTx), 0);
    EXPECT_EQ(start(kRx, {1, 1, 0}), 0);
    EXPECT_EQ(start(kTx, {128, 5, 0}), 0);
    tStatus status;
    EXPECT_FALSE(timers.readBankStatus(kRx, status));
    EXPECT_FALSE(timers.readBankStatus(kTx, status));
    hostkal::advanceVirtualClock(500'000);
    EXPECT_EQ(modemRx.RxCounterWin.CounterValRegister[0].readRegister(status) & 0xFFFFFFu, 500u);
    EXPECT_FALSE(timers.readBankStatus(kRx, status));
    hostkal::advanceVirtualClock(500'000);
    EXPECT_TRUE(timers.readBankStatus(kRx, status));
    EXPECT_FALSE(timers.readBankStatus(kTx, status));
    hostkal::advanceVirtualClock(2'000'000);
    EXPECT_TRUE(timers.readBankStatus(kTx, status));
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(SharedTimers, AnUnarmedTimerDoesNotHoldTheBank) {
    add({{1, 1, 0}, {1, 2, 0}});
    EXPECT_EQ(set(kRx, {1, 1, 0}, 1000), 0);
    EXPECT_EQ(commit(kRx), 0);
    // Index 1 was never loaded this cycle, so starting it arms nothing and the bank still reads as
    // settled. Index 0 is loaded but does not hold the bank until it is started.
    EXPECT_EQ(start(kRx, {1, 2, 0}), 0);  // never loaded in this cycle: not armed
    tStatus status;
    EXPECT_TRUE(timers.readBankStatus(kRx, status));
    EXPECT_EQ(start(kRx, {1, 1, 0}), 0);
    EXPECT_FALSE(timers.readBankStatus(kRx, status));
}

// Without an inserter the wait is refused as kPrimitiveNotSupported. With one, the wait becomes a
// single poll whose timeout is the argument times 1000: 4294967 gives 4294967000, which fits in 32
// bits.
TEST_F(SharedTimers, WaitingOnABankIsAListInstructionOnly) {
    tStatus outside;
    timers.waitForBankStatus(kRx, 10, outside);
    EXPECT_EQ(outside.getCode(), cbak::kPrimitiveNotSupported);

    primtest::RecordingInserter inserter;
    readResources.getPollerWithRedirection().inserter = &inserter;
    tStatus status;
    timers.waitForBankStatus(kTx, 4294967, status);
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_EQ(inserter.polls.size(), 1u);
    EXPECT_EQ(inserter.polls[0].timeout, 4294967000u);
    EXPECT_EQ(inserter.polls[0].mask, 1u);
    EXPECT_EQ(inserter.polls[0].expected, 1u);
    EXPECT_EQ(inserter.clears, 1);
    tStatus tooLong;
    // 4294968 × 1000 = 4294968000 does not fit in 32 bits, so the call is refused as out of range
    // and no second poll is inserted.
    timers.waitForBankStatus(kTx, 4294968, tooLong);
    EXPECT_EQ(tooLong.getCode(), cbak::kSettlingArgumentOutOfRange);
    EXPECT_EQ(inserter.polls.size(), 1u);
    // Clears the pointer to the local inserter so the resources keep no pointer to it after the
    // test.
    readResources.getPollerWithRedirection().inserter = nullptr;
}

TEST_F(SharedTimers, AskingWhetherToWaitInTheKernelCommitsTheEnginesBank) {
    add({{1, 1, 0}});
    EXPECT_EQ(set(kRx, {1, 1, 0}, 5), 0);
    EXPECT_EQ(set(kTx, {1, 1, 0}, 5), 0);
    // Engine 0 commits the receive bank (armed 1) and leaves the transmit bank's 0x228 unwritten,
    // then reports kPrimitiveMissing. Engine 1 commits the transmit bank.
    nVEXAK000::CompositePrimitiveManager composite(&timers);
    tStatus acquisition;
    composite.shouldWaitUntilSettledInKernel(0, 0,
                                             acquisition);  // no resources yet: refused after the commit
    EXPECT_EQ(acquisition.getCode(), cbak::kPrimitiveMissing);
    EXPECT_EQ(counters.armed(kRxModel), 1u);
    EXPECT_EQ(counters.writesTo(kTxModel, 0x228), 0u);
    tStatus generation;
    composite.shouldWaitUntilSettledInKernel(1, 0, generation);
    EXPECT_EQ(counters.armed(kTxModel), 1u);
}

// With -9 already in the status, neither call acts: the table stays empty and the bus sees no
// access.
TEST_F(SharedTimers, NothingRunsOnAnErrorStatus) {
    tStatus failed;
    QO_SET_STATUS(failed, -9);
    timers.addComponent({1, 1, 0}, failed);
    timers.commitBank(kRx, failed);
    EXPECT_EQ(timers.componentCount(), 0u);
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace

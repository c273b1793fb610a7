// Board support over the virtual card: windows, configuration port and download, the interrupt chain
// with the DMA factory's handler, failures at every step; and the shutdown-interrupt thread that runs
// the board's action for a board-specific interrupt, outside the interrupt routine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/fpga/board/board_vyx3.h"
#include "core/fpga/interrupt/shutdown_interrupt.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/sync.h"
#include "fpga/host_fpga_fixture.h"
#include "host/hw/fpga/bitstream.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/sync_control.h"

namespace {

using namespace hostfpgatest;
namespace nb = nVEXAK000::nQOAPAL000::nBRIGO;
using nVEXAK000::nQOAPAL000::tBRIGOInterruptManager;

// Answers null for both managers, so the board needs neither.
class TestBoard : public qokova::BoardVyx3 {
  public:
    using BoardVyx3::BoardVyx3;
    qokova::P2PEndpointManager* getP2PEndpointManager() override { return nullptr; }
    qokova::FlashDownloadManager* getFlashDownloadManager() override { return nullptr; }
};

// Stand-ins of the bridge DMA channel factory and FIFO factory: the channel factory records the DMA
// words the interrupt manager hands it.
struct DmaLog {
    // Guards channels between the interrupt delivery that appends and the test that reads.
    std::mutex lock;
    std::vector<u32> channels;
};

class RecordingDmaHandler : public qokova::IBoardDmaInterruptHandler {
  public:
    explicit RecordingDmaHandler(DmaLog& log) : log_(log) {}
    // Keeps the channel word only, in arrival order.
    void handleDmaInterrupt(u32 channel, u32) override {
        std::lock_guard<std::mutex> guard(log_.lock);
        log_.channels.push_back(channel);
    }

  private:
    DmaLog& log_;
};

// Gives out its member handler; no channel factory is offered.
class FakeDmaFactory : public qokova::IBoardDmaChannelFactory {
  public:
    explicit FakeDmaFactory(DmaLog& log) : handler_(log) {}
    qokova::IBoardDmaInterruptHandler* getDmaInterruptHandler() override { return &handler_; }
    qokova::IDmaChannelFactory* getChannelFactory() override { return nullptr; }

  private:
    RecordingDmaHandler handler_;
};

class FakeFifoFactory : public qokova::IBoardFifoFactory {
  public:
    explicit FakeFifoFactory(u64 fpgaWindowSize) : fpgaWindowSize(fpgaWindowSize) {}
    // Each FIFO request fails with a nonzero status and no FIFO.
    qokova::IBoardFifo* createFifo(u32, u32, u8, tStatus& status) override {
        QO_SET_STATUS(status, -52002);
        return nullptr;
    }
    void destroyFifo(qokova::IBoardFifo*) override {}
    void retireFifo(qokova::IBoardFifo*, nVEXAK000::nQOAPAL000::tPageList*, tStatus&) override {}
    void settleRetiredFifos(tStatus&) override {}
    void checkChannelFree(u32, tStatus&) override {}
    u64 fpgaWindowSize;
};

class FakeFactories : public qokova::IBoardFactoryProvider {
  public:
    qokova::IBoardDmaChannelFactory* createDmaChannelFactory(
        const qokova::IoAccessorMappedLittleEndian::tWindowRecord* core,
        qokova::InterruptManagerBase* manager, tStatus& status) override {
        // A null argument marks status as failed, but the factory is still returned.
        if (core == nullptr || manager == nullptr) QO_SET_STATUS(status, -52003);
        return new (status, true) FakeDmaFactory(log);
    }
    qokova::IBoardFifoFactory* createFifoFactory(
        nVEXAK000::nQOAPAL000::tDMAConfiguration&, const qokova::IoAccessorMappedLittleEndian::tWindowRecord*,
        const qokova::IoAccessorMappedLittleEndian::tWindowRecord* fpga, qokova::IBoardDmaChannelFactory* dma,
        tStatus& status) override {
        if (dma == nullptr) QO_SET_STATUS(status, -52003);
        return new (status, true) FakeFifoFactory(fpga->size);
    }
    // Shared by every DMA factory made here; the test reads it under its lock.
    DmaLog log;
};

constexpr qokova::BoardWindows kWindows = {0, 0, 0, 0x80000, 17};

class BoardTest : public CardFixture {
  protected:
    // The board comes back even on failure, so tests can inspect what a failed construction left.
    std::unique_ptr<TestBoard> makeBoard(tStatus& status, const qokova::BoardWindows& windows = kWindows) {
        return std::unique_ptr<TestBoard>(new (status, true)
                                              TestBoard(port.get(), windows, &factories, nullptr, status));
    }
    // The last write to the interrupt control register seen in the taken log, or 0.
    uint32_t lastControlWrite() {
        uint32_t value = 0;
        for (const hosthw::Access& a : card->log().take())
            if (a.write && a.offset == nb::kInterruptControl) value = a.value;
        return value;
    }
    void settle() { ASSERT_TRUE(card->interrupt().waitDelivered()); }

    FakeFactories factories;
};

TEST_F(BoardTest, BuildsWindowsAndTheInterruptChain) {
    card->log().clear();
    tStatus status;
    auto board = makeBoard(status);
    ASSERT_TRUE(status.isSuccess());
    // BAR 0 of the card, which the bridge core window is expected to cover whole.
    const auto& bar = card->record().resources[0];
    EXPECT_EQ(board->getBridgeCoreAccessor()->getSize(), bar.size);
    // Exponent 17 of kWindows: 2^17 = 0x20000.
    EXPECT_EQ(board->getFpgaIoAccessor()->getSize(), 0x20000u);
    EXPECT_EQ(board->getFpgaIoAccessor()->getPhysicalAddress(), bar.start + 0x80000);
    EXPECT_FALSE(board->getFpgaIoAccessor()->isUserMappable());
    // Both bit groups of the mask must be set in the bridge setup register after construction.
    EXPECT_EQ(card->bar0().load(qokova::nVyx3::kBridgeSetup, 4) & 0x8000C000u, 0x8000C000u);
    // Not programmed: the ports were left alone.
    EXPECT_TRUE(configPort.writes().empty());
    EXPECT_FALSE(board->isFpgaProgrammed(status));
    // Only the DMA handler is registered.
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceDMA));
    ASSERT_NE(board->getInterruptManager(), nullptr);
    ASSERT_NE(board->getBoardFifoFactory(), nullptr);
    // The cast holds because FakeFactories only ever makes FakeFifoFactory.
    EXPECT_EQ(static_cast<FakeFifoFactory*>(board->getBoardFifoFactory())->fpgaWindowSize, 0x20000u);
    EXPECT_TRUE(port->connected());

    // A DMA source word carrying channel 6: the handler must receive just 6, and settle() waits
    // for delivery before the log is read.
    bridge->postWord(nb::kSourceDMA | 6);
    settle();
    {
        std::lock_guard<std::mutex> guard(factories.log.lock);
        EXPECT_EQ(factories.log.channels, std::vector<u32>{6});
    }

    // Programming through the board: a page list of the bitfile.
    hosthw::fpga::Personality personality;
    personality.name = "board";
    const auto image = hosthw::fpga::writeBitstream(personality, 5000);
    // Rounds the image up to whole 4096-byte pages: a 5000-byte image would need (5000 + 4095) /
    // 4096 = 2 pages.
    void* list = nQOKAL220_tPageList_createFromAllocation((image.size() + 4095) / 4096, 8);
    std::memcpy(hostkal::dma::pageListMemory(list), image.data(), image.size());
    board->programFpga({image.size(), 0, list}, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_TRUE(board->isFpgaProgrammed(status));
    // The list is destroyed right after programming, so the board must not keep using it once
    // programFpga returns.
    nQOKAL220_tPageList_destroy(list);

    // The programmed window answers through the FPGA accessor.
    board->getFpgaIoAccessor()->write32(0x100, 0xCAFE, status);
    // A write then read through the FPGA accessor proves the programmed window answers.
    EXPECT_EQ(board->getFpgaIoAccessor()->read32(0x100, status), 0xCAFEu);

    // Destroying the board must disconnect the port and drop every mapping it made.
    board.reset();
    EXPECT_FALSE(port->connected());
    EXPECT_EQ(card->liveMappings(), 0);
}

TEST_F(BoardTest, ProgrammedFpgaIsReachedAtOnce) {
    // The card is rebuilt with the FPGA already programmed, so the board reaches it during
    // construction without a download.
    teardownCard();
    hosthw::fpga::Options options;
    options.programmedAtPowerOn = true;
    buildCard(options);
    tStatus status;
    auto board = makeBoard(status);
    ASSERT_TRUE(status.isSuccess());
    // Exactly one configuration port write is expected, with the value the test checks, and port 2
    // left enabled.
    ASSERT_EQ(configPort.writes().size(), 1u);
    EXPECT_EQ(configPort.writes()[0].data, 6u);
    EXPECT_TRUE(configPort.port2Enabled());
}

TEST_F(BoardTest, WindowSizeFromTheExponentAndWindowsInsideTheirBar) {
    struct Case {
        qokova::BoardWindows windows;
        i64 code;
        u64 fpgaSize;
    };
    // Exponent 33 is taken modulo 32, so 2^1 = 2; exponent 0 gives 1 byte, ending at 0x100000;
    // exponent 20 puts 0x100000 bytes at 0x80000, past BAR 0's end.
    const Case cases[] = {
        {{0, 0, 0, 0x80000, 17}, 0, 0x20000},
        {{0, 0, 0, 0x80000, 33}, 0, 2},  // the exponent is taken modulo 32
        {{0, 0, 0, 0xFFFFF, 0}, 0, 1},
        {{0, 0, 0, 0x80000, 20}, -52005, 0},         // past the end of BAR 0
        {{0, 0x200000, 0, 0x80000, 17}, -52005, 0},  // core offset past the BAR
    };
    // Each case gets a fresh board and is torn down before the next, and no mapping may outlive
    // it.
    for (const Case& c : cases) {
        tStatus status;
        auto board = makeBoard(status, c.windows);
        EXPECT_EQ(status.getCode(), c.code);
        if (c.code == 0) EXPECT_EQ(board->getFpgaIoAccessor()->getSize(), c.fpgaSize);
        if (c.code != 0) EXPECT_EQ(board->getFpgaIoAccessor(), nullptr);
        board.reset();
        EXPECT_EQ(card->liveMappings(), 0);
    }
}

TEST_F(BoardTest, FailedInterruptGroupLeavesNoManagerOrFactory) {
    // Lock creation is made to fail only while the board is being built; restoring it right after
    // keeps the rest of the test unaffected.
    hostkal::failLockCreations(1);
    tStatus status;
    auto board = makeBoard(status);
    hostkal::failLockCreations(0);
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_EQ(board->getInterruptManager(), nullptr);
    EXPECT_EQ(board->getBoardFifoFactory(), nullptr);
    // The FPGA window, built before the interrupt group, stays, and the destructor must still undo
    // it.
    EXPECT_NE(board->getFpgaIoAccessor(), nullptr);  // what was built before stays
    board.reset();
    EXPECT_EQ(card->liveMappings(), 0);
}

// A failure at any allocation or step leaves a board whose destructor undoes exactly what was built.
TEST_F(BoardTest, EveryConstructionPrefixIsTornDown) {
    const uint64_t baseline = hostkal::allocationStats().liveBlocks;
    bool built = false;
    // Fails the 1st, 2nd, 3rd... allocation until a construction succeeds, so every prefix of the
    // build is torn down once; after 63 failed tries the loop gives up and EXPECT_TRUE(built)
    // reports it.
    for (uint64_t nth = 1; nth < 64 && !built; ++nth) {
        SCOPED_TRACE(nth);
        hostkal::failAllocationAt(nth);
        tStatus status;
        auto board = makeBoard(status);
        // Cleared before teardown and the checks, so only construction meets the injected failure.
        hostkal::clearAllocationFailures();
        built = status.isSuccess();
        if (!built) EXPECT_EQ(status.getCode(), -52000);
        board.reset();
        // Each torn-down board must give back every block and mapping, disconnect the port and
        // leave no page list.
        EXPECT_EQ(hostkal::allocationStats().liveBlocks, baseline);
        EXPECT_EQ(card->liveMappings(), 0);
        EXPECT_FALSE(port->connected());
        EXPECT_EQ(hostkal::dma::counters().livePageLists, 0u);
    }
    EXPECT_TRUE(built);
    // Failed BAR mapping and failed interrupt reservation.
    for (int which = 0; which < 2; ++which) {
        // First pass fails the BAR mapping, second the interrupt reservation; only in the second
        // has the interrupt manager already been made.
        port->failMap = which == 0;
        port->failReserve = which == 1;
        tStatus status;
        auto board = makeBoard(status);
        EXPECT_EQ(status.getCode(), which == 0 ? -52000 : -52008);
        EXPECT_EQ(board->getInterruptManager() != nullptr, which == 1);
        board.reset();
        EXPECT_EQ(card->liveMappings(), 0);
    }
}

// ---- Shutdown-interrupt thread --------------------------------------------------------------------

// The board's action: records where it ran, does what only thread context may (a mutex, a sleep),
// masks the source and turns the handler set on again, as a board's action does.
class Action : public qokova::IBoardSpecificInterruptHandler {
  public:
    // status_ is declared before mutex_, so it is constructed first and ready when the mutex is
    // built with it.
    explicit Action(qokova::InterruptManagerBase* manager) : manager_(manager), mutex_(status_) {}
    // Masks the board source, holds a mutex across a sleep, which is allowed only in thread
    // context, then re-enables the sources; the results are recorded last, under lock, and waiters
    // are woken.
    void onBoardSpecificInterrupt() override {
        tStatus status;
        if (manager_ != nullptr) manager_->maskBoardSpecificInterrupt(status);
        {
            nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> guard(mutex_);
            nQOKAL250_sleepTimeout(1000);
        }
        if (manager_ != nullptr) manager_->updateInterruptEnables(status);
        std::lock_guard<std::mutex> guard(lock);
        ++runs;
        // Sticky across runs: one run in interrupt context is enough to fail the check.
        inInterrupt = inInterrupt || hostkal::inInterruptContext();
        threadHandle = nQOKAL100_getThreadHandle();
        cv.notify_all();
    }
    bool waitRuns(int count) {
        std::unique_lock<std::mutex> guard(lock);
        // Gives up after 5 seconds and returns false, so a lost interrupt fails the test instead
        // of hanging it.
        return cv.wait_for(guard, std::chrono::seconds(5), [&] { return runs >= count; });
    }

    std::mutex lock;
    std::condition_variable cv;
    int runs = 0;
    bool inInterrupt = false;
    void* threadHandle = nullptr;

  private:
    qokova::InterruptManagerBase* manager_;
    tStatus status_;
    nVEXAK000::nQOAPAL000::tMutex mutex_;
};

class ShutdownInterruptTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        tStatus status;
        // The action is bound to this board's interrupt manager and the handler to both the thread
        // and the action, so they are made in this order.
        board = makeBoard(status);
        ASSERT_TRUE(status.isSuccess());
        thread = makeCore<qokova::ShutdownInterruptThreadDefault>(status);
        controller = makeCore<nVEXAK000::nQOAPAL000::tThreadController>();
        action = makeCore<Action>(board->getInterruptManager());
        handler = makeCore<qokova::ShutdownInterruptHandlerDefault>(thread.get(), action.get());
        ASSERT_TRUE(status.isSuccess());
    }
    void TearDown() override {
        tStatus status;
        // Disarms first so no board word reaches the thread while it is stopped; the thread is
        // joined only if a test started it, then objects go in reverse order of making.
        handler->disarm(*board->getInterruptManager(), status);
        if (controller->isStarted()) thread->stopAndJoin(*controller);
        handler.reset();
        action.reset();
        controller.reset();
        thread.reset();
        board.reset();
        BoardTest::TearDown();
    }
    void start() {
        tStatus status;
        thread->start(*controller, status);
        ASSERT_TRUE(status.isSuccess());
    }
    void waitUntilSleeping() {
        // Polls up to 2000 times at 1 ms for the thread to wait on its event; on timeout it
        // returns silently and the test's own checks decide.
        for (int i = 0;
             i < 2000 && !hostkal::isThreadWaiting(reinterpret_cast<void*>(controller->getThreadHandle()));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::unique_ptr<TestBoard> board;
    std::unique_ptr<qokova::ShutdownInterruptThreadDefault> thread;
    std::unique_ptr<nVEXAK000::nQOAPAL000::tThreadController> controller;
    std::unique_ptr<Action> action;
    std::unique_ptr<qokova::ShutdownInterruptHandlerDefault> handler;
};

TEST_F(ShutdownInterruptTest, BoardInterruptRunsTheActionOnTheThread) {
    start();
    tStatus status;
    card->log().clear();
    handler->arm(*board->getInterruptManager(), status);
    ASSERT_TRUE(status.isSuccess());
    // Arming turns the board source on beside DMA.
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceDMA | nb::kSourceBoard));

    fpga->raiseBoardInterrupt();
    ASSERT_TRUE(action->waitRuns(1));
    std::lock_guard<std::mutex> guard(action->lock);
    // The action must run on the shutdown thread, not in the interrupt routine.
    EXPECT_FALSE(action->inInterrupt);
    EXPECT_EQ(action->threadHandle, reinterpret_cast<void*>(controller->getThreadHandle()));
    EXPECT_EQ(hostkal::threadName(action->threadHandle), "vexak");
    // Masked while the action ran, on again at its end.
    std::vector<uint32_t> words;
    // Only control writes with a top-nibble bit set are kept; the second to last must be DMA
    // alone, written while the action ran, and the last DMA and board again.
    for (const hosthw::Access& a : card->log().take())
        if (a.write && a.offset == nb::kInterruptControl && (a.value & 0xF0000000u) != 0)
            words.push_back(a.value);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[words.size() - 2], tBRIGOInterruptManager::controlWord(nb::kSourceDMA));
    EXPECT_EQ(words.back(), tBRIGOInterruptManager::controlWord(nb::kSourceDMA | nb::kSourceBoard));
}

TEST_F(ShutdownInterruptTest, SignalsBeforeTheWakeUpFoldIntoOneRun) {
    tStatus status;
    handler->arm(*board->getInterruptManager(), status);
    // Three signals arrive before the thread starts; they must fold into one run.
    for (int i = 0; i < 3; ++i) handler->handleBoardSpecificInterrupt();
    start();
    ASSERT_TRUE(action->waitRuns(1));
    // Waiting until the thread sleeps again before stopping lets any second run show in runs.
    waitUntilSleeping();
    handler->disarm(*board->getInterruptManager(), status);
    thread->stopAndJoin(*controller);
    std::lock_guard<std::mutex> guard(action->lock);
    EXPECT_EQ(action->runs, 1);
}

TEST_F(ShutdownInterruptTest, DisarmedThreadWakesAndSleepsAgain) {
    start();
    tStatus status;
    handler->arm(*board->getInterruptManager(), status);
    handler->disarm(*board->getInterruptManager(), status);
    EXPECT_TRUE(status.isSuccess());
    // Disarming clears the thread's action as well as turning the source off.
    EXPECT_EQ(thread->getAction(), nullptr);
    card->log().clear();
    // A wake-up with no action set must let the thread go back to sleep without running anything.
    handler->handleFpgaIpInterrupt();
    waitUntilSleeping();
    fpga->raiseBoardInterrupt();  // the source is off again: dropped at the bridge
    // With the board source off, the raised interrupt is counted as masked at the bridge instead
    // of reaching the thread.
    EXPECT_GE(bridge->interruptCounters().masked, 1u);
    thread->stopAndJoin(*controller);
    std::lock_guard<std::mutex> guard(action->lock);
    EXPECT_EQ(action->runs, 0);
}

// An interrupt manager whose card raises the board word the moment the board source comes on (a fault
// already there when the interrupt is armed), and whose enabling returns only once the thread has taken
// the word and sleeps again: the arming goes on only after the thread's whole pass.
class EagerBoardManager : public qokova::InterruptManagerBase {
  public:
    explicit EagerBoardManager(qokova::ShutdownInterruptThreadDefault& thread)
        : InterruptManagerBase(nullptr), thread_(thread) {}
    void registerIsr(tStatus&) override {}
    void configureInterruptEnables(bool, bool, bool boardSpecific, bool, tStatus&) override {
        // Raises only when the board source goes from off to on with a handler registered, so
        // disarming or a repeat enable raises nothing.
        const bool raised = boardSpecific && !boardOn_ && boardSpecificHandler_ != nullptr;
        boardOn_ = boardSpecific;
        if (!raised) return;
        boardSpecificHandler_->handleBoardSpecificInterrupt();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Returns only when the thread waits on its wake event again, or after 5 seconds, so arm()
        // resumes after the thread's full pass.
        while (thread_.getWakeEvent().countWaiters() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    qokova::ShutdownInterruptThreadDefault& thread_;
    bool boardOn_ = false;
};

TEST_F(ShutdownInterruptTest, AWordRaisedAsTheArmingEnablesTheSourceRunsTheAction) {
    start();
    // The thread must already sleep, or the eager manager's wait for a waiter could succeed before
    // the word is taken.
    waitUntilSleeping();
    EagerBoardManager manager(*thread);
    tStatus status;
    handler->arm(manager, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(thread->getAction(), action.get());
    {
        std::lock_guard<std::mutex> guard(action->lock);
        // By the time arm() returns, the word raised during enabling has run the action exactly
        // once.
        EXPECT_EQ(action->runs, 1);
    }
    handler->disarm(manager, status);
}

TEST_F(ShutdownInterruptTest, DisarmRunsOnAFailedStatusAndKeepsItsCode) {
    start();
    tStatus status;
    handler->arm(*board->getInterruptManager(), status);
    tStatus failed;
    QO_SET_STATUS(failed, -52013);
    // Disarm runs even when handed a failed status, and must keep its code rather than overwrite
    // it.
    handler->disarm(*board->getInterruptManager(), failed);
    EXPECT_EQ(failed.getCode(), -52013);
    EXPECT_EQ(thread->getAction(), nullptr);
    // The slot was cleared: arming again succeeds.
    tStatus again;
    // Arming again succeeds only because disarm cleared the thread's action slot.
    handler->arm(*board->getInterruptManager(), again);
    EXPECT_TRUE(again.isSuccess());
    EXPECT_EQ(thread->getAction(), action.get());
}

}  // namespace

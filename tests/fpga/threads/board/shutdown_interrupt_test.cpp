// The shutdown-interrupt thread that runs the board's action for a board-specific interrupt, outside
// the interrupt routine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/fpga/interrupt/shutdown_interrupt.h"
#include "core/platform/sync.h"
#include "fpga/board/board_fixture.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/sync_control.h"

namespace {

using namespace boardtest;

// The board's action: records where it ran, does what only thread context may (a mutex, a sleep),
// masks the source and turns the handler set on again, as a board's action does.
class Action : public qokova::IBoardSpecificInterruptHandler {
  public:
    // mutex_ is built from status_. Members initialise in declaration order, and status_ is
    // declared before mutex_, so it exists when the mutex takes it.
    explicit Action(qokova::InterruptManagerBase* manager) : manager_(manager), mutex_(status_) {}
    // The action masks the board source first, then holds a mutex across a sleep, which interrupt
    // context could not do, and then turns the enables back on. The run is recorded under lock
    // only at the end, so a waiter that sees the count also sees the re-enable already written.
    void onBoardSpecificInterrupt() override {
        tStatus status;
        // Without a manager, the mask and re-enable are both skipped.
        if (manager_ != nullptr) manager_->maskBoardSpecificInterrupt(status);
        {
            nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> guard(mutex_);
            nQOKAL250_sleepTimeout(1000);
        }
        if (manager_ != nullptr) manager_->updateInterruptEnables(status);
        std::lock_guard<std::mutex> guard(lock);
        ++runs;
        // The flag is ORed, so a single run in interrupt context stays visible after later runs.
        inInterrupt = inInterrupt || hostkal::inInterruptContext();
        threadHandle = nQOKAL100_getThreadHandle();
        cv.notify_all();
    }
    // The wait is capped at 5 s and returns false on timeout, so the ASSERT fails instead of the
    // test hanging.
    bool waitRuns(int count) {
        std::unique_lock<std::mutex> guard(lock);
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
        board = makeBoard(status);
        ASSERT_TRUE(status.isSuccess());
        thread = makeCore<qokova::ShutdownInterruptThreadDefault>(status);
        controller = makeCore<nVEXAK000::nQOAPAL000::tThreadController>();
        action = makeCore<Action>(board->getInterruptManager());
        handler = makeCore<qokova::ShutdownInterruptHandlerDefault>(thread.get(), action.get());
        // One status serves every construction, and it is checked only after all of them.
        ASSERT_TRUE(status.isSuccess());
    }
    // TearDown disarms first and stops the thread only if it was started. It then destroys the
    // objects in reverse order of creation, so the handler, built over the thread and action
    // pointers, goes before them.
    void TearDown() override {
        tStatus status;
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
    // The poll runs at most 2000 times at 1 ms each, about 2 s, and returns silently if the thread
    // never waits.
    void waitUntilSleeping() {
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
    // Arming writes a control word that enables both the DMA and board sources.
    EXPECT_EQ(lastControlWrite(), tBRIGOInterruptManager::controlWord(nb::kSourceDMA | nb::kSourceBoard));

    fpga->raiseBoardInterrupt();
    ASSERT_TRUE(action->waitRuns(1));
    std::lock_guard<std::mutex> guard(action->lock);
    EXPECT_FALSE(action->inInterrupt);
    EXPECT_EQ(action->threadHandle, reinterpret_cast<void*>(controller->getThreadHandle()));
    EXPECT_EQ(hostkal::threadName(action->threadHandle), "vexak");
    // Masked while the action ran, on again at its end.
    std::vector<uint32_t> words;
    // Only writes to the interrupt-control register with a bit in the top four bits set are kept.
    for (const hosthw::Access& a : card->log().take())
        if (a.write && a.offset == nb::kInterruptControl && (a.value & 0xF0000000u) != 0)
            words.push_back(a.value);
    ASSERT_GE(words.size(), 2u);
    // The second-to-last word masks the board source and the last turns it on again, matching the
    // action's mask and then its re-enable.
    EXPECT_EQ(words[words.size() - 2], tBRIGOInterruptManager::controlWord(nb::kSourceDMA));
    EXPECT_EQ(words.back(), tBRIGOInterruptManager::controlWord(nb::kSourceDMA | nb::kSourceBoard));
}

TEST_F(ShutdownInterruptTest, SignalsBeforeTheWakeUpFoldIntoOneRun) {
    tStatus status;
    handler->arm(*board->getInterruptManager(), status);
    // Three signals are sent before the thread exists to take them.
    for (int i = 0; i < 3; ++i) handler->handleBoardSpecificInterrupt();
    start();
    ASSERT_TRUE(action->waitRuns(1));
    // Waiting until the thread sleeps again gives any second pass time to run before the count is
    // read.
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
    // Disarming clears the thread's action, and the status stays successful.
    handler->disarm(*board->getInterruptManager(), status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(thread->getAction(), nullptr);
    card->log().clear();
    // The wake finds no action, so the thread only goes back to sleep.
    handler->handleFpgaIpInterrupt();
    waitUntilSleeping();
    fpga->raiseBoardInterrupt();  // the source is off again: dropped at the bridge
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
    // The handler is called only when the board source goes from off to on with a handler set. The
    // manager then polls for up to 5 s until the thread's wake event has a waiter again, meaning
    // the thread has finished its pass.
    void configureInterruptEnables(bool, bool, bool boardSpecific, bool, tStatus&) override {
        const bool raised = boardSpecific && !boardOn_ && boardSpecificHandler_ != nullptr;
        boardOn_ = boardSpecific;
        if (!raised) return;
        boardSpecificHandler_->handleBoardSpecificInterrupt();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (thread_.getWakeEvent().countWaiters() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    qokova::ShutdownInterruptThreadDefault& thread_;
    bool boardOn_ = false;
};

TEST_F(ShutdownInterruptTest, AWordRaisedAsTheArmingEnablesTheSourceRunsTheAction) {
    start();
    // The thread is asleep on its wake event before arming, so the manager's poll sees it return
    // to that wait.
    waitUntilSleeping();
    EagerBoardManager manager(*thread);
    tStatus status;
    handler->arm(manager, status);
    ASSERT_TRUE(status.isSuccess());
    // When arm returns, the action has already run once and is still installed.
    EXPECT_EQ(thread->getAction(), action.get());
    {
        std::lock_guard<std::mutex> guard(action->lock);
        EXPECT_EQ(action->runs, 1);
    }
    handler->disarm(manager, status);
}

TEST_F(ShutdownInterruptTest, DisarmRunsOnAFailedStatusAndKeepsItsCode) {
    start();
    tStatus status;
    handler->arm(*board->getInterruptManager(), status);
    tStatus failed;
    // Disarm is given a status that has already failed with -52013.
    QO_SET_STATUS(failed, -52013);
    handler->disarm(*board->getInterruptManager(), failed);
    // The earlier failure code is kept, and the action slot is still cleared.
    EXPECT_EQ(failed.getCode(), -52013);
    EXPECT_EQ(thread->getAction(), nullptr);
    // The slot was cleared: arming again succeeds.
    tStatus again;
    handler->arm(*board->getInterruptManager(), again);
    EXPECT_TRUE(again.isSuccess());
    EXPECT_EQ(thread->getAction(), action.get());
}

}  // namespace

/*
 * Tests the thread controller with a gated body that records its own thread handle and name, then
 * blocks on an event until the test opens it. Each test starts the body, waits until it is both
 * counted and parked on the gate, then checks the handle, name and running state before opening
 * the gate and joining. Other cases cover a second start while running, a start given an already
 * failed status, joins with no thread, the dump text, and per-thread IDs and handles seen from
 * plain std::thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/sync.h"
#include "core/platform/thread.h"
#include "host/kal/sync_control.h"

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::iDumpPrinter;
using nVEXAK000::nQOAPAL000::iRunnable;
using nVEXAK000::nQOAPAL000::tEvent;
using nVEXAK000::nQOAPAL000::tThreadController;
using nVEXAK000::nQOAPAL000::tWaitable;

namespace {

// Runs until released; records what it saw of its own thread.
class GatedBody : public iRunnable {
  public:
    explicit GatedBody(tStatus& status) : gate_(true, 0, status) {}
    // Stores the handle and name before the atomic increment of runs_, so a thread that sees the
    // new count also sees name_ filled in. It then blocks on the gate with its own status, which
    // leaves the caller's status untouched.
    i32 main() override {
        handle_ = nQOKAL100_getThreadHandle();
        name_ = hostkal::threadName(handle_.load());
        ++runs_;
        tStatus s;
        gate_.wait(tWaitable::kWaitForever, false, s);
        return 0;
    }
    void open() { gate_.signal(); }
    // Spins until the run count reaches runs and at least one thread waits on the gate, which
    // proves the body is blocked inside main. Checking runs_ alone would race with the wait call.
    // Round 2 of StartJoinAndStartAgain relies on the body blocking again after a signal.
    void waitUntilRunning(int runs) {
        while (runs_.load() < runs || gate_.countWaiters() == 0) std::this_thread::yield();
    }
    std::atomic<void*> handle_{nullptr};
    std::string name_;
    std::atomic<int> runs_{0};

  private:
    tEvent gate_;
};

class StringPrinter : public iDumpPrinter {
  public:
    void printf(const char* format, ...) override {
        char buffer[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
    const char* getPrefix() const override { return "<"; }
    const char* getSuffix() const override { return ">"; }
    std::string text;
};

}  // namespace

// One controller and one body are started, released and joined twice. After a join isRunning is
// false but isStarted stays true. Without a name the thread is called "vexak".
TEST(ThreadController, StartJoinAndStartAgain) {
    tStatus status;
    GatedBody body(status);
    tThreadController controller;
    for (int round = 1; round <= 2; ++round) {
        controller.start(&body, status);
        ASSERT_TRUE(status.isSuccess());
        EXPECT_TRUE(controller.isRunning());
        body.waitUntilRunning(round);
        // The handle the controller reports must equal the one the body read from inside its own
        // thread.
        EXPECT_EQ(reinterpret_cast<void*>(controller.getThreadHandle()), body.handle_.load());
        EXPECT_EQ(body.name_, "vexak");
        body.open();
        controller.join();
        EXPECT_FALSE(controller.isRunning());
        EXPECT_TRUE(controller.isStarted());
    }
    EXPECT_EQ(body.runs_.load(), 2);
}

// Starting a controller that is already running sets kStatusThreadRunning and does not run the
// body again, so runs_ stays 1.
TEST(ThreadController, SecondStartWhileRunningIsRefused) {
    tStatus status;
    GatedBody body(status);
    tThreadController controller;
    controller.start(&body, nullptr, "worker", status);
    ASSERT_TRUE(status.isSuccess());
    body.waitUntilRunning(1);
    EXPECT_EQ(body.name_, "worker");

    tStatus second;
    controller.start(&body, second);
    EXPECT_EQ(second.getCode(), nQOAPALS100::kStatusThreadRunning);
    // Made before the status test: a failed status keeps its own code.
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    controller.start(&body, failed);
    EXPECT_EQ(failed.getCode(), -52003);
    EXPECT_TRUE(controller.isRunning());
    EXPECT_EQ(body.runs_.load(), 1);

    body.open();
    controller.join();
}

// A join on a never-started controller returns at once. A start given a failed status creates no
// thread, so later joins, including repeated ones, have nothing to wait for.
TEST(ThreadController, JoinWithoutThreadAndFailedStatus) {
    tStatus status;
    GatedBody body(status);
    tThreadController controller;
    controller.join();  // never started
    tStatus failed;
    QO_SET_STATUS(failed, -52003);
    controller.start(&body, failed);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.isStarted());
    EXPECT_EQ(body.runs_.load(), 0);
    controller.join();
    controller.join();
}

// The dump text goes through the printer's prefix "<" and suffix ">" and names the controller by
// address. It reads "is not running" before the start and after the join, and gives priority and
// ID while the thread runs.
TEST(ThreadController, Dump) {
    tStatus status;
    GatedBody body(status);
    tThreadController controller;
    StringPrinter before;
    tThreadController::dump(before, controller);
    EXPECT_NE(before.text.find("<tThreadController(0x"), std::string::npos);
    EXPECT_NE(before.text.find(") is not running>"), std::string::npos);

    controller.start(&body, status);
    body.waitUntilRunning(1);
    StringPrinter running;
    tThreadController::dump(running, controller);
    EXPECT_NE(running.text.find("is running at 0([priority unavailable on this OS]) with ID 0x"),
              std::string::npos);
    body.open();
    controller.join();

    StringPrinter after;
    tThreadController::dump(after, controller);
    EXPECT_NE(after.text.find("is not running>"), std::string::npos);
}

// IDs differ between two threads. A handle is stable within one thread and differs in another.
TEST(Threads, IdsAndYield) {
    const u64 mine = nQOKAL100_getThreadID();
    u64 other = 0;
    void* otherHandle = nullptr;
    std::thread t([&] {
        other = nQOKAL100_getThreadID();
        otherHandle = nQOKAL100_getThreadHandle();
        nQOKAL200_yield();
    });
    t.join();
    EXPECT_NE(mine, other);
    EXPECT_NE(otherHandle, nQOKAL100_getThreadHandle());
    EXPECT_EQ(nQOKAL100_getThreadHandle(), nQOKAL100_getThreadHandle());
}

// The board-specific interrupt source, split in two: the handler registered with the interrupt manager
// only signals an event inside the ISR; a kernel thread waits on that event and runs the board's action
// in thread context, where it may take locks, wait and touch registers. The controller arms and disarms
// the pair.
#pragma once

#include <atomic>

#include "core/fpga/interrupt/interrupt_manager.h"
#include "core/platform/sync.h"
#include "core/platform/thread.h"

namespace qokova {

// The board's action; runs on the shutdown-interrupt thread only, never concurrently with itself.
class IBoardSpecificInterruptHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~IBoardSpecificInterruptHandler() {}
    virtual void onBoardSpecificInterrupt() = 0;
};

template <typename Action>
class ShutdownInterruptThread : public nVEXAK000::nQOAPAL000::iRunnable {
  public:
    // Action null, wake event consuming with count 0, stop 0; -52000 when the event's spin lock cannot
    // be created.
    explicit ShutdownInterruptThread(tStatus& status) : action_(nullptr), wake_(true, 0, status), stop_(0) {}
    ~ShutdownInterruptThread() override {}

    // Each wake-up runs the action once, read after the wake-up: a disarm between a signal and the
    // wake-up makes that wake-up do nothing. Signals that arrive while the action runs fold into one.
    i32 main() override {
        while (stop_.load(std::memory_order_acquire) == 0) {
            tStatus wait;
            wake_.wait(nVEXAK000::nQOAPAL000::tWaitable::kWaitForever, false, wait);
            Action* action = action_.load(std::memory_order_acquire);
            if (action != nullptr) action->onBoardSpecificInterrupt();
        }
        return 0;
    }

    // From the ISR (interrupt context) or any thread.
    void signal() { wake_.signal(); }
    void setAction(Action* action) { action_.store(action, std::memory_order_release); }
    Action* getAction() const { return action_.load(std::memory_order_acquire); }

    // Starts the thread through the owner's controller.
    void start(nVEXAK000::nQOAPAL000::tThreadController& controller, tStatus& status) {
        if (status.isFatal()) return;
        controller.start(this, status);
    }
    // Teardown: stop, a signal so the thread sees it, then the join.
    void stopAndJoin(nVEXAK000::nQOAPAL000::tThreadController& controller) {
        stop_.store(1, std::memory_order_release);
        wake_.signal();
        controller.join();
    }

    nVEXAK000::nQOAPAL000::tEvent& getWakeEvent() { return wake_; }

  private:
    std::atomic<Action*> action_;
    nVEXAK000::nQOAPAL000::tEvent wake_;
    std::atomic<u8> stop_;
};

template <typename Thread, typename Action>
class ShutdownInterruptThreadController {
  public:
    ShutdownInterruptThreadController(Thread* thread, Action* action) : thread_(thread), action_(action) {}

    // Registers the handler and hands the thread its action before the source is enabled: a word the card
    // raises as soon as the source comes on must find the action, since a wake-up without one does nothing.
    void arm(InterruptManagerBase& manager, IBoardInterruptHandler* handler, tStatus& status) {
        if (status.isFatal()) return;
        manager.setBoardSpecificInterruptHandler(handler, status);
        if (status.isFatal()) return;
        thread_->setAction(action_);
        manager.updateInterruptEnables(status);
        // Not armed after all: the action goes again, as before the arming.
        if (status.isFatal()) thread_->setAction(nullptr);
    }

    // Clears the action first, then unregisters and recomputes the enables. The steps run on a fresh
    // status whatever the caller's holds (disarming is clean-up), and their result is merged behind the
    // caller's first error.
    void disarm(InterruptManagerBase& manager, tStatus& status) {
        thread_->setAction(nullptr);
        tStatus scratch;
        manager.setBoardSpecificInterruptHandler(nullptr, scratch);
        manager.updateInterruptEnables(scratch);
        status.merge(scratch);
    }

    Thread* getThread() const { return thread_; }
    Action* getAction() const { return action_; }

  private:
    Thread* thread_;
    Action* action_;
};

template <typename Controller, typename Action>
class ShutdownInterruptHandler : public IBoardInterruptHandler, public IFpgaInterruptHandler {
  public:
    using IBoardInterruptHandler::operator new;
    using IBoardInterruptHandler::operator delete;

    template <typename Thread>
    ShutdownInterruptHandler(Thread* thread, Action* action) : controller_(thread, action) {}
    // The thread and the action belong to others.
    ~ShutdownInterruptHandler() override {}

    // Interrupt context: only the signal.
    void handleBoardSpecificInterrupt() override { controller_.getThread()->signal(); }
    void handleFpgaIpInterrupt() override { controller_.getThread()->signal(); }

    void arm(InterruptManagerBase& manager, tStatus& status) {
        controller_.arm(manager, static_cast<IBoardInterruptHandler*>(this), status);
    }
    void disarm(InterruptManagerBase& manager, tStatus& status) { controller_.disarm(manager, status); }
    Controller& getController() { return controller_; }

  private:
    Controller controller_;
};

// The types the board supports use.
using ShutdownInterruptThreadDefault = ShutdownInterruptThread<IBoardSpecificInterruptHandler>;
using ShutdownInterruptThreadControllerDefault =
    ShutdownInterruptThreadController<ShutdownInterruptThreadDefault, IBoardSpecificInterruptHandler>;
using ShutdownInterruptHandlerDefault =
    ShutdownInterruptHandler<ShutdownInterruptThreadControllerDefault, IBoardSpecificInterruptHandler>;

}  // namespace qokova

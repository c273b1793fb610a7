// Deferred procedure calls: one host thread runs them in order, in the deferred (non-sleeping) context.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "core/platform/codes/kal_codes.h"
#include "core/platform/qokal_hw.h"
#include "host/kal/interrupt_context.h"
#include "host/kal/platform_control.h"

namespace hostkal {
namespace {

// The queue keeps run order, and queued holds the same pointers so a DPC already waiting is found
// without scanning the queue. running stays true while a call executes outside the lock, so
// drainDPCs does not see idle between dequeue and return.
struct Dpcs {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<nQOKAL100_tDPC*> queue;
    std::set<nQOKAL100_tDPC*> queued;
    bool running = false;
    bool started = false;
};

Dpcs& dpcs() {
    static Dpcs* instance = new Dpcs;  // its thread lives as long as the process
    return *instance;
}

void run() {
    Dpcs& d = dpcs();
    std::unique_lock<std::mutex> guard(d.lock);
    for (;;) {
        d.wake.wait(guard, [&d] { return !d.queue.empty(); });
        nQOKAL100_tDPC* dpc = d.queue.front();
        d.queue.pop_front();
        d.queued.erase(dpc);
        // The DPC is copied and removed from queued before the lock is dropped. The call therefore
        // runs with the function and context it had when dequeued, and the DPC may schedule itself
        // again while it runs.
        const nQOKAL100_tDPC call = *dpc;
        d.running = true;
        guard.unlock();
        {
            InterruptContextScope deferredContext;
            call.function(call.context);
        }
        guard.lock();
        d.running = false;
        // idle is signalled only when no call is left waiting.
        if (d.queue.empty()) d.idle.notify_all();
    }
}

}  // namespace

// True once the queue is empty and no call is running; false when the wait times out first.
bool drainDPCs(unsigned milliseconds) {
    Dpcs& d = dpcs();
    std::unique_lock<std::mutex> guard(d.lock);
    return d.idle.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [&d] { return d.queue.empty() && !d.running; });
}

}  // namespace hostkal

extern "C" i32 nQOKAL100_scheduleDPC(nQOKAL100_tDPC* dpc) {
    if (dpc == nullptr || dpc->function == nullptr) return nQOKALCodes::kInvalidParameter;
    auto& d = hostkal::dpcs();
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.started) {
        std::thread(hostkal::run).detach();
        d.started = true;
    }
    // A call already waiting to run is not queued twice.
    if (d.queued.insert(dpc).second) {
        d.queue.push_back(dpc);
        d.wake.notify_all();
    }
    return nQOKALCodes::kSuccess;
}

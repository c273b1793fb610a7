/*
 * Runs each reserved interrupt routine on a thread the line owns, one call per raise, and keeps a
 * process-wide registry from interrupt numbers to lines. raise counts a pending interrupt and
 * wakes the thread. run takes the pending interrupts one by one and calls the routine outside the
 * line's lock, inside an interrupt-context scope. waitDelivered waits on the idle condition that
 * run and stopThread signal. reserve starts the thread, and relinquish or the destructor stops it,
 * turning anything still pending into lost; all line state sits under lock_, and the registry has
 * a lock of its own.
 */
#include "host/hw/interrupt_line.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/platform/codes/kal_codes.h"
#include "host/kal/interrupt_context.h"

namespace hosthw {

InterruptLine::InterruptLine(std::string owner) : owner_(std::move(owner)) {}

InterruptLine::~InterruptLine() {
    // Leaving the registry first keeps find from handing out a line that is being destroyed.
    interrupts::remove(this);
    std::unique_lock<std::mutex> guard(lock_);
    service_ = nullptr;
    stopThread(guard);
}

uint32_t InterruptLine::number() const {
    std::lock_guard<std::mutex> guard(lock_);
    return number_;
}

void InterruptLine::assignNumber(uint32_t number) {
    // The registry calls run without lock_ held, because find takes the registry lock and then
    // each line's lock; holding lock_ here would invert that order. A line with number 0 is not
    // registered.
    interrupts::remove(this);
    {
        std::lock_guard<std::mutex> guard(lock_);
        number_ = number;
    }
    if (number != 0) interrupts::add(this);
}

int32_t InterruptLine::reserve(nQOKAL1400_tInterruptService* service, const char* name, uint32_t flags) {
    if (service == nullptr || service->routine == nullptr) return nQOKALCodes::kInvalidParameter;
    std::unique_lock<std::mutex> guard(lock_);
    if (service_ != nullptr) return nQOKALCodes::kBusy;
    service_ = service;
    name_ = name != nullptr ? name : "";
    stop_ = false;
    // The new thread blocks on lock_ in run until reserve returns, so it starts with service_ and
    // stop_ already set.
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
    return nQOKALCodes::kSuccess;
}

bool InterruptLine::relinquish(nQOKAL1400_tInterruptService* service) {
    std::unique_lock<std::mutex> guard(lock_);
    // Only the service pointer that reserved the line can release it; any other pointer, or an
    // unreserved line, returns false and changes nothing.
    if (service_ == nullptr || service_ != service) return false;
    if (std::this_thread::get_id() == threadId_) {
        hostkal::assertNotInInterruptContext("nQOKAL100_relinquishInterrupt");
    }
    service_ = nullptr;
    stopThread(guard);
    return true;
}

bool InterruptLine::reserved() const {
    std::lock_guard<std::mutex> guard(lock_);
    return service_ != nullptr;
}

std::string InterruptLine::reservedName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return service_ != nullptr ? name_ : std::string();
}

void InterruptLine::stopThread(std::unique_lock<std::mutex>& guard) {
    if (!thread_.joinable()) return;
    stop_ = true;
    wake_.notify_all();
    // The lock is dropped for the join because run needs it to see stop_ and return. Moving the
    // thread out first leaves thread_ empty while the lock is released.
    std::thread thread = std::move(thread_);
    guard.unlock();
    thread.join();  // returns once no routine call is running
    guard.lock();
    threadId_ = std::thread::id();
    // What was raised and not delivered is lost with the reservation.
    stats_.lost += pending_;
    pending_ = 0;
    idle_.notify_all();
}

void InterruptLine::raise() {
    std::lock_guard<std::mutex> guard(lock_);
    ++stats_.raised;
    if (service_ == nullptr) {
        // With nothing reserved, the raise is counted as lost at once and never becomes pending.
        ++stats_.lost;
        return;
    }
    ++pending_;
    wake_.notify_all();
}

bool InterruptLine::waitDelivered(unsigned milliseconds) {
    std::unique_lock<std::mutex> guard(lock_);
    return idle_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                          [this] { return pending_ == 0 && !inRoutine_; });
}

InterruptStats InterruptLine::stats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stats_;
}

std::thread::id InterruptLine::threadId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return threadId_;
}

void InterruptLine::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stop_ || pending_ > 0; });
        if (stop_) return;
        --pending_;
        // The service is copied so the routine can run with the lock released. Raises during the
        // call add to pending_ and are taken on the next pass.
        nQOKAL1400_tInterruptService service = *service_;
        inRoutine_ = true;
        guard.unlock();
        int32_t claimed;
        {
            hostkal::InterruptContextScope interruptContext;
            claimed = service.routine(service.context);
        }
        guard.lock();
        inRoutine_ = false;
        ++stats_.delivered;
        if (claimed != 0) ++stats_.claimed;
        // Waiters in waitDelivered are woken only once nothing is pending and no call is running.
        // For example, three raises queued together give three routine calls and a notification
        // after the third.
        if (pending_ == 0) idle_.notify_all();
    }
}

namespace interrupts {
namespace {

struct Registry {
    std::mutex lock;
    std::vector<InterruptLine*> lines;
    uint32_t nextLegacy = 16;
    uint32_t nextVector = 64;
};

Registry& registry() {
    // The registry is allocated and never deleted, so it still exists when a line's destructor
    // calls remove during program exit.
    static Registry* instance = new Registry;
    return *instance;
}

}  // namespace

void add(InterruptLine* line) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.lines.push_back(line);
}

void remove(InterruptLine* line) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase(r.lines, line);
}

InterruptLine* find(uint32_t number) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (InterruptLine* line : r.lines) {
        // Returns the first registered line with that number. number() takes the line's lock while
        // the registry lock is held.
        if (line->number() == number) return line;
    }
    return nullptr;
}

uint32_t allocateLegacyLine() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Numbers are handed out in increasing order and never reused: legacy lines get 16, 17 and so
    // on, and MSI vectors get 64, 65 and so on.
    return r.nextLegacy++;
}

uint32_t allocateMsiVector() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.nextVector++;
}

}  // namespace interrupts

}  // namespace hosthw

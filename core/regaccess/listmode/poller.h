// The one poll loop of the system, and the objects that tell code whether a read is being compiled
// into a list instead of executed.
//
// atut::Poller reads a register through a member accessor until the masked value meets a condition,
// backing off between reads (doubling from initialInterval up to maxInterval microseconds; 0 means no
// wait; the last wait is cut to the deadline), and gives up at a deadline. The deadline is tested
// before each read, so a read always follows the moment it passes and a condition met by that read still
// wins.
#pragma once

#include <type_traits>

#include "core/platform/alloc.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/time.h"
#include "core/platform/types.h"
#include "core/platform/wait_deadline.h"
#include "core/regaccess/listmode/listeners.h"

namespace atut {

enum PollCondition : u32 {
    kAnyBitSet = 0,
    kAllBitsSet = 1,
    kNoBitSet = 2,
    kEqual = 3,
};

// Called instead of setting the time-out code; no poller of the system has one.
class iPollTimeoutHandler : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iPollTimeoutHandler() = default;
    virtual bool onTimeout(nQOAPALS100::tStatus& status) = 0;
};

// TTimeout: a tTimeout of a time waster and a timebase; it also waits out the back-off intervals.
template <typename TTimeout, typename TValue = unsigned int>
class Poller {
  public:
    Poller(u64 initial, u64 maximum, i32 code, iPollTimeoutHandler* handler = nullptr)
        : initialInterval(initial), maxInterval(maximum), timeoutCode(code), timeoutHandler(handler) {}

    template <typename Register, typename Accessor>
    bool poll(Register& reg, Accessor accessor, u32 expected, u32 mask, u64 timeoutUs, bool useTimeout,
              PollCondition condition, nQOAPALS100::tStatus& status) const {
        if (status.isFatal()) return false;
        TTimeout deadline(useTimeout ? timeoutUs : 0, nQOAPAL200_kTimeUnitMicrosecond, useTimeout);
        u64 interval = initialInterval;
        bool timedOut = false;
        do {
            timedOut = useTimeout && deadline.hasExpired();
            using Result = decltype((reg.*accessor)(status));
            const auto value = (reg.*accessor)(status);
            u64 masked = static_cast<u64>(value) & mask;
            if constexpr (std::is_same_v<std::remove_cv_t<Result>, bool>) {
                if (condition == kAnyBitSet || condition == kNoBitSet) masked &= 1;
            }
            bool met = false;
            switch (condition) {
                case kAnyBitSet:
                    met = masked != 0;
                    break;
                case kAllBitsSet:
                    met = masked == mask;
                    break;
                case kNoBitSet:
                    met = masked == 0;
                    break;
                case kEqual:
                    met = masked == expected;
                    break;
                default:
                    QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
                    break;
            }
            if (met && status.isNotFatal()) return true;
            if (maxInterval != 0 && !timedOut) {
                // Cut to what the time-out has left: the read that follows the deadline comes at it, not
                // a back-off interval later; after that read, no wait.
                const u64 pause = useTimeout ? nVEXAK000::nQOAPAL000::tWaitDeadline::cutPause(
                                                   interval, nVEXAK000::nQOAPAL000::convertTime(
                                                                 deadline.getRemaining(), deadline.getUnit(),
                                                                 nQOAPAL200_kTimeUnitNanosecond))
                                             : interval;
                TTimeout wait(pause, nQOAPAL200_kTimeUnitMicrosecond, true);
                wait.waitForTimeout();
                interval = 2 * interval < maxInterval ? 2 * interval : maxInterval;
            }
        } while (!timedOut && status.isNotFatal());
        if (timeoutHandler != nullptr) return timeoutHandler->onTimeout(status);
        QO_SET_STATUS(status, timeoutCode);
        return false;
    }

    u64 initialInterval;
    u64 maxInterval;
    i32 timeoutCode;
    iPollTimeoutHandler* timeoutHandler;
};

}  // namespace atut

namespace RegisterPoller {

// While inserter is set (between the start and the stop of a commit), a read is compiled into the
// list through it, or skipped, instead of being executed.
class PollerWithRedirection : public listmodek::iListSnoopingListener {
  public:
    ~PollerWithRedirection() override = default;
    void onStartCommitSnooping(listmodek::iListInstructionInserter* listInserter,
                               nQOAPALS100::tStatus& status) override {
        if (status.isNotFatal()) inserter = listInserter;
    }
    void onStopCommitSnooping(nQOAPALS100::tStatus&) override { inserter = nullptr; }

    listmodek::iListInstructionInserter* inserter = nullptr;
};

// Each instruction-framework subsystem's poller; a subsystem without one gets the default, which is
// never attached to a session and so always reads the hardware.
class PollerStore : public nQOAPALS100::tHeapObject {
  public:
    PollerStore() {
        for (auto& entry : pollers) entry = nullptr;
    }
    virtual ~PollerStore() = default;
    virtual PollerWithRedirection* getPoller(u8 subsystemId, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return nullptr;
        return pollers[subsystemId] != nullptr ? pollers[subsystemId] : &defaultPoller;
    }
    void setPoller(u8 subsystemId, PollerWithRedirection* poller, nQOAPALS100::tStatus& status) {
        if (status.isNotFatal()) pollers[subsystemId] = poller;
    }

  private:
    PollerWithRedirection* pollers[256];
    PollerWithRedirection defaultPoller;
};

}  // namespace RegisterPoller

namespace nVEXAK000 {

// The same for waits: while inserter is set, a wait becomes a list delay.
class WaitWithRedirection : public listmodek::iListSnoopingListener {
  public:
    ~WaitWithRedirection() override = default;
    void onStartCommitSnooping(listmodek::iListInstructionInserter* listInserter,
                               nQOAPALS100::tStatus& status) override {
        if (status.isNotFatal()) inserter = listInserter;
    }
    void onStopCommitSnooping(nQOAPALS100::tStatus&) override { inserter = nullptr; }

    listmodek::iListInstructionInserter* inserter = nullptr;
};

}  // namespace nVEXAK000

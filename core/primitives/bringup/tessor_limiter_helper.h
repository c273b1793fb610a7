// The limiter session of the host FPGA around every write of LO and RF-out settings: engage opens it,
// release closes it, each ending in a poll of the session register's done bit. While a list-mode
// commit is being compiled the poll goes into the list instead, so the session opens and closes when
// the list runs.
//
// Release does nothing once the status holds an error: an error inside a bracket leaves the session
// open until the next bracket that runs on a clear status.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/poller.h"
#include "core/regmaps/basecard/limiter_regmap.h"

namespace nVEXAK000 {

class tTessorLimiterHelper : public nQOAPALS100::tHeapObject {
  public:
    // The poll: 5 ms on the precise timebase, spinning; the same figure for a compiled poll.
    static constexpr u32 kPollTimeoutMicroseconds = 5000;
    static constexpr u32 kPollMask = 1;
    static constexpr u32 kPollExpected = 1;
    static constexpr u32 kDoneBit = 1u << 0;
    static constexpr u32 kFaultBits = (1u << 31) | (1u << 28);

    // Neither is owned; the status is not used.
    tTessorLimiterHelper(nLimiterRegMap::tLimiterRegMap& limiterMap,
                         RegisterPoller::PollerWithRedirection& poller, nQOAPALS100::tStatus& status);
    virtual ~tTessorLimiterHelper() = default;

    void engage(nQOAPALS100::tStatus& status);
    void release(nQOAPALS100::tStatus& status);

  private:
    // Polls the register's done bit directly (-52007 after 5 ms), then checks its fault bits (-52018).
    template <typename TRegister>
    void pollDirect(TRegister& reg, nQOAPALS100::tStatus& status);
    // Has the list inserter turn one read of the register into a poll instruction.
    template <typename TRegister>
    void compilePoll(TRegister& reg, nQOAPALS100::tStatus& status);

    nLimiterRegMap::tLimiterRegMap& limiterMap_;
    RegisterPoller::PollerWithRedirection& poller_;
};

}  // namespace nVEXAK000

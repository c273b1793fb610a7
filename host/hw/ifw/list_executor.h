// Runs a compiled list (the 64-bit words user space reads back: operand word, then control word, per
// instruction) against the virtual instruction-framework space, as the list-mode engine would run it
// in hardware: steps in order, register writes and reads through the space, delays and trigger
// instructions recorded with their ticks. The driver never loads a list into the engine; this lets a
// test play user space and see the hardware order of what a list does.
//
// Engine behaviour chosen for the model: a poll reads its register until the bit matches, at most
// kMaxPollReads times (a poll that never matches is recorded as timed out and the list goes on); a
// status check that trips sets bit <check index> of the engine's status word (register 7) and, for
// the first trip, puts the check's address in detail bits 0-31 and the value read in bits 32-63
// (register 8). The engine's progress register shows the last step begun.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hw/ifw/ifw_space.h"

namespace hosthw::ifw {

struct ListEvent {
    enum Kind { kStep, kFiller, kWrite, kPoll, kDelay, kCheck, kWaitTrigger, kReadyTrigger, kEvent, kUnknown };
    Kind kind;
    uint8_t subsystem = 0;
    uint32_t address = 0;
    uint64_t value = 0;   // written value, step id, ticks, trigger or event index, value read
    bool met = true;      // poll matched / check passed
    uint32_t reads = 0;   // register reads a poll made
};

class ListExecutor {
  public:
    static constexpr uint32_t kMaxPollReads = 1000;
    // engine: whose status, detail and progress registers the list updates (may be null).
    static std::vector<ListEvent> run(Space& space, const std::vector<uint64_t>& words,
                                      ListModeEngine* engine = nullptr);
};

}  // namespace hosthw::ifw

// The abort that stands in the FPGA context after the FPGA fuzz runs' clients' calls, and the oracle on
// drains. A client's abortWaits sets an abort (-50405) that every IRQ wait of the context meets, and
// every acquire on a FIFO it aborted, until a reset or an abort of the FPGA ends it, the client closes,
// or a replacement brings a context without one. A drain (a suspension that closed the gate) ends the waits it finds and
// leaves that abort as it was. Calls of these kinds that overlap, or one that failed after it began to
// act, leave it unknown until such a call alone decides it again.
//
// Oracle: an IRQ wait or a FIFO acquire that began once every drain had ended, with none begun before its
// answer, does not answer the drain's code (-52022): neither a FIFO nor the IRQ handler keeps a drain's
// abort after the drain.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "tests/fuzz/fpga_card.h"

namespace fuzztest {

class AbortLedger {
  public:
    enum class Standing { kNone, kAbort, kUnknown };
    static constexpr int32_t kClientAbort = -50405;  // abortWaits', and what a reset ends waits with
    static constexpr int32_t kDrainCode = -52022;    // a suspension's, which closes the gate

    // A client's abortWaits (sets true) or reset or abort of the FPGA (sets false), from before it starts
    // until it has answered.
    class Call {
      public:
        // client: the caller's index, for a setter whose close ends its abort (-1: none).
        Call(AbortLedger& ledger, bool sets, int client = -1);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        void answered(int32_t status) { status_ = status; }

      private:
        AbortLedger& ledger_;
        bool sets_;
        uint64_t serial_;
        bool alone_;
        uint32_t replaced_;
        int32_t status_ = 1;  // no answer: unknown
    };

    // Before a wait or an acquire starts: what its answer is judged against.
    struct Mark {
        uint32_t suspended;  // suspensions ended
        bool quiet;          // none running
    };

    explicit AbortLedger(FpgaCard& card) : card_(card) {}

    // What stands now. Read while no such call and no replacement runs (the callers held).
    Standing standing();
    // Whether a client's abortWaits may stand now: one ran, or runs, no replacement began after the last
    // one ended and has ended since, and no reset or abort that succeeded alone has ended it. Only such a
    // call leaves an abort that outlives it: a reset's or an abort's end clears the aborts it set. (A
    // client's close ends its own too, which this does not follow: it may answer yes where none stands.)
    bool clientAbortMayStand();
    static std::string name(Standing standing);

    Mark mark() const {
        const uint32_t suspended = card_.suspended();
        return {suspended, card_.suspensions() == suspended};
    }
    // After client's call (what names it) answered: a failure when it answered the drain's code though
    // no drain ran since it began.
    void checkAnswer(const Mark& mark, unsigned client, const std::string& what, int32_t status);
    uint64_t drainAborts() const { return drainAborts_; }
    // Before client's file closes: the close ends its abort, so one that stood may no longer, when that
    // client set it (which of the setters' aborts stands is not followed).
    void closing(unsigned client);

  private:
    static bool untouched(int32_t status);
    void replaceStanding(uint32_t replacements);

    FpgaCard& card_;
    std::mutex lock_;
    uint64_t serial_ = 0;
    unsigned running_ = 0;
    Standing standing_ = Standing::kNone;
    uint32_t replacementsAtStanding_ = 0;
    unsigned settersRunning_ = 0;
    bool setterRan_ = false;
    uint32_t replacementsAtSetterEnd_ = 0;  // begun when the last abortWaits ended
    uint64_t drainAborts_ = 0;
    // The clients that called abortWaits since no abort was known to stand.
    std::set<int> setters_;
};

}  // namespace fuzztest

// The FIFOs that the FPGA fuzz runs' clients reserved and started, and the oracle over them: a FIFO that
// a client reserved, deployed on its own ring and started keeps its state and its ring until that client
// changes them (from any of its threads), or a reset, abort, download, drain or replacement does. Another
// client's call on it changes nothing, nor does a call of the client's own that passed its check before
// the client gave the FIFO back.
//
// What may change every client's FIFOs is counted from its start until it returns: the clients' resets,
// aborts, aborts of the waits, configures (a download destroys the FIFOs), requested downloads and
// releases of a personality (the last one resets the FPGA), and the card's suspensions, replacements and
// head events. What may change one client's FIFO: every call of that client on it, and its releases and
// closes. A claim, made by a start that returned 0, stands while nothing of either kind began since (nor
// ran as the start began).
//
// Checks, while a claim stands: right after the start that made it and before each later call of the
// client on the FIFO, the FIFO's bridge channel runs and serves the client's own ring; an acquire or a
// release of bytes that the client began after the claim finds the FIFO neither stopped (-52010) nor
// another's (-63082).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fuzz/fpga_card.h"
#include "tests/fuzz/fpga_watch.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzztest {

class FifoLedger {
  public:
    static constexpr uint32_t kFifos = 2;
    static constexpr uint32_t kEveryFifo = 0xFFFFFFFF;

    // A call that may change every client's FIFOs, from before it starts until it has returned.
    struct Anyone : Spanning<uint64_t> {
        explicit Anyone(FifoLedger& ledger) : Spanning(ledger.anyoneBegun_, ledger.anyoneEnded_) {}
    };

    // A call of client that may change its fifo (kEveryFifo: each of its FIFOs), likewise.
    class Own {
      public:
        Own(FifoLedger& ledger, unsigned client, uint32_t fifo);
        ~Own();
        Own(const Own&) = delete;
        Own& operator=(const Own&) = delete;

      private:
        FifoLedger& ledger_;
        unsigned client_;
        uint32_t fifo_;
    };

    // Taken before a start begins: what had ended by then (whatever begins later shows in the begun counts).
    struct Mark {
        uint64_t anyoneEnded;
        uint32_t replaced, suspended, headEvents;
        uint64_t ownEnded;
    };

    FifoLedger(FpgaCard& card, unsigned clients);
    // rings[client][fifo]: the ring each client deploys on each FIFO (before the clients start).
    void setRings(std::vector<std::vector<const Memory*>> rings) { rings_ = std::move(rings); }

    Mark mark(unsigned client, uint32_t fifo) const;
    // After client's start (with owner) of fifo, begun after mark, returned 0.
    void claim(unsigned client, uint64_t owner, uint32_t fifo, const Mark& mark);
    // While client's claim on fifo stands (for owner), the channel serves the client's ring; when names
    // the moment ("after its start", "before its stop").
    void checkChannel(unsigned client, uint64_t owner, uint32_t fifo, const std::string& when);
    // Before a call of client's on fifo that changes nothing (an acquire, a release of bytes) begins: the
    // claim that stands then, which alone its answer is judged against.
    uint64_t claimBefore(unsigned client, uint32_t fifo);
    // After that call (with owner) answered status.
    void checkAnswer(unsigned client, uint64_t owner, uint32_t fifo, uint64_t claimBefore,
                     const std::string& call, int32_t status);

    // What a check found: the FIFO stopped, another's, or serving another ring.
    enum class Found { kStopped, kAnothers, kRing };
    uint64_t claims() const { return claims_.load(); }
    uint64_t checks() const { return checks_.load(); }
    uint64_t fired(Found found) const { return fired_[static_cast<int>(found)].load(); }

  private:
    struct Claim {
        bool made = false;
        uint64_t owner = 0;
        Mark mark{};
        uint64_t ownBegun = 0;  // the client's own calls on the FIFO begun, the start the last of them
        uint64_t id = 0;        // claims made before it and it
        double at = 0;          // seconds into the run
    };
    struct Counters {
        std::atomic<uint64_t> begun{0}, ended{0};
    };

    Counters& own(unsigned client, uint32_t fifo) { return own_[client * kFifos + fifo]; }
    const Counters& own(unsigned client, uint32_t fifo) const { return own_[client * kFifos + fifo]; }
    // The claim of client on fifo for owner, while nothing that may have changed the FIFO began since.
    bool stands(unsigned client, uint64_t owner, uint32_t fifo, Claim& claim);
    // Whose ring (client and FIFO) the host memory lies in, or "".
    std::string ringOf(const uint8_t* host) const;
    void report(Found found, unsigned client, uint32_t fifo, const Claim& claim, const std::string& seen);

    static constexpr uint64_t kReported = 5;
    static constexpr int32_t kNotStarted = -52010;
    static constexpr int32_t kAnothers = -63082;

    FpgaCard& card_;
    std::vector<std::vector<const Memory*>> rings_;
    std::atomic<uint64_t> anyoneBegun_{0}, anyoneEnded_{0};
    std::unique_ptr<Counters[]> own_;
    std::mutex lock_;
    std::vector<Claim> claimOf_;  // client * kFifos + fifo
    std::atomic<uint64_t> claims_{0}, checks_{0};
    std::atomic<uint64_t> fired_[3] = {};
};

}  // namespace fuzztest

// The mappings of the host memory buffers that the FPGA fuzz runs' clients hold, and the oracle over
// them: a client's mapping stays live, and its buffer enabled on the card, until that client unmaps it
// or something replaces what made it (a reset, restore or shutdown of the card, a configure that
// downloads another personality, the removal); no other client's unmap or close touches it.
//
// What may revoke a mapping or disable a buffer is counted as it begins and as it ends: the card's
// replacements (FpgaCard), the clients' configures (a download replaces the buffers' manager) and their
// FPGA resets (which disable the buffers for a while, and leave them so when they fail). A mapping is
// only judged when nothing that could have touched it began since the call that made it: the causes are
// read after what they excuse, so a cause that is still running or that ended meanwhile is seen.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/harness/harness.h"
#include "tests/fuzz/fpga_card.h"

namespace fuzztest {

class MappingLedger {
  public:
    // Client calls of one kind that may revoke or disable: begun, ended, and those that did.
    struct Causes {
        std::atomic<uint64_t> begun{0}, ended{0}, happened{0};
        bool running() const {
            const uint64_t done = ended.load();
            return begun.load() != done;
        }
    };

    // One such call, from before it starts until it has returned; did() when it revoked or disabled.
    class Cause {
      public:
        explicit Cause(Causes& causes) : causes_(causes) { causes_.begun.fetch_add(1); }
        ~Cause() {
            if (did_) causes_.happened.fetch_add(1);
            causes_.ended.fetch_add(1);
        }
        Cause(const Cause&) = delete;
        Cause& operator=(const Cause&) = delete;
        void did() { did_ = true; }

      private:
        Causes& causes_;
        bool did_ = false;
    };

    // What a mapping is judged against, read before the call that makes it.
    struct Mark {
        uint32_t replaced;  // the card's replacements ended
        uint64_t revoked;   // the clients' calls that revoked
        uint64_t disabled;  // the clients' calls that left the buffers disabled
    };

    explicit MappingLedger(FpgaCard& card) : card_(card) {}

    Causes& revokes() { return revokes_; }
    Causes& disables() { return disables_; }
    Mark mark() const { return {card_.replaced(), revokes_.happened.load(), disables_.happened.load()}; }

    // A mapping of buffer (0 the first, 1 the second) that owner made after taking mark.
    void add(unsigned owner, unsigned buffer, const hostharness::Mapping& mapping, const Mark& mark);
    // Before its owner unmaps it.
    void remove(const hostharness::Mapping& mapping);
    // After client by's unmap or close (after names it): every other client's mapping; a failure for each
    // found revoked, or its buffer disabled, with no cause.
    void check(unsigned by, const std::string& after);

    uint64_t checks() const { return checks_.load(); }
    // Mappings found revoked or disabled with no cause.
    uint64_t fired() const { return fired_.load(); }

  private:
    static constexpr uint64_t kReported = 5;

    struct Entry {
        unsigned owner;
        unsigned buffer;
        void* userMap;
        uint8_t* target;
        Mark mark;
        double madeAt;  // seconds into the run
        bool reported;
    };

    // A cause that may have touched the entry: begun since it was made, or running now.
    bool revokable(const Entry& entry) const;
    bool disablable(const Entry& entry) const;

    FpgaCard& card_;
    Causes revokes_, disables_;
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::atomic<uint64_t> checks_{0}, fired_{0};
};

}  // namespace fuzztest

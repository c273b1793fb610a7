// The mappings of the host memory buffers that the FPGA fuzz runs' clients hold, and the oracles over
// them: a client's mapping stays live, and its buffer enabled on the card, until that client unmaps it
// or something replaces what made it (a reset, restore or shutdown of the card, a configure that
// downloads another personality, the removal); no other client's unmap or close touches it. And no
// descriptor the block can reach (descriptor 0 to the last in use while the first buffer is enabled, the
// second buffer's while it is) holds a bus address outside the live buffers of the current manager: when
// a buffer goes, no descriptor keeps an address inside it.
//
// What may revoke a mapping or disable a buffer is counted: the card's replacements (FpgaCard, from their
// start), the clients' configures (a download replaces the buffers' manager) and their FPGA resets (which
// disable the buffers for a while, and leave them so when they fail). A check holds the clients' such
// calls off while it looks (it waits for those running to return), so that a mapping found revoked or
// disabled is judged on what returned before: it fails only when nothing that could have touched it began
// since the call that made it. The clients' maps, unmaps and descriptor calls are held off as well, so
// that a check reads the buffers and the descriptors as one; a replacement of the card's beside a check
// leaves its descriptors unjudged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/harness/harness.h"
#include "tests/fuzz/fpga_card.h"

namespace fuzztest {

class MappingLedger {
  public:
    // kTouch: a call that changes the buffers or their descriptors but neither revokes nor disables.
    enum class Kind { kRevoke, kDisable, kTouch };

    // A client call that may revoke the mappings or disable the buffers, from before it starts until it
    // has returned; did() when it did.
    class Cause {
      public:
        Cause(MappingLedger& ledger, Kind kind);
        ~Cause();
        Cause(const Cause&) = delete;
        Cause& operator=(const Cause&) = delete;
        void did() { did_ = true; }

      private:
        MappingLedger& ledger_;
        Kind kind_;
        bool did_ = false;
    };

    // What a mapping is judged against, read before the call that makes it.
    struct Mark {
        uint32_t replaced;  // the card's replacements ended
        uint64_t revoked;   // the clients' calls that revoked
        uint64_t disabled;  // the clients' calls that left the buffers disabled
    };

    explicit MappingLedger(FpgaCard& card) : card_(card) {}

    Mark mark() const { return {card_.replaced(), revoked_.load(), disabled_.load()}; }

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
    // What the block can reach: descriptor 0 (the first buffer's base), the first buffer's others in use,
    // the second buffer's.
    enum class Reach { kFirstBase, kFirstOther, kSecond };
    // Descriptor checks, and descriptors found outside the live buffers, of each kind.
    uint64_t descriptorChecks() const { return descriptorChecks_.load(); }
    uint64_t descriptorsOutside(Reach kind) const { return outside_[static_cast<int>(kind)].load(); }

  private:
    static constexpr uint64_t kReported = 5;
    static constexpr uint64_t kDescriptorsInUse = 8;  // the block's register
    static constexpr uint32_t kDescriptors = 32;      // the most a block has
    // Either buffer at its largest, by the card's capabilities.
    static constexpr uint64_t kLargestBuffer = uint64_t{1} << 20;

    struct Entry {
        unsigned owner;
        unsigned buffer;
        void* userMap;
        uint8_t* target;
        Mark mark;
        double madeAt;  // seconds into the run
        bool reported;
    };

    // The descriptors the block can reach, each inside a live buffer (lock_ held, causes held off).
    void checkDescriptors(unsigned by, const std::string& after);
    // Whether the bus address lies in the buffer that a live mapping's target begins.
    bool inLiveBuffer(uint64_t bus) const;
    // A cause that may have touched the entry since it was made.
    bool revokable(const Entry& entry) const;
    bool disablable(const Entry& entry) const;
    // A check waits until no cause runs; the causes that come meanwhile wait until it is done.
    void beginCheck();
    void endCheck();

    FpgaCard& card_;
    std::atomic<uint64_t> revoked_{0}, disabled_{0};
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    unsigned causesRunning_ = 0, checksWaiting_ = 0;
    bool checking_ = false;
    std::mutex lock_;
    std::vector<Entry> entries_;
    std::atomic<uint64_t> checks_{0}, fired_{0}, descriptorChecks_{0};
    std::atomic<uint64_t> outside_[3] = {};
};

}  // namespace fuzztest

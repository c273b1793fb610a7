// The DMA channels that the FPGA fuzz runs keep from stopping, and the oracles over them. The virtual
// bridge can make a channel drop its stop and reset writes (it keeps moving data, and the driver's stop
// times out) and hide its link-ready bit (a start's wait for it times out after the channel started).
// The disturbance thread arms one of the loopback pair's channels now and then, beside the clients'
// starts, stops, unlocks, hand-overs and closes, configures that download and device resets, and clears it
// again.
//
// Oracles, judged while a channel is armed and runs throughout the look (the bridge tells the bus address
// it moves data at next; a stop meanwhile may rightly give its pages back): that address lies in live
// memory, inside a ring some client deployed on that FIFO (its pages are not given back while the channel
// runs); and the ring is its client's own to be served: the last start on the FIFO that answered 0 was that
// client's, or the client began a start on it since (one that failed after the channel started may leave
// it running), or has one in flight.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fuzz/fpga_card.h"
#include "tests/fuzz/fpga_watch.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzztest {

class ChannelLedger {
  public:
    static constexpr uint32_t kChannels = 2;  // the loopback pair's FIFOs, each on the channel of its index

    // clients: every client whose starts are told (the run's fresh client included).
    ChannelLedger(FpgaCard& card, unsigned clients);
    // rings[client][fifo]: the ring each client deploys on each FIFO.
    void setRings(std::vector<std::vector<const Memory*>> rings) { rings_ = std::move(rings); }

    // A client's start on a FIFO, from before the call until after it answered.
    class Starting {
      public:
        Starting(ChannelLedger& ledger, unsigned client, uint32_t fifo);
        ~Starting();
        void answered(int32_t status);
        Starting(const Starting&) = delete;
        Starting& operator=(const Starting&) = delete;

      private:
        ChannelLedger& ledger_;
        unsigned client_;
        uint32_t fifo_;
        uint64_t serial_;
    };

    // What happened to the armed channel's FIFO (fifo kEveryFifo: to every FIFO), for the report: the last
    // few since the arm. status: what the call answered.
    static constexpr uint32_t kEveryFifo = 0xFFFFFFFF;
    void note(uint32_t fifo, const std::string& what, int32_t status = 0);

    // The disturbance thread's: arms a channel when none is (its stop ignored, its link-ready bit hidden,
    // or both), else now and then clears it.
    void disturb(Random& r);
    bool armed() const { return armed_.load() != kNone; }
    // The armed channel (kNoChannel: none), and whether its stop is ignored; the disturbance thread's.
    static constexpr unsigned kNoChannel = ~0u;
    unsigned armedChannel() const { return armed_.load(); }
    bool stopIgnored() const { return armed() && stopIgnored_; }
    // Whether a channel was armed since the last take.
    bool takeArmedSince() {
        const bool was = armedSince_;
        armedSince_ = armed();
        return was;
    }
    // The controls cleared: the channel stops at the next stop or reset.
    void disarm();
    // The oracles on the armed channel, now.
    void check();
    std::string summary() const;

  private:
    struct Start {
        unsigned client = 0;
        uint64_t serial = 0;  // 0: none
    };
    // What the starts had done when a check began (under the lock).
    struct Seen {
        Start lastAnswered0;
        std::vector<uint64_t> lastBegun;  // each client's
        std::vector<unsigned> inFlight;
    };
    Seen seen(uint32_t fifo);
    // Whose ring for fifo the host memory lies in (its client), or -1; another FIFO's ring in otherFifo.
    int ownerOf(const uint8_t* host, uint32_t fifo, std::string& otherFifo) const;
    void report(bool pages, const std::string& text);

    static constexpr unsigned kNone = kNoChannel;
    static constexpr uint64_t kReported = 5;

    FpgaCard& card_;
    unsigned clients_;
    std::vector<std::vector<const Memory*>> rings_;
    std::mutex lock_;
    uint64_t serial_ = 0;
    Start lastAnswered0_[kChannels];
    std::vector<uint64_t> lastBegun_;    // client * kChannels + fifo
    std::vector<unsigned> inFlight_;     // likewise
    std::atomic<unsigned> armed_{kNone};  // the armed channel (set by the disturbance thread only)
    std::vector<std::string> since_;      // the notes since the arm (under the lock)
    bool stopIgnored_ = false, linkHidden_ = false;
    bool armedSince_ = false;
    bool found_[2] = {};  // this arm's findings (pages given back, a ring not started): each counted once
    double firstFound_[2] = {-1, -1};  // seconds into the run
    uint64_t arms_ = 0, checks_ = 0, running_ = 0;
    std::atomic<uint64_t> givenBack_{0}, notStarted_{0};
};

}  // namespace fuzztest

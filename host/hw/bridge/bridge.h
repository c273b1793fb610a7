// The virtual Brigo bridge behind BAR 0 of a basecard: its geometry registers, the DMA channels (each
// walking a scatter-gather chunk chain in host memory and moving the data between host memory and
// whatever sits at the FPGA end of the channel), and the interrupt unit (a queue of interrupt words
// read through a register or written into host status pages, announced by the function's MSI).
//
// Doorbells: the driver's plain 64-bit stores (link address, notification count, status-page address)
// land in the image; the model reads them when the 32-bit write that follows arrives.
//
// Threading: every access and every call below takes the bridge's lock. Data moves synchronously in
// the call that allows it (a start, a pump). Endpoint callbacks run under the lock: an endpoint must
// not call back into the bridge from them, and callers of pump must not hold locks the endpoint takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "host/hw/basecard.h"

namespace hosthw::bridge {

// What is at the FPGA end of a channel.
class Endpoint {
  public:
    virtual ~Endpoint() = default;
    // True when the channel moves data from host memory to the endpoint.
    virtual bool toDevice() const = 0;
    // Host to device: takes up to length bytes; returns how many it took.
    virtual uint64_t consume(const uint8_t* data, uint64_t length) = 0;
    // Device to host: gives up to length bytes; returns how many it gave.
    virtual uint64_t produce(uint8_t* data, uint64_t length) = 0;
};

// Test endpoint that collects what the channel sends, up to a capacity.
class MemorySink : public Endpoint {
  public:
    explicit MemorySink(uint64_t capacity) : capacity_(capacity) { data_.reserve(capacity); }
    bool toDevice() const override { return true; }
    uint64_t consume(const uint8_t* data, uint64_t length) override;
    uint64_t produce(uint8_t*, uint64_t) override { return 0; }
    const std::vector<uint8_t>& data() const { return data_; }
    // More room: the caller pumps the channel afterwards.
    void grow(uint64_t bytes) { capacity_ += bytes; }

  private:
    uint64_t capacity_;
    std::vector<uint8_t> data_;
};

// Test endpoint that hands out a byte sequence once.
class MemorySource : public Endpoint {
  public:
    explicit MemorySource(std::vector<uint8_t> data) : data_(std::move(data)) {}
    bool toDevice() const override { return false; }
    uint64_t consume(const uint8_t*, uint64_t) override { return 0; }
    uint64_t produce(uint8_t* data, uint64_t length) override;
    void append(const std::vector<uint8_t>& more) { data_.insert(data_.end(), more.begin(), more.end()); }
    uint64_t position() const { return position_; }

  private:
    std::vector<uint8_t> data_;
    uint64_t position_ = 0;
};

struct Geometry {
    unsigned chunkLog2 = 10;   // scatter-gather chunk size the driver is told to use
    unsigned blockLog2 = 8;    // register block of one channel
    unsigned channelLog2 = 3;  // channel count
    uint32_t channelBase = 0x40000;
};

struct ChannelState {
    bool running;
    bool stopped;
    uint32_t status;  // CHSR
    uint32_t control;
    uint64_t transferCount;
    uint64_t chunksFetched;
    uint64_t descriptorsDone;
    uint64_t registerWrites;
};

struct InterruptCounters {
    uint64_t posted;   // words accepted into the queue
    uint64_t masked;   // FPGA or board words dropped while their source was off
    uint64_t batches;  // status-page deliveries
    uint64_t msis;     // interrupts raised
    uint64_t hostMemoryErrors;
};

// A register write carried by a chain entry. The model records them in order; it does not forward
// them (nothing in the system builds such entries yet).
struct ChainRegisterWrite {
    uint32_t offset;
    unsigned width;
    uint32_t value;
};

class Bridge : public Bar0Handler {
  public:
    // Attaches itself to the function's BAR 0; detaches when destroyed.
    explicit Bridge(BasecardFunction& function, const Geometry& geometry = Geometry{});
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

    // What answers the BAR 0 offsets that are not the bridge's own (the FPGA window, the configuration
    // port...); plain image memory when null. The handler stays the caller's.
    void setDownstream(Bar0Handler* handler);

    // The endpoint of a channel (null: none; the channel then stalls). Stays the caller's.
    void attachEndpoint(unsigned channel, Endpoint* endpoint);
    // Lets a stalled channel go on after its endpoint gained data or room.
    void pump(unsigned channel);

    // Test controls for a channel that fails the driver's handshakes. Each stays until cleared.
    // A channel that does not stop: its stop writes (2 at the operation register) and reset writes (bit 0
    // of the control register; the other bits still land) are dropped, so a running channel keeps moving
    // data and keeps reading as not stopped, whoever writes them (the driver, an FPGA-side block). Once
    // cleared, the next stop or reset acts as usual.
    void setStopIgnored(unsigned channel, bool ignored);
    // A channel whose link-ready bit (0x4000 of its status) never shows to the driver, so that a start's
    // wait for it times out; the channel itself starts and runs as usual.
    void setLinkReadyHidden(unsigned channel, bool hidden);

    // The card leaves the bus (true) or comes back (false): see PciFunction::setGoneFromBus. Meanwhile
    // the channels move nothing and no interrupt is raised; a channel that ran goes on once back.
    void setGone(bool gone);

    // Interrupt sources other than the channels. Each answers whether the bridge took the word: false
    // when every source it names was off, so that it was dropped.
    bool postFpgaInterrupt();
    bool postBoardInterrupt();
    bool postWord(uint32_t word);
    // Whether a board word posted now is taken (its source is on at the interrupt control register).
    bool boardSourceEnabled();

    const Geometry& geometry() const { return geometry_; }
    unsigned channelCount() const { return 1u << geometry_.channelLog2; }
    uint64_t channelBlockOffset(unsigned channel) const {
        return geometry_.channelBase + (uint64_t{channel} << geometry_.blockLog2);
    }
    ChannelState channelState(unsigned channel);
    // The bus address where the running channel moves data next, inside the data descriptor of its chain
    // that it stands at; 0 while it is not running or stands at no data descriptor. Tests tell by it
    // which memory a channel serves.
    uint64_t channelDataAddress(unsigned channel);
    InterruptCounters interruptCounters();
    std::vector<ChainRegisterWrite> takeChainRegisterWrites();
    // Words waiting to be delivered (held while the output is off or the last batch is unacknowledged).
    size_t pendingWords();
    // The interrupt unit's enables as the driver last wrote them: the output, the FPGA and the board source.
    struct Enables {
        bool output, fpga, board;
    };
    Enables interruptEnables();

  private:
    struct Channel {
        uint32_t control = 0;
        uint32_t status = 0;
        bool running = false;
        bool stopped = true;
        uint64_t transferCount = 0;
        uint64_t notificationCount = 0;
        bool notificationArmed = false;
        uint64_t chunkAddress = 0;
        uint32_t chunkLength = 0;
        std::vector<uint8_t> chunk;
        uint32_t entryOffset = 0;
        uint64_t descriptorDone = 0;
        uint64_t idleChunks = 0;  // chunks fetched since the last byte moved
        Endpoint* endpoint = nullptr;
        uint64_t chunksFetched = 0;
        uint64_t descriptorsDone = 0;
        uint64_t registerWrites = 0;
        bool stopIgnored = false;
        bool linkReadyHidden = false;
    };

    bool ownsOffset(uint64_t offset) const;
    // The channel whose register block holds offset, or -1.
    int channelAt(uint64_t offset, uint64_t& inBlock) const;
    uint32_t readChannel(unsigned index, uint64_t inBlock, unsigned width);
    void writeChannel(unsigned index, uint64_t inBlock, unsigned width, uint32_t value);
    void writeInterruptControl(uint32_t value);
    void writeStatusPageControl(uint32_t value);

    // The status as the driver reads it (the link-ready bit hidden when asked).
    static uint32_t visibleStatus(const Channel& c);
    void resetChannel(unsigned index);
    void startChannel(unsigned index);
    bool fetchChunk(unsigned index, uint64_t address, uint32_t length);
    void run(unsigned index);
    void finish(unsigned index, uint32_t statusBits);
    void publishCount(unsigned index);

    bool postLocked(uint32_t word);
    void deliverLocked();
    void raise();

    BasecardFunction& function_;
    MemoryRegion& bar0_;
    Geometry geometry_;
    std::recursive_mutex lock_;
    std::atomic<Bar0Handler*> downstream_{nullptr};
    std::vector<Channel> channels_;
    // The channels' register blocks, fixed when the bridge is made.
    const uint64_t channelsBegin_;
    const uint64_t channelsBytes_;

    // Interrupt unit.
    bool outputOn_ = false;
    bool fpgaOn_ = false;
    bool boardOn_ = false;
    uint32_t controlPairs_ = 0;  // the pairs without a meaning here, as last written
    bool statusPagesOn_ = false;
    uint32_t statusPageControl_ = 0;
    uint32_t queueWords_ = 0;
    uint32_t statusBytes_ = 0;
    uint64_t statusPageAddress_ = 0;
    bool armed_ = false;     // status pages: the driver acknowledged the last batch
    bool asserted_ = false;  // an interrupt is out and not yet acknowledged or drained
    std::deque<uint32_t> pending_;
    InterruptCounters counters_{};
    std::vector<ChainRegisterWrite> chainWrites_;
};

}  // namespace hosthw::bridge

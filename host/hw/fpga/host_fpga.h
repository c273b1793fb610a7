// The virtual host FPGA behind the bridge of a basecard: the bridge's power-on self-configuration
// status and set-up word, the download engine (length, start, status, data port, done bits), the FPGA
// window of the programmed personality with blocks that later models register, and the FPGA's and the
// board's interrupt sources, raised through the bridge.
//
// Download engine (BAR 0 offsets): a 32-bit write to 0x458 arms a length; a write of 1 to 0x440 clears
// the FPGA and, when a length was armed since the previous start, begins reception (status bit 2,
// ready); data arrive at 0x460 as 32-bit words (four bytes, low byte first) and 8-bit writes, each
// byte bit-reversed; the last byte ends reception: the stream is checked (bitstream.h) and the status
// shows bit 5 (programmed) or bit 3 (failed). 0x468 holds the done bit n, n = bits 8-10 of 0x510.
//
// Routing: the model answers its own offsets and hands every other access to the next handler (the
// configuration-port model), or to plain image memory when there is none. It must sit before the
// configuration-port model, whose base block spans the download registers.
//
// Threading: the model's lock guards its state; block handlers and the next handler are called without
// it, so they may raise interrupts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/hw/basecard.h"
#include "host/hw/bridge/bridge.h"
#include "host/hw/fpga/bitstream.h"
#include "host/hw/spin_lock.h"

namespace hosthw::fpga {

// A block of the FPGA window; offsets are from the block's start.
class Block {
  public:
    virtual ~Block() = default;
    virtual uint32_t read(uint64_t offset, unsigned width) = 0;
    virtual void write(uint64_t offset, unsigned width, uint32_t value) = 0;
};

struct Options {
    uint32_t doneBitIndex = 3;         // 0x510 reads index << 8
    uint64_t poscReadsBeforeDone = 0;  // POSC status reads answered "busy" before "done"
    bool poscNeverDone = false;
    bool neverReady = false;          // reception starts, but the ready bit never shows
    bool neverFinish = false;         // a complete stream sets neither finished nor failed
    bool neverClears = false;         // a start without a length leaves the FPGA programmed
    bool finishedWithFailed = false;  // a failed stream shows bit 5 as well as bit 3
    bool programmedAtPowerOn = false;
    Personality powerOnPersonality;
};

struct DownloadCounters {
    uint64_t starts;
    uint64_t clears;
    uint64_t accepted;
    uint64_t refused;
    uint64_t dataWrites32;
    uint64_t dataWrites8;
    uint64_t bytesReceived;  // of the current or last stream
    uint64_t bytesDropped;   // beyond the armed length, or without reception
};

class HostFpga : public Bar0Handler {
  public:
    static constexpr uint64_t kPoscStatus = 0x058;
    static constexpr uint64_t kBridgeSetup = 0x0A4;
    static constexpr uint64_t kProgramControl = 0x440;
    static constexpr uint64_t kProgramStatus = 0x448;
    static constexpr uint64_t kProgramLength = 0x458;
    static constexpr uint64_t kProgramData = 0x460;
    static constexpr uint64_t kDoneBits = 0x468;
    static constexpr uint64_t kDoneBitSelect = 0x510;
    static constexpr uint64_t kWindowOffset = 0x80000;
    static constexpr uint64_t kWindowSize = 0x20000;

    static constexpr uint32_t kStatusReady = 0x04;
    static constexpr uint32_t kStatusFailed = 0x08;
    static constexpr uint32_t kStatusFinished = 0x20;

    // Attaches itself behind the bridge (its downstream); detaches when destroyed.
    HostFpga(bridge::Bridge& bridge, const Options& options = Options{});
    ~HostFpga() override;
    HostFpga(const HostFpga&) = delete;
    HostFpga& operator=(const HostFpga&) = delete;

    uint32_t read(MemoryRegion& bar0, uint64_t offset, unsigned width) override;
    void write(MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override;

    // What answers the other BAR 0 offsets; stays the caller's. Null: image memory.
    void setNext(Bar0Handler* next);

    // A block at offset (from the window's start) of size bytes; false when it leaves the window or
    // overlaps another. The handler stays the caller's. Blocks answer only while the FPGA is programmed;
    // the rest of a programmed window is plain memory, an unprogrammed one reads all ones.
    bool addBlock(uint64_t offset, uint64_t size, Block* handler);
    void removeBlock(uint64_t offset);

    // Interrupt sources, through the bridge; the board's answers whether the bridge took its word.
    void raiseFpgaInterrupt();
    bool raiseBoardInterrupt();

    bool programmed();
    std::optional<Personality> personality();
    std::optional<Verdict> lastVerdict();
    DownloadCounters counters();
    // Called (without the model's lock) after every programming and every clear: the personality, or
    // null when the FPGA was cleared or the stream refused.
    void setProgrammedListener(std::function<void(const Personality*)> listener);
    void setOptions(const Options& options);
    // Finishes the POSC now (after poscNeverDone).
    void finishPosc();

  private:
    struct BlockEntry {
        uint64_t size;
        Block* handler;
    };

    bool ownsOffset(uint64_t offset) const;
    // The block under a window offset, and the offset in it; null when none.
    Block* findBlockLocked(uint64_t windowOffset, uint64_t& inBlock);
    void writeProgramData(unsigned width, uint32_t value);
    // The model's lock, held until the scope ends or release: all of a lock guard a streamed word needs,
    // with none of the checks (and calls, in the unoptimized builds) of a std::unique_lock.
    class Held {
      public:
        explicit Held(SpinLock& lock) : lock_(lock) { lock_.lock(); }
        ~Held() {
            if (held_) lock_.unlock();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        void release() {
            held_ = false;
            lock_.unlock();
        }

      private:
        SpinLock& lock_;
        bool held_ = true;
    };
    // Hands a finished stream's outcome to the listener, releasing the lock first.
    void notifyFinished(Held& guard);
    // Ends reception: returns the listener call to make (after the lock is released).
    void finishLocked();
    void notify(std::optional<Personality> personality);

    bridge::Bridge& bridge_;
    SpinLock lock_;
    Options options_;
    std::atomic<Bar0Handler*> next_{nullptr};
    std::map<uint64_t, BlockEntry> blocks_;
    std::function<void(const Personality*)> listener_;

    uint64_t poscReads_ = 0;
    bool poscForced_ = false;
    bool programmed_ = false;
    std::optional<Personality> personality_;
    std::optional<Verdict> lastVerdict_;
    bool lengthArmed_ = false;
    uint32_t armedLength_ = 0;
    bool receiving_ = false;
    uint32_t expected_ = 0;
    std::unique_ptr<uint8_t[]> stream_;
    uint32_t received_ = 0;
    uint32_t status_ = 0;
    DownloadCounters counters_{};
    bool pendingNotify_ = false;
};

}  // namespace hosthw::fpga

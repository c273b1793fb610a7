// The device-model framework of the virtual hardware. A model owns address ranges (page-aligned memory
// images of BARs, I/O-port ranges, a function's configuration space) and answers the 8-, 16- and 32-bit
// accesses the abstraction layer routes to it by address. Every routed access is logged and may be
// failed on purpose. Plain 64-bit loads and stores of the driver hit the memory image directly; the
// model keeps the image current.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/hw/spin_lock.h"

namespace hosthw {

enum class Space { kMemory, kIo, kConfig };

struct Access {
    Space space;
    int bar;          // BAR index of the range (-1 for configuration space)
    uint64_t offset;  // from the start of the range
    unsigned width;   // 1, 2 or 4 bytes
    bool write;
    uint32_t value;   // written, or the value the read returned
    bool failed;      // an injected fault answered it
};

// An access the routing is about to answer.
struct RoutedAccess {
    Space space;
    int bar;          // BAR index of the range (-1 for configuration space)
    uint64_t offset;  // from the start of the range
    unsigned width;   // 1, 2 or 4 bytes
    bool write;
};

// The accesses a model answered, in order. Thread-safe.
class AccessLog {
public:
    AccessLog() = default;
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;
    ~AccessLog();
    // By fields: the entry is stored in place, with no copy of an Access made by the caller.
    void record(Space space, int bar, uint64_t offset, unsigned width, bool write, uint32_t value, bool failed);
    void record(const Access& a) { record(a.space, a.bar, a.offset, a.width, a.write, a.value, a.failed); }
    std::vector<Access> entries() const;
    std::vector<Access> take();
    void clear();
    void setEnabled(bool enabled);
    // Entries kept at most; the oldest half goes once it is reached.
    static constexpr size_t kCapacity = 1 << 20;

private:
    // Kept in fixed blocks, so that the log of an image streamed a word at a time (hundreds of thousands
    // of entries) is never copied as it grows, nor shifted when its oldest half goes. Blocks a log gives
    // up serve the next logs of the process (each card plugged makes one), whose pages are then in place.
    static constexpr size_t kBlock = 1 << 16;
    static constexpr size_t kFirstBlock = 64;  // a power of two: the first block doubles up to kBlock
    static_assert(kCapacity % (2 * kBlock) == 0, "the oldest half is a number of whole blocks");
    static_assert(kBlock % kFirstBlock == 0 && (kFirstBlock & (kFirstBlock - 1)) == 0, "doubling reaches kBlock");
    std::vector<Access> gatherLocked() const;
    void releaseLocked(size_t count);
    // Drops the oldest half when full, and makes room after next_ when the last block is full.
    void makeRoomLocked();

    mutable SpinLock lock_;
    std::deque<std::vector<Access>> blocks_;  // each full but the last
    // The last block's free slots: an access is stored without a check of the vector's size.
    Access* next_ = nullptr;
    Access* end_ = nullptr;
    size_t size_ = 0;
    std::atomic<bool> enabled_{true};
};

// Fails chosen accesses of a model: a failed memory or port read returns readValue (all ones by
// default, as an aborted PCI read does), a failed write is dropped, a failed configuration access
// returns the layer's failure code.
struct FaultRule {
    std::optional<Space> space;      // any space when unset
    std::optional<int> bar;          // any BAR when unset
    uint64_t offsetBegin = 0;        // offsets [offsetBegin, offsetEnd) of the range
    uint64_t offsetEnd = UINT64_MAX;
    std::optional<bool> write;       // reads and writes when unset
    uint64_t skip = 0;               // matching accesses let through before the first failure
    uint64_t count = UINT64_MAX;     // failures, then the rule is spent
    uint32_t readValue = 0xFFFFFFFF;
};

class Model;

// A memory range of a model: a page-aligned image at a bus address.
class MemoryRegion {
public:
    MemoryRegion(Model& owner, int bar, uint64_t busAddress, uint64_t size);
    ~MemoryRegion();
    MemoryRegion(const MemoryRegion&) = delete;
    MemoryRegion& operator=(const MemoryRegion&) = delete;

    Model& owner() const { return owner_; }
    int bar() const { return bar_; }
    uint64_t busAddress() const { return busAddress_; }
    uint64_t size() const { return size_; }
    uint8_t* image() const { return image_; }

    // Direct access to the image (no routing, no log): what a model uses to keep it current. While the
    // region is gone from the bus these reach the model's own copy, not the image the driver maps.
    uint32_t load(uint64_t offset, unsigned width) const;
    void store(uint64_t offset, unsigned width, uint32_t value);
    uint64_t load64(uint64_t offset) const;
    void store64(uint64_t offset, uint64_t value);

    // Gone from the bus: the image the driver maps reads all ones (its plain loads included) and keeps
    // nothing the driver stores; the model goes on with its own copy, which comes back into the image
    // when the region returns. The caller keeps the model from storing while the state changes.
    void setGone(bool gone);

private:
    uint8_t* backing() const { return backing_.load(std::memory_order_acquire); }

    Model& owner_;
    int bar_;
    uint64_t busAddress_;
    uint64_t size_;
    uint64_t bytes_;  // of the image, whole pages
    uint8_t* image_;
    uint8_t* copy_ = nullptr;  // the model's copy while gone
    std::atomic<uint8_t*> backing_;
};

class Model {
public:
    explicit Model(std::string name);
    virtual ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const std::string& name() const { return name_; }

    // Entry points of the routing: log, fault injection, then the model's answer.
    uint32_t routeMemoryRead(MemoryRegion& region, uint64_t offset, unsigned width);
    void routeMemoryWrite(MemoryRegion& region, uint64_t offset, unsigned width, uint32_t value);
    uint32_t routeIoRead(int bar, uint64_t offset, unsigned width);
    void routeIoWrite(int bar, uint64_t offset, unsigned width, uint32_t value);
    // False when an injected fault failed the access (a failed read stores 0).
    bool routeConfigRead(uint64_t offset, unsigned width, uint32_t& value);
    bool routeConfigWrite(uint64_t offset, unsigned width, uint32_t value);

    AccessLog& log() { return log_; }
    // Gone from the bus: every routed read answers all ones (configuration space included) and every
    // routed write is dropped, until the state is lifted. The log marks those accesses failed. Memory
    // images are the owner's to switch (MemoryRegion::setGone).
    void setGone(bool gone) { gone_.store(gone, std::memory_order_release); }
    bool isGone() const { return gone_.load(std::memory_order_acquire); }
    void injectFault(const FaultRule& rule);
    void clearFaults();
    // A test's hook, run before each routed access is answered (before the gone state and the faults are
    // looked at), on the accessing thread with no lock of the model held: it may make the device leave the
    // bus or come back (PciFunction::setGoneFromBus, bridge::Bridge::setGone), and the access it was
    // called for meets the new state. Null removes it; a call already running ends with the hook it took.
    using AccessHook = std::function<void(const RoutedAccess&)>;
    void setAccessHook(AccessHook hook);

    // Counts kernel mappings of the model's memory (only functions keep the count).
    virtual void noteMapping(int delta) {}

protected:
    // What the model answers. The defaults read and write the memory image, read I/O as all ones and
    // ignore I/O writes, and answer configuration space from nothing (all ones, writes ignored).
    virtual uint32_t onMemoryRead(MemoryRegion& region, uint64_t offset, unsigned width);
    virtual void onMemoryWrite(MemoryRegion& region, uint64_t offset, unsigned width, uint32_t value);
    virtual uint32_t onIoRead(int bar, uint64_t offset, unsigned width);
    virtual void onIoWrite(int bar, uint64_t offset, unsigned width, uint32_t value);
    virtual uint32_t onConfigRead(uint64_t offset, unsigned width);
    virtual void onConfigWrite(uint64_t offset, unsigned width, uint32_t value);

private:
    // The fault rule that fails this access, if any (consumes one of its failures). The check for no
    // rule at all is inline: it answers nearly every access.
    const FaultRule* matchFault(Space space, int bar, uint64_t offset, bool write) {
        if (faultRules_.load(std::memory_order_acquire) == 0) return nullptr;
        return matchFaultLocked(space, bar, offset, write);
    }
    const FaultRule* matchFaultLocked(Space space, int bar, uint64_t offset, bool write);
    void runAccessHook(Space space, int bar, uint64_t offset, unsigned width, bool write) {
        if (hooked_.load(std::memory_order_acquire)) runAccessHookNow({space, bar, offset, width, write});
    }
    void runAccessHookNow(const RoutedAccess& access);

    std::string name_;
    AccessLog log_;
    std::atomic<bool> gone_{false};
    std::mutex faultLock_;
    std::atomic<size_t> faultRules_{0};  // lets an access skip the lock while no rule is set
    std::vector<FaultRule> faults_;
    std::vector<uint64_t> seen_;  // matching accesses seen per rule
    std::atomic<bool> hooked_{false};  // lets an access skip the hook's lock while none is set
    std::mutex hookLock_;
    std::shared_ptr<const AccessHook> hook_;
};

// Where the abstraction layer finds the model of an address. Thread-safe.
namespace addressmap {

void addMemoryRegion(MemoryRegion* region);
void removeMemoryRegion(MemoryRegion* region);
// The region whose image holds address, and the offset of the address in it.
MemoryRegion* findByImageAddress(const volatile void* address, uint64_t& offset);
// The region that covers [busAddress, busAddress + size).
MemoryRegion* findByBusRange(uint64_t busAddress, uint64_t size);

struct IoRange {
    Model* model;
    int bar;
    uint64_t base;
    uint64_t size;
};
void addIoRange(const IoRange& range);
void removeIoRanges(Model* model);
std::optional<IoRange> findIoPort(uint64_t port);

// Allocates a page-aligned, unused bus address range of size bytes for a BAR.
uint64_t allocateBusRange(uint64_t size);
uint64_t allocateIoPorts(uint64_t size);

}  // namespace addressmap

}  // namespace hosthw

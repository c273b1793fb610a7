// The abstract frame of every device the driver runs: the plug-and-play lifecycle, the I/O gate that
// admits calls, the counts of open sessions and calls in flight, asynchronous operations, sessions,
// event descriptors, device interfaces and property records; and tDevice, which adds what the bus
// services need (descriptor part, PDO, worker thread, the PDO-released event).
#pragma once

#include <atomic>

#include "core/platform/alloc.h"
#include "core/platform/bds.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/status.h"
#include "core/platform/sync.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

using nQOAPALS100::tStatus;

class tSession;
class tDeviceCore;
class tDeviceInterface;
class tUserBuffer;
class tUserMemoryMap;
struct tIONotifierParams;
class tChildDevice;

// The request context every device operation receives: the calling session, null when there is none
// (add-device, remove, open).
struct tEventDescriptor {
    tSession* session;
};

// Links of an intrusive doubly linked list; an empty head points to itself.
struct tListLink {
    tListLink* next;
    tListLink* prev;

    void initialize() { next = prev = this; }
    bool empty() const { return next == this; }
    void append(tListLink* link) {
        link->prev = prev;
        link->next = this;
        prev->next = link;
        prev = link;
    }
    void unlink() {
        prev->next = next;
        next->prev = prev;
        next = prev = this;
    }
};

// A device, bus or interface property published to user space.
struct tPropertyRecord {
    static constexpr u64 kTypeI32 = 50;
    static constexpr u64 kTypeU32 = 51;
    static constexpr u64 kTypeI64 = 100;
    static constexpr u64 kTypeU64 = 101;
    static constexpr u64 kTypeText = 85;
    static constexpr u64 kTypeBlock = 187;

    const char* name;
    u64 type;
    void* handle;  // set when registered
    u64 value;     // number, or the address of the text
    u64 second;    // type 187: the address of the block (value holds its byte count)
};

// Plug-and-play states.
enum : u32 {
    kPnPStateNotStarted = 0,
    kPnPStateReady = 1,
    kPnPStateIOSuspended = 2,
    kPnPStateSleep = 3,
    kPnPStateNotPresent = 4,
};
const char* pnpStateName(u32 state);

// I/O gate states.
enum : u32 { kGateClosed = 0, kGatePaused = 1, kGateOpen = 2 };

constexpr u32 kWaitForever = 0xFFFFFFFF;

// DMA settings of a device (distinct from the DMA layer's tDMAConfiguration in core/platform/dma/dma.h,
// which shares this namespace): the type chosen (0 none, 1 32-bit, 2 64-bit) and where the DMA maps
// find the device (its PCI descriptor).
struct tDeviceDMASettings {
    u32 type;
    void* device;
};

// One user-visible device node. The generated ioctl interfaces derive from it.
class tDeviceInterface : public nQOAPALS100::tHeapObject {
  public:
    tDeviceInterface(tDeviceCore* device, tPropertyRecord** properties, const char* name)
        : device_(device), properties_(properties), name_(name), handle_(nullptr) {}
    virtual ~tDeviceInterface() {}
    // Returns the bytes written to the caller's output record. The base hands the call to the device's
    // ioControl with both records wrapped as user buffers.
    virtual u64 decodeIOControl(const tEventDescriptor& event, u32 code, const void* in, u64 inSize,
                                void* out, u64 outSize, tStatus& status);

    tDeviceCore* getDevice() const { return device_; }
    tPropertyRecord** getProperties() const { return properties_; }
    const char* getName() const { return name_; }
    void* getHandle() const { return handle_; }
    void setHandle(void* handle) { handle_ = handle; }

  private:
    tDeviceCore* device_;
    tPropertyRecord** properties_;
    const char* name_;
    void* handle_;
};

// An asynchronous operation. Nothing in this driver derives from it; the device core's cancellation
// paths run over its lists.
class tAsyncIO : public nQOAPALS100::tHeapObject {
  public:
    tAsyncIO();
    virtual ~tAsyncIO() {}
    virtual void startCallback() {}
    // True when the operation can be completed now.
    virtual bool cancel() = 0;
    virtual void completeCallback(void* argument) {}

  private:
    friend class tDeviceCore;
    static tAsyncIO* fromDeviceLink(tListLink* link);
    static tAsyncIO* fromSessionLink(tListLink* link);

    // A list link that knows its operation.
    struct tLink {
        tListLink link;  // first: a list link converts to its tLink
        tAsyncIO* owner;
    };
    tLink deviceLink_;
    tLink sessionLink_;
    tStatus status_;
    tDeviceCore* device_;
    tSession* session_;
    u32 state_;  // 1 started, 0 finished
    u8 cancelRequested_;
    u8 keep_;  // also keeps the operation from being cancelled
};

// One open of a device interface.
class tSession : public nQOAPALS100::tHeapObject {
  public:
    tSession(tDeviceInterface* interface, tStatus& status);
    virtual ~tSession() {}

    tDeviceInterface* getInterface() const { return interface_; }
    i32 getInFlight() const { return inFlight_.load(); }
    bool isClosing() const { return closing_ != 0; }

  private:
    friend class tDeviceCore;
    friend void finishCloseSession(tDeviceCore* device, tSession* session);

    tListLink asyncIO_;
    tDeviceInterface* interface_;
    std::atomic<i32> inFlight_;
    tEvent idle_;
    u8 closing_;
};

// The abstract frame of a device. Every operation has a default; a device overrides what it supports.
class tDeviceCore : public nQOAPALS100::tHeapObject {
  public:
    explicit tDeviceCore(tStatus& status);
    virtual ~tDeviceCore();
    tDeviceCore(const tDeviceCore&) = delete;
    tDeviceCore& operator=(const tDeviceCore&) = delete;

    virtual tDeviceInterface** getDeviceInterfaces() { return nullptr; }
    virtual tPropertyRecord** getDeviceProperties() { return nullptr; }
    virtual tSession* createSession(const tEventDescriptor& event, tDeviceInterface* interface,
                                    tStatus& status);
    virtual void closeSession(const tEventDescriptor& event);
    virtual void destroySession(const tEventDescriptor& event, tSession* session) {}
    virtual u64 read(const tEventDescriptor& event, tUserBuffer& buffer, tStatus& status);
    virtual u64 write(const tEventDescriptor& event, tUserBuffer& buffer, tStatus& status);
    virtual u64 ioControl(const tEventDescriptor& event, u32 code, tUserBuffer& in, tUserBuffer& out,
                          tStatus& status);
    virtual void mapMemory(const tEventDescriptor& event, tUserMemoryMap& map, tStatus& status);
    virtual void unmapMemory(const tEventDescriptor& event, tUserMemoryMap& map) {}
    virtual void start(const tEventDescriptor& event, tStatus& status) {}
    virtual void stop(const tEventDescriptor& event) {}
    virtual bool suspendIO(const tEventDescriptor& event, u32 mode, bool requireIdle);
    virtual void resumeIO(const tEventDescriptor& event);
    virtual void sleep(const tEventDescriptor& event) {}
    virtual void wake(const tEventDescriptor& event) {}
    virtual void remove(const tEventDescriptor& event);
    virtual void enumerateChildren(const tEventDescriptor& event) {}
    virtual void createIONotifier(const tEventDescriptor& event, u32 type, const tIONotifierParams& params,
                                  tStatus& status);
    virtual void destroyIONotifier(const tEventDescriptor& event, u32 type) {}
    virtual void initialize(const tEventDescriptor& event, tStatus& status) = 0;
    virtual void uninitialize() = 0;
    virtual void configureDMA(u32 type, tStatus& status);
    virtual bool enterIO(tSession* session, tStatus& status, u32 timeout);
    virtual void exitIO(tSession* session);
    virtual void acquireAsyncIOLock() { asyncIOLock_.acquire(); }
    virtual void releaseAsyncIOLock() { asyncIOLock_.release(); }
    // Ends the waits of the calls inside the device without moving the gate: a sleep after a suspension
    // that paused it runs this before it waits for those calls, and the callers at the gate stay
    // paused. Nothing by default: the suspension cancelled the asynchronous operations, and none starts
    // at a paused gate.
    virtual void endWaitsInFlight(const tEventDescriptor& event) {}

    // The only way the state changes.
    bool changePnPState(const tEventDescriptor& event, u32 target, u32 mode, bool requireIdle,
                        tStatus& status);
    // Waits until no call is in flight.
    void waitForIdle(bool interruptible, tStatus& status, u32 timeout);

    void startAsyncIO(tAsyncIO* operation, tSession* session, tStatus& status);
    void cancelAllAsyncIO();
    void cancelSessionAsyncIO(tSession* session);
    void cancelAsyncIO(tAsyncIO* operation);

    u32 getPnPState() const { return state_; }
    u32 getPreviousPnPState() const { return previousState_; }
    u32 getGate() const { return gate_.load(); }
    i32 getOpenSessions() const { return openSessions_.load(); }
    i32 getInFlight() const { return inFlight_.load(); }
    // The gate event's pending signal (1 when a signal waits for the next waiter), for dumps and tests.
    i32 getGateSignal() const { return gateEvent_.getCount(); }
    const tDeviceDMASettings& getDMAConfiguration() const { return dma_; }

    // Open-session bookkeeping of the open and close callbacks.
    void addOpenSession() { openSessions_.fetch_add(1); }
    void removeOpenSession() { openSessions_.fetch_sub(1); }

    // The device's lifetime. Open files outlive a removed device, as in a kernel: the delete callback
    // and every open session hold a reference, and whichever lets go of the last one deletes the
    // device, so a close after removal still finds what it needs.
    void addReference() { references_.fetch_add(1); }
    void dropReference() {
        if (references_.fetch_sub(1) == 1) delete this;
    }
    i32 getReferences() const { return references_.load(); }

  protected:
    // Moves the gate and wakes every waiter at it.
    void setGate(u32 gate);
    // Pauses the gate without waking anybody: callers that wait there go on waiting.
    void pauseGate() { gate_.store(kGatePaused); }
    // Enters without waiting: counts the call when the gate is open, else false with the status untouched.
    bool tryEnterIO(tSession* session) {
        u32 gate = kGateClosed;
        return tryEnter(session, gate);
    }
    tDeviceDMASettings dma_;

  private:
    void cancelLocked(tAsyncIO* operation);
    void leaveDevice();
    // Counts one call in flight when the gate is open, without waiting; gate receives the gate seen.
    bool tryEnter(tSession* session, u32& gate);

    tDPCSpinLock asyncIOLock_;
    u32 state_;
    u32 previousState_;
    tEvent idle_;
    std::atomic<i32> openSessions_;
    std::atomic<i32> inFlight_;
    std::atomic<i32> references_;
    tListLink asyncIO_;
    tEvent gateEvent_;
    std::atomic<u32> gate_;
};

// The part of a device's PCI descriptor the bus services deal with. The FDO record lies inside it;
// the FDO callbacks find the device from the part's first word.
struct tBusServicesPart {
    void* device;  // the device (tDevice*) in the device's copy, zero in the callback's record
    void* kernelDevice;
    void* osDevice;
    const char* name;
    nQOKAL1400_tInterruptService interruptService;
    nBDS_tFDO fdo;
    nBDS_tPDO* pdo;
    void* worker;
};

// What the bus services need of a device.
class tDevice : public tDeviceCore {
  public:
    tDevice(tBusServicesPart* bus, tStatus& status);
    ~tDevice() override;

    virtual void updateBusProperties() = 0;
    virtual tPropertyRecord** getBusProperties() = 0;

    tBusServicesPart* getBusPart() const { return bus_; }
    nBDS_tPDO* getPDO() const { return bus_ != nullptr ? bus_->pdo : nullptr; }
    void setPDO(nBDS_tPDO* pdo) { bus_->pdo = pdo; }
    tEvent& getPDOReleasedEvent() { return pdoReleased_; }
    // The device whose FDO record this is.
    static tDevice* fromFDO(nBDS_tFDO* fdo);

    // Child support (no device of this driver has children).
    void requestChildEnumeration(tStatus& status);
    void insertChildDevice(tChildDevice* child, tStatus& status);
    void removeChildDevice(tChildDevice* child);
    void scheduleDPC(nQOKAL100_tDPC* dpc);

    // "tDevice(%p,kalDev:%p,pdo:%p) (%s from %s)" with the printer's prefix and suffix.
    template <typename Printer>
    void dump(Printer& printer) const {
        printer.printf("%stDevice(%p,kalDev:%p,pdo:%p) (%s from %s)%s", printer.getPrefix(),
                       static_cast<const void*>(this), bus_->kernelDevice, static_cast<void*>(bus_->pdo),
                       pnpStateName(getPnPState()), pnpStateName(getPreviousPnPState()), printer.getSuffix());
    }

  protected:
    tBusServicesPart* bus_;

  private:
    tEvent pdoReleased_;
};

// The close callback's second half: waits until the session has no call in flight, takes it off the
// open count and has the device destroy it.
void finishCloseSession(tDeviceCore* device, tSession* session);

}  // namespace nVEXAK000::nQOAPAL000

// The core of one FPGA session (one open file of the FPGA interface): each operation re-raises the
// session's poison code, takes the device's reader-writer lock as a reader (FPGA use) or as the writer
// (FPGA changes) and calls the FPGA object, the IRQ handler or a policy of the device context the
// session was opened on. Lock order: device mutex, reader-writer lock, then the inner locks.
//
// IRQ and FIFO waits check and arm under the reader lock and sleep outside it (counted in the context's
// waiter counts, which the context's destruction drains), so that a configure queued for the writer lock
// never stands behind an IRQ or FIFO data that does not come. A FIFO wait sleeps without its FIFO's
// mutex too; stopping, unlocking or destroying the FIFO ends the wait and lets its thread leave first.
// abortWaits ends the waits without the reader-writer lock; reset and abort end them under the writer
// lock, which no sleeping wait holds, so that no FIFO is given back between their checks and their acts.
#pragma once

#include <atomic>

#include "core/fpga/session/device_context.h"

namespace qokova {

class Session {
  public:
    static constexpr u32 kFlagTakeProgrammed = OpenFpgaSessionPolicyCommon::kFlagTakeProgrammed;

    explicit Session(wqtkova::AtomicKovaDeviceContext* context);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    u32 getAttribute32(u32 attribute, tStatus& status);
    void setAttribute32(u32 attribute, u32 value, tStatus& status);
    bool isSessionValid(tStatus& status);
    void configurePersonality(const tBitfilePageList& bitfile, const CommonRegisterSet& request, u32 flags,
                              const FifoInfoVector& fifos, const Signature& signature, i32 inUseStatus,
                              bool* downloaded, tStatus& status);
    // Refused (nothing given back) for a poisoned session; its close gives back what it holds.
    void releasePersonality(const void* caller, bool resetWhenLast);
    // Allowed when no personality is configured or this session holds the only one (else the in-use
    // status, nothing programmed); failed or not, it leaves the IRQ handler enabled or disabled as it
    // found it. It ends the waits parked on the image it replaces but for the caller's own, as holder of
    // the only personality: those hear the new logic.
    void downloadToFpga(const tBitfilePageList& bitfile, tStatus& status);
    // The session's own abort, one per session: every FIFO and IRQ wait of the device ends with code,
    // and every later one, until a reset or abort succeeds or this session ends. Another client's
    // download, configure or failed reset ends neither half, and neither does this client's own download.
    // -52000 (nothing raised) when the device has no room for another client's abort.
    void abortWaits(i32 code, tStatus& status);
    // The close of this session: ends its own IRQ and FIFO waits with code, and every one it starts
    // later, and its own abort; other sessions' waits go on. No reader-writer lock, as for abortWaits;
    // the caller makes sure the session's context is still the device's (a stale session may still have
    // waits in it).
    void abortOwnWaits(i32 code);
    // The device replaced or freed the context this session was opened on: from now on the session
    // touches nothing of it, not even when it is destroyed or its mappings go.
    void forgetContext() { contextGone_.store(true); }
    // Each raises an abort of its own (-50405) while it runs, which ends every wait, and, succeeded, ends
    // every abort. One that fails (a channel that does not stop, logic that stays in reset) answers it
    // and ends only its own abort, having put back what it turned off: other clients' waits work after
    // it, and a client's abort that stands stands on.
    void reset(tStatus& status);
    void abort(tStatus& status);
    void readBlock(u32 offset, void* buffer, u32 bytes, u32 width, u32 stride, tStatus& status);
    void writeBlock(u32 offset, const void* buffer, u32 bytes, u32 width, u32 stride, tStatus& status);
    u32 read32(u32 offset, tStatus& status);
    void write32(u32 offset, u32 value, tStatus& status);
    u32 getMemoryMappedIoWindowSize(tStatus& status);
    void irqNodeReserve(tStatus& status);
    void irqNodeUnreserve(tStatus& status);
    u32 waitOnIrqs(u32 irqs, u32 timeout, bool* timedOut, tStatus& status);
    void acknowledgeIrqs(u32 irqs, tStatus& status);
    void unlockFifoBuffer(const void* caller, u32 fifo, tStatus& status);
    void startFifo(const void* caller, u32 fifo, tStatus& status);
    void stopFifo(const void* caller, u32 fifo, tStatus& status);
    u64 acquireFifoBytes(const void* caller, u32 fifo, u64 count, u32 timeout, bool* timedOut,
                         tStatus& status);
    void releaseFifoBytes(const void* caller, u32 fifo, u64 count, tStatus& status);
    void unreserveFifo(const void* caller, u32 fifo, tStatus& status);
    void deployFifoSettings(void* event, const void* caller, u32 fifo, const FifoSettings& settings,
                            tStatus& status);
    void downloadToFlash(const u8* data, u32 length, tStatus& status);
    void setFlashAutoloadMode(u32 mode, tStatus& status);
    u32 getFlashAutoloadMode(tStatus& status);
    void clearFlash(tStatus& status);
    u32 getP2PEndpointId(u32 index, tStatus& status);
    void setPoisonCode(i32 code) { poison_.store(code); }
    // Target 0 is the host-memory-buffer block (-63193 for others or without one); record is a kernel
    // copy of the caller's input.
    void clientFunctionCall(u32 target, u32 function, const void* record, u64 size, tStatus& status);
    // User mappings by the map's region (a MemoryMapId): kind 1 the FPGA register window, kind 4 a
    // peer-to-peer sink; kind 2 the host memory buffer (-63193 without one); other kinds -52005. The device
    // mutex is taken before the reader lock, the order reset and abort use.
    void mapMemory(const tEventDescriptor& event, tUserMemoryMap& map, tStatus& status);
    void unmapMemory(const tEventDescriptor& event, tUserMemoryMap& map);

    i32 getPoisonCode() const { return poison_.load(); }
    u64 getMemoryMapCount() const { return memoryMaps_.size(); }
    // Read under the writer lock by the release; a racing read here is only a snapshot.
    i32 getOwnPersonalities() const { return ownPersonalities_.load(); }
    const Signature& getSignature() const { return signature_; }

  private:
    // reset (true) or abort: their course is one but for the FPGA object's step.
    void resetOrAbort(bool reset, tStatus& status);
    // Programs the image step mapped in place of the one loaded, under the writer lock with the IRQ
    // handler disabled and every DMA user stopped; with keepIrqs the step still puts the handler back.
    void replaceImage(FpgaStep& step, bool keepIrqs, tStatus& status);
    // Gives one of the session's personalities back, poisoned or not.
    void giveBackPersonality(const void* caller, bool resetWhenLast);
    // What ends a wait that has just parked: a close or a drain of the context published before it (it
    // may have looked for waits before this one parked); 0 when the wait may sleep.
    i32 parkedWaitEndCode() const;
    // Sets the poison code (a pending -52022 gives way to it); true when the operation may go on.
    bool raisePoison(tStatus& status);
    // After a successful download: the signature register must read the session's signature.
    void checkSignature(tStatus& status);
    void runFlash(bool clear, const u8* data, u32 length, tStatus& status);

    wqtkova::AtomicKovaDeviceContext* context_;
    kernel::Fpga* fpga_;
    i32* personalityCount_;
    ReaderWriterLock* lock_;
    nVEXAK000::nQOAPAL000::tMutex* deviceMutex_;
    i32* inUseStatus_;
    DownloadToFlashProgressCheckerSimple* flashProgress_;
    FpgaDownloadPolicySingleFpgaSession* downloadPolicy_;
    OpenFpgaSessionPolicyCommon* openPolicy_;
    IrqHandler* irq_;
    WaitAborts* aborts_;
    std::atomic<i32>* irqWaiters_;
    std::atomic<i32>* fifoWaiters_;
    const std::atomic<i32>* drainCode_;
    std::atomic<i32> ownPersonalities_;  // changed under the writer lock
    SignatureRegisterCommon* signatureRegister_;
    Signature signature_;
    std::atomic<i32> poison_;  // concurrent calls may poison the session at once
    // Set once by the close; a wait parked after it sees it and ends itself.
    std::atomic<i32> closeCode_;
    std::atomic<bool> contextGone_;
    // Peer-to-peer sinks this session has mapped, each id once (changed under the device mutex).
    qohtl::Vector<MemoryMapId> memoryMaps_;
};

}  // namespace qokova

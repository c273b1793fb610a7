// The platform session of an open of "brannic_atomickovaddkwqt" and the implementation of its ioctl
// group (type 0x83): every code reaches one operation of the session core.
#pragma once

#include <atomic>

#include "core/fpga/session/session.h"
#include "core/ioctl/ioctl_impl.h"
#include "core/platform/driver/device_core.h"

namespace wqtkova {

// What a session may touch. It goes stale when the FPGA session generation moves: a head removal (the
// board interrupt dropping or re-enumerating heads), a device reset, a restore, a shutdown, a stop or a
// start; from then on every call answers the stale code. Its context is gone only when the device
// replaced or freed it (a reset, a restore, a shutdown, a stop), which the context epoch says: a head
// removal keeps it. A stale session whose context lives still ends its own waits when it closes and
// gives back what it holds (FIFOs, personalities, mappings); only one whose context is gone touches
// nothing of it.
class AtomicKovaSession : public nVEXAK000::nQOAPAL000::tSession {
  public:
    AtomicKovaSession(nVEXAK000::nQOAPAL000::tDeviceInterface* interface, const std::atomic<u32>* generation,
                      const std::atomic<u32>* contextEpoch, AtomicKovaDeviceContext* context, tStatus& status);
    // Gives back what the session holds while its context lives; the device destroys sessions under the
    // lock under which it replaces the context.
    ~AtomicKovaSession() override;

    qokova::Session& getSession() { return core_; }
    // A generation other than the one at open (the FPGA context was rebuilt since): 0xBFFA9179. Any
    // error in the status then poisons the session.
    void checkValidity(tStatus& status);
    // Takes the current generation as the session's own again (a session that may live on after the
    // FPGA context it was opened on was rebuilt).
    void retakeSnapshot() { snapshot_ = generation_->load(); }
    // True while the FPGA context the session was opened on is the device's (stale or not). Read where
    // no replacement can run meanwhile: counted in flight, or under the reset lock or the device lock.
    bool contextLives() const { return contextEpoch_->load() == contextSnapshot_; }

  private:
    qokova::Session core_;
    const std::atomic<u32>* generation_;
    u32 snapshot_;
    const std::atomic<u32>* contextEpoch_;
    u32 contextSnapshot_;
};

// The FPGA-session ioctls. The bracket of each code (FPGA-session check, device-core entry) is taken
// by the generated unmarshaller, except where the code's bracket leaves the entry to the operation.
class KovaIoctlImpl : public nVEXAK000::nIoctl::iQokovaIoctl {
  public:
    using tCollection = nVEXAK000::IoctlCollection;
    using tEvent = nVEXAK000::nQOAPAL000::tEventDescriptor;

    // Caps on what user values size: a block transfer's kernel buffer and a flash image's.
    static constexpr u32 kMaxBlockBytes = 1u << 20;
    static constexpr u32 kMaxFlashImageBytes = 64u << 20;
    static constexpr u32 kInlineBlockBytes = 64;
    static constexpr u32 kAttributeInterfaceWord = 1;

    KovaIoctlImpl() : attribute1_(0) {}
    ~KovaIoctlImpl() override {}

    void qokova_getAttribute32(tCollection*, const tEvent& event, u32 attribute, u32* value,
                               tStatus& status) override;
    void qokova_setAttribute32(tCollection*, const tEvent& event, u32 attribute, u32 value,
                               tStatus& status) override;
    void qokova_isSessionValid(tCollection*, const tEvent& event, u8* valid, tStatus& status) override;
    void qokova_configurePersonalityWqt(tCollection*, const tEvent& event, u64 personality,
                                        u32 personalitySize, u64 fifoList, u32 fifoListSize, u64 bitfile,
                                        u32 bitfileSize, u32 personalityCurrent, u32 personalityOldest,
                                        u32 compat2, u32 compat3, u8 checkCompatibility, u8* result,
                                        tStatus& status) override;
    void qokova_releasePersonality(tCollection*, const tEvent& event, u64 owner, u8 resetOnLastRelease,
                                   tStatus& status) override;
    void qokova_downloadToFpga(tCollection*, const tEvent& event, u64 bitfile, u32 bitfileSize,
                               tStatus& status) override;
    void qokova_abortWaits(tCollection*, const tEvent& event, tStatus& status) override;
    void qokova_reset(tCollection*, const tEvent& event, tStatus& status) override;
    void qokova_abort(tCollection*, const tEvent& event, tStatus& status) override;
    void qokova_clientFunctionCall(tCollection*, const tEvent& event, u32 selector, u32 function,
                                   u64 operand0, u64 operand1, u64 operand2, u64 operand3,
                                   tStatus& status) override;
    void qokova_readBlock(tCollection*, const tEvent& event, u32 offset, u64 buffer, u32 size,
                          u32 elementSize, u32 increment, tStatus& status) override;
    void qokova_writeBlock(tCollection*, const tEvent& event, u32 offset, u64 buffer, u32 size,
                           u32 elementSize, u32 increment, tStatus& status) override;
    void qokova_read32(tCollection*, const tEvent& event, u32 offset, u32* value, tStatus& status) override;
    void qokova_write32(tCollection*, const tEvent& event, u32 offset, u32 value, tStatus& status) override;
    void qokova_getMemoryMappedIoWindowSize(tCollection*, const tEvent& event, u32* size,
                                            tStatus& status) override;
    void qokova_irqNodeReserve(tCollection*, const tEvent& event, tStatus& status) override;
    void qokova_irqNodeUnreserve(tCollection*, const tEvent& event, tStatus& status) override;
    void qokova_waitOnIrqs(tCollection*, const tEvent& event, u32 irqs, u32 timeout, u32* asserted,
                           u8* timedOut, tStatus& status) override;
    void qokova_unlockFifoBuffer(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                 tStatus& status) override;
    void qokova_startFifo(tCollection*, const tEvent& event, u64 owner, u32 fifo, tStatus& status) override;
    void qokova_stopFifo(tCollection*, const tEvent& event, u64 owner, u32 fifo, tStatus& status) override;
    void qokova_acquireFifoBytes(tCollection*, const tEvent& event, u64 owner, u32 fifo, u64 elements,
                                 u32 timeout, u64* acquired, u8* flag, tStatus& status) override;
    void qokova_releaseFifoBytes(tCollection*, const tEvent& event, u64 owner, u32 fifo, u64 elements,
                                 tStatus& status) override;
    void qokova_unreserveFifo(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                              tStatus& status) override;
    void qokova_deployFifoSettings(tCollection*, const tEvent& event, u64 owner, u32 fifo,
                                   const nVEXAK000::nIoctl::tFifoSettings& settings,
                                   tStatus& status) override;
    void qokova_downloadToFlash(tCollection*, const tEvent& event, u64 image, u32 imageSize,
                                tStatus& status) override;
    void qokova_setFlashAutoloadMode(tCollection*, const tEvent& event, u32 mode, tStatus& status) override;
    void qokova_getFlashAutoloadMode(tCollection*, const tEvent& event, u32* mode, tStatus& status) override;
    void qokova_clearFlash(tCollection*, const tEvent& event, tStatus& status) override;
    void qokova_getP2PEndpointId(tCollection*, const tEvent& event, u32 fifo, u32* endpointId,
                                 tStatus& status) override;

  private:
    std::atomic<u32> attribute1_;
};

}  // namespace wqtkova

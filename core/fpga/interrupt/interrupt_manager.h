// The interrupt managers of the FPGA kernel: the handler slots and the enable word (base), and the
// bridge's manager, the device ISR's one handler, which drains the bridge's interrupt queue and
// dispatches each word by its bits.
#pragma once

#include "core/fpga/interrupt/interrupt_interfaces.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/brigo/brigo.h"

namespace qokova {

class InterruptManagerBase : public nQOAPALS100::tHeapObject {
  public:
    explicit InterruptManagerBase(IDeviceInterruptProvider* provider)
        : dmaHandler_(nullptr),
          fpgaHandler_(nullptr),
          fpgaIpHandler_(nullptr),
          boardSpecificHandler_(nullptr),
          statusPageHandler_(nullptr),
          provider_(provider) {}
    virtual ~InterruptManagerBase() {}
    InterruptManagerBase(const InterruptManagerBase&) = delete;
    InterruptManagerBase& operator=(const InterruptManagerBase&) = delete;

    virtual void registerIsr(tStatus& status) = 0;
    virtual void unregisterIsr();
    // Each setter: under the ISR lock, -52005 when a non-null handler meets a taken slot; null clears the
    // slot. The enables are not recomputed (callers follow with updateInterruptEnables).
    virtual void setFpgaInterruptHandler(IFpgaInterruptHandler* handler, tStatus& status);
    virtual void setFpgaIpInterruptHandler(IFpgaInterruptHandler* handler, tStatus& status);
    virtual void setDmaInterruptHandler(IBoardDmaInterruptHandler* handler, tStatus& status);
    virtual void setBoardSpecificInterruptHandler(IBoardInterruptHandler* handler, tStatus& status);
    virtual void setInterruptStatusPageHandler(IInterruptStatusPageHandler* handler, tStatus& status);
    // The board-specific slot's handler (null when none), read under the ISR lock.
    IBoardInterruptHandler* getBoardSpecificInterruptHandler();
    // Empties the FPGA slot when it holds handler, and recomputes the enables: the way out for a handler
    // that goes, whatever its hardware answered on the way. A slot another handler holds stays.
    void dropFpgaInterruptHandler(IFpgaInterruptHandler* handler, tStatus& status);
    // Enables exactly the sources that have a handler.
    virtual void updateInterruptEnables(tStatus& status);
    // As updateInterruptEnables for every source but the board-specific one, which stays as it was last
    // set: the FPGA handler's enable and disable never turn on again a source that the board's own
    // handler masked after a fault.
    void updateFpgaInterruptEnable(tStatus& status);
    virtual void disableAllInterrupts(tStatus& status);
    // As updateInterruptEnables, with the board-specific source off.
    virtual void maskBoardSpecificInterrupt(tStatus& status);
    virtual IIsrLock* getIsrLock();
    virtual void configureInterruptEnables(bool fpga, bool dma, bool boardSpecific, bool statusPage,
                                           tStatus& status) = 0;

  protected:
    template <typename T>
    void setHandler(T*& slot, T* handler, tStatus& status);
    void configureFromSlots(bool boardSpecific, tStatus& status);
    // configureFromSlots with the ISR lock held.
    void configureLocked(bool boardSpecific, tStatus& status);

    IBoardDmaInterruptHandler* dmaHandler_;
    IFpgaInterruptHandler* fpgaHandler_;
    IFpgaInterruptHandler* fpgaIpHandler_;
    IBoardInterruptHandler* boardSpecificHandler_;
    IInterruptStatusPageHandler* statusPageHandler_;
    IDeviceInterruptProvider* provider_;
    // Whether the last enables written turned the board-specific source on; under the ISR lock.
    bool boardSpecificOn_ = false;
};

// The bridge interrupt manager for an MSI without status pages: recognition and acknowledgement are
// plain writes to the interrupt control register.
class ApalBrigoInterruptManagerMsi : public nVEXAK000::nQOAPAL000::tBRIGOInterruptManager {
  public:
    explicit ApalBrigoInterruptManagerMsi(nVEXAK000::nQOAPAL000::tBridgeBase bridge)
        : tBRIGOInterruptManager(bridge, true) {}
    ~ApalBrigoInterruptManagerMsi() override;
    bool recognizeInterrupt() override;
    void acknowledgeInterrupts() override;
};

class InterruptManagerBrigo : public InterruptManagerBase, public IInterruptHandler {
  public:
    using InterruptManagerBase::operator new;
    using InterruptManagerBase::operator delete;

    // Queue and status sizes of the status-page manager, in 64-bit words.
    static constexpr u32 kStatusPageQueueSize = 8;
    static constexpr u32 kStatusPageStatusSize = 8;
    static constexpr u32 kStatusPageBytes = 64;

    InterruptManagerBrigo(IDeviceInterruptProvider* provider, IPciDevicePort* device, bool statusPages,
                          IoAccessorMappedLittleEndian* bridgeCore, tStatus& status);
    ~InterruptManagerBrigo() override;

    void registerIsr(tStatus& status) override;
    void configureInterruptEnables(bool fpga, bool dma, bool boardSpecific, bool statusPage,
                                   tStatus& status) override;

    bool recognizeInterrupt() override;
    // Inside the ISR with the ISR lock held: drain, dispatch, acknowledge.
    void handleInterrupt() override;
    void deactivate();
    void reactivate();

    nVEXAK000::nQOAPAL000::tBRIGOInterruptManager* getBridgeManager() const { return bridge_; }
    bool usesStatusPages() const { return statusPageManager_ != nullptr; }

  private:
    void replaceBridgeManager(nVEXAK000::nQOAPAL000::tBRIGOInterruptManager* manager);

    nVEXAK000::nQOAPAL000::tBRIGOInterruptManager* bridge_;
    // The same object when it is the status-page manager (its queue is in host memory), else null.
    nVEXAK000::nQOAPAL000::tBRIGOInterruptManagerISP* statusPageManager_;
    // The slot holding the bridge window's mapped base (the core accessor's window record).
    nVEXAK000::nQOAPAL000::tBridgeBase bridgeBase_;
    u8 statusPageFlag_;
};

}  // namespace qokova

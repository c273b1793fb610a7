// The basecard's board-specific interrupt, handled on the shutdown-interrupt thread: the host FPGA's
// interrupt status, a fault check of the setup boards (which shuts the FPGA resources down), the
// endpoint link event, and the accessory-bus events, handled at least 500 ms after the interrupt under
// the device lock, after which the sessions' accessory notifiers hear of the change.
#pragma once

#include "core/fpga/interrupt/interrupt_manager.h"
#include "core/fpga/interrupt/shutdown_interrupt.h"
#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/basecard/tessor_board.h"

namespace nVEXAK000 {

class tTessorDevice;
class AccessoryDeviceFactory;
class CompositePrimitiveManager;
class iAccessoryDevice;
using nQOAPALS100::tStatus;

class tTessorInterruptHandler : public qokova::IBoardSpecificInterruptHandler {
  public:
    // IrqStatus bits.
    static constexpr u32 kSetupBoardFault = 1u << 0;
    static constexpr u32 kHeadInterrupt = 1u << 1;
    static constexpr u32 kAccessoryAttached = 1u << 2;
    static constexpr u32 kAccessoryRemoved = 1u << 3;
    static constexpr u32 kEndpointLinkEvent = 1u << 4;
    // IrqControl: read-layout enables, write-layout strobes.
    static constexpr u32 kHeadEnable = 1u << 6;
    static constexpr u32 kAttachEnable = 1u << 10;
    static constexpr u32 kRemoveEnable = 1u << 14;
    static constexpr u32 kAttachAck[2] = {1u << 9, 1u << 12};
    static constexpr u32 kRemoveAck[2] = {1u << 8, 1u << 13};
    // Setup boards' IrqReg.
    static constexpr u32 kSetupFaultBits = (1u << 0) | (1u << 4);
    static constexpr u32 kSetupChain = 1u << 31;
    // ConnAuxStatus of the DIO endpoint: a head's link changed; ConnAuxSetup's acknowledge.
    static constexpr u32 kDioHeadLink = 1u << 12;
    static constexpr u32 kLinkAck = 1u << 12;
    static constexpr u32 kFpgaDrainOffset = 0x7FF8;
    static constexpr u32 kAccessoryDelayMs = 500;
    static constexpr i32 kSetupBoardFaultCode = -63171;  // a setup board or head reported a fault
    static constexpr i32 kHeadAlarmCode = -63170;        // a head raised an alarm
    static constexpr u32 kAccessoryEvent = 1;

    tTessorInterruptHandler(tTessorDevice* device, qokova::InterruptManagerBrigo* manager,
                            qokova::kernel::IIoAccessor* fpgaAccessor);
    ~tTessorInterruptHandler() override {}

    // The map tree; null detaches (the handler then only masks and returns).
    void attach(nTessorBoard::tTessorBoard* board) { board_ = board; }
    // The accessories the bus events act on and the manager that routes to their primitives (either may
    // be null: the events are then only acknowledged and reported).
    void attachAccessories(AccessoryDeviceFactory* factory, CompositePrimitiveManager* compositeManager) {
        factory_ = factory;
        compositeManager_ = compositeManager;
    }
    AccessoryDeviceFactory* getFactory() const { return factory_; }
    void setInterruptManager(qokova::InterruptManagerBrigo* manager) { manager_ = manager; }

    void onBoardSpecificInterrupt() override { handle(); }
    // Under the device lock, then, after a board's or a head's fault, the shutdown of the FPGA resources
    // with the fault's code once the lock is let go.
    void handle();
    // Reads IrqReg of the modem, IF and LO1 setup maps in that order while a board chains to the next;
    // a fault bit sets fault to -63171.
    void checkSetupBoards(i32& fault, tStatus& status);
    // The composite manager takes the primitive managers of the accessories now present, in order.
    void refreshAccessoryManagers(tStatus& status);

  private:
    enum class tHeadAnswer { kDone, kContinue, kNothing };

    // The attached factory, else the device's.
    AccessoryDeviceFactory* factory() const;

    // What the handler does under the device lock; fault receives the code of a fault found.
    void handleLocked(i32& fault);
    void linkEvent(tStatus& status);
    // Checks the heads' links again: a lost head on port 0 drops everything, on port 1 what hangs off it;
    // a check failed for a card gone from the bus leaves the stored statuses failed.
    void checkHeadLinks();
    void accessoryEvents(i32& fault, tStatus& status);
    tHeadAnswer askHead(iAccessoryDevice* head, bool enumerated, i32& fault, tStatus& status);
    // After accessories came or went: the managers, the FPGA sessions (when some went) and the notifiers.
    void accessoriesChanged(bool removed);
    void strobeIrqControl(u32 bit, tStatus& status);

    tTessorDevice* device_;
    qokova::InterruptManagerBrigo* manager_;
    qokova::kernel::IIoAccessor* fpgaAccessor_;
    nTessorBoard::tTessorBoard* board_;
    AccessoryDeviceFactory* factory_ = nullptr;
    CompositePrimitiveManager* compositeManager_ = nullptr;
};

}  // namespace nVEXAK000

#include "core/basecard/interrupt_handler.h"

#include "core/basecard/tessor_device.h"
#include "core/platform/time.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using tAccessoryDeadline =
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterMillisecondSleepForAtLeast<1>, nQOAPAL000::tTimebaseEfficient>;

tTessorInterruptHandler::tTessorInterruptHandler(tTessorDevice* device, qokova::InterruptManagerBrigo* manager,
                                                 qokova::kernel::IIoAccessor* fpgaAccessor)
    : device_(device), manager_(manager), fpgaAccessor_(fpgaAccessor), board_(nullptr) {}

void tTessorInterruptHandler::handle() {
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(device_->getDeviceLock());
    tStatus status;
    if (manager_ != nullptr) manager_->maskBoardSpecificInterrupt(status);
    // The accessory-bus events are handled no earlier than this, however quickly the rest goes.
    tAccessoryDeadline deadline(kAccessoryDelayMs, nQOAPAL200_kTimeUnitMillisecond, true);
    if (board_ == nullptr || board_->hostMap == nullptr) return;
    auto& privateMap = board_->hostMap->PrivateEndpointWin.PrivateWin;
    const u32 pending = privateMap.IrqStatus.readRegister(status);
    bool fault = false;
    if (status.isNotFatal() && (pending & kSetupBoardFault) != 0) {
        checkSetupBoards(fault, status);
        // The interrupt stays masked until the device is restored or reset.
        if (fault) return;
    }
    if (status.isNotFatal() && (pending & kEndpointLinkEvent) != 0) linkEvent(status);
    deadline.waitForTimeout();
    const u32 again = privateMap.IrqStatus.readRegister(status);
    if (status.isNotFatal() && (again & (kHeadInterrupt | kAccessoryAttached | kAccessoryRemoved)) != 0)
        accessoryEvents(status);
    if (manager_ != nullptr) {
        tStatus enables;
        manager_->updateInterruptEnables(enables);
    }
}

void tTessorInterruptHandler::checkSetupBoards(bool& fault, tStatus& status) {
    if (status.isFatal() || board_ == nullptr) return;
    using nLo1CommonRegMap::tLo1CommonRegMap;
    using nModemCommonRegMap::tModemCommonRegMap;
    // The board classes of the LO1 and modem containers are the board's built types.
    u32 (*readers[3])(nTessorBoard::tTessorBoard&, tStatus&) = {
        [](nTessorBoard::tTessorBoard& b, tStatus& s) -> u32 {
            if (b.modemCommon == nullptr) return 0;
            return static_cast<tModemCommonRegMap*>(b.modemCommon)->ModemSetupWin.IrqReg.readRegister(s);
        },
        [](nTessorBoard::tTessorBoard& b, tStatus& s) -> u32 {
            if (b.ifCommon == nullptr) return 0;
            return b.ifCommon->IfSetupWin.IrqReg.readRegister(s);
        },
        [](nTessorBoard::tTessorBoard& b, tStatus& s) -> u32 {
            if (b.lo1Common == nullptr) return 0;
            return static_cast<tLo1CommonRegMap*>(b.lo1Common)->Lo1SetupWin.IrqReg.readRegister(s);
        },
    };
    for (auto* read : readers) {
        const u32 value = read(*board_, status);
        if (status.isFatal()) return;
        if ((value & kSetupFaultBits) != 0) {
            device_->shutdownForBoardFault(kSetupBoardFaultCode);
            fault = true;
            return;
        }
        if ((value & kSetupChain) == 0) return;
    }
}

void tTessorInterruptHandler::linkEvent(tStatus& status) {
    auto& host = *board_->hostMap;
    host.PrivateEndpointWin.PrivateWin.DebugTimeout.readRegister(status);
    nEndpointRegMap::tEndpointRegMapT<qokova::kernel::IIoAccessor>* endpoints[4] = {
        &host.RxConfigEndpointWin.EndpointWin, &host.TxConfigEndpointWin.EndpointWin,
        &host.LoConfigEndpointWin.EndpointWin, &host.DioConfigEndpointWin.EndpointWin};
    u32 dio = 0;
    for (auto* endpoint : endpoints) dio = endpoint->ConnAuxStatus.readRegister(status);
    // A head's link changed: without accessory devices on this card there is no head to check again.
    (void)dio;
    for (auto* endpoint : endpoints) {
        if (status.isFatal()) break;
        endpoint->ConnAuxSetup.store(endpoint->ConnAuxSetup.value | kLinkAck);
        endpoint->ConnAuxSetup.flush(status, true);
    }
    tStatus drain;
    if (fpgaAccessor_ != nullptr) fpgaAccessor_->read32(kFpgaDrainOffset, drain);
}

void tTessorInterruptHandler::strobeIrqControl(u32 bit, tStatus& status) {
    auto& control = board_->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
    control.store(control.value | bit);
    control.flush(status, true);
}

void tTessorInterruptHandler::accessoryEvents(tStatus& status) {
    auto& privateMap = board_->hostMap->PrivateEndpointWin.PrivateWin;
    const u32 enables = privateMap.IrqControl.readRegister(status);
    u32 pending = privateMap.IrqStatus.readRegister(status);
    if (status.isNotFatal() && (pending & kAccessoryAttached) != 0 && (enables & kAttachEnable) != 0) {
        for (u32 bit : kAttachAck) strobeIrqControl(bit, status);
        // Enumeration finds what is attached; every session's accessory notifier hears of it.
        device_->getAccessoryNotifiers().notify(kAccessoryEvent);
    }
    pending = privateMap.IrqStatus.readRegister(status);
    if (status.isNotFatal() && (pending & kAccessoryRemoved) != 0 && (enables & kRemoveEnable) != 0) {
        for (u32 bit : kRemoveAck) strobeIrqControl(bit, status);
        device_->getAccessoryNotifiers().notify(kAccessoryEvent);
        // Open FPGA sessions may refer to what left.
        device_->advanceKovaGeneration();
    }
    // Head interrupts (bit 1) go to the heads the accessory factory holds; this card holds none.
}

}  // namespace nVEXAK000

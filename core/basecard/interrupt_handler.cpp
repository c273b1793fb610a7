#include "core/basecard/interrupt_handler.h"

#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/time.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/primitives/framework/composite_primitive_manager.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using tAccessoryDeadline =
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterMillisecondSleepForAtLeast<1>, nQOAPAL000::tTimebaseEfficient>;

namespace {

// The interrupt status has seven fields: a word of all ones is a card that left the bus, with no fault,
// link event or accessory change to act on (-52018). The handler then acts on nothing and the interrupt
// goes on again; the removal follows.
template <typename TPrivateWin>
u32 readIrqStatus(TPrivateWin& privateMap, tStatus& status) {
    if (status.isFatal()) return 0;
    const u32 pending = privateMap.IrqStatus.readRegister(status);
    if (status.isFatal()) return 0;
    if (pending != 0xFFFFFFFF) return pending;
    QO_SET_STATUS(status, kStatusHardwareCheckFailed);
    return 0;
}

}  // namespace

tTessorInterruptHandler::tTessorInterruptHandler(tTessorDevice* device, qokova::InterruptManagerBrigo* manager,
                                                 qokova::kernel::IIoAccessor* fpgaAccessor)
    : device_(device), manager_(manager), fpgaAccessor_(fpgaAccessor), board_(nullptr) {}

void tTessorInterruptHandler::handle() {
    i32 fault = 0;
    bool shutdown = false;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(device_->getDeviceLock());
        handleLocked(fault);
        // The code is stored before the lock goes, so that the calls queued behind the handler carry it.
        if (fault != 0) shutdown = device_->beginBoardShutdown(fault);
    }
    // The shutdown waits for the calls in flight to leave, and they may be waiting for the device lock.
    if (shutdown) device_->runBoardShutdown(fault);
}

void tTessorInterruptHandler::handleLocked(i32& fault) {
    tStatus status;
    if (manager_ != nullptr) manager_->maskBoardSpecificInterrupt(status);
    // The accessory-bus events are handled no earlier than this, however quickly the rest goes.
    tAccessoryDeadline deadline(kAccessoryDelayMs, nQOAPAL200_kTimeUnitMillisecond, true);
    if (board_ == nullptr || board_->hostMap == nullptr) return;
    auto& privateMap = board_->hostMap->PrivateEndpointWin.PrivateWin;
    const u32 pending = readIrqStatus(privateMap, status);
    if (status.isNotFatal() && (pending & kSetupBoardFault) != 0) {
        checkSetupBoards(fault, status);
        // The interrupt stays masked until the device is restored or reset.
        if (fault != 0) return;
    }
    if (status.isNotFatal() && (pending & kEndpointLinkEvent) != 0) linkEvent(status);
    deadline.waitForTimeout();
    const u32 again = readIrqStatus(privateMap, status);
    if (status.isNotFatal() && (again & (kHeadInterrupt | kAccessoryAttached | kAccessoryRemoved)) != 0)
        accessoryEvents(fault, status);
    // After a head's fault the interrupt stays masked until the device is restored or reset.
    if (fault != 0) return;
    if (manager_ != nullptr) {
        tStatus enables;
        manager_->updateInterruptEnables(enables);
    }
}

void tTessorInterruptHandler::checkSetupBoards(i32& fault, tStatus& status) {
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
        // The register has unused bits, so all ones is a card that left the bus, not a board fault.
        if (value == 0xFFFFFFFF) {
            QO_SET_STATUS(status, kStatusHardwareCheckFailed);
            return;
        }
        if ((value & kSetupFaultBits) != 0) {
            fault = kSetupBoardFaultCode;
            return;
        }
        if ((value & kSetupChain) == 0) return;
    }
}

AccessoryDeviceFactory* tTessorInterruptHandler::factory() const {
    return factory_ != nullptr ? factory_ : device_->getAccessoryFactory();
}

void tTessorInterruptHandler::refreshAccessoryManagers(tStatus& status) {
    if (compositeManager_ == nullptr || status.isFatal()) return;
    compositeManager_->refreshAccessoryManagers(status);
    AccessoryDeviceFactory* accessories = factory();
    if (accessories == nullptr) return;
    for (tAccessoryPtr& accessory : accessories->getAccessories()) {
        iPrimitiveManager* manager = accessory->getPrimitiveManager();
        if (manager != nullptr) compositeManager_->addManager(manager, status);
    }
}

void tTessorInterruptHandler::accessoriesChanged(bool removed) {
    tStatus refresh;
    refreshAccessoryManagers(refresh);
    // Open FPGA sessions may refer to what left.
    if (removed) device_->advanceKovaGeneration();
    device_->getAccessoryNotifiers().notify(kAccessoryEvent);
}

void tTessorInterruptHandler::checkHeadLinks() {
    AccessoryDeviceFactory* accessories = factory();
    if (accessories == nullptr) return;
    tAccessoryPtr port0, port1;
    accessories->findHeads(port0, port1);
    if (!port0) return;
    tStatus verify0;
    port0->reinitializeAndVerify(verify0);
    if (verify0.isFatal()) {
        port0.reset();
        port1.reset();
        accessories->dropAll();
    } else if (port1) {
        tStatus verify1;
        port1->reinitializeAndVerify(verify1);
        if (verify1.isNotFatal()) return;
        tStatus removal;
        accessories->removeDownstream(port0.get(), AccessoryDeviceFactory::kRemovePort1Heads, removal);
    } else {
        return;
    }
    // A check that failed because the card left the bus lost no head: what it dropped is no head absent,
    // and the stored statuses say so until a reset links every head again.
    if (!accessories->cardAnswers()) device_->storeAccessoryCardGone();
    accessoriesChanged(true);
}

void tTessorInterruptHandler::linkEvent(tStatus& status) {
    auto& host = *board_->hostMap;
    host.PrivateEndpointWin.PrivateWin.DebugTimeout.readRegister(status);
    nEndpointRegMap::tEndpointRegMapT<qokova::kernel::IIoAccessor>* endpoints[4] = {
        &host.RxConfigEndpointWin.EndpointWin, &host.TxConfigEndpointWin.EndpointWin,
        &host.LoConfigEndpointWin.EndpointWin, &host.DioConfigEndpointWin.EndpointWin};
    u32 dio = 0;
    for (auto* endpoint : endpoints) dio = endpoint->ConnAuxStatus.readRegister(status);
    // The status has unused bits: all ones is a card that left the bus, no head link that went.
    if (status.isNotFatal() && dio == 0xFFFFFFFF) QO_SET_STATUS(status, kStatusHardwareCheckFailed);
    if (status.isNotFatal() && (dio & kDioHeadLink) != 0) checkHeadLinks();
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

tTessorInterruptHandler::tHeadAnswer tTessorInterruptHandler::askHead(iAccessoryDevice* head, bool enumerated,
                                                                      i32& fault, tStatus& status) {
    if (head == nullptr) return tHeadAnswer::kDone;
    tAccessoryInterruptInfo info{};
    tStatus asked;
    head->handleInterrupt(info, asked);
    if (asked.isFatal()) return tHeadAnswer::kNothing;
    if (info.lost != 0) return tHeadAnswer::kDone;
    if (info.fault != 0 || info.alarm != 0) {
        fault = info.fault != 0 ? kSetupBoardFaultCode : kHeadAlarmCode;
        return tHeadAnswer::kDone;
    }
    AccessoryDeviceFactory* accessories = factory();
    bool changed = false;
    if (info.disconnectMask != 0 && accessories != nullptr) {
        accessories->removeDownstream(head, info.disconnectMask, status);
        accessoriesChanged(true);
        changed = true;
    }
    if (info.connectMask != 0) {
        if (!enumerated && accessories != nullptr) {
            accessories->relinkDownstream(head, static_cast<i32>(info.connectMask),
                                          device_->getFpgaLoadStatusForAccessories(), status);
            if (accessories->lastFoundCardGone()) device_->storeAccessoryCardGone();
            accessoriesChanged(false);
            changed = true;
        }
        if (info.more != 0 || (info.connectMask & 1u) != 0) return tHeadAnswer::kContinue;
    } else if (info.more != 0) {
        return tHeadAnswer::kContinue;
    }
    return changed ? tHeadAnswer::kDone : tHeadAnswer::kNothing;
}

void tTessorInterruptHandler::accessoryEvents(i32& fault, tStatus& status) {
    auto& privateMap = board_->hostMap->PrivateEndpointWin.PrivateWin;
    const u32 enables = privateMap.IrqControl.readRegister(status);
    AccessoryDeviceFactory* accessories = factory();
    bool enumerated = false;
    u32 pending = readIrqStatus(privateMap, status);
    if (status.isNotFatal() && (pending & kAccessoryAttached) != 0 && (enables & kAttachEnable) != 0) {
        for (u32 bit : kAttachAck) strobeIrqControl(bit, status);
        if (accessories != nullptr) {
            accessories->enumerate(status, status);
            if (accessories->lastFoundCardGone()) device_->storeAccessoryCardGone();
        }
        accessoriesChanged(false);
        enumerated = true;
    }
    pending = readIrqStatus(privateMap, status);
    if (status.isNotFatal() && (pending & kAccessoryRemoved) != 0 && (enables & kRemoveEnable) != 0) {
        for (u32 bit : kRemoveAck) strobeIrqControl(bit, status);
        if (accessories != nullptr) accessories->dropAll();
        accessoriesChanged(true);
    }
    pending = readIrqStatus(privateMap, status);
    if (status.isNotFatal() && (pending & kHeadInterrupt) != 0 && (enables & kHeadEnable) != 0 &&
        accessories != nullptr && !accessories->getAccessories().empty()) {
        tAccessoryPtr port0, port1;
        accessories->findHeads(port0, port1);
        if (askHead(port0.get(), enumerated, fault, status) != tHeadAnswer::kContinue) return;
        port0.reset();
        port1.reset();
        accessories->findHeads(port0, port1);
        askHead(port1.get(), enumerated, fault, status);
    }
}

}  // namespace nVEXAK000

// The basecard's calibration flash: the stack over the modem board's flash engine, built at every start,
// and the router that hands each partition call to the basecard's or a head's partition manager,
// rebuilt after every load of the board image (the flash is reachable only through the loaded image).
//
// The router keeps the basecard partition manager of the moment it was built, so a load that replaces
// that manager first takes the old router out of the ioctls' reach. Both are published and withdrawn
// under the device lock, which every partition call holds.
#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/board_support.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_primitive_manager.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/regmaps/basecard/tessor_board.h"
#include "core/storage/cal_flash_manager.h"
#include "core/storage/tessor_cal_flash.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

// The heads as the router walks them: whatever accessory list the device holds at the time of the
// call, so a factory replaced or destroyed while a router exists is never reached through it.
class tDeviceAccessoryList final : public iCalFlashAccessoryList {
  public:
    explicit tDeviceAccessoryList(tTessorDevice& device) : device_(device) {}
    u64 accessoryCount() override {
        AccessoryDeviceFactory* factory = device_.getAccessoryFactory();
        return factory != nullptr ? factory->accessoryCount() : 0;
    }
    iCalFlashAccessory* accessoryAt(u64 index) override {
        AccessoryDeviceFactory* factory = device_.getAccessoryFactory();
        return factory != nullptr && index < factory->accessoryCount() ? factory->accessoryAt(index) : nullptr;
    }

  private:
    tTessorDevice& device_;
};

// The stack and the register that brackets the basecard's flash work, in one block: the stack keeps a
// pointer to the register.
struct tDeviceCalFlash : public tHeapObject {
    tDeviceCalFlash(tTessorDevice& device, nModemCommonRegMap::tModemCommonRegMap& modemCommon,
                    arm::tCachedRecord<u32>* accessRecord, qokova::kernel::IIoAccessor* registerAccessor,
                    qokova::kernel::IIoAccessor* ioWindow, const rfplatki::FlashId* flashId)
        : heads(device),
          access(accessRecord, registerAccessor),
          stack(&modemCommon.CalFlashWin, ioWindow, flashId, &access) {}

    tDeviceAccessoryList heads;
    tFlashAccessRegister access;
    tTessorCalFlashStack stack;
};

namespace {

// Takes the router out of the ioctls' reach; the caller deletes it.
CalFlashManagerRouter* withdrawRouter(tTessorDevice& device, CalFlashManagerRouter*& slot) {
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(device.getDeviceLock());
    CalFlashManagerRouter* old = slot;
    slot = nullptr;
    device.getVexakInterface().getCollection().setCalFlashRouter(nullptr);
    return old;
}

}  // namespace

void tTessorDevice::buildCalFlashStack(tStatus& status) {
    if (status.isFatal()) return;
    destroyCalFlash();
    nTessorBoard::tTessorBoard* board = regMapSupport_ != nullptr ? regMapSupport_->getBoard() : nullptr;
    if (board == nullptr || board->modemCommon == nullptr || board->hostMap == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    auto& endpoint = board->hostMap->LoConfigEndpointWin.EndpointWin;
    auto* parts = new (status, true)
        tDeviceCalFlash(*this, *static_cast<nModemCommonRegMap::tModemCommonRegMap*>(board->modemCommon),
                        &endpoint.ConnAuxSetup, endpoint.accessor,
                        fpgaBoard_ != nullptr ? fpgaBoard_->getFixedLogicIoAccessor() : nullptr, &flashId_);
    if (parts == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    calFlash_ = parts;
}

// After-load step 10. Runs only while the load is whole (the board's own bring-up ran); what fails
// here is the load's, except the flash load itself, whose failure stays in the partition manager's own
// status for the level-1 check: unless the card left the bus meanwhile, which no later step need read
// (the model without accessory ports reads none), so its presence is read once when the load failed.
void tTessorDevice::buildCalFlashRouter() {
    // The old router holds the partition manager that the load below replaces.
    if (calFlashRouter_ != nullptr) delete withdrawRouter(*this, calFlashRouter_);
    if (fpgaLoadStatus_.isFatal()) return;
    if (calFlash_ == nullptr || primitiveManager_ == nullptr) {
        QO_SET_STATUS(fpgaLoadStatus_, kStatusInvalidParameter);
        return;
    }
    // Only a modem board that answers carries a flash worth loading.
    const u8 modemSetup = primitiveManager_->readModemSetupStatus(fpgaLoadStatus_);
    if (fpgaLoadStatus_.isFatal()) return;
    if (modemSetup != 0) {
        tStatus load;
        calFlash_->stack.loadTessorCalFlash(load);
        calFlash_->stack.checkTessorCalFlash(load);
        if (load.isFatal() && !getPresence()->answers()) {
            QO_REPORT_ERROR(fpgaLoadStatus_, kStatusHardwareCheckFailed, "HardwareCheckFailed",
                            "The calibration flash load found the card gone from the bus");
        }
    }
    auto* router = new (fpgaLoadStatus_, true)
        CalFlashManagerRouter(&flashId_, calFlash_->stack.getTessorCalPartitionManager(), &calFlash_->access,
                              &calFlash_->heads, false);
    if (router == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    calFlashRouter_ = router;
    vexakInterface_.getCollection().setCalFlashRouter(router);
}

void tTessorDevice::destroyCalFlash() {
    // Nothing built: nothing to lock either (a device whose construction failed may have no lock).
    if (calFlashRouter_ == nullptr && calFlash_ == nullptr) return;
    delete withdrawRouter(*this, calFlashRouter_);
    if (calFlash_ == nullptr) return;
    tDeviceCalFlash* parts = nullptr;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        parts = calFlash_;
        calFlash_ = nullptr;
    }
    delete parts;
}

void tTessorDevice::checkCalFlash(tStatus& status) {
    if (status.isFatal()) return;
    if (calFlash_ == nullptr) {
        QO_SET_STATUS(status, kStatusNoSession);
        return;
    }
    calFlash_->stack.checkTessorCalFlash(status);
}

wqtk::iFlashPartitionManager* tTessorDevice::getCalPartitionManager() const {
    return calFlash_ != nullptr ? calFlash_->stack.getTessorCalPartitionManager() : nullptr;
}

}  // namespace nVEXAK000

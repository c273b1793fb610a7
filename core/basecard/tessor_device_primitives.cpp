// The device's primitive framework: what start builds over the board tree (read resources, limiter
// helper, shared timers, the basecard and composite primitive managers), what every load of the board
// image adds (the instruction-framework resources, the settling controls, the board's primitives
// brought up) and the order in which they go again.
#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_primitive_manager.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/primitives/bringup/tessor_limiter_helper.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/ifw/tb3ifw_resources.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "core/regaccess/listmode/device_listmode.h"
#include "core/regaccess/listmode/read_resources.h"
#include "core/regaccess/snoop/snooping_manager.h"
#include "core/regmaps/basecard/tessor_board.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "core/reservation/basecard_policy_set.h"
#include "core/basecard/device_reservation.h"
#include "core/basecard/board_support.h"
#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

namespace {

// Builds the new object first, then destroys the old one, then stores the new pointer.
template <typename T>
void replace(T*& slot, T* fresh) {
    T* old = slot;
    slot = fresh;
    delete old;
}

// An object whose constructor reported an error is not kept.
template <typename T>
T* keepIfClean(T* object, const tStatus& status) {
    if (object != nullptr && status.isFatal()) {
        delete object;
        return nullptr;
    }
    return object;
}

}  // namespace

void tTessorDevice::buildPrimitiveSupport(tStatus& status) {
    if (status.isFatal()) return;
    nTessorBoard::tTessorBoard* board = regMapSupport_ != nullptr ? regMapSupport_->getBoard() : nullptr;
    if (board == nullptr || board->hostMap == nullptr || board->modemReceive == nullptr ||
        board->modemTransmit == nullptr || board->lo1Receive == nullptr || board->lo1Transmit == nullptr) {
        QO_SET_STATUS(status, tTessorPrimitiveManager::kStatusMissingMap);
        return;
    }
    auto* readResources =
        keepIfClean(new (status, true) listmodek::ListModeRegisterReadResources(status), status);
    if (readResources == nullptr) return;
    readResources->setPresence(getPresence());
    // The board outlives the read resources: they go before it in every tear-down.
    if (fpgaBoard_ != nullptr) readResources->setLogicPresence(fpgaBoard_->getLogicPresence());
    replace(listModeReadResources_, readResources);
    auto* limiter = keepIfClean(new (status, true) tTessorLimiterHelper(
                                    board->hostMap->LimiterWin, readResources->getPollerWithRedirection(), status),
                                status);
    if (limiter == nullptr) return;
    replace(limiterHelper_, limiter);
    auto* timers = new (status, true) SharedTimerManager(
        static_cast<nModemReceiveRegMap::tModemReceiveRegMap*>(board->modemReceive),
        static_cast<nModemTransmitRegMap::tModemTransmitRegMap*>(board->modemTransmit),
        static_cast<nLo1ReceiveRegMap::tLo1ReceiveRegMap*>(board->lo1Receive),
        static_cast<nLo1TransmitRegMap::tLo1TransmitRegMap*>(board->lo1Transmit), readResources);
    if (timers == nullptr) return;
    // The composite manager that knows the old timers is replaced later in start; until then nothing
    // reaches it (the primitives that used the old ones went with the tear-down).
    if (compositeManager_ != nullptr) {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        replace(compositeManager_, static_cast<CompositePrimitiveManager*>(nullptr));
        publishIoctlTargets();
    }
    replace(sharedTimerManager_, timers);
}

void tTessorDevice::buildPrimitiveManagers(tStatus& status) {
    if (status.isFatal()) return;
    if (reservation_ == nullptr || regMapSupport_ == nullptr || listModeReadResources_ == nullptr) {
        QO_SET_STATUS(status, tTessorPrimitiveManager::kStatusMissingMap);
        return;
    }
    auto* manager = keepIfClean(
        new (status, true) tTessorPrimitiveManager(
            &flashId_, listModeReadResources_, regMapSupport_->getBoard(), regMapSupport_->getClockChipMap(),
            &reservation_->policies(), &acqSettlingTimerHandler_, &genSettlingTimerHandler_, sharedTimerManager_,
            limiterHelper_, fpgaBoard_ != nullptr ? fpgaBoard_->getFixedLogicIoAccessor() : nullptr, status),
        status);
    if (manager == nullptr) return;
    auto* composite = new (status, true) CompositePrimitiveManager(sharedTimerManager_);
    if (composite == nullptr) {
        delete manager;
        return;
    }
    {
        // Calls by the configuration groups read these under the device lock.
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        replace(primitiveManager_, manager);
        replace(compositeManager_, composite);
        publishIoctlTargets();
    }
}

// After-load steps 5 and 6: the instruction-framework resources over the list mode's snooping target
// and the device's read resources, over the context tree the load discovered (its directory answers
// one reader per load), which outlives them. Each engine part's failure and a context the snooped maps
// need but the tree lacks are the load's.
void tTessorDevice::buildIfwResources() {
    if (fpgaLoadStatus_.isFatal()) return;
    if (listMode_ == nullptr || listModeReadResources_ == nullptr || ifw_ == nullptr) {
        QO_SET_STATUS(fpgaLoadStatus_, kStatusInvalidParameter);
        return;
    }
    auto* resources = new (fpgaLoadStatus_, true) tb3ifw::TB3IFWResources(
        listMode_->getSnoopingManager().getInstructionTarget(), &listModeReadResources_->getPollerStore(),
        ifw_->getRoot());
    if (resources == nullptr) return;
    qohtl::SharedPtr<iEngineSettlingResources> shared(resources, fpgaLoadStatus_);
    if (!shared) return;
    resources->getAcqTriggerControl(fpgaLoadStatus_);
    resources->getGenTriggerControl(fpgaLoadStatus_);
    resources->findAcqContext(fpgaLoadStatus_);
    resources->findGenContext(fpgaLoadStatus_);
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    ifwResources_ = shared;
}

// After-load step 8: the engines' settling controls, switched to waiting for PLL lock, go to their
// timer handlers, and both primitive managers take the resources. A timer part that did not come up is
// the load's failure (its accessor merges it).
void tTessorDevice::bindSettlingTimers() {
    if (fpgaLoadStatus_.isFatal()) return;
    auto* resources = static_cast<tb3ifw::TB3IFWResources*>(ifwResources_.get());
    if (resources == nullptr) {
        acqSettlingTimerHandler_.setSettlingControls(nullptr, nullptr);
        genSettlingTimerHandler_.setSettlingControls(nullptr, nullptr);
        return;
    }
    resources->bindSettlingControls(fpgaLoadStatus_);
    wqtifwprim::SettlingControl* acq0 = resources->getAcqSettlingControl0(fpgaLoadStatus_);
    wqtifwprim::SettlingControl* acq1 = resources->getAcqSettlingControl1(fpgaLoadStatus_);
    wqtifwprim::SettlingControl* gen0 = resources->getGenSettlingControl0(fpgaLoadStatus_);
    wqtifwprim::SettlingControl* gen1 = resources->getGenSettlingControl1(fpgaLoadStatus_);
    if (fpgaLoadStatus_.isFatal()) return;
    acqSettlingTimerHandler_.setSettlingControls(acq0, acq1);
    genSettlingTimerHandler_.setSettlingControls(gen0, gen1);
    if (primitiveManager_ == nullptr || compositeManager_ == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    compositeManager_->setIFWResources(ifwResources_, fpgaLoadStatus_);
    primitiveManager_->setIFWResources(ifwResources_);
}

// After-load step 9: the board brought up over the new image and made the composite's basecard
// manager; a record without a flash revision gets one derived from the daughter boards' setup statuses.
void tTessorDevice::bringUpBoardAfterLoad() {
    if (fpgaLoadStatus_.isFatal()) return;
    if (primitiveManager_ == nullptr || compositeManager_ == nullptr) {
        QO_SET_STATUS(fpgaLoadStatus_, kStatusInvalidParameter);
        return;
    }
    primitiveManager_->initBoardAfterFPGALoad(fpgaLoadStatus_);
    if (fpgaLoadStatus_.isFatal()) return;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        compositeManager_->setBasecardManager(primitiveManager_, fpgaLoadStatus_);
        publishIoctlTargets();
    }
    deriveFlashRevision(fpgaLoadStatus_);
}

void tTessorDevice::deriveFlashRevision(tStatus& status) {
    derivedFlashRevision_ = 0;
    // Derived only where the record the next start reads has no revision.
    reloadDeviceSpecificInDoubt(status);
    if (status.isFatal() || recordFlashRevision() != 0) return;
    const u8 lo1 = primitiveManager_->readLo1SetupStatus(status);
    const u8 ifBoard = primitiveManager_->readIfSetupStatus(status);
    const u8 modem = primitiveManager_->readModemSetupStatus(status);
    if (status.isFatal()) return;
    derivedFlashRevision_ = lo1 != 0 && ifBoard != 0 && modem != 0 ? kFlashRevisionAllSetUp
                            : lo1 == 1                             ? kFlashRevisionLo1Only
                                                                   : kFlashRevisionOther;
}

// After-load step 11: the heads on the accessory bus, found anew through the basecard's links; what
// the enumeration fails lands in status, the snooped maps' registration in the load status.
void tTessorDevice::bringUpAccessories(tStatus& status) {
    if (status.isFatal() || fpgaLoadStatus_.isFatal()) return;
    // The model without accessory ports never looks for heads.
    if (flashId_.productCode == board::kSubsystemVarnel) return;
    if (accessoryFactory_ == nullptr || compositeManager_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    supportedHeadCount_ = 0;
    compositeManager_->refreshAccessoryManagers(status);
    accessoryFactory_->enumerate(fpgaLoadStatus_, status);
    for (tAccessoryPtr& accessory : accessoryFactory_->getAccessories()) {
        if (isHeadProductCode(accessory->getIdentity().productCode)) ++supportedHeadCount_;
        iPrimitiveManager* manager = accessory->getPrimitiveManager();
        if (manager != nullptr) compositeManager_->addManager(manager, status);
    }
    tAccessoryList& found = accessoryFactory_->getAccessories();
    if (found.size() != 0 && found[0]->getGenerationFlag() != 0) {
        // A head that generates needs the host's two head strobes before its first use.
        constexpr u32 kStrobeBits = 0x33333;
        auto& control = regMapSupport_->getBoard()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        for (u32 bit : {1u << 9, 1u << 12}) {
            control.store(control.value | bit);
            control.flush(status, true);
            control.store(control.value & ~kStrobeBits);
        }
    }
}

void tTessorDevice::dropPrimitivesForLoad() {
    // Nothing built: nothing to lock either (a device whose construction failed may have no lock).
    if (!ifwResources_ && compositeManager_ == nullptr && primitiveManager_ == nullptr &&
        accessoryFactory_ == nullptr)
        return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    // The accessories' maps and settling controls live in the image about to go: no manager of theirs
    // may stay reachable once they are dropped.
    // Only while the board's manager lives: after a stop the composite still names the freed one.
    if (compositeManager_ != nullptr && primitiveManager_ != nullptr) {
        tStatus scratch;
        compositeManager_->refreshAccessoryManagers(scratch);
    }
    if (accessoryFactory_ != nullptr) accessoryFactory_->dropForFpgaLoad();
    acqSettlingTimerHandler_.setSettlingControls(nullptr, nullptr);
    genSettlingTimerHandler_.setSettlingControls(nullptr, nullptr);
    qohtl::SharedPtr<iEngineSettlingResources> none;
    tStatus scratch;
    if (compositeManager_ != nullptr) compositeManager_->setIFWResources(none, scratch);
    if (primitiveManager_ != nullptr) primitiveManager_->setIFWResources(none);
    ifwResources_.reset();
}

void tTessorDevice::destroyPrimitiveSupport() {
    dropPrimitivesForLoad();
    tTessorPrimitiveManager* manager = nullptr;
    if (primitiveManager_ != nullptr || compositeManager_ != nullptr) {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        manager = primitiveManager_;
        primitiveManager_ = nullptr;
        // The composite survives a stop, out of every caller's reach (the configuration groups lose it
        // below, the interrupt handler with the factory) until the next start replaces it. It cannot
        // forget its basecard manager (a null one is ignored), so nothing refreshes it from here on: a
        // refresh would add the freed manager back.
        publishIoctlTargets();
    }
    delete manager;
    replace(limiterHelper_, static_cast<tTessorLimiterHelper*>(nullptr));
    if (listModeReadResources_ != nullptr) {
        tStatus fresh;
        listModeReadResources_->clear(fresh);
    }
    replace(listModeReadResources_, static_cast<listmodek::ListModeRegisterReadResources*>(nullptr));
}

void tTessorDevice::destroyPrimitiveFramework() {
    if (compositeManager_ != nullptr) {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        replace(compositeManager_, static_cast<CompositePrimitiveManager*>(nullptr));
        publishIoctlTargets();
    }
    replace(sharedTimerManager_, static_cast<SharedTimerManager*>(nullptr));
}

void tTessorDevice::publishIoctlTargets() {
    IoctlCollection& collection = vexakInterface_.getCollection();
    // The configuration groups answer only once the board's manager is the composite's.
    const bool ready = compositeManager_ != nullptr && primitiveManager_ != nullptr &&
                       compositeManager_->basecardManager() == primitiveManager_;
    collection.setCompositePrimitiveManager(ready ? compositeManager_ : nullptr);
    collection.setLoPrimitives(ready ? primitiveManager_->getLoPrimitives() : nullptr);
}

}  // namespace nVEXAK000

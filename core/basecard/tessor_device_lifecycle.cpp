// The device's lifecycle: start, stop, sleep, wake and the suspension of its calls.
#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/board_support.h"
#include "core/fpga/fifo/board_fifo.h"
#include "core/basecard/device_reservation.h"
#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_device.h"
#include "core/basecard/tessor_primitive_manager.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/platform/codes/platform_codes.h"
#include "core/basecard/device_queries.h"
#include "core/regaccess/listmode/device_listmode.h"
#include "core/routing/routing_session.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/storage/property_record.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

namespace {

// Shuts every accessory down, then the factory goes: first out of the interrupt handler's and the
// device's reach, with the composite manager forgetting the accessories' managers, all under the
// device lock, so that no board event or guarded call meets an accessory that is being freed.
void destroyAccessoryFactory(tTessorDevice& device) {
    if (device.getAccessoryFactory() == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(device.getDeviceLock());
    AccessoryDeviceFactory* factory = device.getAccessoryFactory();
    if (factory == nullptr) return;
    tStatus shutdown;
    factory->shutdownAll(shutdown);
    if (device.getBoardSupport() != nullptr)
        device.getBoardSupport()->getInterruptHandler().attachAccessories(nullptr, nullptr);
    if (device.getCompositeManager() != nullptr) {
        tStatus refresh;
        device.getCompositeManager()->refreshAccessoryManagers(refresh);
    }
    device.setAccessoryFactory(nullptr);
    delete factory;
}

// The factory finds the heads on the accessory bus through the basecard's own links; every load of the
// image then enumerates them. Without a primitive manager (its failure is stored) there is none. Its
// reads after each bus operation go through the host FPGA window, as the interrupt handler's do.
void buildAccessoryFactory(tTessorDevice& device, tStatus& status) {
    tTessorPrimitiveManager* links = device.getPrimitiveManager();
    if (status.isFatal() || links == nullptr || device.getReservation() == nullptr) return;
    tBrannicKovaSupport* support = device.getBoardSupport();
    auto* factory = new (status, true) AccessoryDeviceFactory(
        &device.getArmDispatcher(), support != nullptr ? support->getFpgaIoAccessor() : nullptr,
        &device.getAcqSettlingTimerHandler(), &device.getGenSettlingTimerHandler(), device.getSharedTimerManager(),
        &device.getReservation()->resources().reservationManager(), device.getLimiterHelper(), links,
        links->getMasterDevice());
    if (factory == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(device.getDeviceLock());
    device.setAccessoryFactory(factory);
    if (support != nullptr) support->getInterruptHandler().attachAccessories(factory, device.getCompositeManager());
}

}  // namespace

void tTessorDevice::drainFpgaContext(i64 code) {
    if (fpgaContext_ == nullptr) return;
    tStatus scratch;
    fpgaContext_->beginDrain(static_cast<i32>(code), scratch);
}

void tTessorDevice::endFpgaDrain() {
    if (fpgaContext_ != nullptr) fpgaContext_->endDrain();
}

void tTessorDevice::abortListModeWaits(i64 code) {
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(listModeLock_);
    if (listMode_ != nullptr) listMode_->abortWaits(code);
    // The primitives' own read resources too: a head's conversion wait ends on them.
    if (listModeReadResources_ != nullptr) listModeReadResources_->abortWaits(code);
}

void tTessorDevice::resumeListModeWaits() {
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(listModeLock_);
    if (listMode_ != nullptr) listMode_->resumeWaits();
    if (listModeReadResources_ != nullptr) listModeReadResources_->resumeWaits();
}

void tTessorDevice::advanceGenerations() {
    kovaGeneration_.fetch_add(1);
    resetGeneration_.fetch_add(1);
}

void tTessorDevice::resetStoredStatuses() {
    flashStatus_.clear();
    basecardStatus_.clear();
    daughtercardStatus_.clear();
    fpgaLoadStatus_.clear();
    if (firmwareRevisionStatus_.isFatal()) {
        basecardStatus_.merge(firmwareRevisionStatus_);
        daughtercardStatus_.merge(firmwareRevisionStatus_);
    }
}

void tTessorDevice::runFirmwareRevisionCheck() {
    firmwareRevisionStatus_.clear();
    tTessorTBFlashDeviceCapabilities capabilities;
    if (deviceSpecific_.size_ != 0) {
        tStatus read;
        capabilities.deserialize(deviceSpecific_.data_, deviceSpecific_.size_, read);
        // A record that cannot be read leaves the revisions unknown; the capability read reports it.
        if (read.isNotFatal() && capabilities.getFirmwareRevision(0) != 0) {
            const tRevisionPair driver = driverRevisionsFor(flashId_.productCode);
            checkFirmwareRevision(driver.current, driver.oldest, capabilities.getFirmwareRevision(0),
                                  capabilities.getFirmwareRevision(1), firmwareRevisionStatus_);
        }
    }
    // The held error of the previous start goes whatever this check says: revisions reprogrammed since
    // must not leave the card refusing level-2 calls.
    basecardStatus_.clear();
    daughtercardStatus_.clear();
    basecardStatus_.merge(firmwareRevisionStatus_);
    daughtercardStatus_.merge(firmwareRevisionStatus_);
}

void tTessorDevice::tearDown() {
    destroyCalFlash();
    destroyRouting();
    destroyAccessoryFactory(*this);
    // The instruction-framework resources go before the list mode whose snooping target they use.
    dropPrimitivesForLoad();
    destroyInstructionFramework();
    destroyPrimitiveSupport();
    destroyRegisterMaps();
    destroyFpgaResources();
}

// Steps 2 to 7 (DMA, the board support, the register maps, the read resources, the limiter helper and
// the shared timers) stop at the first failure and fail start with nothing of it left. Any later
// failure is stored for the level gate, start succeeds and the gate opens, so clients can read why the
// card is not up.
void tTessorDevice::start(const tEventDescriptor& event, tStatus& status) {
    if (status.isFatal()) return;
    advanceGenerations();
    // The board support, the FPGA context and the maps are rebuilt on every start (the old maps go
    // first: they refer to the old board's clock chip, and before them what snoops them).
    tearDown();
    configureDMA(2, status);
    buildBoardSupport(status);
    buildRegisterMaps(status);
    buildPrimitiveSupport(status);
    if (status.isFatal()) {
        tearDown();
        return;
    }
    ioSuspended_.store(false);
    resetStoredStatuses();

    tStatus later;
    buildPrimitiveManagers(later);
    fpgaContextStatus_.clear();
    if (later.isNotFatal()) buildFpgaContext(fpgaContextStatus_);
    later.merge(fpgaContextStatus_);
    buildCalFlashStack(later);
    // The capabilities are read whatever failed before: the device's properties come from them.
    tStatus capabilities;
    readCommonDeviceCapabilities(capabilities);
    flashStatus_.merge(capabilities);
    runFirmwareRevisionCheck();
    later.merge(capabilities);
    if (later.isNotFatal()) primitiveManager_->configureClockChip(later);
    buildAccessoryFactory(*this, later);
    if (later.isFatal()) {
        // No image is programmed after a failure before the download: no level-4 call may run.
        fpgaLoadStatus_.merge(later);
    } else {
        // Last: the board FPGA image; the after-load step it runs stores its outcome.
        downloadBoardImage(later);
    }
    finishStart(later);
    status.clear();
}

void tTessorDevice::finishStart(tStatus& later) {
    armBoardInterruptIfClean(later);
    setGate(nQOAPAL000::kGateOpen);
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        accessoryNotifiers_.notify(1);
    }
    basecardStatus_.merge(later);
    daughtercardStatus_.merge(later);
}

void tTessorDevice::stop(const tEventDescriptor& event) {
    // A board-fault shutdown begun on the shutdown-interrupt thread ends first: the tear-down joins
    // that thread under the reset lock, which the shutdown takes.
    holdOffBoardShutdowns();
    // A running reset finishes first: what it still uses goes only after it.
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    advanceGenerations();
    if (fpgaBoard_ != nullptr) {
        tStatus fresh;
        fpgaBoard_->disarmShutdownInterrupt(fresh);
    }
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        accessoryNotifiers_.drain();
    }
    destroyAccessoryFactory(*this);
    // The board's primitives go back to their defaults and its supplies off, whatever the card answers.
    if (primitiveManager_ != nullptr) {
        tStatus fresh;
        primitiveManager_->commitSettings(fresh);
    }
    tearDown();
    allowBoardShutdowns();
}

void tTessorDevice::sleep(const tEventDescriptor& event) {
    stop(event);
}

void tTessorDevice::wake(const tEventDescriptor& event) {
    advanceGenerations();
}

void tTessorDevice::remove(const tEventDescriptor& event) {
    settleKeptRings();
    nQOAPAL000::tPCIDevice::remove(event);
}

// A board of its own over BAR 0 (the bridge's window): polling channels, which need no interrupt, and a
// FIFO factory without an FPGA window, which takes the kept rings back, stops their channels and frees
// those that stop; at its end the others go back to the kept rings.
void tTessorDevice::settleKeptRings() {
    if (keptRings_.getCount() == 0) return;
    tStatus mapped;
    void* bar = mapBAR(0, mapped, 0);
    if (bar == nullptr) return;
    const qokova::BridgeWindowRecord bridge{reinterpret_cast<u64>(bar), getBARSize(0)};
    {
        qokova::BrigoDmaChannelFactoryPolling channels(&bridge);
        qokova::BoardFifoFactoryBrigo fifos(&fpgaDmaConfiguration_, &bridge, nullptr, &channels, &keptRings_);
        tStatus settled;
        fifos.settleRetiredFifos(settled);
    }
    unmapBAR(bar, 0);
}

void tTessorDevice::endWaitsInFlight(const tEventDescriptor& event) {
    // Not beside a reset, which replaces the context and the list mode whose waits end here.
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    // Calls already inside the FPGA kernel may wait without limit; abort them before the device core
    // waits for idle, so a user thread cannot hang removal, sleep or unload.
    drainFpgaContext(kStatusNotAcceptingIO);
    abortListModeWaits(kStatusNotAcceptingIO);
}

bool tTessorDevice::suspendIO(const tEventDescriptor& event, u32 mode, bool requireIdle) {
    // A running reset finishes first: it replaces the FPGA context and the list mode whose waits are
    // ended below. It never waits for this path (its own waits end by the aborts it sends), so taking
    // the lock here cannot hold removal up for longer than the reset.
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    ioSuspended_.store(true);
    if (mode > 1) {
        // Paused: new calls wait at the gate; nobody is woken. A removal or stop that follows suspends
        // again with a closing mode, and a sleep ends the waits in flight, as below.
        pauseGate();
    } else {
        setGate(nQOAPAL000::kGateClosed);
        endWaitsInFlight(event);
    }
    {
        // No call waits at the gate while it holds this lock (calls enter the device core before they
        // take it), so a paused gate cannot keep this from being taken.
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        if (routingManager_ != nullptr) routingManager_->clearRoutingResources();
        accessoryNotifiers_.drain();
    }
    cancelAllAsyncIO();
    return true;
}

void tTessorDevice::resumeIO(const tEventDescriptor& event) {
    // Not beside a reset, which replaces the list mode and the routing resources touched here.
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> resetLock(resetLock_);
    ioSuspended_.store(false);
    // Back to Ready without a stop and start: the FPGA waits and the list-mode read resources' waits,
    // ended by the suspension, may wait again before the gate opens.
    endFpgaDrain();
    resumeListModeWaits();
    {
        // Read under the device lock: a session's download, which the reset lock does not keep out,
        // rewrites the load status and the routing resources under it.
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        if (fpgaLoadStatus_.isNotFatal() && routingManager_ != nullptr && routingResources_ != nullptr)
            routingManager_->setRoutingResources(routingResources_);
    }
    tPCIDevice::resumeIO(event);
}

}  // namespace nVEXAK000

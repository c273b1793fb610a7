/*
 * Implements the Grovan head as an accessory device built over one descriptor. The constructor
 * packs the descriptor into four identity words, builds the register maps, flash stack, capability
 * record, power and link helpers over them, reads the record to replace the product code, and
 * derives the topology index that the reservation policies and then the primitive manager are
 * built from. initialize links the bias board, powers up and prepares the primitives. Failures it
 * must not lose are kept in bringUpStatus_ and revisionStatus_, which ensureStateLevel,
 * reinitializeAndVerify and mergeKeptStatuses report later. handleInterrupt turns the two
 * AutoConfig interrupt status registers into a tAccessoryInterruptInfo and re-arms the enables.
 */
#include "core/accessories/grovan/device/grovan_device.h"

#include "core/accessories/factory/master_device.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/basecard/device_queries.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/time.h"

namespace nVEXAK000 {

namespace {

constexpr i64 kAutoHwHardwareError = -1074097802;  // the head's AutoHW found hardware errors
constexpr i64 kAutoHwFirmwareError = -1074097801;  // the head's AutoHW is not valid or found firmware errors
// Written into AutoConfigSetup to ask the engine to stop; stopAutoHw then waits for the same bit
// in AutoConfigStatus, and handleInterrupt reads bit 24 of IrqReg1Status as the "more" flag.
constexpr u32 kStopAutoHwBit = 1u << 24;
// Any one of these bits set in AutoConfigStatus fails reinitializeAndVerify with
// kAutoHwHardwareError.
constexpr u32 kHardwareErrorBits = (1u << 16) | (1u << 17);
constexpr u32 kFirmwareErrorBits = (1u << 20) | (1u << 21);
// Must be set, and no firmware error bit set, or reinitializeAndVerify reports
// kAutoHwFirmwareError.
constexpr u32 kAutoHwValidBit = 1u << 25;
// Bit 0 of a board's SlaveStatus; clear means the board fails reinitializeAndVerify.
constexpr u32 kSlaveReady = 1u;

tGrovanAccessorRecord recordOf(const tAccessoryDescriptor& d) {
    return tGrovanAccessorRecord{d.accessor, d.base, d.windowStart, d.windowSize};
}

// Busy-waits without yielding; stopAutoHw uses it between polls of the engine status.
void spinMicroseconds(u64 microseconds) {
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise> pause(
        microseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
    nQOAPAL000::tTimeWasterSpin::waitForTimeout(pause);
}

// Example: value 0x30000 with bits 16 and 17 gives true; 0x10000 gives false, since both bits must
// be set.
bool bothSet(u32 value, u32 a, u32 b) {
    return (value & (1u << a)) != 0 && (value & (1u << b)) != 0;
}

// The Bravant board's memory interface, when its composite was built.
nShared::nMemInterfaceRegMap::tMemInterfaceRegMap* memInterfaceOf(tGrovanRegMapSupport& regMaps) {
    // Null when the bravant composite is absent, so the flash stack is then built without a memory
    // interface.
    return regMaps.maps().bravant == nullptr ? nullptr : &regMaps.maps().bravant->MemInterfaceWin;
}

// The topology index of a device whose record named product code p, from its identity words.
u8 topologyIndexOf(const u64* identity, const tStatus& status) {
    // A fatal status yields kGrovanNoTopology without looking at the identity words.
    if (status.isFatal()) return kGrovanNoTopology;
    return grovanTopologyIndex(identity);
}

}  // namespace

iAccessoryDevice* tGrovanDevice::create(const tAccessoryCreateArgs& args, tStatus& status) {
    // The same status is used for the allocation and passed to the constructor; a null result or a
    // failed status is handled by the factory.
    return nQOAPALS100::createObject<tGrovanDevice>(status, args, status);
}

// Word 1 packs port into bits 0-7 and valid into bits 8-15, the layout flashIdOf unpacks; port 1
// with valid 1 gives 0x101.
tGrovanDevice::tGrovanDevice(const tAccessoryCreateArgs& args, tStatus& status)
    : tHeadDeviceBase(args.snoopingManager),
      identity_{args.descriptor->typeCode,
                static_cast<u64>(args.descriptor->port) | (static_cast<u64>(args.descriptor->valid) << 8),
                args.descriptor->upstreamProductCode, args.descriptor->upstreamPort},
      flashId_{},
      regMaps_(recordOf(*args.descriptor), args.dispatcher, identity_, status),
      flashStack_(memInterfaceOf(regMaps_), nullptr, &flashId_),
      capabilities_(&flashStack_.serialFlash()),
      power_(&regMaps_, &capabilities_, identity_, status),
      link_(args.masterDevice, identity_, &regMaps_, &power_, &capabilities_, status),
      acquisitionSettling_(args.acqSettlingTimerHandler),
      generationSettling_(args.genSettlingTimerHandler),
      topologyIndex_(kGrovanNoTopology),
      policies_(nullptr),
      manager_(nullptr),
      built_(false) {
    // flashStack_ was handed a pointer to flashId_, so it must mirror identity_ now and again once
    // the record has replaced word 0.
    refreshFlashId();
    if (status.isNotFatal()) {
        // readCapabilities takes no status: its outcome stays in the capability record's own
        // status, merged later by mergeKeptStatuses and ensureStateLevel.
        capabilities_.readCapabilities();
        identity_[0] = capabilities_.productCode();
        refreshFlashId();
    }
    // A record that could not be read (a card gone from the bus) leaves the identity at its defaults: a
    // topology unknown for that reason answers the read's failure.
    topologyIndex_ = topologyIndexOf(identity_, status);
    // Only a hardware-check failure that also left the topology unknown fails construction; other
    // record errors stay kept and show through the levels.
    if (topologyIndex_ == kGrovanNoTopology &&
        capabilities_.ownStatus().getCode() == nQOAPALS100::kStatusHardwareCheckFailed)
        status.merge(capabilities_.ownStatus());
    if (status.isFatal()) return;
    // The policies come first because the primitive manager is built over policies_.
    policies_ = nQOAPALS100::createObject<tGrovanReservationPolicies>(status, topologyIndex_,
                                                                       args.reservationRegistry, status);
    if (status.isFatal()) return;
    manager_ = nQOAPALS100::createObject<tGrovanPrimitiveManager>(status, identity_, &regMaps_.maps(),
                                                                  acquisitionSettling_, generationSettling_,
                                                                  args.sharedTimerManager, policies_,
                                                                  static_cast<void*>(args.limiterHelper), status);
    // built_ decides whether the destructor touches the hardware.
    built_ = status.isNotFatal() && manager_ != nullptr;
}

tGrovanDevice::~tGrovanDevice() {
    // A device whose construction failed is destroyed by the factory at once: it touches only what was
    // built and leaves the hardware as it found it (its maps and links may not all exist).
    if (built_) {
        // A destructor cannot report, so the disable's outcome is dropped.
        tStatus ignored;
        manager_->disableMonitoringInterrupts(ignored);
        link_.unlinkAll();
    }
    removeSnoops();
    nQOAPALS100::destroyObject(manager_);
    nQOAPALS100::destroyObject(policies_);
}

void tGrovanDevice::refreshFlashId() {
    flashId_ = flashIdOf(identity_);
}

void tGrovanDevice::initialize(tStatus& status) {
    if (status.isFatal()) return;
    // A fresh status of the same structure size, so an earlier bring-up's error does not survive a
    // new one.
    bringUpStatus_ = tStatus(bringUpStatus_.getStructureSize());
    // The power-up reads the record (the DAC values, the bias mask's key).
    capabilities_.readAgainIfLeftUnread(status);
    regMaps_.addToDispatcher(status);
    // Writes only revisionStatus_: a revision mismatch does not stop the bring-up but is reported
    // by level 3 and by reinitializeAndVerify.
    checkFirmwareRevisions();
    link_.linkBiasBoard(status);
    if (status.isFatal()) {
        // Nothing is powered behind a link that never came up: level 4 must not pass.
        bringUpStatus_.merge(status);
        return;
    }
    power_.powerUp(status);
    if (manager_ != nullptr) manager_->initBoardAfterFPGALoad(status);
    // A power-up or primitive failure must not reach only this caller: the levels report it too.
    if (status.isFatal()) bringUpStatus_.merge(status);
}

void tGrovanDevice::loadCalFlash(tStatus& status) {
    if (status.isFatal()) return;
    // The load's outcome stays in the flash stack and surfaces through level 1 and
    // mergeKeptStatuses, not through the caller's status.
    tStatus local;
    flashStack_.loadCalFlash(local);
}

void tGrovanDevice::shutdown(tStatus& status) {
    // commitSettings and powerDown share a, while stopAutoHw gets b, so the engine stop is still
    // tried after a commit failure; both are merged whatever status already held.
    tStatus a;
    tStatus b;
    if (manager_ != nullptr) manager_->commitSettings(a);
    stopAutoHw(b);
    power_.powerDown(a);
    status.merge(a);
    status.merge(b);
}

// Sets the stop bit, flushes it, then polls AutoConfigStatus every 3 microseconds until bit 24
// reads back set or kStopAutoHwMicroseconds pass, which ends in kStatusWouldWait.
void tGrovanDevice::stopAutoHw(tStatus& status) {
    if (status.isFatal()) return;
    auto& autoConfig = regMaps_.maps().bravant->AutoConfigWin;
    autoConfig.AutoConfigSetup.store(autoConfig.AutoConfigSetup.value | kStopAutoHwBit);
    autoConfig.AutoConfigSetup.flush(status, true);
    if (status.isFatal()) return;
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise> deadline(
        kStopAutoHwMicroseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
    for (;;) {
        // All ones is no engine that stopped: the head or card left the bus.
        if (!refreshAnswered(autoConfig.AutoConfigStatus, nullptr, status, tGrovanQuillonBus::kEngineStatusName))
            return;
        if ((autoConfig.AutoConfigStatus.value & kStopAutoHwBit) != 0) return;
        if (deadline.hasExpired()) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusWouldWait);
            return;
        }
        spinMicroseconds(3);
    }
}

void tGrovanDevice::linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) {
    if (status.isFatal()) return;
    // Descriptors are appended in this order: pass-through head, then accessory port 0, then port
    // 1.
    link_.linkPassThroughHead(descriptors, status);
    link_.linkAcc0(descriptors, status);
    link_.linkAcc1(descriptors, status);
}

// Bits follow connectMask: bit 0 pass-through head, bit 1 port 0, bit 2 port 1; a selection of 6
// links both ports but not the pass-through head.
void tGrovanDevice::linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) {
    if ((selection & 1u) != 0) link_.linkPassThroughHead(descriptors, status);
    if ((selection & 2u) != 0) link_.linkAcc0(descriptors, status);
    if ((selection & 4u) != 0) link_.linkAcc1(descriptors, status);
}

void tGrovanDevice::mergeRecordStatuses(tStatus& status) const {
    capabilities_.mergeRecordStatus(status);
}

// The record and DAC reads, the calibration load, the bias link and both power-ups, the primitives.
void tGrovanDevice::mergeKeptStatuses(tStatus& status) {
    capabilities_.mergeRecordStatus(status);
    capabilities_.mergeDacStatus(status);
    flashStack_.mergeLoadStatus(status);
    link_.mergeLinkStatus(status);
    power_.mergePowerUpStatus(status);
    power_.mergeBiasPowerUpStatus(status);
    if (manager_ != nullptr) manager_->mergeConstructionStatus(status);
    // bringUpStatus_ comes last, after every helper's own kept status.
    status.merge(bringUpStatus_);
}

// Level 1 needs the record and calibration flash; 2 adds power-up, link and bias power-up; 3 adds
// the revision check; 4 needs the record, power-up and bringUpStatus_ only; any other level fails
// with kStatusBadSize.
void tGrovanDevice::ensureStateLevel(i32 level, tStatus& status) {
    if (status.isFatal() || level == 0) return;
    // The record's status is what the levels read first: a record a write left unread is read again
    // before it decides anything.
    capabilities_.readAgainIfLeftUnread(status);
    mergeRecordStatuses(status);
    switch (level) {
        case 1:
            flashStack_.checkCalFlash(status);
            return;
        case 2:
            power_.mergePowerUpStatus(status);
            link_.mergeLinkStatus(status);
            power_.mergeBiasPowerUpStatus(status);
            break;
        case 3:
            power_.mergePowerUpStatus(status);
            status.merge(revisionStatus_);
            link_.mergeLinkStatus(status);
            power_.mergeBiasPowerUpStatus(status);
            break;
        case 4:
            power_.mergePowerUpStatus(status);
            status.merge(bringUpStatus_);
            return;
        default:
            power_.mergePowerUpStatus(status);
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
    }
    // Levels 2 and 3 also need the primitive manager; without one they fail with
    // kStatusInvalidParameter.
    if (manager_ != nullptr) {
        manager_->mergeConstructionStatus(status);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    }
    status.merge(bringUpStatus_);
}

void tGrovanDevice::refreshRegMapRegistration() {
    regMaps_.removeFromDispatcher();
}

void tGrovanDevice::registerSnoopedRegMaps(const qoifw::ContextInterface* acquisition,
                                           const qoifw::ContextInterface* generation, tStatus& status) {
    if (status.isFatal()) return;
    // Only the bias board's BiasControlWin is made known to list mode.
    snoopOnce(regMaps_.maps().quorvale->BiasControlWin, acquisition, generation, status);
}

// Checks run in order: stored revision failure, presence of both map composites, the AutoHW status
// bits, the bravant board, the bias board, then the kept bring-up failure; the first failure
// returns.
void tGrovanDevice::reinitializeAndVerify(tStatus& status) {
    if (status.isFatal()) return;
    if (revisionStatus_.isFatal()) {
        status.merge(revisionStatus_);
        return;
    }
    auto& maps = regMaps_.maps();
    if (maps.bravant == nullptr || maps.quorvale == nullptr) {
        QO_PRINT_AT(kQosdbgLevelError, "Grovan device regmaps not instantiated");
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    auto& autoStatus = maps.bravant->AutoConfigWin.AutoConfigStatus;
    if (!refreshAnswered(autoStatus, nullptr, status, tGrovanQuillonBus::kEngineStatusName)) return;
    const u32 value = autoStatus.value;
    if ((value & kHardwareErrorBits) != 0) {
        QO_PRINT_AT(kQosdbgLevelError, "Grovan AutoHW Failure - HW has errors");
        QO_SET_STATUS(status, kAutoHwHardwareError);
        return;
    }
    if ((value & kAutoHwValidBit) == 0 || (value & kFirmwareErrorBits) != 0) {
        QO_PRINT_AT(kQosdbgLevelError, "Grovan AutoHW Failure - Firmware error");
        QO_SET_STATUS(status, kAutoHwFirmwareError);
        return;
    }
    // local carries the power-up status, so a failed power-up makes the board check fail with
    // kStatusHardwareCheckFailed even when the registers look right.
    tStatus local;
    power_.mergePowerUpStatus(local);
    auto& bravantAux = maps.bravant->AuxInterfaceWin;
    bravantAux.SlaveStatus.refresh(local);
    bravantAux.SlaveSignature.refresh(local);
    // The upper 16 bits of the signature must equal the board id and the ready bit must be set.
    if ((bravantAux.SlaveSignature.value >> 16) != kBravantBoardId || (bravantAux.SlaveStatus.value & kSlaveReady) == 0 ||
        local.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Grovan bravant2 board failure");
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    power_.mergeBiasPowerUpStatus(local);
    auto& biasAux = maps.quorvale->AuxInterfaceWin;
    biasAux.SlaveStatus.refresh(local);
    biasAux.SlaveSignature.refresh(local);
    if ((biasAux.SlaveSignature.value >> 16) != kQuorvaleBoardId || (biasAux.SlaveStatus.value & kSlaveReady) == 0 ||
        local.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Grovan bias board failure");
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    // Both boards answer: what the last bring-up found (a bias board of another id or firmware, a
    // primitive that could not be made) is still reported, with its own code.
    status.merge(bringUpStatus_);
}

void tGrovanDevice::markRegMapsDirty() {
    regMaps_.markDirty();
}

wqtk::iFlashPartitionManager* tGrovanDevice::getCalFlashManager() {
    return flashStack_.getCalFlashManager();
}

u32 tGrovanDevice::getCapabilityField(u32 index, tStatus& status) {
    // Indices 0 and 1 pass; any other gives kNoValue with the index check's error on status.
    if (!checkCapabilityFieldIndex(index, status)) return kNoValue;
    return capabilities_.partNumber(index);
}

void tGrovanDevice::getCapabilityPair(u32 selector, u32& current, u32& oldest) {
    capabilities_.firmwareRevisions(selector, current, oldest);
}

void tGrovanDevice::setCapabilityPair(u32 selector, u32 current, u32 oldest, tStatus& status) {
    capabilities_.setFirmwareRevisions(selector, current, oldest, status);
}

void tGrovanDevice::commitCapabilities(tStatus& status) {
    capabilities_.writeCapabilities(status);
}

void tGrovanDevice::checkFirmwareRevisions() {
    revisionStatus_ = tStatus(revisionStatus_.getStructureSize());
    // Product code A is checked against its own expected revision; parse errors of either text
    // land in revisionStatus_ too.
    const char* expectedText = identity_[0] == kGrovanProductCodeA ? kExpectedRevisionA : kExpectedRevision;
    const u32 expected = parseFirmwareRevision(expectedText, revisionStatus_);
    const u32 oldest = parseFirmwareRevision(kOldestCompatibleRevision, revisionStatus_);
    u32 hardware = 0;
    u32 hardwareOldest = 0;
    // Selector 0 holds the revision pair the hardware record reports.
    capabilities_.firmwareRevisions(0, hardware, hardwareOldest);
    checkFirmwareRevision(expected, oldest, hardware, hardwareOldest, revisionStatus_);
}

// Clears one enable bit, flushes, then sets another and flushes; false as soon as either flush
// fails. always is handed through to each flush.
bool tGrovanDevice::swapEnable(u32 clearBit, u32 setBit, bool always, tStatus& status) {
    auto& enables = regMaps_.maps().bravant->AutoConfigWin.IrqReg1;
    if (status.isFatal()) return false;
    enables.store(enables.value & ~(1u << clearBit));
    enables.flush(status, always);
    if (status.isFatal()) return false;
    enables.store(enables.value | (1u << setBit));
    enables.flush(status, always);
    return status.isNotFatal();
}

void tGrovanDevice::handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) {
    auto& autoConfig = regMaps_.maps().bravant->AutoConfigWin;
    auto& s1 = autoConfig.IrqReg1Status;
    auto& s2 = autoConfig.IrqReg2Status;
    if (status.isNotFatal()) {
        s1.refresh(status);
        s2.refresh(status);
    }
    const u32 v1 = s1.value;
    const u32 v2 = s2.value;
    // Both registers have unused bits: all ones is a card that left the bus, no head event.
    if (status.isNotFatal() && (v1 == 0xFFFFFFFF || v2 == 0xFFFFFFFF)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    if (v1 == kLostPattern || v2 == kLostPattern) {
        info.lost = 1;
        return;
    }
    const bool fault = bothSet(v1, 16, 17) || bothSet(v1, 18, 19) || bothSet(v1, 26, 27) || bothSet(v1, 28, 29) ||
                       bothSet(v1, 30, 31);
    // The alarm bit is stored before the fault check, so a fault can be reported together with an
    // alarm.
    info.alarm = static_cast<u8>(v2 & 1u);
    if (fault) {
        info.fault = 1;
        return;
    }
    info.fault = 0;
    if (info.alarm != 0) return;
    // An AutoHW event: the basecard goes on to the head on RF port 1 in the same interrupt.
    info.more = static_cast<u8>((v1 >> 24) & 1u);

    struct Event {
        bool holds;
        u32 clearBit;
        u32 setBit;
        bool always;
        u32* mask;
        u32 flag;
    };
    // Each event re-arms the opposite edge: status bits 8 and 9 clear enable 9 and set 11,
    // reporting port 0 connected (mask 2); bits 10 and 11 clear 11 and set 9 for its disconnect.
    // Bits 4 to 7 are re-armed but reported nowhere; the pass-through connect needs bit 1 with bit
    // 0 or 24.
    const Event events[] = {
        {bothSet(v1, 8, 9), 9, 11, false, &info.connectMask, 2},
        {bothSet(v1, 12, 13), 13, 15, false, &info.connectMask, 4},
        {bothSet(v1, 4, 5), 5, 7, false, nullptr, 0},
        {(v1 & 2u) != 0 && (v1 & ((1u << 0) | (1u << 24))) != 0, 1, 3, true, &info.connectMask, 1},
        {bothSet(v1, 10, 11), 11, 9, false, &info.disconnectMask, 2},
        {bothSet(v1, 14, 15), 15, 13, false, &info.disconnectMask, 4},
        {bothSet(v1, 6, 7), 7, 5, false, nullptr, 0},
        {bothSet(v1, 2, 3), 3, 1, true, &info.disconnectMask, 1},
    };
    // A write error stops the writes but not the reports.
    tStatus writes;
    // Several events can hold in one call, so a connect and a disconnect bit may both be set.
    for (const Event& e : events) {
        if (!e.holds) continue;
        swapEnable(e.clearBit, e.setBit, e.always, writes);
        if (e.mask != nullptr) *e.mask |= e.flag;
    }
    // Reports were filled whether or not the writes failed; only the write error reaches status.
    status.merge(writes);
}

}  // namespace nVEXAK000

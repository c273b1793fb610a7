/*
 * Builds and runs one Sulmar head as an accessory device. The constructor reads the identity words
 * from the descriptor and connects the register maps, flash stack, capability record, bias-board
 * link and power sequencer by pointer. It then creates the reservation policies and the primitive
 * manager. initialize brings the head up in a fixed order: maps registered, boards linked, power
 * up, then primitives. It does this on one status, which it also keeps in initializeStatus_. The
 * state checks, verification and mergeKeptStatuses later merge that kept status with what the
 * flash stack, link and power sequencer recorded, so a head that came up only partly still reports
 * a failure.
 */
#include "core/accessories/sulmar/sulmar_device.h"

#include "core/accessories/common/zr1_head_device.h"
#include "core/accessories/factory/master_device.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"

namespace nVEXAK000 {

namespace {

// Null when the power-control composite does not exist; the constructor then skips the capability
// read, and loadCalFlash loads nothing.
nZR1::nMemInterfaceRegMap::tMemInterfaceRegMap* memInterfaceOf(tSulmarRegMapSupport& maps) {
    return maps.pwrCtrl() == nullptr ? nullptr : &maps.pwrCtrl()->MemInterfaceWin;
}

}  // namespace

// A fatal status gives 6 without looking at the identity; otherwise sulmarTopologyIndex decides.
u8 tNorwyndDevice::topologyIndexOf(const u64* identity, const tStatus& status) {
    return status.isFatal() ? 6 : sulmarTopologyIndex(identity);
}

// Members are built in declaration order, and this list depends on it. maps_ comes before
// flashStack_, which takes its memory-interface window. flashStack_ comes before capabilities_,
// which takes its serial flash. capabilities_ comes before link_ and power_, which keep pointers
// to it. Moving a member in the class would hand one of these a pointer to an object not yet
// built.
tNorwyndDevice::tNorwyndDevice(tTessorMasterDeviceImpl* master, const tAccessoryDescriptor& descriptor,
                               armki::ARMDispatcher& dispatcher, void* boardIo,
                               rfvrdreserve::iReservationPolicyRegistry* registry,
                               cbak::SettlingTimerHandler* acqSettling, cbak::SettlingTimerHandler* genSettling,
                               SharedTimerManager* sharedTimers, tStatus& status)
    : identity_{zr1HeadIdentityWord(descriptor, 0), zr1HeadIdentityWord(descriptor, 1),
                zr1HeadIdentityWord(descriptor, 2), zr1HeadIdentityWord(descriptor, 3)},
      boardIo_(boardIo),
      flashId_{},
      maps_(zr1HeadWindowOf<tSulmarHeadWindow>(descriptor), dispatcher, descriptor.port, status),
      flashStack_(memInterfaceOf(maps_), descriptor.accessor, &flashId_),
      capabilities_(&flashStack_.serialFlash()),
      link_(master, descriptor.port, &maps_, &capabilities_),
      power_(&maps_, identity_, &capabilities_),
      topologyIndex_(6),
      sharedTimers_(sharedTimers),
      policies_(nullptr),
      primitives_(nullptr) {
    // The first flash id comes from the descriptor's identity words; it is refreshed once word 0
    // has been replaced by the record's product code.
    refreshFlashId();
    // The flash is read only over a power-control composite that exists.
    if (status.isNotFatal() && maps_.pwrCtrl() != nullptr) {
        capabilities_.readCapabilities();
        // From here on word 0 holds the record's product code, not the descriptor's word, so the
        // flash id and topology index follow the record.
        identity_[0] = capabilities_.productCode();
        refreshFlashId();
    }
    // Computed even after a failure, so a head whose construction failed still reports index 6.
    topologyIndex_ = topologyIndexOf(identity_, status);
    if (status.isFatal()) return;
    // Without a registry no policies or primitives are made and primitives_ stays null; initialize
    // then fails its bring-up with an invalid-parameter status.
    if (registry == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    policies_ = nQOAPALS100::createObject<tSulmarReservationPolicies>(status, topologyIndex_, registry, status);
    if (status.isFatal()) return;
    // The primitive manager keeps pointers to identity_, maps_, policies_ and power_, so it must
    // go before them; the destructor deletes it first.
    primitives_ = new (status, true) tNorwyndPrimitiveManager(identity_, &maps_, policies_, acqSettling, genSettling,
                                                              sharedTimers, &power_, status);
}

tNorwyndDevice::~tNorwyndDevice() {
    tStatus scratch;
    // Teardown runs on a scratch status, so no failure stops it. The temperature alert is disabled
    // before the primitive manager is deleted, and the bias boards are unlinked only when the
    // power-control composite exists.
    if (primitives_ != nullptr) primitives_->disableTemperatureAlertInterrupt(scratch);
    if (maps_.pwrCtrl() != nullptr) link_.unlinkBiasBoards();
    delete primitives_;
    primitives_ = nullptr;
    // Policies are destroyed after the primitives, which were created holding a pointer to them.
    nQOAPALS100::destroyObject(policies_);
    policies_ = nullptr;
    flashStack_.manager().reset();
}

iAccessoryDevice* tNorwyndDevice::create(const tAccessoryCreateArgs& args, tStatus& status) {
    if (status.isFatal()) return nullptr;
    // A null descriptor or dispatcher fails with invalid parameter before anything is allocated.
    if (args.descriptor == nullptr || args.dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return nullptr;
    }
    return new (status, true)
        tNorwyndDevice(args.masterDevice, *args.descriptor, *args.dispatcher, args.masterDevice,
                       args.reservationRegistry, args.acqSettlingTimerHandler, args.genSettlingTimerHandler,
                       args.sharedTimerManager, status);
}

void tNorwyndDevice::refreshFlashId() {
    flashId_ = flashIdOf(identity_);
}

void tNorwyndDevice::initialize(tStatus& status) {
    // Cleared before the fatal check, so a call made with a failed status leaves no earlier
    // bring-up result behind.
    initializeStatus_.clear();
    if (status.isFatal()) return;
    // Bring-up runs on its own status so that its outcome can be kept in initializeStatus_, apart
    // from whatever the caller's status already held.
    tStatus bringUp(status.getStructureSize());
    // Read when the card's list resources exist, which they do by the time a head is brought up.
    link_.setWaitAborts(nHeadWaits::abortsOf(sharedTimers_));
    // A null primitive manager fails bringUp here, so every later gated step is skipped, including
    // the call through primitives_.
    if (primitives_ == nullptr) QO_SET_STATUS(bringUp, nQOAPALS100::kStatusInvalidParameter);
    // The power-up reads the record (the amplifier target key).
    capabilities_.readAgainIfLeftUnread(bringUp);
    if (bringUp.isNotFatal()) maps_.addToDispatcher(bringUp);
    if (bringUp.isNotFatal()) link_.linkBiasBoards(bringUp);
    if (bringUp.isNotFatal()) power_.powerUp(bringUp);
    if (bringUp.isNotFatal()) primitives_->initBoardAfterFPGALoad(bringUp);
    // Sets bit 2 and clears bits 0 and 1 of the LO switch control, keeping the other bits: a
    // cached 0x3 becomes (0x3 | 0x4) & ~0x3 = 0x4.
    if (featureToggleZR1LinkLoBias() && bringUp.isNotFatal()) {
        auto& sw = maps_.loBias()->LoBiasRegsWin.LoTrxSwitchControl;
        sw.store((sw.value | kLoSwitchSet) & ~kLoSwitchClear);
        sw.flush(bringUp, true);
    }
    // Kept for the state checks: a failure that only this status saw (a gate DAC, a detector or LED
    // write, the primitives) still leaves the head not operational.
    initializeStatus_.merge(bringUp);
    status.merge(bringUp);
}

void tNorwyndDevice::loadCalFlash(tStatus& status) {
    // Without the power-control composite there is no flash window, so nothing is loaded and no
    // error is raised.
    if (status.isFatal() || maps_.pwrCtrl() == nullptr) return;
    // A load error stays in the manager and comes back through the flash check.
    tStatus scratch(status.getStructureSize());
    flashStack_.loadCalFlash(scratch);
}

void tNorwyndDevice::shutdown(tStatus& status) {
    // Both steps run whatever the other did. settings is merged first, so its error leads when
    // both steps fail.
    tStatus settings(status.getStructureSize());
    if (primitives_ != nullptr) primitives_->commitSettings(settings);
    tStatus power(status.getStructureSize());
    power_.powerDown(power);
    status.merge(settings);
    status.merge(power);
}

void tNorwyndDevice::linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) {
    if (status.isFatal()) return;
    link_.linkDownstream(descriptors, status);
}

void tNorwyndDevice::linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) {
    // Only bit 0 of selection picks this head's downstream link; any other bits are ignored.
    if (status.isFatal() || (selection & 1u) == 0) return;
    link_.linkDownstream(descriptors, status);
}

// The record read, the calibration load, the bias-board links, the power groups and initialize.
void tNorwyndDevice::mergeKeptStatuses(tStatus& status) {
    capabilities_.mergeStatus(status);
    flashStack_.mergeLoadStatus(status);
    link_.checkBiasBoardLinks(status);
    power_.getPnCStatus(status);
    power_.getLoBiasStatus(status);
    power_.getDualBiasStatus(status);
    power_.getL2BiasStatus(status);
    status.merge(initializeStatus_);
}

void tNorwyndDevice::ensureStateLevel(i32 level, tStatus& status) {
    // Levels add up. Level 1 checks only the calibration flash and returns before the kept
    // initialize status. Level 2 adds the links, the PnC status and that kept status. Levels 3 and
    // 4 add the full power status. Level 5 or more runs all of that and then fails with bad size.
    // A level of 0 or less checks nothing.
    if (level <= 0) return;
    flashStack_.checkCalFlash(status);
    if (level == 1) return;
    link_.checkBiasBoardLinks(status);
    power_.getPnCStatus(status);
    if (level >= 3) power_.checkPowerStatus(status);
    // After the recorded results: a bring-up step that records nothing of its own still counts.
    status.merge(initializeStatus_);
    if (level >= 5) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
}

void tNorwyndDevice::reinitializeAndVerify(tStatus& status) {
    if (status.isFatal()) return;
    // Verification stops at the first failing stage and logs it: registration, links, power, then
    // flash. The kept initialize result is merged only after all of them pass.
    if (!maps_.isRegistered()) {
        QO_PRINT_AT(kQosdbgLevelError, "Sulmar regmap registration failure");
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    link_.checkBiasBoardLinks(status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Sulmar link failure");
        return;
    }
    power_.checkPowerStatus(status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Sulmar power failure");
        return;
    }
    flashStack_.checkCalFlash(status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Sulmar flash failure");
        return;
    }
    status.merge(initializeStatus_);
}

u32 tNorwyndDevice::getCapabilityField(u32 index, tStatus& status) {
    if (status.isFatal()) return kNoValue;
    // Only indices 0 and 1 are valid; 2 or more gives kNoValue and a bad-size status.
    if (index > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return kNoValue;
    }
    return capabilities_.partNumber(index, status);
}

void tNorwyndDevice::handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) {
    reportZr1HeadInterrupt(maps_.pwrCtrl(), info, status);
}

}  // namespace nVEXAK000

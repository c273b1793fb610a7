/*
 * Builds a Drevik head device from its accessory descriptor and runs its life cycle: creation,
 * bring-up, shutdown, downstream linking, state checks and capability access. initialize runs
 * every bring-up step on a local status and keeps the merged result in initializeStatus_. The
 * state checks and reinitialisation merge that kept result after the live link and power results.
 * Capability calls touch only the built-in record; nothing is read from or written to the head.
 */
#include "core/accessories/drevik/drevik_device.h"

#include "core/accessories/common/zr1_head_device.h"
#include "core/accessories/factory/master_device.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"

namespace nVEXAK000 {

// Members are built in declaration order: identity_ and maps_ come first because the link, power
// and primitive members are handed pointers or references to them.
tDrevikDevice::tDrevikDevice(tTessorMasterDeviceImpl* master, const tAccessoryDescriptor& descriptor,
                             armki::ARMDispatcher& dispatcher, tStatus& status)
    : identity_{zr1HeadIdentityWord(descriptor, 0), zr1HeadIdentityWord(descriptor, 1),
                zr1HeadIdentityWord(descriptor, 2), zr1HeadIdentityWord(descriptor, 3)},
      maps_(zr1HeadWindowOf<tDrevikHeadWindow>(descriptor), dispatcher, descriptor.port, status),
      capabilities_(),
      link_(master, descriptor.port, &maps_, &capabilities_),
      power_(maps_, identity_),
      primitives_(identity_, &maps_, &power_, status) {
    // Overwrites the first identity word after the members are built; power_ keeps a pointer to
    // the array, so it sees the product code too.
    identity_[0] = kDrevikProductCode;
}

tDrevikDevice::~tDrevikDevice() {
    // Tear-down ignores failures: interrupts are disabled on a scratch status, then the links'
    // masters are reset.
    tStatus scratch;
    primitives_.disableInterrupts(scratch);
    link_.resetMasters();
}

iAccessoryDevice* tDrevikDevice::create(const tAccessoryCreateArgs& args, tStatus& status) {
    if (status.isFatal()) return nullptr;
    // The constructor dereferences both the descriptor and the dispatcher, so a missing one is
    // rejected here.
    if (args.descriptor == nullptr || args.dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return nullptr;
    }
    auto* device = new (status, true) tDrevikDevice(args.masterDevice, *args.descriptor, *args.dispatcher, status);
    // The shared timers are set only when the allocation returned an object.
    if (device != nullptr) device->setSharedTimers(args.sharedTimerManager);
    return device;
}

void tDrevikDevice::initialize(tStatus& status) {
    // Cleared first, so a call that returns early on a fatal status leaves no stale bring-up
    // result behind.
    initializeStatus_.clear();
    if (status.isFatal()) return;
    // Bring-up runs on its own status so that its full result can be kept and then merged into the
    // caller's.
    tStatus bringUp(status.getStructureSize());
    // Read when the card's list resources exist, which they do by the time a head is brought up.
    const nHeadWaits::tAborts* aborts = nHeadWaits::abortsOf(sharedTimers_);
    link_.setWaitAborts(aborts);
    power_.setWaitAborts(aborts);
    primitives_.setWaitAborts(aborts);
    // Order matters: the maps are registered before the boards are linked, the boards are linked
    // before power-up, and power-up comes before the primitives initialise; every step is given
    // the same bringUp status.
    maps_.addToDispatcher(bringUp);
    link_.linkBiasBoards(bringUp);
    power_.powerUp(bringUp);
    primitives_.initBoardAfterFPGALoad(bringUp);
    if (featureToggleZR1LinkLoBias() && bringUp.isNotFatal()) {
        auto& sw = maps_.loBias()->LoBiasRegsWin.LoTrxSwitchControl;
        // Sets bit 2 and clears bits 0 and 1 of the cached switch control before flushing it, so a
        // cached 0x3 becomes 0x4.
        sw.store((sw.value | kLoSwitchSet) & ~kLoSwitchClear);
        sw.flush(bringUp, true);
    }
    // Kept for the state checks: a head that failed any bring-up step is not operational.
    initializeStatus_.merge(bringUp);
    status.merge(bringUp);
}

void tDrevikDevice::shutdown(tStatus& status) {
    // Settings are committed before the head is powered down, both on the caller's status.
    primitives_.commitSettings(status);
    power_.powerDown(status);
}

void tDrevikDevice::linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) {
    link_.linkDownstream(descriptors, status);
}

void tDrevikDevice::linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) {
    // Only bit 0 of selection triggers the downstream link; other bits are ignored.
    if ((selection & 1u) != 0) link_.linkDownstream(descriptors, status);
}

// The board links, the power groups and initialize (its record is built in: nothing is read).
void tDrevikDevice::mergeKeptStatuses(tStatus& status) {
    link_.mergeLinkStatus(status);
    power_.mergePnCStatus(status);
    power_.mergeLoBiasStatus(status);
    power_.mergeDualBiasStatus(status);
    power_.mergeL2BiasStatus(status);
    status.merge(initializeStatus_);
}

void tDrevikDevice::ensureStateLevel(i32 level, tStatus& status) {
    // Levels 1 and below check nothing. Level 2 adds the link and PnC results, levels 3 and 4 add
    // the full power check, and any level above 4 also sets a bad-size status.
    if (level <= 1) return;
    link_.mergeLinkStatus(status);
    power_.mergePnCStatus(status);
    if (level > 2) power_.checkPowerStatus(status);
    // After the recorded results: a bring-up step that records nothing of its own still counts.
    status.merge(initializeStatus_);
    if (level > 4) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
}

// Only removes the maps from the dispatcher; initialize adds them again.
void tDrevikDevice::refreshRegMapRegistration() { maps_.removeFromDispatcher(); }

void tDrevikDevice::reinitializeAndVerify(tStatus& status) {
    if (status.isFatal()) return;
    // A head whose maps are not registered has nothing to verify, so a no-session status is set.
    if (!maps_.isRegistered()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
        return;
    }
    link_.mergeLinkStatus(status);
    // The power check runs only while the link result is not fatal; the kept bring-up result is
    // merged either way.
    if (status.isNotFatal()) power_.checkPowerStatus(status);
    status.merge(initializeStatus_);
}

void tDrevikDevice::markRegMapsDirty() { maps_.markDirtyRegMap(); }

rfplatki::FlashId tDrevikDevice::getIdentity() {
    return flashIdOf(identity_);
}

u32 tDrevikDevice::getCapabilityField(u32 index, tStatus& status) {
    if (status.isFatal()) return kNoValue;
    // Only indices 0 and 1 exist; they map to the part numbers in keys 7 and 8.
    if (index > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return kNoValue;
    }
    return capabilities_.partNumber(index);
}

void tDrevikDevice::getCapabilityPair(u32 selector, u32& first, u32& second) {
    // first is key 9 only for selector 0 and 0 otherwise; second is key 10 whatever the selector.
    first = selector == 0 ? capabilities_.field(tDrevikDeviceCapabilities::kFirmwareFirstKey) : 0;
    second = capabilities_.field(tDrevikDeviceCapabilities::kFirmwareSecondKey);
}

void tDrevikDevice::setCapabilityPair(u32 selector, u32 first, u32 second, tStatus& status) {
    if (status.isFatal()) return;
    if (selector != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    capabilities_.setField(tDrevikDeviceCapabilities::kFirmwareFirstKey, first);
    capabilities_.setField(tDrevikDeviceCapabilities::kFirmwareSecondKey, second);
}

void tDrevikDevice::commitCapabilities(tStatus& status) {
    if (status.isFatal()) return;
    // Only the built-in record's load status is checked; nothing is written to the head.
    if (capabilities_.loadStatus().isFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
}

void tDrevikDevice::handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) {
    // Interrupts are reported through the power-control map.
    reportZr1HeadInterrupt(maps_.pwrCtrl(), info, status);
}

}  // namespace nVEXAK000

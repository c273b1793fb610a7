// RF configuration group: requests to the RF primitives of the basecard and the heads, message group 2.
#include "core/ioctl/config_ioctl.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/ioctl/request_blocks.h"
#include "core/platform/codes/platform_codes.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/powermeter/tessor_rf_power_meter_primitive.h"

namespace nVEXAK000 {

using namespace nIoctlBodies;
using nQOAPALS100::kStatusNotSupported;

namespace {
// Message group passed to the shared sendMessage body; the LO group uses 3 with the same body.
constexpr u32 kRfGroup = 2;

// Sets not-supported only when no fatal error is held, so any earlier error remains the reported
// one.
void refuse(tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}
}  // namespace

void tRFConfigV1IoctlImpl::RFConfigV1_sendMessage(IoctlCollection* c, const tEventDescriptor& e, u32 instance,
                                                  u64 ids, u32 idCount, u32 messageType, tStatus& status) {
    tConfigBodies::sendMessage(c, e, kRfGroup, instance, ids, idCount, messageType, status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_setSwitches(IoctlCollection* c, const tEventDescriptor& e, u64 settings,
                                                  u32 count, tStatus& status) {
    tConfigBodies::setSwitches(c, e, settings, count, status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_setFilters(IoctlCollection* c, const tEventDescriptor& e, u64 settings,
                                                 u32 count, tStatus& status) {
    tConfigBodies::setFilters(c, e, settings, count, status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_setGains(IoctlCollection* c, const tEventDescriptor& e, u64 settings,
                                               u32 count, tStatus& status) {
    // Returns before the session lookup, so no client id is fetched once the status holds an
    // error. Gains then carry the session's id, not one from the caller.
    if (status.isFatal()) return;
    tConfigBodies::setGains(c, e, settings, count, c->getSessionClientId(e), status);
}

// Reservable switches take the clientId the caller passes, unlike setGains.
void tRFConfigV1IoctlImpl::RFConfigV1_setReservableSwitches(IoctlCollection* c, const tEventDescriptor& e,
                                                            u64 settings, u32 count, u32 clientId,
                                                            tStatus& status) {
    tConfigBodies::setReservableSwitches(c, e, settings, count, clientId, status);
}

// Nothing to do on this device: the caller's status comes back as it was.
void tRFConfigV1IoctlImpl::RFConfigV1_setMixerConfiguration(IoctlCollection*, const tEventDescriptor&,
                                                            const u32 (&)[9], tStatus&) {}

// Refused with not-supported unless an earlier error is already held.
void tRFConfigV1IoctlImpl::RFConfigV1_setCommonModeDACs(IoctlCollection*, const tEventDescriptor&, const u64 (&)[1],
                                                        tStatus& status) {
    refuse(status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_setCommonModeAuxSetting(IoctlCollection*, const tEventDescriptor&, u64, u32,
                                                              const nIoctl::tComponentUID&, tStatus& status) {
    refuse(status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_setCalSynthConfiguration(IoctlCollection*, const tEventDescriptor&,
                                                               const u32 (&)[5], tStatus& status) {
    refuse(status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_setSettlingAfterIO(IoctlCollection* c, const tEventDescriptor& e,
                                                         u32 instance, u64 settings, u32 count, tStatus& status) {
    // The manager lookup and the copy both run before a single status check. If the lookup fails
    // through the status, tBlock returns at once and allocates nothing.
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    // Copies in count records. A count above cbak::kMaxSettingsPerRequest sets memory-full before
    // any allocation. A count of 0 still yields a one-element block, so get() is a valid address.
    tArrayIn<ConfigV1ki::SettlingSetting> block(e, settings, count, cbak::kMaxSettingsPerRequest, status);
    // This one check stops the call after a failed lookup or copy, before the manager is reached.
    if (status.isFatal()) return;
    // Passes the caller's count, which equals the number of records copied into the block.
    manager->setSettlingAfterIO(instance, block.get(), count, status);
}

// Settling after lock is refused in this group, while the LO group accepts it as a no-op.
void tRFConfigV1IoctlImpl::RFConfigV1_setSettlingAfterLock(IoctlCollection*, const tEventDescriptor&,
                                                           const u32 (&)[5], tStatus& status) {
    refuse(status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_isSettled(IoctlCollection* c, const tEventDescriptor& e, u32 engine,
                                                u8 selector, u64 result, tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    if (status.isFatal()) return;
    // Starts false, so a manager that leaves it unset reads as not settled.
    bool settled = false;
    manager->isSettled(engine, selector, &settled, status);
    // An error from the query leaves the caller's byte unwritten.
    if (status.isFatal()) return;
    // One byte, 1 for settled and 0 otherwise, copied to the caller's result address. Unlike the
    // LO group, the answer comes from the manager for this engine and selector.
    const u8 byte = settled ? 1 : 0;
    nQOAPAL000::tUserBuffer(e, reinterpret_cast<const void*>(result), 1).write(0, &byte, 1, status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_configureSettlingIrq(IoctlCollection* c, const tEventDescriptor& e,
                                                           u32 engine, u8 selector, u8 enable, u32 count,
                                                           tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    if (status.isFatal()) return;
    // Any nonzero enable byte counts as on; for example, both 2 and 1 pass true.
    manager->configureSettlingIrq(engine, selector, enable != 0, count, status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_checkStatus(IoctlCollection* c, const tEventDescriptor& e, u32, u64 ids,
                                                  u32 idCount, u32 resultSize, u64 results, tStatus& status) {
    // Goes to the shared checkStatus body rather than the fixed zero answers of the LO group. The
    // leading u32 is not read and contexts are off.
    tConfigBodies::checkStatus(c, e, ids, idCount, resultSize, results, false, 0, 0, status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_checkStatusWithContext(IoctlCollection* c, const tEventDescriptor& e, u32,
                                                             u64 ids, u32 idCount, u32 resultSize, u64 results,
                                                             u32 contextSize, u64 contexts, tStatus& status) {
    // Same shared body, with contexts on and the caller's contextSize and address passed along.
    tConfigBodies::checkStatus(c, e, ids, idCount, resultSize, results, true, contextSize, contexts, status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_setPowerProtectionConfiguration(IoctlCollection*, const tEventDescriptor&,
                                                                      const u32 (&)[3], tStatus& status) {
    refuse(status);
}

// The answer is whether the guard passed at level 3.
void tRFConfigV1IoctlImpl::RFConfigV1_checkInitializationStatus(IoctlCollection*, const tEventDescriptor&, u32,
                                                                tStatus&) {}

void tRFConfigV1IoctlImpl::RFConfigV1_shouldWaitUntilSettledInKernel(IoctlCollection* c, const tEventDescriptor& e,
                                                                     u32 engine, u8 selector, u8* answer,
                                                                     tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    // Returning here leaves *answer as the caller set it.
    if (status.isFatal()) return;
    // The answer is 1 only if the manager says to wait and leaves no fatal status. A failure
    // inside the call gives 0 even if wait came back true.
    const bool wait = manager->shouldWaitUntilSettledInKernel(engine, selector, status);
    *answer = status.isNotFatal() && wait ? 1 : 0;
}

// The last u32 is not read; timeoutMs goes to the manager unchanged.
void tRFConfigV1IoctlImpl::RFConfigV1_waitUntilSettled(IoctlCollection* c, const tEventDescriptor& e, u32 engine,
                                                       u8 selector, u32 timeoutMs, u32, tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    if (status.isFatal()) return;
    manager->waitUntilSettled(engine, selector, timeoutMs, status);
}

// Power meter reads are refused in this group, as they are in the LO group.
void tRFConfigV1IoctlImpl::RFConfigV1_readPowerMeterValue(IoctlCollection*, const tEventDescriptor&,
                                                          const u64 (&)[2], tStatus& status) {
    refuse(status);
}

void tRFConfigV1IoctlImpl::RFConfigV1_getSamples(IoctlCollection* c, const tEventDescriptor& e, u32 instance,
                                                 u32 secondSelector, const nIoctl::tComponentUID& component,
                                                 u64 samples, u32 sampleCount, tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    if (status.isFatal()) return;
    // Rebuilds the ioctl component record as a ConfigV1ki::ComponentUID, keeping the field order
    // group, component, instance.
    const ConfigV1ki::ComponentUID uid{component.group, component.component, component.instance};
    // The manager is dereferenced only after the status check above. Copying samples to the
    // caller's samples address for sampleCount entries is left to getSamplesForCaller.
    getSamplesForCaller(*manager, e, instance, secondSelector, uid, samples, sampleCount, status);
}

}  // namespace nVEXAK000

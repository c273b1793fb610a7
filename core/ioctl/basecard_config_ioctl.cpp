// Basecard configuration (message group 1, the basecard's own primitives), the settings group and the
// LO message group's access to the device.
#include "core/ioctl/config_ioctl.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/ioctl/request_blocks.h"
#include "core/platform/codes/platform_codes.h"
#include "core/primitives/framework/composite_primitive_manager.h"

namespace nVEXAK000 {

using namespace nIoctlBodies;

namespace {
// The message group number passed to the composite manager for every basecard sendMessage; the
// header's note on tConfigBodies gives the RF and LO groups their own numbers.
constexpr u32 kBasecardGroup = 1;

// Answers the requests this device does not implement with not-supported, but only over a status
// that is not yet fatal, so the code of an earlier failure reaches the caller unchanged.
void refuse(tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
}  // namespace

// The instance goes to tConfigBodies both as its own argument and inside the session information
// built from the calling session's client id.
void tBasecardConfigV1IoctlImpl::BasecardConfigV1_sendMessage(IoctlCollection* c, const tEventDescriptor& e,
                                                              u32 instance, u64 ids, u32 idCount,
                                                              u32 messageType, tStatus& status) {
    tConfigBodies::sendMessage(c, e, kBasecardGroup, instance, ids, idCount, messageType, status);
}

// The manager lookup and the copy of exactly one settings record from the caller's address both
// run first. The single fatal check after them ends the request on a missing manager or a failed
// copy, before the manager is used.
void tBasecardConfigV1IoctlImpl::BasecardConfigV1_setReferenceClockSource(IoctlCollection* c,
                                                                          const tEventDescriptor& e,
                                                                          u32 primitiveId, u32 clientId,
                                                                          u64 settings, tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    tArrayIn<BasecardConfigV1ki::ReferenceClockSourceSettings> record(e, settings, 1, 1, status);
    if (status.isFatal()) return;
    manager->setReferenceClockSource(primitiveId, rfvrdreserve::ReservationClientID(clientId), record.get(),
                                     status);
}

// Any nonzero enable byte counts as true, so 2 turns the output on just as 1 does.
void tBasecardConfigV1IoctlImpl::BasecardConfigV1_setReferenceClockOutputEnable(IoctlCollection* c,
                                                                                const tEventDescriptor&,
                                                                                u32 primitiveId, u32 clientId,
                                                                                u8 enable, tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    if (status.isFatal()) return;
    const BasecardConfigV1_PrimitiveId id = primitiveId;
    manager->setReferenceClockOutputEnable(id, rfvrdreserve::ReservationClientID(clientId), enable != 0, status);
}

// Basecard status checks carry no instance and never ask for contexts, so the context size and
// address passed on are both zero.
void tBasecardConfigV1IoctlImpl::BasecardConfigV1_checkStatus(IoctlCollection* c, const tEventDescriptor& e,
                                                              u64 ids, u32 idCount, u32 resultSize, u64 results,
                                                              tStatus& status) {
    tConfigBodies::checkStatus(c, e, ids, idCount, resultSize, results, false, 0, 0, status);
}

// The output starts as the seed; the primitive overwrites it only on success.
void tBasecardConfigV1IoctlImpl::BasecardConfigV1_getTimeSettled(IoctlCollection* c, const tEventDescriptor&,
                                                                 u32 primitiveId, u32 timeSettled,
                                                                 u32* timeSettledOut, tStatus& status) {
    *timeSettledOut = timeSettled;
    // The lookup comes after the seed is written, so even a missing manager leaves the seed in the
    // output.
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    if (status.isFatal()) return;
    // The primitive works on a local copy, and only a non-fatal status copies it out: with a seed
    // of 5 and a failing primitive, the caller reads 5 back.
    u32 time = timeSettled;
    manager->getTimeSettled(primitiveId, time, status);
    if (status.isNotFatal()) *timeSettledOut = time;
}

void tBasecardConfigV1IoctlImpl::BasecardConfigV1_setGains(IoctlCollection* c, const tEventDescriptor& e,
                                                           u64 settings, u32 count, tStatus& status) {
    // Stops before the session's client id is looked up; the gains then go to the manager under
    // the calling session's client id, where the shared helper would take any id it is given.
    if (status.isFatal()) return;
    tConfigBodies::setGains(c, e, settings, count, c->getSessionClientId(e), status);
}

// Not supported on this device; the argument words are never read.
void tBasecardConfigV1IoctlImpl::BasecardConfigV1_setAdcFullScale(IoctlCollection*, const tEventDescriptor&,
                                                                  const u64 (&)[1], tStatus& status) {
    refuse(status);
}

void tBasecardConfigV1IoctlImpl::BasecardConfigV1_setAdcInputBufferCurrents(IoctlCollection*,
                                                                            const tEventDescriptor&,
                                                                            const u64 (&)[1], tStatus& status) {
    refuse(status);
}

void tBasecardConfigV1IoctlImpl::BasecardConfigV1_setSettlingAfterIO(IoctlCollection*, const tEventDescriptor&,
                                                                     const u32 (&)[3], tStatus& status) {
    refuse(status);
}

// ---- settings group ------------------------------------------------------------------------------------

void tSettingsHalIoctlImpl::settingsHal_deploy(IoctlCollection* c, const tEventDescriptor& e, u64 settings,
                                               i32 byteCount, tStatus& status) {
    CompositePrimitiveManager* manager = tConfigBodies::composite(c, status);
    if (status.isFatal()) return;
    const u32 client = c->getSessionClientId(e);
    (void)client;  // the composite manager takes no deploy on this device
    // Sign-extended: a negative count asks for an impossible size and fails as an allocation.
    const i64 n = byteCount;
    // Bounds the staged size: 0 through 65536 bytes pass, while 65537 or any negative count is
    // refused with memory-full before anything is reserved.
    if (n < 0 || static_cast<u64>(n) > kMaxDeployBytes) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    // Reserves n bytes in scratch buffer 0, even when n is 0; a fatal reserve ends the request.
    void* block = c->reserveScratch(0, static_cast<u64>(n), 1, status);
    if (status.isFatal()) return;
    // A zero-byte deploy reads nothing from the caller and goes straight to the manager.
    if (n != 0) {
        // Copies n bytes from the start of the caller's buffer into the reserved block; the bound
        // above keeps n within u32.
        nQOAPAL000::tUserBuffer(e, reinterpret_cast<const void*>(settings), static_cast<u64>(n))
            .read(0, block, static_cast<u32>(n), status);
    }
    if (status.isFatal()) return;
    // Reached only once the bytes are staged; the manager is handed nothing but the status.
    manager->deploySettings(status);
}

void tSettingsHalIoctlImpl::settingsHal_sendMessage(IoctlCollection* c, const tEventDescriptor& e, u64 ids,
                                                    u32 idCount, u32 messageType, u64 payload, u32 payloadSize,
                                                    u64 reply, u32 replySize, tStatus& status) {
    // Points the base class at the context's composite manager before its message call runs. On a
    // fatal status the setting is left as it was, and the base call receives that status.
    if (status.isNotFatal()) setCompositeManager(c->getCompositePrimitiveManager());
    SettingsIoctlImpl::settingsHal_sendMessage(c, e, ids, idCount, messageType, payload, payloadSize, reply,
                                               replySize, status);
}

// ---- LO message group ------------------------------------------------------------------------------------

tLoPrimitives* tBrannicLoIoctlImpl::getLoPrimitives(IoctlCollection* c, const tEventDescriptor&) {
    // The LO subsystem comes from the ioctl context alone and is not chosen per event.
    return c->getLoPrimitives();
}

rfvrdreserve::ReservationClientID tBrannicLoIoctlImpl::getClientId(IoctlCollection* c, const tEventDescriptor& e) {
    // The reservation client is the calling open's session client id, so LO reservations made
    // through this group are tied to the session that sent the request.
    return rfvrdreserve::ReservationClientID(c->getSessionClientId(e));
}

// The deploy gate, unlike the LO subsystem, is looked up per event.
tDeployGate tBrannicLoIoctlImpl::getDeployGate(IoctlCollection* c, const tEventDescriptor& e) {
    return c->getDeployGate(e);
}

}  // namespace nVEXAK000

// The request patterns the RF, LO and basecard configuration groups share.
#include "core/ioctl/config_ioctl.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/ioctl/request_blocks.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

using namespace nIoctlBodies;
using ConfigV1ki::CheckStatusContext;

// Over a fatal status nothing is looked up and null is returned; otherwise a context without a
// composite manager sets the missing-primitive status. Null therefore comes back only together
// with a set status, which every caller here checks before using the pointer.
CompositePrimitiveManager* tConfigBodies::composite(IoctlCollection* collection, tStatus& status) {
    if (status.isFatal()) return nullptr;
    CompositePrimitiveManager* composite = collection->getCompositePrimitiveManager();
    if (composite == nullptr) QO_SET_STATUS(status, cbak::kPrimitiveMissing);
    return composite;
}

void tConfigBodies::sendMessage(IoctlCollection* collection, const tEventDescriptor& event, u32 group,
                                u32 instance, u64 ids, u32 idCount, u32 messageType, tStatus& status) {
    // The lookup and the copy of the ids from the caller both run before one fatal check, so an
    // earlier failure carries through both; the copy takes cbak::kMaxMessageIds as its limit.
    CompositePrimitiveManager* manager = composite(collection, status);
    tArrayIn<u32> list(event, ids, idCount, cbak::kMaxMessageIds, status);
    if (status.isFatal()) return;
    // The session information pairs the calling open's reservation client with the instance, which
    // also travels to the manager as its own argument.
    const ConfigV1ki::SessionInformation session = ConfigV1ki::SessionInformation::forInstance(
        rfvrdreserve::ReservationClientID(collection->getSessionClientId(event)), instance);
    const ConfigV1_MessageType type = messageType;
    manager->sendMessage(group, instance, list.get(), idCount, type, session, status);
}

void tConfigBodies::setGains(IoctlCollection* collection, const tEventDescriptor& event, u64 settings,
                             u32 count, u32 clientId, tStatus& status) {
    // The reservation client is whatever clientId the caller passes; the basecard group passes the
    // calling session's id.
    CompositePrimitiveManager* manager = composite(collection, status);
    // Gain records are copied from the caller's address under the cbak::kMaxSettingsPerRequest
    // limit before the manager sees them.
    tArrayIn<ConfigV1ki::GainSetting> block(event, settings, count, cbak::kMaxSettingsPerRequest, status);
    if (status.isFatal()) return;
    manager->setGains(block.get(), count, rfvrdreserve::ReservationClientID(clientId), status);
}

// The plain switch and filter calls pass no client id; their reservable variants below hand one to
// the manager as the reservation client.
void tConfigBodies::setSwitches(IoctlCollection* collection, const tEventDescriptor& event, u64 settings,
                                u32 count, tStatus& status) {
    CompositePrimitiveManager* manager = composite(collection, status);
    tArrayIn<ConfigV1ki::SwitchSetting> block(event, settings, count, cbak::kMaxSettingsPerRequest, status);
    if (status.isFatal()) return;
    manager->setSwitches(block.get(), count, status);
}

void tConfigBodies::setReservableSwitches(IoctlCollection* collection, const tEventDescriptor& event,
                                          u64 settings, u32 count, u32 clientId, tStatus& status) {
    CompositePrimitiveManager* manager = composite(collection, status);
    tArrayIn<ConfigV1ki::SwitchSetting> block(event, settings, count, cbak::kMaxSettingsPerRequest, status);
    if (status.isFatal()) return;
    manager->setReservableSwitches(block.get(), count, rfvrdreserve::ReservationClientID(clientId), status);
}

void tConfigBodies::setFilters(IoctlCollection* collection, const tEventDescriptor& event, u64 settings,
                               u32 count, tStatus& status) {
    CompositePrimitiveManager* manager = composite(collection, status);
    tArrayIn<ConfigV1ki::FilterSetting> block(event, settings, count, cbak::kMaxSettingsPerRequest, status);
    if (status.isFatal()) return;
    manager->setFilters(block.get(), count, status);
}

void tConfigBodies::setReservableFilters(IoctlCollection* collection, const tEventDescriptor& event,
                                         u64 settings, u32 count, u32 clientId, tStatus& status) {
    CompositePrimitiveManager* manager = composite(collection, status);
    tArrayIn<ConfigV1ki::FilterSetting> block(event, settings, count, cbak::kMaxSettingsPerRequest, status);
    if (status.isFatal()) return;
    manager->setReservableFilters(block.get(), count, rfvrdreserve::ReservationClientID(clientId), status);
}

void tConfigBodies::checkStatus(IoctlCollection* collection, const tEventDescriptor& event, u64 ids,
                                u32 idCount, u32 resultSize, u64 results, bool contexts, u32 contextSize,
                                u64 contextArray, tStatus& status) {
    // The result array is checked before anything is copied: 3 ids give 3 × 4 = 12 bytes to check
    // resultSize against.
    if (!fits(idCount, resultSize, sizeof(i32), status)) return;
    // The context array is checked only when contexts are asked for, at 24 bytes per id, so 3 ids
    // give 72 bytes to check contextSize against.
    if (contexts && !fits(idCount, contextSize, sizeof(CheckStatusContext), status)) return;
    CompositePrimitiveManager* manager = composite(collection, status);
    tArrayIn<u32> list(event, ids, idCount, cbak::kMaxMessageIds, status);
    // The answers and contexts are local blocks sized by idCount under the same id limit; without
    // contexts, the context block is sized 0.
    tBlock<i32> answers(idCount, cbak::kMaxMessageIds, status);
    tBlock<CheckStatusContext> context(contexts ? idCount : 0, cbak::kMaxMessageIds, status);
    if (status.isFatal()) return;
    // The managers of this device answer no status check (-52002); the answers go back only when one
    // ever does.
    if (contexts) {
        // The manager's check is handed only the status, not the ids or the blocks.
        manager->checkStatusWithContext(status);
    } else {
        manager->checkStatus(status);
    }
    // The copy-back takes the status the check left, and that status decides whether the answers
    // reach the caller.
    answers.writeTo(event, results, status);
    if (contexts) context.writeTo(event, contextArray, status);
}

}  // namespace nVEXAK000

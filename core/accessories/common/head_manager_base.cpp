/*
 * Shared primitive manager for the heads, passing each call of the composite manager to the one
 * PrimitiveManagerCommon registry, which looks up the primitives. The switch setters stop at once
 * on a fatal status before reaching the registry; sendMessage makes no such check here. Settling
 * times go through the shared routing helper, with kPrimitiveMissing as the code for a null list.
 */
#include "core/accessories/common/head_manager_base.h"

#include "core/accessories/common/settling_routing.h"
#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

tHeadPrimitiveManagerBase::tHeadPrimitiveManagerBase(const void* owner) : created_(false), common_(owner) {}

tHeadPrimitiveManagerBase::~tHeadPrimitiveManagerBase() = default;

const iPrimitiveManager::ComponentUIDs& tHeadPrimitiveManagerBase::getComponentUIDs(tStatus&) {
    return common_.getComponentUIDs();
}

// Empty because a head has no clock chip: there is nothing to configure, and the status is left as
// it is.
void tHeadPrimitiveManagerBase::configureClockChip(tStatus&) {}

void tHeadPrimitiveManagerBase::sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count,
                                            const ConfigV1_MessageType& type,
                                            const ConfigV1ki::SessionInformation& session, tStatus& status) {
    common_.sendMessage(kind, instance, ids, count, type, session, status);
}

void tHeadPrimitiveManagerBase::setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                            tStatus& status) {
    if (status.isFatal()) return;
    common_.setSwitches(settings, count, status);
}

void tHeadPrimitiveManagerBase::setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                                      rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    common_.setReservableSwitches(settings, count, client, status);
}

void tHeadPrimitiveManagerBase::setSettlingAfterIO(u32 ioKind, const ConfigV1ki::SettlingSetting* settings,
                                                   u32 count, tStatus& status) {
    routeSettlingAfterIO(common_, ioKind, settings, count, cbak::kPrimitiveMissing, status);
}

}  // namespace nVEXAK000

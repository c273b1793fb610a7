#include "core/accessories/common/head_manager_base.h"

#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

tHeadPrimitiveManagerBase::tHeadPrimitiveManagerBase(const void* owner) : created_(false), common_(owner) {}

tHeadPrimitiveManagerBase::~tHeadPrimitiveManagerBase() = default;

const iPrimitiveManager::ComponentUIDs& tHeadPrimitiveManagerBase::getComponentUIDs(tStatus&) {
    return common_.getComponentUIDs();
}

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
    if (status.isFatal() || count == 0) return;
    if (settings == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        cbak::iPrimitive* primitive = common_.getPrimitive(settings[i].target, status);
        if (primitive == nullptr) return;
        primitive->setSettlingAfterIO(ioKind, settings[i], status);
    }
}

}  // namespace nVEXAK000

/*
 * Supplies the defaults of the board-manager interfaces. Unsupported operations go through
 * notSupported, which reports -52002. The two look-ups go through notFound, which reports -52006.
 * Both helpers leave a status that already holds a fatal error unchanged. Hooks and list-listener
 * registration do nothing and never touch status, so calling them on a board without that feature
 * cannot fail.
 */
#include "core/primitives/framework/i_primitive_manager.h"

#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

namespace {

// Sets -52002 only while status is not fatal, so the earlier fatal error survives.
void notSupported(tStatus& status) {
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}

// Sets -52006 under the same rule: a fatal status is left as it was.
void notFound(tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

}  // namespace

iPrimitiveManager::~iPrimitiveManager() = default;

void iPrimitiveManager::configureClockChip(tStatus& status) { notSupported(status); }
void iPrimitiveManager::initBoardAfterFPGALoad(tStatus& status) { notSupported(status); }
void iPrimitiveManager::commitSettings(tStatus& status) { notSupported(status); }
void iPrimitiveManager::getTemperature(u32, u32, i32*, i32*, tStatus& status) { notSupported(status); }

// Zeroes the output before reporting, so a caller that reads value after -52002 gets 0. Under a
// fatal status the value is left as it was.
void iPrimitiveManager::getStatusValue(i32& value, tStatus& status) {
    if (status.isFatal()) return;
    value = 0;
    notSupported(status);
}

// A board without list-mode primitives adds no listener.
void iPrimitiveManager::addGenListListeners(listmodek::Session&, tStatus&) {}
// Registers nothing and never touches status.
void iPrimitiveManager::addAcqListListeners(listmodek::Session&, tStatus&) {}
void iPrimitiveManager::addCommonListListeners(listmodek::Session&, tStatus&) {}

void iPrimitiveManager::setGains(const ConfigV1ki::GainSetting*, u32, rfvrdreserve::ReservationClientID,
                                 tStatus& status) {
    notSupported(status);
}
void iPrimitiveManager::sendMessage(u32, u32, const u32*, const u32&, const ConfigV1_MessageType&,
                                    const ConfigV1ki::SessionInformation&, tStatus& status) {
    notSupported(status);
}
void iPrimitiveManager::setSwitches(const ConfigV1ki::SwitchSetting*, u32, tStatus& status) { notSupported(status); }
void iPrimitiveManager::setReservableSwitches(const ConfigV1ki::SwitchSetting*, u32,
                                              rfvrdreserve::ReservationClientID, tStatus& status) {
    notSupported(status);
}
void iPrimitiveManager::notSupportedA(u32, u32, const void*, u32, void*, tStatus& status) { notSupported(status); }
void iPrimitiveManager::notSupportedB(u32, u32, const void*, u32, void*, u32, tStatus& status) {
    notSupported(status);
}
void iPrimitiveManager::setFilters(const ConfigV1ki::FilterSetting*, u32, tStatus& status) { notSupported(status); }
void iPrimitiveManager::setReservableFilters(const ConfigV1ki::FilterSetting*, u32, rfvrdreserve::ReservationClientID,
                                             tStatus& status) {
    notSupported(status);
}
void iPrimitiveManager::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting*, u32, tStatus& status) {
    notSupported(status);
}
// Hooks succeed by doing nothing, even when status is already fatal.
void iPrimitiveManager::hookA(tStatus&) {}
void iPrimitiveManager::hookB(tStatus&) {}
// Reports -52006 and leaves the output buffer untouched.
void iPrimitiveManager::notFoundA(u32, u32, void*, tStatus& status) { notFound(status); }
void iPrimitiveManager::hookC(tStatus&) {}
void iPrimitiveManager::notFoundB(u32, u32, void*, tStatus& status) { notFound(status); }
void iPrimitiveManager::getSamples(u32, u32, const ConfigV1ki::ComponentUID&, u32*, u32, tStatus& status) {
    notSupported(status);
}
// Leaves the reply buffer untouched and reports -52002, the answer that executeCommand's contract
// gives for a command the manager does not understand.
void iPrimitiveManager::executeCommand(const u32*, u32, ConfigV1_MessageType, const void*, u32, void*, u32,
                                       tStatus& status) {
    notSupported(status);
}

iBasecardPrimitiveManager::~iBasecardPrimitiveManager() = default;

// The basecard-only reference clock operations default to -52002 too, so a basecard manager
// without a clock buffer still meets the interface.
void iBasecardPrimitiveManager::setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId&,
                                                              rfvrdreserve::ReservationClientID, bool,
                                                              tStatus& status) {
    notSupported(status);
}
void iBasecardPrimitiveManager::setReferenceClockSource(const u32&, rfvrdreserve::ReservationClientID,
                                                        const BasecardConfigV1ki::ReferenceClockSourceSettings*,
                                                        tStatus& status) {
    notSupported(status);
}
void iBasecardPrimitiveManager::getTimeSettled(const u32&, u32&, tStatus& status) { notSupported(status); }

}  // namespace nVEXAK000

/*
 * Owns the health and switch primitives of one Morvex accessory. initBoardAfterFPGALoad creates
 * them once, and tries again on later calls while creation fails; after that it resets and commits
 * the switch and programs the auto-config registers. Creation failures are kept in stored_, and
 * getTemperature reports them when there is no health primitive. Gain, filter and status-value
 * requests are refused as not found, since only the switch and the temperature exist here.
 */
#include "core/accessories/morvex/morvex_primitive_manager.h"

#include "core/primitives/framework/framework_codes.h"
#include "core/regaccess/listmode/session.h"

namespace nVEXAK000 {

namespace {
constexpr u8 kTemperatureLimitLow = 0xFB;
constexpr u8 kTemperatureLimitHigh = 0x4F;
}  // namespace

tMorvexPrimitiveManager::tMorvexPrimitiveManager(const rfplatki::FlashId& identity,
                                                 nKelvaraRegMap::tKelvaraRegMap* maps, const void* serviceA,
                                                 const void* serviceB, SharedTimerManager* timers,
                                                 tMorvexReservationPolicies* policies, tStatus& status)
    : tHeadPrimitiveManagerBase(&identity),
      identity_(identity),
      maps_(maps),
      serviceA_(serviceA),
      serviceB_(serviceB),
      timers_(timers),
      policies_(policies),
      health_(nullptr),
      switch_(nullptr) {
    // Any failure from construction stays visible to getTemperature until createPrimitives resets
    // stored_.
    stored_.merge(status);
}

tMorvexPrimitiveManager::~tMorvexPrimitiveManager() {
    destroySwitch();
    delete health_;
    health_ = nullptr;
}

void tMorvexPrimitiveManager::destroySwitch() {
    // The switch is removed from common_ before it is deleted, so common_ never holds a freed
    // pointer.
    if (switch_ == nullptr) return;
    common_.removePrimitive(switch_);
    delete switch_;
    switch_ = nullptr;
}

void tMorvexPrimitiveManager::createPrimitives() {
    stored_ = tStatus();
    const u8 instance = static_cast<u8>(accessoryIndexOf(identity_));

    // A failed allocation is kept in the stored status: the caller sees it and the next call retries.
    auto* health = new (stored_, true) tMorvexDeviceHealthPrimitive(instance, &maps_->KelvaraBiasControlWin);
    // The old health primitive is replaced only when the new one was allocated; on failure the
    // previous one keeps answering.
    if (health != nullptr) {
        delete health_;
        health_ = health;
    }
    if (stored_.isFatal()) return;

    ListenerVector listeners;
    // The switch gets the switch policy, or null when there is no policy set. A switch that fails
    // to register is removed and deleted, and the switch it would have replaced is destroyed only
    // after the new one is in common_.
    auto* created = new (stored_, true) tMorvexSwitchPrimitive(
        tMorvexRFInOutSwitchPrimitiveImpl::kTargetId, &maps_->KelvaraBiasControlWin, timers_, instance,
        policies_ != nullptr ? policies_->getSwitchPolicy() : nullptr, listeners, stored_);
    if (created == nullptr) return;
    if (stored_.isNotFatal()) common_.addPrimitive(created, listeners, stored_);
    if (stored_.isFatal()) {
        common_.removePrimitive(created);
        delete created;
        return;
    }
    destroySwitch();
    switch_ = created;
}

void tMorvexPrimitiveManager::initBoardAfterFPGALoad(tStatus& status) {
    if (status.isFatal()) return;
    if (!created_) {
        createPrimitives();
        if (stored_.isFatal()) {
            status.merge(stored_);
            return;
        }
        // Set only after creation succeeds, so a failed creation is retried by the next call.
        created_ = true;
    }
    if (switch_ != nullptr) {
        resetSwitch(status);
        // Auto-config is programmed only after the switch reset succeeds; without a switch it is
        // programmed directly.
        if (status.isNotFatal()) setUpAutoConfig(status);
    } else {
        setUpAutoConfig(status);
    }
}

void tMorvexPrimitiveManager::resetSwitch(tStatus& status) {
    switch_->reinitialiseAndCommit(status);
}

void tMorvexPrimitiveManager::commitSettings(tStatus& status) {
    if (status.isFatal() || switch_ == nullptr) return;
    resetSwitch(status);
}

void tMorvexPrimitiveManager::setUpAutoConfig(tStatus& status) {
    auto& autoConfig = maps_->AutoConfigWin;
    if (status.isFatal()) return;
    // The setup register is cleared and flushed first, and the limits, the sensor-error clear and
    // IRQ bit 1 are written only if that flush succeeded.
    autoConfig.AutoConfigSetup.store(0);
    autoConfig.AutoConfigSetup.flush(status, true);
    if (status.isFatal()) return;
    autoConfig.BiasBoardTempSensorLimit.writeBits0_7(kTemperatureLimitLow, status, true);
    autoConfig.BiasBoardTempSensorLimit.writeBits8_15(kTemperatureLimitHigh, status, true);
    autoConfig.ClearSensorError.writeBit0(true, status, true);
    autoConfig.IrqReg.writeBit1(true, status, true);
}

// The device destructor calls this with a fresh status before freeing the manager.
void tMorvexPrimitiveManager::resetAutoConfig(tStatus& status) {
    if (status.isFatal()) return;
    auto& setup = maps_->AutoConfigWin.AutoConfigSetup;
    setup.store(0);
    setup.flush(status, true);
}

void tMorvexPrimitiveManager::getTemperature(u32 channel, u32 count, i32* sum, i32* scale, tStatus& status) {
    if (status.isFatal()) return;
    // Without a health primitive the board cannot answer: say so rather than report an empty success.
    if (health_ == nullptr) {
        status.merge(stored_);
        if (status.isNotFatal()) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    health_->getTemperature(channel, count, sum, scale, status);
}

void tMorvexPrimitiveManager::getStatusValue(i32&, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

void tMorvexPrimitiveManager::addCommonListListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal() || switch_ == nullptr) return;
    session.addStateListener(switch_->asListStateListener(), status);
}

void tMorvexPrimitiveManager::setGains(const ConfigV1ki::GainSetting*, u32, rfvrdreserve::ReservationClientID,
                                       tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

void tMorvexPrimitiveManager::setFilters(const ConfigV1ki::FilterSetting*, u32, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

void tMorvexPrimitiveManager::setReservableFilters(const ConfigV1ki::FilterSetting*, u32,
                                                   rfvrdreserve::ReservationClientID, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

}  // namespace nVEXAK000

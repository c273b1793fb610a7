/*
 * Builds and runs the primitives of one Grovan head. On the first successful
 * initBoardAfterFPGALoad, createPrimitives allocates the health primitive and eight registered
 * primitives, using constructionStatus_ as a working status that persists across calls. Every
 * later board load only runs resetSequence and reprograms monitoring. Gain, filter and sample
 * requests go through common_, which resolves a ComponentUID to its registered primitive. Each
 * registered primitive is removed from common_ before it is destroyed, in the reverse of creation
 * order.
 */
#include "core/accessories/grovan/primitives/grovan_primitive_manager.h"

#include "core/accessories/grovan/grovan_quillon_bus.h"
#include "core/regaccess/listmode/session.h"

namespace nVEXAK000 {

namespace {

constexpr u32 kTempLimitLow = 0xFB;   // -5 as a signed byte
constexpr u32 kTempLimitHigh = 0x4F;
// A 13-bit field (0 to 8191), so kCurrentLimit = 4900 passes through storeField unchanged.
constexpr u32 kCurrentLimitMask = 0x1FFF;
constexpr u32 kCurrentLimit = 4900;
// Clears bits 0, 4, 8, 12, 16 and 20 of the cached value. That covers the three clear bits set in
// enableHardwareMonitoring, so later writes of the cache do not carry them again.
constexpr u32 kClearedAfterSensorClear = 0xFFEEEEEE;

// Sets the cached value outright, unlike storeField, so the old content is discarded before the
// flush.
template <typename TRegister>
void writeWhole(TRegister& reg, u32 value, tStatus& status) {
    reg.value = value;
    reg.flush(status, true);
}

// Writes one byte lane of a 32-bit register. For example, byte 2 with 0xFB gives mask 0x00FF0000
// and value 0x00FB0000; bits of value above 0xFF are masked off.
template <typename TRegister>
void setByteAndWrite(TRegister& reg, u32 byte, u32 value, tStatus& status) {
    storeField(reg, 0xFFu << (8 * byte), value << (8 * byte));
    reg.flush(status, true);
}

// Nulls the slot so later null checks and repeated destroy calls see the primitive as gone.
template <typename T>
void destroyPrimitive(T*& slot) {
    nQOAPALS100::destroyObject(slot);
    slot = nullptr;
}

}  // namespace

// Only stores collaborators; every primitive slot starts null, so forwarding and destroying do
// nothing until createPrimitives runs. The caller's status is kept, and a fatal one stops the
// health primitive from ever being created.
tGrovanPrimitiveManager::tGrovanPrimitiveManager(const u64* identity, tGrovanRegMapSupport::tMaps* regMaps,
                                                 cbak::SettlingTimerHandler* acquisitionSettling,
                                                 cbak::SettlingTimerHandler* generationSettling,
                                                 SharedTimerManager* sharedTimers, tGrovanReservationPolicies* policies,
                                                 void* spare, tStatus& status)
    : tHeadPrimitiveManagerBase(identity),
      identity_(identity),
      acquisitionSettling_(acquisitionSettling),
      generationSettling_(generationSettling),
      sharedTimers_(sharedTimers),
      policies_(policies),
      spare_(spare),
      regMaps_(regMaps),
      health_(nullptr),
      rfInFilter_(nullptr),
      loFilter_(nullptr),
      rfOutFilter_(nullptr),
      inOutPathSwitch_(nullptr),
      rfInSwitch_(nullptr),
      rfInGain_(nullptr),
      rfOutGain_(nullptr),
      powerMeter_(nullptr) {
    constructionStatus_.merge(status);
}

// Removes each registered primitive from common_ before it is freed.
tGrovanPrimitiveManager::~tGrovanPrimitiveManager() {
    destroyPrimitives();
}

void tGrovanPrimitiveManager::destroyPrimitives() {
    // Reverse creation order; the common part only points at them.
    if (powerMeter_ != nullptr) common_.removePrimitive(powerMeter_);
    destroyPrimitive(powerMeter_);
    if (rfOutGain_ != nullptr) common_.removePrimitive(rfOutGain_);
    destroyPrimitive(rfOutGain_);
    if (rfInGain_ != nullptr) common_.removePrimitive(rfInGain_);
    destroyPrimitive(rfInGain_);
    if (rfInSwitch_ != nullptr) common_.removePrimitive(rfInSwitch_);
    destroyPrimitive(rfInSwitch_);
    if (inOutPathSwitch_ != nullptr) common_.removePrimitive(inOutPathSwitch_);
    destroyPrimitive(inOutPathSwitch_);
    if (rfOutFilter_ != nullptr) common_.removePrimitive(rfOutFilter_);
    destroyPrimitive(rfOutFilter_);
    if (loFilter_ != nullptr) common_.removePrimitive(loFilter_);
    destroyPrimitive(loFilter_);
    if (rfInFilter_ != nullptr) common_.removePrimitive(rfInFilter_);
    destroyPrimitive(rfInFilter_);
    // The health primitive is made with createObject and never registered with common_, so it is
    // only destroyed.
    destroyPrimitive(health_);
}

// The old primitive is released only after its replacement was created and registered. If creation
// fails, the slot keeps whatever it held before.
template <typename T, typename... Args>
void tGrovanPrimitiveManager::createOne(T*& slot, tStatus& status, Args&&... args) {
    T* primitive = createRegisteredPrimitive<T>(common_, status, std::forward<Args>(args)...);
    if (primitive == nullptr) return;
    T* previous = slot;
    slot = primitive;
    if (previous != nullptr) {
        common_.removePrimitive(previous);
        nQOAPALS100::destroyObject(previous);
    }
}

// Works on constructionStatus_ rather than the caller's status, so creation errors accumulate
// across calls and can be reported later by mergeConstructionStatus. The old health primitive is
// destroyed even when no new one is made, which leaves health_ null.
void tGrovanPrimitiveManager::createPrimitives(tStatus& status) {
    tStatus& s = constructionStatus_;
    const u8 index = grovanTopologyIndex(identity_);
    tGrovanBiasControlMap* bias = &regMaps_->quorvale->BiasControlWin;
    tGrovanBoardControlMap* board = &regMaps_->bravant->BoardControlWin;

    tGrovanDeviceHealthPrimitive* health =
        s.isNotFatal() ? nQOAPALS100::createObject<tGrovanDeviceHealthPrimitive>(s, index, board, bias) : nullptr;
    destroyPrimitive(health_);
    health_ = health;
    // The device aborts these on removal, stop and reset: a conversion wait a client started ends then.
    const listmodek::ListModeRegisterReadResources* aborts =
        sharedTimers_ != nullptr ? sharedTimers_->getListReadResources() : nullptr;
    if (health_ != nullptr) health_->setWaitAborts(aborts);

    // The acquisition-side primitives take the acquisition settling handler and the output side
    // the generation one. The LO filter and path switch use the shared timers with their policies.
    createOne(rfInFilter_, s, index, bias, acquisitionSettling_);
    createOne(loFilter_, s, index, bias, sharedTimers_, policies_->getLoFilterPolicy());
    createOne(rfOutFilter_, s, index, bias, generationSettling_);
    createOne(inOutPathSwitch_, s, kGrovanSwitchSettingId, index, bias, sharedTimers_,
              policies_->getSwitchPolicyCollection());
    createOne(rfInSwitch_, s, kGrovanSwitchSettingId, index, bias, acquisitionSettling_);
    createOne(rfInGain_, s, kGrovanGainSettingId, index, bias, acquisitionSettling_);
    createOne(rfOutGain_, s, kGrovanGainSettingId, index, bias, generationSettling_);
    createOne(powerMeter_, s, index, board);
    if (powerMeter_ != nullptr) powerMeter_->setWaitAborts(aborts);
    // Hands the caller every error gathered during construction and creation so far, not only
    // those from this call.
    status.merge(s);
}

// created_ is set only when creation ends non-fatally. After a fatal creation, the next call tries
// again, and createOne then replaces any primitives already made.
void tGrovanPrimitiveManager::initBoardAfterFPGALoad(tStatus& status) {
    if (status.isFatal()) return;
    if (!created_) {
        createPrimitives(status);
        if (status.isFatal()) return;
        created_ = true;
    }
    // Primitives are reset before the monitoring interrupts are re-enabled.
    resetSequence(status);
    enableHardwareMonitoring(status);
}

// Fixed order: filters, then switches, then gains, then the power meter. A slot left null by a
// failed creation is skipped.
void tGrovanPrimitiveManager::resetSequence(tStatus& status) {
    if (rfInFilter_ != nullptr) rfInFilter_->resetAndCommit(status);
    if (loFilter_ != nullptr) loFilter_->resetAndCommit(status);
    if (rfOutFilter_ != nullptr) rfOutFilter_->resetAndCommit(status);
    if (inOutPathSwitch_ != nullptr) inOutPathSwitch_->reinitialiseAndCommit(status);
    if (rfInSwitch_ != nullptr) rfInSwitch_->reinitialiseAndCommit(status);
    if (rfInGain_ != nullptr) rfInGain_->initBoardAfterFPGALoad(status);
    if (rfOutGain_ != nullptr) rfOutGain_->initBoardAfterFPGALoad(status);
    if (powerMeter_ != nullptr) powerMeter_->initBoardAfterFPGALoad(status);
}

void tGrovanPrimitiveManager::commitSettings(tStatus& status) {
    tStatus local;
    resetSequence(local);
    status.merge(local);
}

// Without a health primitive, this returns with outputs and status untouched. countOut is passed
// in as the starting count, so a sensor of another accessory writes the caller's value back
// unchanged. A negative value survives the round trip, for example -1 becomes 0xFFFFFFFF and then
// -1 again.
void tGrovanPrimitiveManager::getTemperature(u32 sensor, u32 count, i32* sum, i32* countOut, tStatus& status) {
    if (status.isFatal() || health_ == nullptr) return;
    if (sum == nullptr || countOut == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    u32 counted = static_cast<u32>(*countOut);
    health_->getTemperature(sensor, count, *sum, counted, status);
    *countOut = static_cast<i32>(counted);
}

// Generation lists get the RF-out gain and filter, acquisition lists the RF-in switch, gain and
// filter, and common lists the path switch and LO filter. The power meter is enrolled in none.
void tGrovanPrimitiveManager::addGenListListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (rfOutGain_ != nullptr) session.addStateListener(rfOutGain_->asListStateListener(), status);
    if (rfOutFilter_ != nullptr) session.addStateListener(rfOutFilter_->asListStateListener(), status);
}

void tGrovanPrimitiveManager::addAcqListListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (rfInSwitch_ != nullptr) session.addStateListener(rfInSwitch_->asListStateListener(), status);
    if (rfInGain_ != nullptr) session.addStateListener(rfInGain_->asListStateListener(), status);
    if (rfInFilter_ != nullptr) session.addStateListener(rfInFilter_->asListStateListener(), status);
}

void tGrovanPrimitiveManager::addCommonListListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (inOutPathSwitch_ != nullptr) session.addStateListener(inOutPathSwitch_->asListStateListener(), status);
    if (loFilter_ != nullptr) session.addStateListener(loFilter_->asListStateListener(), status);
}

// common_ routes each setting to the primitive registered under its ComponentUID.
void tGrovanPrimitiveManager::setGains(const ConfigV1ki::GainSetting* settings, u32 count,
                                       rfvrdreserve::ReservationClientID client, tStatus& status) {
    common_.setGains(settings, count, client, status);
}

void tGrovanPrimitiveManager::setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) {
    common_.setFilters(settings, count, status);
}

void tGrovanPrimitiveManager::setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                                   rfvrdreserve::ReservationClientID client, tStatus& status) {
    common_.setReservableFilters(settings, count, client, status);
}

// The instance argument is ignored.
void tGrovanPrimitiveManager::getSamples(u32, u32 selector, const ConfigV1ki::ComponentUID& uid, u32* buffer,
                                         u32 count, tStatus& status) {
    if (status.isFatal()) return;
    if (selector != 0) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    cbak::iPrimitive* primitive = common_.getPrimitive(uid, status);
    if (primitive == nullptr) return;
    // Only the power meter has samples: another primitive's component is not a detector.
    if (primitive != powerMeter_) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    powerMeter_->getSamples(uid, reinterpret_cast<i32*>(buffer), count, status);
}

// Zeroes all three interrupt-enable registers whole, including their cached values.
void tGrovanPrimitiveManager::disableMonitoringInterrupts(tStatus& status) {
    auto& autoConfig = regMaps_->bravant->AutoConfigWin;
    writeWhole(autoConfig.IrqReg1, 0, status);
    writeWhole(autoConfig.IrqReg2, 0, status);
    writeWhole(regMaps_->quorvale->AutoConfigWin.IrqReg, 0, status);
}

// Because disableMonitoringInterrupts leaves the cached enables at 0, only the bits stored below
// end up set.
void tGrovanPrimitiveManager::enableHardwareMonitoring(tStatus& status) {
    disableMonitoringInterrupts(status);
    auto& bravant = regMaps_->bravant->AutoConfigWin;
    auto& bias = regMaps_->quorvale->AutoConfigWin;

    // Lower and upper limit of each temperature-sensor pair.
    setByteAndWrite(bravant.BravantTempSensorLimit, 0, kTempLimitLow, status);
    setByteAndWrite(bravant.BravantTempSensorLimit, 1, kTempLimitHigh, status);
    setByteAndWrite(bravant.BravantTempSensorLimit, 2, kTempLimitLow, status);
    setByteAndWrite(bravant.BravantTempSensorLimit, 3, kTempLimitHigh, status);
    // Stored through a mask rather than a byte lane, because the limit is wider than 8 bits.
    storeField(bravant.BravantCurrentLimit, kCurrentLimitMask, kCurrentLimit);
    bravant.BravantCurrentLimit.flush(status, true);
    setByteAndWrite(bias.BiasBoardTempSensorLimit, 0, kTempLimitLow, status);
    setByteAndWrite(bias.BiasBoardTempSensorLimit, 1, kTempLimitHigh, status);

    // Writes the three clear bits, then drops them from the cache.
    bravant.ClearSensorError.value |= (1u << 0) | (1u << 16) | (1u << 4);
    bravant.ClearSensorError.flush(status, true);
    bravant.ClearSensorError.value &= kClearedAfterSensorClear;
    // The bias board's single clear bit is handled the same way.
    bias.ClearSensorError.value |= 1u;
    bias.ClearSensorError.flush(status, true);
    bias.ClearSensorError.value &= ~1u;

    auto& irq1 = bravant.IrqReg1;
    auto& irq2 = bravant.IrqReg2;
    // Bits 17, 19 and 27 are enabled whether or not the engine runs.
    irq1.store(irq1.value | (1u << 19) | (1u << 17));
    irq2.store(irq2.value | (1u << 1));
    irq1.store(irq1.value | (1u << 27));
    auto& autoStatus = bravant.AutoConfigStatus;
    // The engine-dependent enables are added only when the status register answers and reports
    // running. For example, a running engine on RF port 0 leaves irq1 with bits 1, 9, 13, 17, 19,
    // 25, 27, 29 and 31 set.
    if (refreshAnswered(autoStatus, nullptr, status, tGrovanQuillonBus::kEngineStatusName) &&
        tGrovanQuillonBus::isRunningValue(autoStatus.value)) {
        irq1.store(irq1.value | (1u << 29) | (1u << 31) | (1u << 9) | (1u << 13));
        // The accessory-port alarms follow the engine only on the head of RF port 0.
        if ((identity_[1] & 0xFF) == 0) irq1.store(irq1.value | (1u << 25) | (1u << 1));
    }
    // Each IRQ register is flushed once, after all of its stores.
    irq1.flush(status, false);
    irq2.flush(status, false);
    bias.IrqReg.store(bias.IrqReg.value | (1u << 1));
    bias.IrqReg.flush(status, true);
}

}  // namespace nVEXAK000

/*
 * Builds and owns every primitive of a Sulmar head and routes head-level requests to them.
 * initBoardAfterFPGALoad repeats createPrimitives until one run succeeds, then on every call
 * restores the LO common blocks and arms the temperature alert. The health and interrupt
 * primitives are allocated plainly and never registered. The power meter and the gain, filter and
 * switch blocks go through create, which needs creating_ to point at the caller's status for the
 * length of the run. Temperature, sample, settling and command requests then reach health_,
 * powerMeter_, common_ or power_, and the destructor destroys each owned object.
 */
#include "core/accessories/sulmar/primitives/sulmar_primitive_manager.h"

#include "core/accessories/common/head_manager_base.h"
#include "core/accessories/common/settling_routing.h"
#include "core/accessories/common/zr1_head_topology.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/accessories/sulmar/sulmar_power_primitive.h"
#include "core/platform/features.h"

namespace nVEXAK000 {

using namespace nSulmarPrimitives;

namespace {

// Plain allocation: a failure leaves the object out and reports nothing.
template <typename T, typename... Args>
T* createPlain(Args&&... args) {
    // A failed allocation returns nullptr; the caller's member stays null and the manager carries
    // on without that object.
    void* block = nQOAPALS100::allocatePlain(sizeof(T));
    if (block == nullptr) return nullptr;
    return ::new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void destroy(T*& member) {
    // The member is nulled after destruction so that null checks elsewhere treat the object as
    // gone.
    nQOAPALS100::destroyObject(member);
    member = nullptr;
}

}  // namespace

// Applies the shared ZR1 topology rule with this head's product code.
u8 sulmarTopologyIndex(const u64* identity) { return zr1TopologyIndex(identity, kSulmarProductCode); }

// Only stores its arguments. The topology index stays 6 until createPrimitives computes it, and
// the status argument is not used.
tNorwyndPrimitiveManager::tNorwyndPrimitiveManager(const u64* identity, tSulmarRegMapSupport* maps,
                                                   tSulmarReservationPolicies* policies,
                                                   cbak::SettlingTimerHandler* acqSettling,
                                                   cbak::SettlingTimerHandler* genSettling,
                                                   SharedTimerManager* sharedTimers, tSulmarPowerPrimitive* power,
                                                   tStatus&)
    : tHeadPrimitiveManagerBase(identity),
      identity_(identity),
      maps_(maps),
      policies_(policies),
      acqSettling_(acqSettling),
      genSettling_(genSettling),
      sharedTimers_(sharedTimers),
      power_(power),
      topologyIndex_(6),
      initialized_(false),
      creating_(nullptr),
      health_(nullptr),
      irq_(nullptr),
      powerMeter_(nullptr),
      loCommonFilter_(nullptr),
      loCommonGain_(nullptr),
      loInFilterTx_(nullptr),
      loInFilterRx_(nullptr),
      loInGainTx_(nullptr),
      loInGainRx_(nullptr),
      rfInFilter_(nullptr),
      rfInOutSwitch_(nullptr),
      rfOutFilter_(nullptr),
      rfInOutGain_(nullptr),
      rfInGain_(nullptr),
      rfOutGain_(nullptr) {}

tNorwyndPrimitiveManager::~tNorwyndPrimitiveManager() {
    // The interrupt primitive holds a pointer to the health primitive, so it is destroyed first.
    destroy(irq_);
    destroy(health_);
    destroy(powerMeter_);
    destroy(rfInOutGain_);
    destroy(rfInOutSwitch_);
    destroy(rfOutGain_);
    destroy(rfInGain_);
    destroy(rfOutFilter_);
    destroy(rfInFilter_);
    destroy(loInGainRx_);
    destroy(loInGainTx_);
    destroy(loInFilterRx_);
    destroy(loInFilterTx_);
    destroy(loCommonGain_);
    destroy(loCommonFilter_);
}

// Dereferences creating_, so it may run only inside createPrimitives while creating_ points at the
// running status.
template <typename TPrimitive, typename... Args>
void tNorwyndPrimitiveManager::create(TPrimitive*& member, Args&&... args) {
    // A block built by an earlier run stays, and so do its identifiers.
    if (member != nullptr) return;
    member = createRegisteredPrimitive<TPrimitive>(common_, *creating_, std::forward<Args>(args)...);
}

void tNorwyndPrimitiveManager::createPrimitives(tStatus& status) {
    // All five register maps must exist. If any is missing, nothing is built and the topology
    // index keeps its earlier value.
    if (maps_ == nullptr || maps_->pwrCtrl() == nullptr || maps_->loBias() == nullptr || maps_->rxBias() == nullptr ||
        maps_->txBias() == nullptr || maps_->l2Bias() == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    topologyIndex_ = sulmarTopologyIndex(identity_);
    const u8 index = topologyIndex_;
    auto& lo = maps_->loBias()->LoBiasRegsWin;
    auto& rx = *maps_->rxBias();
    auto& tx = *maps_->txBias();
    auto& l2 = *maps_->l2Bias();
    // The link toggles are read once here for the health primitive and the power meter; they
    // decide which boards those two read.
    const bool loLink = featureToggleZR1LinkLoBias();
    const bool dualLink = featureToggleZR1LinkDualBias();
    const bool l2Link = featureToggleZR1LinkL2Bias();

    if (health_ == nullptr) {
        health_ = createPlain<tSulmarDeviceHealthPrimitive>(index, &maps_->pwrCtrl()->BoardControlRegMapWin, &lo,
                                                            &rx.TempSenseWin, &tx.TempSenseWin, &l2.TempSenseWin,
                                                            loLink, dualLink, l2Link);
    }
    // The interrupt primitive is built only on top of an existing health primitive, since it reads
    // temperatures through it.
    if (health_ != nullptr && irq_ == nullptr) irq_ = createPlain<tSulmarIrqPrimitive>(health_, identity_, maps_);

    // The device aborts these on removal, stop, reset and close: a wait a client started ends then.
    const nHeadWaits::tAborts* aborts = nHeadWaits::abortsOf(sharedTimers_);
    // The aborts are set again on every run, including on objects kept from an earlier run.
    if (health_ != nullptr) health_->setWaitAborts(aborts);
    if (irq_ != nullptr) irq_->setWaitAborts(aborts);

    // From here until the reset below, create reads the caller's status through creating_.
    creating_ = &status;
    // The Rx and Tx detector presence flags both follow the dual bias link.
    create(powerMeter_, index, &lo, &rx.RxBiasDetectorsWin, &tx.TxBiasDetectorsWin, &l2.L2BiasDetectorsWin, loLink,
           dualLink, dualLink, l2Link);
    if (powerMeter_ != nullptr) powerMeter_->setWaitAborts(aborts);
    // The LO blocks exist only when the LO bias link is built in; without it their pointers stay
    // null and restoreLoCommon does nothing.
    if (featureToggleZR1LinkLoBias()) {
        create(loCommonFilter_, index, &lo, sharedTimers_, policies_);
        create(loCommonGain_, kLoGainPrimitiveId, index, &lo, sharedTimers_, policies_);
        create(loInFilterTx_, kLoFilterPrimitiveId, true, index, &tx.TxBiasSwitchesWin, genSettling_,
               featureToggleZR1LinkDualBias());
        create(loInFilterRx_, kLoFilterPrimitiveId, false, index, &rx.RxBiasSwitchesWin, acqSettling_,
               featureToggleZR1LinkDualBias());
        create(loInGainTx_, kLoGainPrimitiveId, true, index, &tx.BiasDSAsWin, genSettling_,
               featureToggleZR1LinkDualBias());
        create(loInGainRx_, kLoGainPrimitiveId, false, index, &rx.BiasDSAsWin, acqSettling_,
               featureToggleZR1LinkDualBias());
    }
    create(rfInFilter_, kFilterPrimitiveId, index, &rx.RxBiasSwitchesWin, acqSettling_, featureToggleZR1LinkDualBias());
    create(rfInOutSwitch_, kSwitchPrimitiveId, index, &l2.BiasSwitchesWin, sharedTimers_, policies_,
           featureToggleZR1LinkL2Bias());
    create(rfOutFilter_, kFilterPrimitiveId, index, &tx.TxBiasSwitchesWin, genSettling_, featureToggleZR1LinkDualBias());
    create(rfInOutGain_, kGainPrimitiveId, index, &l2.BiasSwitchesWin, sharedTimers_, policies_,
           featureToggleZR1LinkL2Bias());
    create(rfInGain_, kGainPrimitiveId, index, &rx.BiasDSAsWin, &rx.RxBiasSwitchesWin, acqSettling_,
           featureToggleZR1LinkDualBias());
    create(rfOutGain_, kGainPrimitiveId, index, &tx.BiasDSAsWin, &tx.TxBiasSwitchesWin, genSettling_,
           featureToggleZR1LinkDualBias());
    // Reset so that create cannot later reach a status that has gone out of scope.
    creating_ = nullptr;
    // Gain blocks that failed or were not built stay null and are skipped; the others get the same
    // aborts as the other waits.
    for (tSulmarGainImplBase* gain : {static_cast<tSulmarGainImplBase*>(loInGainTx_ ? &loInGainTx_->impl() : nullptr),
                                      static_cast<tSulmarGainImplBase*>(loInGainRx_ ? &loInGainRx_->impl() : nullptr),
                                      static_cast<tSulmarGainImplBase*>(rfInGain_ ? &rfInGain_->impl() : nullptr),
                                      static_cast<tSulmarGainImplBase*>(rfOutGain_ ? &rfOutGain_->impl() : nullptr),
                                      static_cast<tSulmarGainImplBase*>(rfInOutGain_ ? &rfInOutGain_->impl() : nullptr),
                                      static_cast<tSulmarGainImplBase*>(loCommonGain_ ? &loCommonGain_->impl() : nullptr)})
        if (gain != nullptr) gain->setWaitAborts(aborts);
}

void tNorwyndPrimitiveManager::restoreLoCommon(tStatus& status) {
    // Each LO common block is touched only if it was built.
    if (loCommonFilter_ != nullptr) loCommonFilter_->restoreDefaults(status);
    if (loCommonGain_ != nullptr) loCommonGain_->initBoardAfterFPGALoad(status);
}

void tNorwyndPrimitiveManager::initBoardAfterFPGALoad(tStatus& status) {
    if (status.isFatal()) return;
    // initialized_ is set only after a run with no fatal error, so a failed creation is retried on
    // the next call and keeps the blocks it did build.
    if (!initialized_) {
        createPrimitives(status);
        if (status.isFatal()) return;
        initialized_ = true;
    }
    // This runs on every call, not only the first.
    restoreLoCommon(status);
    if (irq_ != nullptr) irq_->enableTemperatureAlertInterrupt(status);
}

void tNorwyndPrimitiveManager::commitSettings(tStatus& status) {
    // A fresh status lets the restore run even when the caller's status is already fatal; its
    // outcome is merged back afterwards.
    tStatus scratch(status.getStructureSize());
    restoreLoCommon(scratch);
    status.merge(scratch);
}

void tNorwyndPrimitiveManager::getTemperature(u32 sensor, u32 count, i32* sum, i32* divisor, tStatus& status) {
    // Before creation, or after a failed health allocation, the request returns without setting
    // any status.
    if (status.isFatal() || health_ == nullptr) return;
    // Null output pointers are refused before the health primitive writes through them.
    if (sum == nullptr || divisor == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    health_->getTemperature(sensor, count, *sum, *divisor, status);
}

void tNorwyndPrimitiveManager::setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting* settings, u32 count,
                                                  tStatus& status) {
    // A list the caller did not give is refused, never read.
    routeSettlingAfterIO(common_, engine, settings, count, nQOAPALS100::kStatusBadSize, status);
}

void tNorwyndPrimitiveManager::getSamples(u32, u32 selector, const ConfigV1ki::ComponentUID& uid, u32* samples,
                                          u32 count, tStatus& status) {
    if (status.isFatal()) return;
    // Only selector 0 is served.
    if (selector != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    // The identifier selects the primitive; for an unknown identifier, the lookup's result is left
    // in status.
    cbak::iPrimitive* primitive = common_.getPrimitive(uid, status);
    if (primitive == nullptr || status.isFatal()) return;
    // Only the power meter has samples; any other primitive answers as its default does.
    if (primitive != powerMeter_) {
        // The power meter is recognised by comparing pointers with the owned instance.
        cbak::reportNotSupported(status);
        return;
    }
    // The caller's u32 buffer is filled with signed samples through a reinterpreted pointer.
    powerMeter_->getSamples(uid, reinterpret_cast<i32*>(samples), count, status);
}

void tNorwyndPrimitiveManager::executeCommand(const u32*, u32, ConfigV1_MessageType type, const void* data,
                                              u32 dataSize, void*, u32, tStatus& status) {
    if (status.isFatal()) return;
    // Only head command 14 is handled; any other message type is reported as not supported.
    if (type != kHeadCommand) {
        cbak::reportNotSupported(status);
        return;
    }
    // The size before the value is read.
    if (dataSize != sizeof(u32) || data == nullptr) {
        // The payload must be exactly one u32 and non-null before it is read.
        QO_SET_STATUS(status, nQOAPALS100::kStatusBufferTooSmall);
        return;
    }
    u32 value = 0;
    // Copying into a local variable avoids reading data through a u32 pointer that may not be
    // aligned.
    __builtin_memcpy(&value, data, sizeof(value));
    // Value 1 requests the bias readjustment; any other value is reported as not supported.
    if (value != kReadjustBias) {
        cbak::reportNotSupported(status);
        return;
    }
    // Without a power primitive, the command returns without setting any status.
    if (power_ != nullptr) power_->readjustAmplifierBias(status);
}

void tNorwyndPrimitiveManager::disableTemperatureAlertInterrupt(tStatus& status) {
    // Before the primitives are created, this call does nothing.
    if (irq_ != nullptr) irq_->disableTemperatureAlertInterrupt(status);
}

}  // namespace nVEXAK000

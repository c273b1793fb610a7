/*
 * Connects a Drevik head to the primitive framework. The manager builds the health and interrupt
 * primitives on the first board initialisation after an FPGA load, owns and deletes both, and
 * forwards filter and settling requests to the common part. The health primitive reads bias-board
 * temperatures through the amplifier helper's three readers; the interrupt primitive asks it
 * whether a diode sensor is fitted. Wait aborts given to the manager reach both primitives,
 * including ones built later. The power primitive is held as given and not deleted here.
 */
#include "core/accessories/drevik/drevik_primitive_manager.h"

#include "core/accessories/common/head_waits.h"
#include "core/accessories/common/settling_routing.h"
#include "core/accessories/common/zr1_head_topology.h"
#include "core/accessories/drevik/drevik_amp_helper.h"
#include "core/accessories/drevik/drevik_power_steps.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/primitives/framework/i_primitive.h"

namespace nVEXAK000 {

namespace {

// A reading equal to this value marks a sensor as absent.
constexpr i32 kOpenDiode = -4096;

}  // namespace

u8 accessoryTopologyIndex(const u64* identity) { return zr1TopologyIndex(identity, kDrevikProductCode); }

u8 sensorPosition(u32 sensor, tStatus& status) { return zr1SensorPosition(sensor, status); }

// Health primitive.

tDrevikDeviceHealthPrimitive::tDrevikDeviceHealthPrimitive(u8 topologyIndex, tBoardControl* boardControl,
                                                           tLoRegs* lo, tTemperature* rx, tTemperature* tx,
                                                           tTemperature* l2, bool loEnabled, bool dualEnabled,
                                                           bool l2Enabled)
    : tDrevikHealthBase(topologyIndex, boardControl, lo, rx, tx, l2, loEnabled, dualEnabled, l2Enabled,
                        {tDrevikAmpHelper::readBiasInternalTemperature, tDrevikAmpHelper::readBiasExternalTemperatureLow,
                         tDrevikAmpHelper::readBiasExternalTemperatureHigh},
                        {kConversionTimeoutUs, kConversionPauseUs}) {}

// Interrupt primitive.

bool tDrevikIrqPrimitive::isTemperatureSensorPresent(u32 sensor, tStatus& status) {
    // Sensor numbers outside 46 to 71, and unlisted ones inside such as 52, give false.
    if (status.isFatal() || sensor < 46 || sensor > 71) return false;
    switch (sensor) {
        case 46: case 47: case 48: case 49: case 54: case 55: case 60: case 61: case 66: case 67:
            return true;
        case 50: case 51: {
            auto& versions = maps_->loBias()->LoBiasRegsWin.LO_BoardsVersions;
            versions.refresh(status);
            // Present when bits 16 to 19 are non-zero; for example, 0x00030000 gives 3, so
            // present. A failed refresh leaves the cached value.
            return ((versions.value >> 16) & 0xF) != 0;
        }
        case 56: case 57: case 58: case 59: case 62: case 63: case 68: case 69: case 70: case 71: {
            i32 sum = 0;
            i32 scale = 1;
            // Takes one reading; any value other than kOpenDiode counts as present.
            health_->getTemperature(sensor, 1, sum, scale, status);
            return sum != kOpenDiode;
        }
        default:
            return false;
    }
}

// Manager.

tDrevikPrimitiveManager::tDrevikPrimitiveManager(const u64* identity, tDrevikRegMapSupport* maps,
                                                 tDrevikPowerPrimitive* power, tStatus& status)
    : initialized_(false),
      identity_(identity),
      maps_(maps),
      common_(identity),
      health_(nullptr),
      irq_(nullptr),
      power_(power) {
    (void)status;
}

tDrevikPrimitiveManager::~tDrevikPrimitiveManager() {
    // The interrupt primitive holds a pointer to the health primitive, so it is deleted first.
    delete irq_;
    delete health_;
}

const iPrimitiveManager::ComponentUIDs& tDrevikPrimitiveManager::getComponentUIDs(tStatus&) {
    return common_.getComponentUIDs();
}

void tDrevikPrimitiveManager::initBoardAfterFPGALoad(tStatus& status) {
    if (status.isFatal()) return;
    if (!initialized_) {
        // Allocation failure is reported and leaves the flag clear, so the next call tries again.
        auto* health = new (status, true) tDrevikDeviceHealthPrimitive(
            accessoryTopologyIndex(identity_), &maps_->pwrCtrl()->BoardControlRegMapWin,
            &maps_->loBias()->LoBiasRegsWin, &maps_->rxBias()->TempSenseWin, &maps_->txBias()->TempSenseWin,
            &maps_->l2Bias()->TempSenseWin, featureToggleZR1LinkLoBias(), featureToggleZR1LinkDualBias(),
            featureToggleZR1LinkL2Bias());
        // The old pair is replaced in the same order. This only happens when an earlier attempt
        // failed to build the interrupt primitive, leaving a health primitive behind.
        if (health == nullptr) return;
        delete irq_;
        irq_ = nullptr;
        delete health_;
        health_ = health;
        health_->setWaitAborts(aborts_);
        irq_ = new (status, true) tDrevikIrqPrimitive(health_, maps_, identity_);
        // Leaves the new health primitive in place and the flag clear, so the next call rebuilds
        // both.
        if (irq_ == nullptr) return;
        irq_->setWaitAborts(aborts_);
        initialized_ = true;
    }
    // Runs on every call, not just the first.
    irq_->initBoardAfterFPGALoad(status);
}

void tDrevikPrimitiveManager::getTemperature(u32 sensor, u32 count, i32* readings, i32* limits, tStatus& status) {
    // Before initialisation this returns without setting any error.
    if (status.isFatal() || health_ == nullptr) return;
    if (readings == nullptr || limits == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    health_->getTemperature(sensor, count, *readings, *limits, status);
}

void tDrevikPrimitiveManager::setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) {
    common_.setFilters(settings, count, status);
}

void tDrevikPrimitiveManager::setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                                   rfvrdreserve::ReservationClientID client, tStatus& status) {
    common_.setReservableFilters(settings, count, client, status);
}

void tDrevikPrimitiveManager::setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* settings, u32 count,
                                                 tStatus& status) {
    routeSettlingAfterIO(common_, instance, settings, count, nQOAPALS100::kStatusBadSize, status);
}

void tDrevikPrimitiveManager::setWaitAborts(const nHeadWaits::tAborts* aborts) {
    // Stored so that primitives built later in initBoardAfterFPGALoad receive the same aborts.
    aborts_ = aborts;
    if (health_ != nullptr) health_->setWaitAborts(aborts);
    if (irq_ != nullptr) irq_->setWaitAborts(aborts);
}

void tDrevikPrimitiveManager::disableInterrupts(tStatus& status) {
    // Does nothing before initialisation.
    if (irq_ != nullptr) irq_->disableThermalAlert(status);
}

}  // namespace nVEXAK000

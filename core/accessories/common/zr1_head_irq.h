// nVEXAK000::tZr1HeadIrqPrimitive: the thermal alert of a ZR1-family head's Tx bias board. Arming sets
// the alert limit of the RF port's external channel (58 on port 0, 59 on port 1) when that sensor is
// fitted, takes one reading through the health primitive, waits for the conversion, waits until the
// interrupt line has stayed quiet, and enables the interrupt; disarming disables it and masks the alert.
// Which sensors a head has fitted is the head's own answer. Nothing is done unless the dual bias link
// is built in.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/platform/alloc.h"
#include "core/platform/features.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

template <typename THealth, typename TMaps>
class tZr1HeadIrqPrimitive : public nQOAPALS100::tHeapObject {
  public:
    using tTxBias = typename TMaps::tTxBias;

    static constexpr u8 kAlertLimit = 70;
    static constexpr u32 kQuietReadsAtMost = 250;
    static constexpr u32 kQuietReadsInARow = 25;
    static constexpr u64 kReadyTimeoutUs = 10'000;

    // readyPauseUs: the pause between the reads of the arming's conversion wait.
    tZr1HeadIrqPrimitive(THealth* health, TMaps* maps, const u64* identity, u64 readyPauseUs)
        : health_(health), maps_(maps), identity_(identity), readyPauseUs_(readyPauseUs) {}
    virtual ~tZr1HeadIrqPrimitive() = default;

    virtual bool isTemperatureSensorPresent(u32 sensor, tStatus& status) = 0;

    // The spurious-alert reads and the arming's ready wait end once these are aborted.
    void setWaitAborts(const nHeadWaits::tAborts* aborts) { aborts_ = aborts; }

    void _setupLM95234AlertConfig_ext1(tTxBias& tx, u8 limit, u32 sensor, tStatus& status) {
        if (status.isFatal() || !isTemperatureSensorPresent(sensor, status)) return;
        auto& alert = tx.TempSenseAlertWin;
        alert.AlertMaxConfig.store((alert.AlertMaxConfig.value & ~kAlertLimitMask) | (u32{limit} << 8));
        alert.AlertMaxConfig.flush(status, true);
        if (status.isFatal()) return;
        alert.AlertConfig.store(alert.AlertConfig.value & ~kAlertMask);
        alert.AlertConfig.flush(status, true);
        if (status.isNotFatal() && health_ != nullptr) {
            i32 sum = 0;
            i32 divisor = 1;
            health_->getTemperature(sensor, 1, sum, divisor, status);
        }
        nHeadWaits::waitReadyBit(tx.TempSenseWin.TemperatureCtrl, kReadyTimeoutUs, readyPauseUs_, status, aborts_);
    }

    template <typename TIrqRegister>
    void _waitUntilNoSpuriousInterruptsAsserted(TIrqRegister& reg, tStatus& status) {
        nHeadWaits::waitUntilNoSpuriousAlerts(reg, kQuietReadsAtMost, kQuietReadsInARow, status, aborts_);
    }

  protected:
    void armAlert(tStatus& status) {
        if (status.isFatal() || !featureToggleZR1LinkDualBias() || maps_->txBias() == nullptr) return;
        auto& tx = *maps_->txBias();
        const u32 sensor = (identity_[1] & 0xFF) == 0 ? 58 : 59;
        _setupLM95234AlertConfig_ext1(tx, kAlertLimit, sensor, status);
        auto& irq = tx.TxBiasIrqWin.TxIrqReg;
        _waitUntilNoSpuriousInterruptsAsserted(irq, status);
        if (status.isFatal()) return;
        strobe(irq, kTxIrqEnable, status);
    }

    void disarmAlert(tStatus& status) {
        if (status.isFatal() || !featureToggleZR1LinkDualBias() || maps_->txBias() == nullptr) return;
        auto& tx = *maps_->txBias();
        strobe(tx.TxBiasIrqWin.TxIrqReg, kTxIrqDisable, status);
        if (status.isFatal()) return;
        auto& config = tx.TempSenseAlertWin.AlertConfig;
        config.store(config.value | kAlertMask);
        config.flush(status, true);
    }

    THealth* health_;
    TMaps* maps_;
    const u64* identity_;

  private:
    static constexpr u32 kTxIrqEnable = 1u << 2;
    static constexpr u32 kTxIrqDisable = 1u << 3;
    static constexpr u32 kTxIrqStrobes = kTxIrqEnable | kTxIrqDisable;
    static constexpr u32 kAlertMask = 1u << 18;
    static constexpr u32 kAlertLimitMask = 0xFF00;

    // Writes the strobe; strobes never stay in the cache, so no later write repeats one.
    template <typename TIrqRegister>
    static void strobe(TIrqRegister& irq, u32 bit, tStatus& status) {
        irq.store(irq.value | bit);
        irq.flush(status, true);
        irq.value &= ~kTxIrqStrobes;
    }

    u64 readyPauseUs_;
    const nHeadWaits::tAborts* aborts_ = nullptr;
};

}  // namespace nVEXAK000

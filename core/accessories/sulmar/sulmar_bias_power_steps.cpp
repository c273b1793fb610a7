// The bias boards' supply steps of the Sulmar power sequencer: the LO board's fixed enable sequence,
// and the Tx, Rx and L2 boards' one-supply-at-a-time enables with their power-good polls.
#include "core/accessories/sulmar/sulmar_power_primitive.h"
#include "core/accessories/sulmar/sulmar_waits.h"
#include "core/platform/debug.h"

namespace nVEXAK000 {

namespace {
// The wait after every LO step whose wait flag is set.
constexpr u64 kLoStepMs = 15;
// Pause after each supply enable, and after each supply of a power-down.
constexpr u64 kSupplyStepMs = 50;
constexpr u64 kSupplyPollPauseUs = 10;

// One step of the LO sequence: which register (0 supplies, 1 Trx supplies), which bit, and whether a
// 15 ms wait follows the write.
struct tLoStep {
    u8 trx;
    u8 bit;
    bool wait;
};
// 17 steps, 14 of them followed by a wait, so a power-up takes at least 210 ms.
constexpr tLoStep kLoUp[] = {
    {0, 16, true}, {1, 0, true}, {0, 8, false}, {0, 9, true},  {0, 17, false}, {0, 18, false},
    {1, 1, true},  {0, 6, true}, {0, 7, true},  {0, 0, true},  {0, 1, true},   {0, 2, true},
    {0, 3, true},  {0, 4, true}, {0, 5, true},  {0, 11, true}, {0, 10, true},
};
// Mostly kLoUp reversed, but groups written with no wait between them (supplies bits 8 and 9; bits
// 17 and 18 with Trx bit 1) keep their power-up order. It also has 14 waits, so at least 210 ms.
constexpr tLoStep kLoDown[] = {
    {0, 10, true}, {0, 11, true}, {0, 5, true},   {0, 4, true}, {0, 3, true},  {0, 2, true},
    {0, 1, true},  {0, 0, true},  {0, 7, true},   {0, 6, true}, {0, 17, false}, {0, 18, false},
    {1, 1, true},  {0, 8, false}, {0, 9, true},   {1, 0, true}, {0, 16, true},
};

// Entry k is the message for supply k; five entries for the five dual-bias supplies.
constexpr const char* kDualUpMessages[] = {
    "Error during rf%d Dual Bias power on. p4V5_PG is not on.",
    "Error during rf%d Dual Bias power on. p5V0_p3V3_n3V3_EN is not on.",
    "Error during rf%d Dual Bias power on. p5V_PIN_PG is not on.",
    "Error during rf%d Dual Bias power on. n10V_PIN_PG is not on.",
    "Error during rf%d Dual Bias power on. SWITCH_VLOGIC_RESET_N_PG is not on.",
};
constexpr const char* kDualDownMessages[] = {
    "Error during rf%d Dual Bias power down. p4V5_PG is not off.",
    "Error during rf%d Dual Bias power down. p5V0_p3V3_n3V3_EN is not off.",
    "Error during rf%d Dual Bias power down. p5V_PIN_PG is not off.",
    "Error during rf%d Dual Bias power down. n10V_PIN_PG is not off.",
    "Error during rf%d Dual Bias power down. SWITCH_VLOGIC_RESET_N_PG is not off.",
};
// Six entries, one per L2 supply.
constexpr const char* kL2UpMessages[] = {
    "Error during rf%d L2 Bias power on. p5V0_PG is not on.",
    "Error during rf%d L2 Bias power on. p3p3V_PG is not on.",
    "Error during rf%d L2 Bias power on. p5VA_PIN_PG is not on.",
    "Error during rf%d L2 Bias power on. p5VB_PIN_PG is not on.",
    "Error during rf%d L2 Bias power on. n10V_PIN_PG is not on.",
    "Error during rf%d L2 Bias power on. SWITCH_VLOGIC_RESET_N_PG is not on.",
};
constexpr const char* kL2DownMessages[] = {
    "Error during rf%d L2 Bias power down. p5V0_PG is not off.",
    "Error during rf%d L2 Bias power down. p3p3V_PG is not off.",
    "Error during rf%d L2 Bias power down. p5VA_PIN_PG is not off.",
    "Error during rf%d L2 Bias power down. p5VB_PIN_PG is not off.",
    "Error during rf%d L2 Bias power down. n10V_PIN_PG is not off.",
    "Error during rf%d L2 Bias power down. SWITCH_VLOGIC_RESET_N_PG is not off.",
};

// Logs at error level, filling in the rf index.
void logLine(const char* format, int rf) {
    const qosdbg_Location location = QO_DEBUG_LOCATION();
    qosdbg_printfLevelAt(kQosdbgLevelError, &location, format, rf);
}

// Supply k of a board: enable written, 50 ms, power-good polled for 1 (950 ms). On failure the line is
// logged, the group's status takes the error and enable k is cleared again on a dropped status.
template <typename TRegister>
bool supplyUp(TRegister& reg, u32 k, const char* message, int rf, tStatus& group, tStatus& status) {
    // Enable k is bit k and its power-good is bit 16 + k; for example k = 2 writes bit 2 and polls
    // bit 18.
    reg.store(reg.value | (1u << k));
    reg.flush(status, true);
    nSulmarWaits::sleepMilliseconds(kSupplyStepMs);
    nSulmarWaits::pollUntil(
        [&](tStatus& s) { return nSulmarWaits::refreshSupply(reg, s) && (reg.value & (1u << (16 + k))) != 0; },
        tSulmarPowerPrimitive::kSupplyUpTimeoutUs, kSupplyPollPauseUs, status);
    if (status.isNotFatal()) return true;
    logLine(message, rf);
    group.merge(status);
    // A status of its own, so a failed undo write cannot change status or group.
    tStatus dropped;
    reg.store(reg.value & ~(1u << k));
    reg.flush(dropped, true);
    return false;
}

// Supplies count-1 .. 0 off, each polled for power-good 0 (1 s); a supply that stays on is logged and
// dropped. A register that does not answer (a card gone from the bus) ends the sequence with its code:
// nothing was switched off.
template <typename TRegister>
void suppliesDown(TRegister& reg, u32 count, const char* const* messages, int rf, tStatus& status) {
    if (status.isFatal()) return;
    // The k-- > 0 form counts count-1 down to 0 without unsigned wrap; a count of 0 does nothing.
    for (u32 k = count; k-- > 0;) {
        reg.store(reg.value & ~(1u << k));
        reg.flush(status, true);
        bool answered = true;
        nSulmarWaits::pollUntil(
            [&](tStatus& s) {
                answered = nSulmarWaits::refreshSupply(reg, s);
                return answered && (reg.value & (1u << (16 + k))) == 0;
            },
            tSulmarPowerPrimitive::kSupplyDownTimeoutUs, kSupplyPollPauseUs, status);
        if (status.isFatal()) {
            logLine(messages[k], rf);
            if (!answered) return;
            // The status was not fatal on entry, so clearing it drops only this supply's timeout
            // and lets the remaining supplies still be switched off.
            status.clear();
        }
        nSulmarWaits::sleepMilliseconds(kSupplyStepMs);
    }
}
}  // namespace

void tSulmarPowerPrimitive::_powerUpLoBias(tStatus& status) {
    if (status.isFatal()) return;
    loBiasStatus_.clear();
    auto& lo = regMaps_->loBias()->LoBiasRegsWin;
    auto& supplies = lo.LoSupplyEnables2;
    auto& trx = lo.LoTrxPowerSupplyEnables;
    // Already up when every mask bit of both registers is set; loBiasStatus_ stays cleared.
    if (nSulmarWaits::refreshSupply(supplies, status) && (supplies.value & kLoSupplyMask) == kLoSupplyMask) {
        if (nSulmarWaits::refreshSupply(trx, status) && (trx.value & kLoTrxMask) == kLoTrxMask) return;
    }
    for (const tLoStep& step : kLoUp) {
        // After a failure, writes stop but the waits still run, so the sequence always takes its
        // full time.
        if (status.isNotFatal()) {
            if (step.trx) {
                trx.store(trx.value | (1u << step.bit));
                trx.flush(status, true);
            } else {
                supplies.store(supplies.value | (1u << step.bit));
                supplies.flush(status, true);
            }
        }
        if (step.wait) waitMilliseconds(kLoStepMs);
    }
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error enabling rf%d LoBias power", rf());
        loBiasStatus_.merge(status);
    }
    // Final check reads both registers back; the comparison uses the cache, even if a read fails.
    nSulmarWaits::refreshSupply(supplies, status);
    nSulmarWaits::refreshSupply(trx, status);
    if ((supplies.value & kLoSupplyMask) != kLoSupplyMask) {
        QO_PRINT_AT(kQosdbgLevelError,
                    "Error enabling rf%d Tx LoBias power. Current Tx power status: 0x%X, Expected Tx power status: 0x%X",
                    rf(), supplies.value & kLoSupplyMask, kLoSupplyMask);
        // A supply bit missing after the sequence is reported with the invalid-parameter code.
        QO_SET_STATUS(loBiasStatus_, nQOAPALS100::kStatusInvalidParameter);
    }
    if ((trx.value & kLoTrxMask) != kLoTrxMask) {
        QO_PRINT_AT(kQosdbgLevelError,
                    "Error enabling rf%d Trx LoBias power. Current Trx power status: 0x%X, Expected Trx power status: 0x%X",
                    rf(), trx.value & kLoTrxMask, kLoTrxMask);
        QO_SET_STATUS(loBiasStatus_, nQOAPALS100::kStatusInvalidParameter);
    }
    status.merge(loBiasStatus_);
}

// Runs on a status of its own: a failure left from an earlier power-up must not be reported again by
// every later shutdown.
void tSulmarPowerPrimitive::_powerDownLoBias(tStatus& status) {
    if (status.isFatal()) return;
    tStatus down;
    auto& lo = regMaps_->loBias()->LoBiasRegsWin;
    auto& supplies = lo.LoSupplyEnables2;
    auto& trx = lo.LoTrxPowerSupplyEnables;
    for (const tLoStep& step : kLoDown) {
        if (down.isNotFatal()) {
            if (step.trx) {
                trx.store(trx.value & ~(1u << step.bit));
                trx.flush(down, true);
            } else {
                supplies.store(supplies.value & ~(1u << step.bit));
                supplies.flush(down, true);
            }
        }
        if (step.wait) waitMilliseconds(kLoStepMs);
    }
    if (down.isFatal()) QO_PRINT_AT(kQosdbgLevelError, "Error disabling rf%d LoBias power", rf());
    tStatus readStatus;
    // A read that fails leaves the cached value to judge by; a card gone from the bus is no power-down.
    if (nSulmarWaits::refreshSupply(supplies, readStatus)) nSulmarWaits::refreshSupply(trx, readStatus);
    // Only a hardware-check failure, a card gone from the bus, is carried; other read errors leave
    // the cached values to be judged.
    if (readStatus.getCode() == nQOAPALS100::kStatusHardwareCheckFailed) down.merge(readStatus);
    // Power-down expects the whole register to be zero, not just the mask bits checked at
    // power-up.
    if (supplies.value != 0) {
        QO_PRINT_AT(kQosdbgLevelError,
                    "Error disabling rf%d Tx LoBias power. Current Tx power status: 0x%X, Expected Tx power status: 0x%X",
                    rf(), supplies.value, 0u);
        QO_SET_STATUS(down, nQOAPALS100::kStatusInvalidParameter);
    }
    if (trx.value != 0) {
        QO_PRINT_AT(kQosdbgLevelError,
                    "Error disabling rf%d Trx LoBias power. Current Trx power status: 0x%X, Expected Trx power status: 0x%X",
                    rf(), trx.value, 0u);
        QO_SET_STATUS(down, nQOAPALS100::kStatusInvalidParameter);
    }
    // loBiasStatus_ is not cleared here, so the power-down result adds to whatever power-up left.
    loBiasStatus_.merge(down);
    status.merge(down);
}

void tSulmarPowerPrimitive::_powerUpDualBias(tDualSupplyMap& map, tStatus& status) {
    if (status.isFatal()) return;
    dualBiasStatus_.clear();
    auto& reg = map.PowerSupplyEnables;
    // Already powered: returns with dualBiasStatus_ cleared.
    if (nSulmarWaits::refreshSupply(reg, status) && (reg.value & kBiasGoodMask) == kBiasGoodMask) return;
    // The negative LDOs must be good before any positive supply is enabled. A failed read also
    // ends here.
    if (!nSulmarWaits::refreshSupply(reg, status) || (reg.value & kNegativeLdosGood) == 0) {
        // The line is logged only when the read itself succeeded; a read failure keeps its own
        // code.
        if (status.isNotFatal()) {
            logLine("Error during rf%d Dual Bias power on. NEGATIVE_LDOs_PG is not on.", rf());
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        }
        dualBiasStatus_.merge(status);
        return;
    }
    // Supplies 0 to 4 in order; supplyUp has already logged and merged the first failure.
    for (u32 k = 0; k < 5; ++k) {
        if (!supplyUp(reg, k, kDualUpMessages[k], rf(), dualBiasStatus_, status)) return;
    }
    // After all five, the whole good mask must be set.
    if (nSulmarWaits::refreshSupply(reg, status) && (reg.value & kBiasGoodMask) != kBiasGoodMask) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
    dualBiasStatus_.merge(status);
}

void tSulmarPowerPrimitive::_powerDownDualBias(tDualSupplyMap& map, tStatus& status) {
    // Five supplies, switched off from 4 down to 0.
    suppliesDown(map.PowerSupplyEnables, 5, kDualDownMessages, rf(), status);
}

void tSulmarPowerPrimitive::_powerUpL2Bias(tStatus& status) {
    if (status.isFatal()) return;
    l2BiasStatus_.clear();
    auto& l2 = *regMaps_->l2Bias();
    auto& reg = l2.BiasMainPowerSupplyWin.PowerSupplyEnables;
    if (nSulmarWaits::refreshSupply(reg, status) && (reg.value & kBiasGoodMask) == kBiasGoodMask) return;
    // Unlike the dual board, there is no negative-LDO check; only a failed read stops power-up
    // here.
    if (status.isFatal()) {
        l2BiasStatus_.merge(status);
        return;
    }
    for (u32 k = 0; k < 6; ++k) {
        if (!supplyUp(reg, k, kL2UpMessages[k], rf(), l2BiasStatus_, status)) return;
    }
    if (nSulmarWaits::refreshSupply(reg, status) && (reg.value & kBiasGoodMask) != kBiasGoodMask) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
    if (status.isNotFatal()) {
        auto& detectors = l2.L2BiasDetectorsWin.PowerDetectorsCtrl;
        // Bits 1 and 2 of the detector control are set only once every supply is good.
        detectors.store(detectors.value | 0x6u);
        detectors.flush(status, true);
    }
    l2BiasStatus_.merge(status);
}

void tSulmarPowerPrimitive::_powerDownL2Bias(tStatus& status) {
    // Six supplies, switched off from 5 down to 0.
    suppliesDown(regMaps_->l2Bias()->BiasMainPowerSupplyWin.PowerSupplyEnables, 6, kL2DownMessages, rf(), status);
}

}  // namespace nVEXAK000

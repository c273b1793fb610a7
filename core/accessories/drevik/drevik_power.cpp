/*
 * Sequences the power of a Drevik head. On power-up the PnC rails and the fan come first, then the
 * LO bias, Tx and Rx dual-bias and L2 bias boards, each behind its feature toggle, with the bias
 * amplifiers brought to their operating point. Power-down runs in the reverse order. Power-up
 * steps shown here return early on a fatal status, and a failed amplifier bring-up is undone.
 * Power-down runs each sub-step through onFreshStatus. Group statuses for PnC, LO bias, dual bias
 * and L2 bias keep results for checkPowerStatus and the device's state checks.
 */
#include "core/accessories/drevik/drevik_power.h"

#include "core/accessories/drevik/drevik_power_steps.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/features.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

using bringup::sleepMilliseconds;
using drevikpower::onFreshStatus;
using drevikpower::readNow;
using drevikpower::writeBits;

tDrevikPowerPrimitive::tDrevikPowerPrimitive(tDrevikRegMapSupport& maps, const u64* identity)
    : maps_(maps), identity_(identity) {}

// Maps a board to its amplifier kind, map window and group status; Tx and Rx share
// dualBiasStatus_, and any other value falls to L2.
tDrevikPowerPrimitive::tAmpBoard tDrevikPowerPrimitive::ampBoard(tBoard board) {
    switch (board) {
        case tBoard::Tx:
            return {&tDrevikAmpHelper::kTx, &maps_.txBias()->TxBiasAmplifiersWin, &dualBiasStatus_};
        case tBoard::Rx:
            return {&tDrevikAmpHelper::kRx, &maps_.rxBias()->RxBiasAmplifiersWin, &dualBiasStatus_};
        case tBoard::L2:
        default:
            return {&tDrevikAmpHelper::kL2, &maps_.l2Bias()->L2BiasAmplifiersWin, &l2BiasStatus_};
    }
}

void tDrevikPowerPrimitive::powerUp(tStatus& status) {
    if (status.isFatal()) return;
    // With this toggle set, nothing is powered and status is left as it was.
    if (featureToggleZR1PowerOnDisabled()) {
        QO_PRINT_AT(kQosdbgLevelInfo, "ZR1 power on disabled through feature toggle");
        return;
    }
    powerUpPnC(status);
    if (status.isFatal()) return;
    // The fan runs on its own status so that its failure can trigger the rail power-down before it
    // is merged into the caller's status.
    tStatus fan(status.getStructureSize());
    powerUpFan(fan);
    if (fan.isFatal()) {
        // A head whose fan did not come up must not stay powered: its rails go off again.
        tStatus scratch(status.getStructureSize());
        powerDownPnC(scratch);
    }
    status.merge(fan);

    // The boards follow even after a fan failure, but the merged failure makes status fatal, so
    // powerUpDualBoard and powerUpL2 then return at once.
    if (featureToggleZR1LinkLoBias()) {
        powerUpLoBias(status);
    } else {
        QO_PRINT_AT(kQosdbgLevelInfo, "ZR1 link lo bias feature toggle not enabled  -- skipping lo bias power on");
    }
    if (featureToggleZR1LinkDualBias()) {
        powerUpDualBoard(tBoard::Tx, status);
        powerUpDualBoard(tBoard::Rx, status);
    } else {
        QO_PRINT_AT(kQosdbgLevelInfo, "ZR1 link dual bias feature toggle not enabled  -- skipping dual bias power on");
    }
    if (featureToggleZR1LinkL2Bias()) {
        powerUpL2(status);
    } else {
        QO_PRINT_AT(kQosdbgLevelInfo, "ZR1 link l2 bias feature toggle not enabled  -- skipping l2 bias power on");
    }
    writeBits(maps_.pwrCtrl()->BoardControlRegMapWin.LedActiveReady, kLedReady, 0, status);
}

void tDrevikPowerPrimitive::powerUpDualBoard(tBoard board, tStatus& status) {
    if (status.isFatal()) return;
    if (board == tBoard::Tx) {
        // Supplies and detectors are switched on first; the amplifiers are only attempted when
        // that left the status non-fatal.
        powerUpDualBiasSupplies(maps_.txBias()->BiasMainPowerSupplyWin, status);
        writeBits(maps_.txBias()->TxBiasDetectorsWin.PowerDetectorsCtrl, kDetectorsOn, 0, status);
    } else {
        powerUpDualBiasSupplies(maps_.rxBias()->BiasMainPowerSupplyWin, status);
        writeBits(maps_.rxBias()->RxBiasDetectorsWin.PowerDetectorsCtrl, kDetectorsOn, 0, status);
    }
    if (featureToggleZR1BiasAmplifiers() && status.isNotFatal()) {
        powerUpAmplifiers(board, status);
        // A failed amplifier bring-up turns all of this board's amplifiers off again on a scratch
        // status, so the cleanup cannot mask the original failure.
        if (status.isFatal()) {
            tStatus scratch(status.getStructureSize());
            powerDownAmplifiers(board, scratch);
        }
    }
}

void tDrevikPowerPrimitive::powerUpL2(tStatus& status) {
    if (status.isFatal()) return;
    powerUpL2BiasSupplies(status);
    if (featureToggleZR1BiasAmplifiers() && status.isNotFatal()) {
        powerUpAmplifiers(tBoard::L2, status);
        if (status.isFatal()) {
            tStatus scratch(status.getStructureSize());
            powerDownAmplifiers(tBoard::L2, scratch);
        }
    }
    // The LED is written even after a failed amplifier step, with kL2LedUp and 0xFF as the other
    // mask, the mirror of kL2LedDown in powerDownL2.
    writeBits(maps_.l2Bias()->L2BiasLedWin.L2BiasLed, kL2LedUp, 0xFF, status);
}

void tDrevikPowerPrimitive::powerDown(tStatus& status) {
    // Each step goes through onFreshStatus on own, and the total is merged into the caller's
    // status once, at the end.
    tStatus own(status.getStructureSize());
    onFreshStatus(own, [&](tStatus& s) {
        writeBits(maps_.pwrCtrl()->BoardControlRegMapWin.LedActiveReady, kLedPoweringDown, 0, s);
    });
    // Boards go down in the reverse of the power-up order: L2, then Rx and Tx, then LO bias, and
    // the PnC rails last.
    if (featureToggleZR1LinkL2Bias()) {
        powerDownL2(own);
    } else {
        QO_PRINT_AT(kQosdbgLevelInfo, "ZR1 link l2 bias feature toggle not enabled  -- skipping l2 bias power down");
    }
    if (featureToggleZR1LinkDualBias()) {
        powerDownDualBoard(tBoard::Rx, own);
        powerDownDualBoard(tBoard::Tx, own);
    } else {
        QO_PRINT_AT(kQosdbgLevelInfo,
                    "ZR1 link dual bias feature toggle not enabled  -- skipping dual bias power down");
    }
    if (featureToggleZR1LinkLoBias()) {
        onFreshStatus(own, [&](tStatus& s) { powerDownLoBias(s); });
    } else {
        QO_PRINT_AT(kQosdbgLevelInfo, "ZR1 link lo bias feature toggle not enabled  -- skipping lo bias power down");
    }
    onFreshStatus(own, [&](tStatus& s) { powerDownPnC(s); });
    status.merge(own);
}

// Every sub-step on a fresh status: a failed amplifier or rail must not leave the board's other
// supplies, or the boards after it, powered.
void tDrevikPowerPrimitive::powerDownL2(tStatus& own) {
    onFreshStatus(own, [&](tStatus& s) { writeBits(maps_.l2Bias()->L2BiasLedWin.L2BiasLed, kL2LedDown, 0xFF, s); });
    // The amplifiers go down before the board's bias supplies, the reverse of powerUpL2.
    onFreshStatus(own, [&](tStatus& s) { powerDownAmplifiers(tBoard::L2, s); });
    onFreshStatus(own, [&](tStatus& s) { powerDownL2BiasSupplies(s); });
}

void tDrevikPowerPrimitive::powerDownDualBoard(tBoard board, tStatus& own) {
    // Amplifiers first, then the detectors, then the main supplies: the reverse of
    // powerUpDualBoard.
    onFreshStatus(own, [&](tStatus& s) { powerDownAmplifiers(board, s); });
    if (board == tBoard::Tx) {
        onFreshStatus(own, [&](tStatus& s) {
            writeBits(maps_.txBias()->TxBiasDetectorsWin.PowerDetectorsCtrl, 0, kDetectorsOn, s);
        });
        onFreshStatus(own, [&](tStatus& s) { powerDownDualBiasSupplies(maps_.txBias()->BiasMainPowerSupplyWin, s); });
    } else {
        onFreshStatus(own, [&](tStatus& s) {
            writeBits(maps_.rxBias()->RxBiasDetectorsWin.PowerDetectorsCtrl, 0, kDetectorsOn, s);
        });
        onFreshStatus(own, [&](tStatus& s) { powerDownDualBiasSupplies(maps_.rxBias()->BiasMainPowerSupplyWin, s); });
    }
}

void tDrevikPowerPrimitive::checkPowerStatus(tStatus& status) const {
    // A fatal PnC result ends the check: the bias groups are then neither logged nor merged.
    status.merge(pncStatus_);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Drevik PnC power failure");
        return;
    }
    const struct {
        const tStatus* group;
        const char* line;
    } groups[] = {{&loBiasStatus_, "Drevik LoBias power failure"},
                  {&dualBiasStatus_, "Drevik DualBias power failure"},
                  {&l2BiasStatus_, "Drevik L2Bias power failure"}};
    // Every group is merged and each fatal one logs its own line, so several failing boards all
    // show up.
    for (const auto& g : groups) {
        if (g.group->isFatal()) QO_PRINT_AT(kQosdbgLevelError, "%s", g.line);
        status.merge(*g.group);
    }
}

void tDrevikPowerPrimitive::powerUpPnC(tStatus& status) {
    // Cleared before the fatal check, so a skipped power-up leaves no earlier PnC failure
    // recorded.
    pncStatus_.clear();
    if (status.isFatal()) return;
    auto& reg = maps_.pwrCtrl()->BoardControlRegMapWin.PwrCtrlPowerSupplyControl;
    // Rails that already read good under kPncGoodMask are left alone: nothing is written and there
    // is no wait.
    if ((readNow(reg, status) & kPncGoodMask) == kPncGoodMask && status.isNotFatal()) return;
    if (status.isNotFatal()) {
        // The enable bits are ORed into the cached value so that the register's other bits keep
        // their state.
        reg.store(reg.value | kPncEnables);
        reg.flush(status, false);
    }
    sleepMilliseconds(kPncSettleMs);
    // The settle sleep runs even when the enable write failed; a true result from the hysteresis
    // check counts as powered.
    if (PowerPrimitiveUtilities::powerHysteresisCheck(reg, kPncGoodMask, status)) return;
    const u32 value = readNow(reg, status);
    QO_PRINT_AT(kQosdbgLevelError,
                "Error during rf%d PnC power on. Current power status: 0x%X, Expected power status: 0x%X", rfPort(),
                value & kPncGoodMask, kPncGoodMask);
    QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    // Only this failure path records into pncStatus_, which checkPowerStatus and the device's
    // state checks merge later.
    pncStatus_.merge(status);
}

void tDrevikPowerPrimitive::powerDownPnC(tStatus& status) {
    auto& reg = maps_.pwrCtrl()->BoardControlRegMapWin.PwrCtrlPowerSupplyControl;
    if (status.isNotFatal()) {
        // On a fatal status nothing is written, but the settle wait and readback still run; the
        // readback must equal kPncOff exactly, not just under a mask.
        reg.store(0);
        reg.flush(status, true);
    }
    sleepMilliseconds(kPncSettleMs);
    const u32 value = readNow(reg, status);
    if (value != kPncOff) {
        QO_PRINT_AT(kQosdbgLevelError,
                    "Error during rf%d PnC power down. Current power status: 0x%X, Expected power status: 0x%X",
                    rfPort(), value, kPncOff);
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
}

void tDrevikPowerPrimitive::powerUpAmplifiers(tBoard board, tStatus& status) {
    if (status.isFatal()) return;
    const tAmpBoard b = ampBoard(board);
    // Every gate DAC is set to code 0 before the lock-disable bit or any LDO is touched.
    for (u32 a = 0; a < b.kind->count; ++a) tDrevikAmpHelper::resetAmpGateDac(*b.kind, a, *b.map, status);
    if (status.isFatal()) return;
    // Sets bit 0 of the common lock-disable register from its cached value, keeping the other
    // bits.
    tDrevikAmpHelper::writeNow(*b.map, tDrevikAmpHelper::kLockDisableId,
                               tDrevikAmpHelper::cached(*b.map, tDrevikAmpHelper::kLockDisableId) | 1u, status);
    // Amplifiers come up one at a time, LDOs on and then the bias search, and the loop stops at
    // the first failure.
    for (u32 a = 0; a < b.kind->count && status.isNotFatal(); ++a) {
        tDrevikAmpHelper::setAmpLdos(*b.kind, true, a, *b.map, status);
        if (status.isFatal()) {
            tStatus scratch(status.getStructureSize());
            // Only this amplifier's LDOs are switched back off here; the amplifiers before it stay
            // up until the caller's powerDownAmplifiers.
            tDrevikAmpHelper::setAmpLdos(*b.kind, false, a, *b.map, scratch);
            break;
        }
        tDrevikAmpHelper::adjustAmpBias(*b.kind, a, *b.map, status);
        if (status.isFatal()) {
            tStatus scratch(status.getStructureSize());
            // A failed bias search returns this amplifier's gate DAC to 0 with its LDOs still on;
            // the caller's powerDownAmplifiers then switches them off.
            tDrevikAmpHelper::resetAmpGateDac(*b.kind, a, *b.map, scratch);
            break;
        }
    }
    // The board's group status keeps the outcome, including any failure already in status when the
    // call began.
    b.group->merge(status);
}

void tDrevikPowerPrimitive::powerDownAmplifiers(tBoard board, tStatus& status) {
    // Returns on a fatal incoming status, which is why the callers pass a scratch or fresh status.
    if (status.isFatal()) return;
    const tAmpBoard b = ampBoard(board);
    for (u32 a = 0; a < b.kind->count; ++a) {
        // For each amplifier, the gate DAC goes to 0 before its LDOs switch off, each on a fresh
        // status, the reverse of the power-up order.
        onFreshStatus(status, [&](tStatus& s) { tDrevikAmpHelper::resetAmpGateDac(*b.kind, a, *b.map, s); });
        onFreshStatus(status, [&](tStatus& s) { tDrevikAmpHelper::setAmpLdos(*b.kind, false, a, *b.map, s); });
    }
    onFreshStatus(status, [&](tStatus& s) {
        // The lock-disable bit is cleared last, after every amplifier has been taken down.
        tDrevikAmpHelper::writeNow(*b.map, tDrevikAmpHelper::kLockDisableId,
                                   tDrevikAmpHelper::cached(*b.map, tDrevikAmpHelper::kLockDisableId) & ~1u, s);
    });
}

}  // namespace nVEXAK000

// The rail-by-rail supply sequences of the Drevik bias boards: the LO board's groups of enables, and the
// main supplies of the Tx, Rx and L2 boards, each switched on, waited for and checked for power good.
#include "core/accessories/drevik/drevik_power.h"
#include "core/accessories/drevik/drevik_power_steps.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/time.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/regaccess/listmode/poller.h"

namespace nVEXAK000 {

using bringup::sleepMilliseconds;
using drevikpower::readNow;
using drevikpower::writeBits;

namespace {

// A rail's index in its table is its enable bit in PowerSupplyEnables. Its power-good readback is
// bit kPowerGoodShift + index, so rail 2 is enabled by bit 2 and reported by bit 18.
struct tRail {
    const char* upMessage;
    const char* downMessage;
};

// Five rails: power good on bits 16 to 20. Bit 21 of kSuppliesGood (0x3F0000) is the negative
// LDOs' readback, which powerUpDualBiasSupplies checks before any of these rails.
constexpr tRail kDualRails[] = {
    {"Error during rf%d Dual Bias power on. p4V5_PG is not on.",
     "Error during rf%d Dual Bias power down. p4V5_PG is not off."},
    {"Error during rf%d Dual Bias power on. p5V0_p3V3_n3V3_EN is not on.",
     "Error during rf%d Dual Bias power down. p5V0_p3V3_n3V3_EN is not off."},
    {"Error during rf%d Dual Bias power on. p5V_PIN_PG is not on.",
     "Error during rf%d Dual Bias power down. p5V_PIN_PG is not off."},
    {"Error during rf%d Dual Bias power on. n10V_PIN_PG is not on.",
     "Error during rf%d Dual Bias power down. n10V_PIN_PG is not off."},
    {"Error during rf%d Dual Bias power on. SWITCH_VLOGIC_RESET_N_PG is not on.",
     "Error during rf%d Dual Bias power down. SWITCH_VLOGIC_RESET_N_PG is not off."},
};
// Six rails: power good on bits 16 to 21, exactly kSuppliesGood.
constexpr tRail kL2Rails[] = {
    {"Error during rf%d L2 Bias power on. p5V0_PG is not on.", "Error during rf%d L2 Bias power down. p5V0_PG is not off."},
    {"Error during rf%d L2 Bias power on. p3p3V_PG is not on.",
     "Error during rf%d L2 Bias power down. p3p3V_PG is not off."},
    {"Error during rf%d L2 Bias power on. p5VA_PIN_PG is not on.",
     "Error during rf%d L2 Bias power down. p5VA_PIN_PG is not off."},
    {"Error during rf%d L2 Bias power on. p5VB_PIN_PG is not on.",
     "Error during rf%d L2 Bias power down. p5VB_PIN_PG is not off."},
    {"Error during rf%d L2 Bias power on. n10V_PIN_PG is not on.",
     "Error during rf%d L2 Bias power down. n10V_PIN_PG is not off."},
    {"Error during rf%d L2 Bias power on. SWITCH_VLOGIC_RESET_N_PG is not on.",
     "Error during rf%d L2 Bias power down. SWITCH_VLOGIC_RESET_N_PG is not off."},
};
constexpr u32 kPowerGoodShift = 16;

// The LO board's enables: up to three writes per group, each {Trx register?, bit}; bit 0xFF ends a group.
struct tLoWrite {
    bool trx;
    u8 bit;
};
struct tLoGroup {
    tLoWrite writes[3];
    // Only the first count entries of writes are used; the remaining slots are never read.
    u32 count;
};
// The Tx bits used are 0 to 11 and 16 to 18, which make kLoTxAllOn (0x70FFF); the Trx bits 0 and 1
// make kLoTrxAllOn (0x3). With 14 groups and a kLoGroupMs sleep after each, one pass takes at
// least 210 ms.
constexpr tLoGroup kLoGroups[] = {
    {{{false, 16}}, 1},
    {{{true, 0}}, 1},
    {{{false, 8}, {false, 9}}, 2},
    {{{false, 17}, {false, 18}, {true, 1}}, 3},
    {{{false, 6}}, 1},
    {{{false, 7}}, 1},
    {{{false, 0}}, 1},
    {{{false, 1}}, 1},
    {{{false, 2}}, 1},
    {{{false, 3}}, 1},
    {{{false, 4}}, 1},
    {{{false, 5}}, 1},
    {{{false, 11}}, 1},
    {{{false, 10}}, 1},
};

// Initial and maximum back-off are both 10 µs, so power good is polled at a fixed 10 µs interval
// until timeoutUs.
template <typename TRegister>
void pollGood(TRegister& reg, u32 rail, u32 expected, u64 timeoutUs, const nHeadWaits::tAborts* aborts,
              tStatus& status, bool* answered = nullptr) {
    drevikpower::pollBit(reg, kPowerGoodShift + rail, expected, timeoutUs, 10, 10, status, aborts, answered);
}

// Switches the rails on in order; a rail without power good is switched off again and the sequence stops.
template <typename TRegister>
void railsUp(TRegister& reg, const tRail* rails, u32 count, int port, const nHeadWaits::tAborts* aborts, tStatus& group,
             tStatus& status) {
    // Each rail is enabled, given kRailSettleMs (50 ms), then polled for power good for up to
    // kRailUpTimeoutUs (950 ms).
    for (u32 rail = 0; rail < count; ++rail) {
        writeBits(reg, 1u << rail, 0, status);
        sleepMilliseconds(tDrevikPowerPrimitive::kRailSettleMs);
        pollGood(reg, rail, 1, tDrevikPowerPrimitive::kRailUpTimeoutUs, aborts, status);
        // Only the failing rail is switched off, and the rails already up stay on. The off write
        // uses its own status because writeBits does nothing on a fatal one; its result is
        // discarded.
        if (status.isFatal()) {
            QO_PRINT_AT(kQosdbgLevelError, rails[rail].upMessage, port);
            group.merge(status);
            tStatus undo(status.getStructureSize());
            writeBits(reg, 0, 1u << rail, undo);
            return;
        }
    }
    // The final check needs all of bits 16 to 21. For the dual board that includes the negative
    // LDOs' bit. A failed read leaves the cached value and the status's own error.
    if ((readNow(reg, status) & tDrevikPowerPrimitive::kSuppliesGood) != tDrevikPowerPrimitive::kSuppliesGood)
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    // The group status receives the result on success as well, so it shows the last power-up's
    // outcome.
    group.merge(status);
}

// Switches the rails off in reverse order; `reportFirst`: a failure of rail 1 stays in the status. A
// register that does not answer (a card gone from the bus) ends the sequence with its code.
template <typename TRegister>
void railsDown(TRegister& reg, const tRail* rails, u32 count, int port, bool reportFirst,
               const nHeadWaits::tAborts* aborts, tStatus& status) {
    // Counts down from count − 1 to 0; testing before the decrement keeps the unsigned index from
    // wrapping.
    for (u32 rail = count; rail-- > 0;) {
        writeBits(reg, 0, 1u << rail, status);
        bool answered = true;
        // Waits up to kRailDownTimeoutUs (1 s) for the rail's power good to read 0.
        pollGood(reg, rail, 0, tDrevikPowerPrimitive::kRailDownTimeoutUs, aborts, status, &answered);
        if (status.isFatal()) {
            QO_PRINT_AT(kQosdbgLevelError, rails[rail].downMessage, port);
            // A register that no longer answers ends the sequence with its error, leaving lower
            // rails as they are.
            if (!answered) return;
            // Other failures are cleared so the next rail is still switched off. Only index 0's
            // failure survives, and only with reportFirst; the clear wipes the whole status passed
            // in.
            if (rail != 0 || !reportFirst) status.clear();
        }
        // The settle sleep also follows a failed rail.
        sleepMilliseconds(tDrevikPowerPrimitive::kRailSettleMs);
    }
}

}  // namespace

// Returns at once when every Tx and Trx enable already reads on. Otherwise all groups are written,
// then both registers are checked. Each mismatch sets the invalid-parameter code in loBiasStatus_,
// which is merged into the caller's status at the end.
void tDrevikPowerPrimitive::powerUpLoBias(tStatus& status) {
    if (status.isFatal()) return;
    loBiasStatus_.clear();
    auto& lo = maps_.loBias()->LoBiasRegsWin;
    auto& tx = lo.LoSupplyEnables2;
    auto& trx = lo.LoTrxPowerSupplyEnables;
    // Both reads must show all bits, and neither may have failed; a failed read only returns the
    // cached value.
    if ((readNow(tx, status) & kLoTxAllOn) == kLoTxAllOn && (readNow(trx, status) & kLoTrxAllOn) == kLoTrxAllOn &&
        status.isNotFatal())
        return;
    for (const auto& group : kLoGroups) {
        for (u32 i = 0; i < group.count; ++i) {
            const tLoWrite& w = group.writes[i];
            if (w.trx) {
                writeBits(trx, 1u << w.bit, 0, status);
            } else {
                writeBits(tx, 1u << w.bit, 0, status);
            }
        }
        sleepMilliseconds(kLoGroupMs);
    }
    const bool failed = status.isFatal();
    if (failed) {
        QO_PRINT_AT(kQosdbgLevelError, "Error enabling rf%d LoBias power", rfPort());
        loBiasStatus_.merge(status);
    }
    // After a failure the cached values are compared rather than read again.
    const u32 txValue = (failed ? tx.value : readNow(tx, status)) & kLoTxAllOn;
    if (txValue != kLoTxAllOn) {
        QO_PRINT_AT(kQosdbgLevelError,
                    "Error enabling rf%d Tx LoBias power. Current Tx power status: 0x%X, Expected Tx power status: 0x%X",
                    rfPort(), txValue, kLoTxAllOn);
        QO_SET_STATUS(loBiasStatus_, nQOAPALS100::kStatusInvalidParameter);
    }
    const u32 trxValue = (failed ? trx.value : readNow(trx, status)) & kLoTrxAllOn;
    if (trxValue != kLoTrxAllOn) {
        QO_PRINT_AT(
            kQosdbgLevelError,
            "Error enabling rf%d Trx LoBias power. Current Trx power status: 0x%X, Expected Trx power status: 0x%X",
            rfPort(), trxValue, kLoTrxAllOn);
        QO_SET_STATUS(loBiasStatus_, nQOAPALS100::kStatusInvalidParameter);
    }
    status.merge(loBiasStatus_);
}

// Clears the groups in reverse order of power-up. Each whole register must then read 0, not just
// the kLoTxAllOn or kLoTrxAllOn bits.
void tDrevikPowerPrimitive::powerDownLoBias(tStatus& status) {
    if (status.isFatal()) return;
    auto& lo = maps_.loBias()->LoBiasRegsWin;
    auto& tx = lo.LoSupplyEnables2;
    auto& trx = lo.LoTrxPowerSupplyEnables;
    constexpr u32 kGroups = sizeof(kLoGroups) / sizeof(kLoGroups[0]);
    for (u32 g = kGroups; g-- > 0;) {
        const tLoGroup& group = kLoGroups[g];
        for (u32 i = 0; i < group.count; ++i) {
            const tLoWrite& w = group.writes[i];
            if (w.trx) {
                writeBits(trx, 0, 1u << w.bit, status);
            } else {
                writeBits(tx, 0, 1u << w.bit, status);
            }
        }
        sleepMilliseconds(kLoGroupMs);
    }
    const bool failed = status.isFatal();
    if (failed) {
        QO_PRINT_AT(kQosdbgLevelError, "Error disabling rf%d LoBias power", rfPort());
        loBiasStatus_.merge(status);
    }
    const u32 txValue = failed ? tx.value : readNow(tx, status);
    if (txValue != 0) {
        QO_PRINT_AT(
            kQosdbgLevelError,
            "Error disabling rf%d Tx LoBias power. Current Tx power status: 0x%X, Expected Tx power status: 0x%X",
            rfPort(), txValue, 0u);
        QO_SET_STATUS(loBiasStatus_, nQOAPALS100::kStatusInvalidParameter);
    }
    const u32 trxValue = failed ? trx.value : readNow(trx, status);
    if (trxValue != 0) {
        QO_PRINT_AT(
            kQosdbgLevelError,
            "Error disabling rf%d Trx LoBias power. Current Trx power status: 0x%X, Expected Trx power status: 0x%X",
            rfPort(), trxValue, 0u);
        QO_SET_STATUS(loBiasStatus_, nQOAPALS100::kStatusInvalidParameter);
    }
    status.merge(loBiasStatus_);
}

// Does nothing when bits 16 to 21 already read good. The negative LDOs' power good must be on
// before any rail is touched; otherwise no rail is enabled.
void tDrevikPowerPrimitive::powerUpDualBiasSupplies(tBiasSupplies& supplies, tStatus& status) {
    if (status.isFatal()) return;
    dualBiasStatus_.clear();
    auto& reg = supplies.PowerSupplyEnables;
    if ((readNow(reg, status) & kSuppliesGood) == kSuppliesGood && status.isNotFatal()) return;
    // A failed read is treated as the LDOs not being on.
    if ((readNow(reg, status) & kNegativeLdosGood) == 0 || status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error during rf%d Dual Bias power on. NEGATIVE_LDOs_PG is not on.", rfPort());
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        dualBiasStatus_.merge(status);
        return;
    }
    railsUp(reg, kDualRails, 5, rfPort(), aborts_, dualBiasStatus_, status);
}

void tDrevikPowerPrimitive::powerDownDualBiasSupplies(tBiasSupplies& supplies, tStatus& status) {
    if (status.isFatal()) return;
    // With reportFirst true, a failure of the first rail stays in the caller's status.
    railsDown(supplies.PowerSupplyEnables, kDualRails, 5, rfPort(), true, aborts_, status);
}

// Bits 1 and 2 of PowerDetectorsCtrl are set only when all six rails came up. The early return for
// supplies already good leaves the detectors as they are.
void tDrevikPowerPrimitive::powerUpL2BiasSupplies(tStatus& status) {
    if (status.isFatal()) return;
    l2BiasStatus_.clear();
    auto& reg = maps_.l2Bias()->BiasMainPowerSupplyWin.PowerSupplyEnables;
    if ((readNow(reg, status) & kSuppliesGood) == kSuppliesGood && status.isNotFatal()) return;
    railsUp(reg, kL2Rails, 6, rfPort(), aborts_, l2BiasStatus_, status);
    if (status.isFatal()) return;
    writeBits(maps_.l2Bias()->L2BiasDetectorsWin.PowerDetectorsCtrl, kL2DetectorsOn, 0, status);
    l2BiasStatus_.merge(status);
}

void tDrevikPowerPrimitive::powerDownL2BiasSupplies(tStatus& status) {
    if (status.isFatal()) return;
    // With reportFirst false, every rail failure is cleared except that of a register that does
    // not answer.
    railsDown(maps_.l2Bias()->BiasMainPowerSupplyWin.PowerSupplyEnables, kL2Rails, 6, rfPort(), false, aborts_,
              status);
}

}  // namespace nVEXAK000

/*
 * Sets the bias of one amplifier on a Tx, Rx or L2 bias board through that board's register map.
 * The bank lookups turn an amplifier index into a tAmpRegs bundle of cached records. Each public
 * operation checks the status, looks the amplifier up, then switches its LDOs, zeroes its gate DAC
 * or runs the bias search. The search reads the current-sense ADC and steps the gate-DAC code:
 * coarsely until the reading reaches the row's coarse minimum, then finely until it lies between
 * the row's fine minimum and fine maximum. Every step returns at once on a fatal status, so the
 * first failure ends the chain. A separate helper maps an attenuator step to its control word.
 */
#include "core/accessories/sulmar/sulmar_amp_helper.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/accessories/sulmar/sulmar_waits.h"

namespace nVEXAK000 {

// clang-format off
const tSulmarAmpHelper::tTarget tSulmarAmpHelper::kTargetSetA[8] = {
    {17623, 20629, 20733, 20837}, {19091, 22348, 22460, 22574}, {22029, 25786, 25916, 26047},
    {16853, 20645, 21066, 21173}, {17623, 20629, 20733, 20837}, {24672, 28881, 29026, 29172},
    {22522, 26364, 26497, 26630}, {18990, 22230, 22341, 22454},
};
// Rows are chosen by the row a lookup stores. In each row coarseMin < fineMin < target < fineMax.
// Rows 0 and 4 hold the same values in both sets, and in set B rows 6 and 7 also match.
const tSulmarAmpHelper::tTarget tSulmarAmpHelper::kTargetSetB[8] = {
    {25320, 29640, 29789, 29938}, {27431, 32110, 32272, 32434}, {42200, 49399, 49648, 49897},
    {31093, 36398, 36581, 36764}, {25320, 29640, 29789, 29938}, {35449, 41496, 41705, 41914},
    {37981, 44460, 44684, 44908}, {37981, 44460, 44684, 44908},
};
// clang-format on

namespace {

// Vdd enable bit of the LDO register; both LDO paths keep every other bit from the cache.
constexpr u32 kLdoVdd = 1u << 0;
// Vgg enable, used only by dual-LDO amplifiers; it is switched after Vdd is good and dropped
// before Vdd.
constexpr u32 kLdoVgg = 1u << 1;
// Power-good bit read back from the same LDO register.
constexpr u32 kLdoGood = 1u << 16;
// The gate code lives in the low 16 bits; _writeAmpGateDac keeps the bits above it from the cache.
constexpr u32 kDacMask = 0xFFFF;

// Fixes the pause for every wait in this file; ready receives the poll's status and returns true
// once the condition holds.
template <typename TReady>
void pollUntil(TReady&& ready, u64 timeoutUs, tStatus& status) {
    nSulmarWaits::pollUntil(ready, timeoutUs, tSulmarAmpHelper::kPollPauseUs, status);
}

template <typename TMap>
void writeRecord(TMap& map, arm::tCachedRecord<u32>& record, u32 value, tStatus& status) {
    record.store(value);
    arm::flushRecord<32>(record, map.accessor, u32{0}, true, status);
}

// Every register polled here has bits no field uses: all ones is a card that left the bus (-52018), no
// bit that is set. The cache keeps what it held, so that no later write builds on the all-ones word.
template <typename TMap>
bool readBit(TMap& map, arm::tCachedRecord<u32>& record, u32 mask, tStatus& status) {
    // Saved before the refresh so that an all-ones read can be undone.
    const u32 cached = record.value;
    arm::refreshRecord<32>(record, map.accessor, status);
    if (status.isNotFatal() && record.value == 0xFFFFFFFF) {
        record.value = cached;
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return false;
    }
    return (record.value & mask) != 0;
}

}  // namespace

// Each case stringizes name for log messages and pastes it onto the three register field names of
// that amplifier.
#define SULMAR_AMP_(index, map, name, dualLdo, targetRow)                                                 \
    case index:                                                                                           \
        regs = {&map.name##AmpBiasPowerSupplyEnables, &map.name##AmpBiasVddCurrentSenseRead,              \
                &map.name##AmpBiasGateVoltageDac, dualLdo, #name, targetRow};                             \
        return true;

// Fills regs for Tx amplifiers 0 to 11 and returns false for any other index. Amplifier 0 has no
// gate DAC and row -1, so its row must never index a target set.
bool tSulmarAmpHelper::txAmp(tTxMap& m, u32 amplifier, tAmpRegs& regs) {
    switch (amplifier) {
        case 0:
            regs = {&m.TxLoIn1AmpBiasPowerSupplyEnables, &m.TxLoIn1AmpBiasVddCurrentSenseRead, nullptr, true,
                    "TxLoIn1", -1};
            return true;
            SULMAR_AMP_(1, m, TxLoIn2, false, 5)
            SULMAR_AMP_(2, m, TxLoIn3, true, 1)
            SULMAR_AMP_(3, m, TxLoDa1, true, 0)
            SULMAR_AMP_(4, m, TxLoDa2, true, 0)
            SULMAR_AMP_(5, m, TxLoDa3, false, 3)
            SULMAR_AMP_(6, m, TxIf, false, 4)
            SULMAR_AMP_(7, m, TxMxr, true, 1)
            SULMAR_AMP_(8, m, TxBypass, true, 1)
            SULMAR_AMP_(9, m, TxBands, true, 1)
            SULMAR_AMP_(10, m, TxDa, false, 7)
            SULMAR_AMP_(11, m, TxPa, false, 6)
        default: return false;
    }
}

// Same as txAmp for Rx amplifiers 0 to 10.
bool tSulmarAmpHelper::rxAmp(tRxMap& m, u32 amplifier, tAmpRegs& regs) {
    switch (amplifier) {
        case 0:
            regs = {&m.RxLoIn1AmpBiasPowerSupplyEnables, &m.RxLoIn1AmpBiasVddCurrentSenseRead, nullptr, true,
                    "RxLoIn1", -1};
            return true;
            SULMAR_AMP_(1, m, RxLoIn2, false, 5)
            SULMAR_AMP_(2, m, RxLoIn3, true, 1)
            SULMAR_AMP_(3, m, RxLoDa1, true, 0)
            SULMAR_AMP_(4, m, RxLoDa2, true, 0)
            SULMAR_AMP_(5, m, RxLoDa3, false, 3)
            SULMAR_AMP_(6, m, RxLna, true, 1)
            SULMAR_AMP_(7, m, RxFe1, true, 1)
            SULMAR_AMP_(8, m, RxFe2, true, 1)
            SULMAR_AMP_(9, m, RxIf1, false, 4)
            SULMAR_AMP_(10, m, RxIf2, false, 4)
        default: return false;
    }
}

// Only two L2 amplifiers; both are dual-LDO, use row 1 and have a gate DAC.
bool tSulmarAmpHelper::l2Amp(tL2Map& m, u32 amplifier, tAmpRegs& regs) {
    switch (amplifier) {
        SULMAR_AMP_(0, m, L2Lna0, true, 1)
        SULMAR_AMP_(1, m, L2Lna1, true, 1)
        default: return false;
    }
}
#undef SULMAR_AMP_

template <typename TMap>
void tSulmarAmpHelper::_writeSingleLdoEnable(TMap& map, const tAmpRegs& regs, bool enable, tStatus& status) {
    if (status.isFatal()) return;
    // Only Vdd changes, so a single-LDO amplifier never touches Vgg.
    const u32 value = enable ? (regs.ldo->value | kLdoVdd) : (regs.ldo->value & ~kLdoVdd);
    writeRecord(map, *regs.ldo, value, status);
    // Waits until power-good matches the request: set after an enable, clear after a disable.
    pollUntil([&](tStatus& s) { return readBit(map, *regs.ldo, kLdoGood, s) == enable; }, kLdoGoodTimeoutUs, status);
}

template <typename TMap>
void tSulmarAmpHelper::_writeDualLdoEnables(TMap& map, const tAmpRegs& regs, bool enable, tStatus& status) {
    if (status.isFatal()) return;
    if (enable) {
        writeRecord(map, *regs.ldo, regs.ldo->value | kLdoVdd, status);
        pollUntil([&](tStatus& s) { return readBit(map, *regs.ldo, kLdoGood, s); }, kLdoGoodTimeoutUs, status);
        if (status.isFatal()) return;
        writeRecord(map, *regs.ldo, regs.ldo->value | kLdoVgg, status);
        return;
    }
    writeRecord(map, *regs.ldo, regs.ldo->value & ~kLdoVgg, status);
    if (status.isFatal()) return;
    writeRecord(map, *regs.ldo, regs.ldo->value & ~kLdoVdd, status);
    pollUntil([&](tStatus& s) { return !readBit(map, *regs.ldo, kLdoGood, s); }, kLdoGoodTimeoutUs, status);
}

template <typename TMap>
u32 tSulmarAmpHelper::_readAmpCurrentSense(TMap& map, const tAmpRegs& regs, tStatus& status) {
    if (status.isFatal()) return 0;
    // One sense control register per map, shared by every amplifier of the bank, so conversions
    // cannot overlap.
    auto& control = map.AmpBiasVddCurrentSenseCtrl;
    control.store(control.value | 1u);
    control.flush(status, true);
    // Clearing only the cached copy keeps later stores of this record from starting another
    // conversion.
    control.value &= ~1u;  // the start bit is a strobe
    // Bit 31 is polled as the conversion-done flag before the per-amplifier result is read.
    pollUntil([&](tStatus& s) { return readBit(map, control, 1u << 31, s); }, kSenseReadyTimeoutUs, status);
    arm::refreshRecord<32>(*regs.sense, map.accessor, status);
    // The reading is the low 16 bits of the amplifier's own sense register.
    return regs.sense->value & 0xFFFF;
}

template <typename TMap>
void tSulmarAmpHelper::_writeAmpGateDac(TMap& map, const tAmpRegs& regs, u32 code, tStatus& status) {
    if (status.isFatal()) return;
    // code is masked too, so 0x10000 would be written as 0.
    writeRecord(map, *regs.dac, (regs.dac->value & ~kDacMask) | (code & kDacMask), status);
    // One DAC-ready flag, bit 0, for the whole bank.
    auto& ready = map.AmpBiasGateVoltageControlStatus;
    pollUntil([&](tStatus& s) { return readBit(map, ready, 1u, s); }, kDacReadyTimeoutUs, status);
}

template <typename TMap>
void tSulmarAmpHelper::setLdo(TMap& map, const tAmpRegs& regs, bool enable, tStatus& status) {
    if (regs.dual) {
        _writeDualLdoEnables(map, regs, enable, status);
    } else {
        _writeSingleLdoEnable(map, regs, enable, status);
    }
    // The log uses the name the lookup stored, whichever LDO path ran.
    if (status.isFatal()) QO_PRINT_AT(kQosdbgLevelError, "Failed to write %s LDOs", regs.name);
}

// The search of one amplifier: coarse steps of 256 up to the coarse minimum from the code the DAC
// holds, then steps of 5 into the fine window.
template <typename TMap>
void tSulmarAmpHelper::search(TMap& map, const tAmpRegs& regs, const tTarget& target, tStatus& status) {
    const u32 cmin = target.coarseMin;
    const u32 fmin = target.fineMin;
    const u32 fmax = target.fineMax;
    // The first conversion's result is discarded; only the second one is compared.
    _readAmpCurrentSense(map, regs, status);
    if (status.isFatal()) return;
    u32 reading = _readAmpCurrentSense(map, regs, status);
    arm::refreshRecord<32>(*regs.dac, map.accessor, status);
    if (status.isFatal()) return;
    // The search starts from whatever code the DAC holds now, not from zero.
    u32 code = regs.dac->value & kDacMask;
    // At 0xFEFF or below, adding 256 still fits in 16 bits. For example, 0xFE00 becomes 0xFF00,
    // that code is written and measured, and the loop then stops. A start above 0xFEFF skips the
    // coarse stage entirely.
    if (code <= 0xFEFF) {
        while (reading < cmin) {
            code += kCoarseStep;
            _writeAmpGateDac(map, regs, code, status);
            reading = _readAmpCurrentSense(map, regs, status);
            if (status.isFatal()) {
                QO_PRINT_AT(kQosdbgLevelError, "Amp coarse adjustment failed. Register access error");
                return;
            }
            // Checked after the write, so the last in-range step is still measured before the loop
            // gives up.
            if (code > 0xFEFF) break;
        }
    }
    if (reading < cmin) {
        QO_PRINT_AT(kQosdbgLevelError, "Amp coarse adjustment failed. readADC 0x%X < 85%% targetADC 0x%X", reading,
                    cmin);
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    // Reads the code back from the DAC rather than trusting the local value.
    arm::refreshRecord<32>(*regs.dac, map.accessor, status);
    code = regs.dac->value & kDacMask;
    reading = _readAmpCurrentSense(map, regs, status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Amp fine adjustment failed. Register access error");
        return;
    }
    // Each pass returns as soon as the reading is inside [fmin, fmax]. At most kFineSteps steps of
    // 5 run, and 13107 × 5 = 65535 spans the whole code range. With set A row 0, a reading of
    // 20500 is below 20629, so the code rises by 5 per pass.
    for (u32 step = 0;; ++step) {
        if (reading >= fmin && reading <= fmax) return;
        if (step == kFineSteps) break;
        if (reading < fmin) {
            // Above 65530, adding 5 would pass 0xFFFF, so the search stops at the top of the
            // range.
            if (code > 65530) break;
            code += kFineStep;
        } else {
            // At 4 or below, subtracting 5 would wrap the unsigned code, so the search stops at
            // the bottom.
            if (code <= 4) break;
            code -= kFineStep;
        }
        _writeAmpGateDac(map, regs, code, status);
        reading = _readAmpCurrentSense(map, regs, status);
        if (status.isFatal()) {
            QO_PRINT_AT(kQosdbgLevelError, "Amp fine adjustment failed. Register access error");
            return;
        }
    }
    // Reached when the steps run out or the code hits either end of its range.
    QO_PRINT_AT(kQosdbgLevelError,
                "Amp fine adjustment failed. readADC 0x%X not in range [99.5%% targetADC 0x%X, 100.5%% targetADC 0x%X]",
                reading, fmin, fmax);
    QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
}

// The public operations: look the amplifier up (-52003 beyond the bank), then the step.
#define SULMAR_LOOKUP_(lookup, map, amplifier, regs)                                \
    tAmpRegs regs;                                                                 \
    if (!lookup(map, amplifier, regs)) {                                           \
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);               \
        return;                                                                    \
    }

// Indices beyond the bank give an invalid-parameter status before any register access.
void tSulmarAmpHelper::setTxAmpLdoEnables(bool enable, u32 amplifier, tTxMap& map, tStatus& status) {
    if (status.isFatal()) return;
    SULMAR_LOOKUP_(txAmp, map, amplifier, regs)
    setLdo(map, regs, enable, status);
}
void tSulmarAmpHelper::setRxAmpLdoEnables(bool enable, u32 amplifier, tRxMap& map, tStatus& status) {
    if (status.isFatal()) return;
    SULMAR_LOOKUP_(rxAmp, map, amplifier, regs)
    setLdo(map, regs, enable, status);
}
void tSulmarAmpHelper::setL2AmpLdoEnables(bool enable, u32 amplifier, tL2Map& map, tStatus& status) {
    if (status.isFatal()) return;
    SULMAR_LOOKUP_(l2Amp, map, amplifier, regs)
    setLdo(map, regs, enable, status);
}

// Tx amplifier 0 has no DAC and is skipped without error.
void tSulmarAmpHelper::clearTxAmpGateBias(u32 amplifier, tTxMap& map, tStatus& status) {
    if (status.isFatal()) return;
    SULMAR_LOOKUP_(txAmp, map, amplifier, regs)
    if (regs.dac != nullptr) _writeAmpGateDac(map, regs, 0, status);
}
void tSulmarAmpHelper::clearRxAmpGateBias(u32 amplifier, tRxMap& map, tStatus& status) {
    if (status.isFatal()) return;
    SULMAR_LOOKUP_(rxAmp, map, amplifier, regs)
    if (regs.dac != nullptr) _writeAmpGateDac(map, regs, 0, status);
}
// Every L2 amplifier has a DAC, so no null check is needed.
void tSulmarAmpHelper::clearL2AmpGateBias(u32 amplifier, tL2Map& map, tStatus& status) {
    if (status.isFatal()) return;
    SULMAR_LOOKUP_(l2Amp, map, amplifier, regs)
    _writeAmpGateDac(map, regs, 0, status);
}

void tSulmarAmpHelper::adjustTxAmpGateBias(u32 amplifier, tTxMap& map, bool flag, tStatus& status) {
    if (status.isFatal()) return;
    // This return comes before the lookup, so TxPa is left untouched with the flag clear.
    if (!flag && amplifier == 11) return;
    SULMAR_LOOKUP_(txAmp, map, amplifier, regs)
    if (regs.dac == nullptr) return;
    // For example, amplifier 10 (TxDa, row 7) with the flag set uses kTargetSetA[7]: {18990,
    // 22230, 22341, 22454}.
    search(map, regs, (flag ? kTargetSetA : kTargetSetB)[regs.row], status);
}
void tSulmarAmpHelper::adjustRxAmpGateBias(u32 amplifier, tRxMap& map, bool flag, tStatus& status) {
    // With the flag clear an out-of-range index is not reported either, because the lookup never
    // runs.
    if (status.isFatal() || !flag) return;
    SULMAR_LOOKUP_(rxAmp, map, amplifier, regs)
    if (regs.dac == nullptr) return;
    search(map, regs, kTargetSetA[regs.row], status);
}
void tSulmarAmpHelper::adjustL2AmpGateBias(u32 amplifier, tL2Map& map, tStatus& status) {
    if (status.isFatal()) return;
    // Both L2 amplifiers take kTargetSetB[1].
    SULMAR_LOOKUP_(l2Amp, map, amplifier, regs)
    search(map, regs, kTargetSetB[regs.row], status);
}
#undef SULMAR_LOOKUP_

// Step 8 gives 12 and step 11 gives 15, so words 8 to 11 are never returned. The error value 15
// equals the word for step 11.
u8 tSulmarADRF5474Helper::getControlWord(u32 step, tStatus& status) {
    if (status.isFatal()) return 15;
    if (step <= 7) return static_cast<u8>(step);
    if (step <= 11) return static_cast<u8>(step + 4);
    QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    return 15;
}

}  // namespace nVEXAK000

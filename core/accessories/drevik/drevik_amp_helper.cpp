/*
 * Powers up and biases the amplifiers of a Drevik head's Tx, Rx, L2 and G10 boards and decodes
 * their temperature fields. Each kind pairs an amplifier table with a count, a target table and a
 * firstFixed flag. The per-kind entry points forward to setAmpLdos, adjustAmpBias and
 * resetAmpGateDac, which reach hardware only through cached, readNow, writeNow and pollBit. Every
 * step returns once status is fatal, so the first failure ends a sequence.
 */
#include "core/accessories/drevik/drevik_amp_helper.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/presence.h"
#include "core/platform/time.h"
#include "core/regaccess/listmode/poller.h"

namespace nVEXAK000 {

namespace {

using tSpinPrecise = nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise>;
using tAmp = tDrevikAmpHelper::tAmplifier;

// An entry's row indexes its kind's eight-row target table, so it must stay below 8. Each table's
// length must equal the count its kind declares below.
constexpr tAmp kTxAmps[] = {
    {"TxLoIn1", true, 0x806422ED, 0x80A6D64D, 0, 2},          {"TxLoIn2", false, 0x80CD6F27, 0x80B854AE, 0x80FD48F5, 5},
    {"TxLoIn3", true, 0x80AA5461, 0x8062D730, 0x8095D964, 1}, {"TxLoDa1", true, 0x80BB7C03, 0x80AAC66C, 0x801C0039, 0},
    {"TxLoDa2", true, 0x801231C9, 0x80B4448F, 0x80D4B4CB, 0}, {"TxLoDa3", false, 0x80750A8F, 0x806EC711, 0x80BC255A, 3},
    {"TxIf", false, 0x80AE5F9A, 0x807CF8AF, 0x804A7879, 4},   {"TxMxr", true, 0x80581DCE, 0x80099B00, 0x80F7C3B5, 1},
    {"TxBypass", true, 0x8042FC83, 0x8074BCCC, 0x80A86E83, 1}, {"TxBands", true, 0x80BD582F, 0x8065ACAB, 0x80CA5AF0, 1},
    {"TxDa", false, 0x803B775A, 0x8051AF37, 0x800D231E, 7},   {"TxPa", false, 0x8026610D, 0x80077676, 0x80549DAC, 6},
};
// The first six Rx entries carry the same register ids as the first six Tx entries; only their
// names differ.
constexpr tAmp kRxAmps[] = {
    {"RxLoIn1", true, 0x806422ED, 0x80A6D64D, 0, 2},          {"RxLoIn2", false, 0x80CD6F27, 0x80B854AE, 0x80FD48F5, 5},
    {"RxLoIn3", true, 0x80AA5461, 0x8062D730, 0x8095D964, 1}, {"RxLoDa1", true, 0x80BB7C03, 0x80AAC66C, 0x801C0039, 0},
    {"RxLoDa2", true, 0x801231C9, 0x80B4448F, 0x80D4B4CB, 0}, {"RxLoDa3", false, 0x80750A8F, 0x806EC711, 0x80BC255A, 3},
    {"RxLna", true, 0x80C688CB, 0x8086F11A, 0x802FD14D, 1},   {"RxFe1", true, 0x80FBB7E6, 0x805F9050, 0x8046B3C1, 1},
    {"RxFe2", true, 0x8052FA2C, 0x804112B3, 0x808E0733, 1},   {"RxIf1", false, 0x807F2D45, 0x8027E698, 0x80A34C2D, 4},
    {"RxIf2", false, 0x80D6608F, 0x8039647B, 0x806BF8DF, 4},
};
constexpr tAmp kL2Amps[] = {
    {"L2Lna0", true, 0x80E21FB6, 0x80EAD80C, 0x800E4CA0, 1},
    {"L2Lna1", true, 0x808524F0, 0x80305B92, 0x8066DD31, 1},
};
constexpr tAmp kG10Amps[] = {
    {"G10Pa1", true, 0x80AC70D7, 0x805CC7AD, 0x80364A7F, 7},  {"G10Pa2", true, 0x80053D1D, 0x8042454E, 0x80FEFE8D, 7},
    {"G10Lna1", true, 0x809F143B, 0x80675A9A, 0x8034D45C, 1}, {"G10Lna2", true, 0x803659F1, 0x8079D879, 0x80FC60AE, 1},
    {"G10W14", true, 0x80907365, 0x808C290E, 0x80FCFE60, 1},
};

// These are masks for the LDO enable bits, while the Good and Ready values are bit positions that
// pollBit shifts by.
constexpr u32 kLdoVddEnable = 1u << 0;
constexpr u32 kLdoVggEnable = 1u << 1;
constexpr u32 kLdoVddGoodBit = 16;
constexpr u32 kSenseStart = 1u << 0;
constexpr u32 kSenseReadyBit = 31;
constexpr u32 kDacReadyBit = 0;
constexpr u32 kCodeMask = 0xFFFF;
// The coarse pass adds a step only while the code is at or below this limit, so its last write is
// at most the limit plus kCoarseStep before masking.
constexpr u32 kCoarseLimit = 0xFEFF;
constexpr u32 kFineLowLimit = 4;
constexpr u32 kFineHighLimit = 0xFFFA;

// One bit of a register read from the hardware (its cached value when the read fails), for the poller.
struct tBitReader {
    tDrevikAmpHelper::tMap* map;
    u32 id;
    u32 bit;
    // The poller calls this for every sample, so each sample reads the hardware. A failed read
    // yields the cached bit, and the failure is left in status.
    u32 read(tStatus& status) { return (tDrevikAmpHelper::readNow(*map, id, status) >> bit) & 1u; }
};

// The bound is the kind's declared count, not the table's real length.
bool validIndex(const tDrevikAmpHelper::tKind& kind, u32 amplifier, tStatus& status) {
    if (amplifier < kind.count) return true;
    QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    return false;
}

// Only the VDD enable bit changes; the other bits keep their cached values. It then waits up to
// kLdoGoodTimeoutUs for the good bit to read 1 after enabling or 0 after disabling.
void switchLdo(tDrevikAmpHelper::tMap& map, u32 ldoId, bool on, tStatus& status) {
    if (status.isFatal()) return;
    const u32 value = tDrevikAmpHelper::cached(map, ldoId);
    tDrevikAmpHelper::writeNow(map, ldoId, on ? (value | kLdoVddEnable) : (value & ~kLdoVddEnable), status);
    tDrevikAmpHelper::pollBit(map, ldoId, kLdoVddGoodBit, on ? 1 : 0, tDrevikAmpHelper::kLdoGoodTimeoutUs, status);
}

void switchDualLdo(tDrevikAmpHelper::tMap& map, u32 ldoId, bool on, tStatus& status) {
    if (status.isFatal()) return;
    if (on) {
        // VDD up and good before VGG.
        switchLdo(map, ldoId, true, status);
        if (status.isFatal()) return;
        tDrevikAmpHelper::writeNow(map, ldoId, tDrevikAmpHelper::cached(map, ldoId) | kLdoVggEnable, status);
        return;
    }
    // Switching off reverses the order: VGG is cleared first, then VDD is cleared and its good bit
    // is awaited to drop.
    tDrevikAmpHelper::writeNow(map, ldoId, tDrevikAmpHelper::cached(map, ldoId) & ~kLdoVggEnable, status);
    switchLdo(map, ldoId, false, status);
}

// One drain-current reading; the cached reading when a step fails.
u32 readAmpCurrent(tDrevikAmpHelper::tMap& map, u32 senseId, tStatus& status) {
    // Every amplifier shares one sense control register, so only one conversion runs at a time.
    // The start bit is ORed into the cached control value.
    tDrevikAmpHelper::writeNow(map, tDrevikAmpHelper::kSenseControlId,
                               tDrevikAmpHelper::cached(map, tDrevikAmpHelper::kSenseControlId) | kSenseStart, status);
    tDrevikAmpHelper::pollBit(map, tDrevikAmpHelper::kSenseControlId, kSenseReadyBit, 1,
                              tDrevikAmpHelper::kSenseTimeoutUs, status);
    // On failure the cached sense value is returned; callers check status before trusting it.
    if (status.isFatal()) return tDrevikAmpHelper::cached(map, senseId) & kCodeMask;
    return tDrevikAmpHelper::readNow(map, senseId, status) & kCodeMask;
}

void writeGateDac(tDrevikAmpHelper::tMap& map, u32 dacId, u32 code, tStatus& status) {
    if (status.isFatal()) return;
    // Only the low 16 bits, the code, are replaced. The wait is on the shared DAC status
    // register's ready bit.
    const u32 value = (tDrevikAmpHelper::cached(map, dacId) & ~kCodeMask) | (code & kCodeMask);
    tDrevikAmpHelper::writeNow(map, dacId, value, status);
    tDrevikAmpHelper::pollBit(map, tDrevikAmpHelper::kDacStatusId, kDacReadyBit, 1, tDrevikAmpHelper::kDacTimeoutUs,
                              status);
}

}  // namespace

// Each amplifier's row picks from this table; the L2 kind uses its own table, and the other kinds
// use this one.
const tDrevikAmpHelper::tTargetRow tDrevikAmpHelper::kAmplifierTargets[8] = {
    {0x44D7, 0x5095, 0x50FD, 0x5165}, {0x4A93, 0x574C, 0x57BC, 0x582E}, {0x560D, 0x64BA, 0x653C, 0x65BF},
    {0x41D5, 0x50A5, 0x524A, 0x52B5}, {0x44D7, 0x5095, 0x50FD, 0x5165}, {0x6060, 0x70D1, 0x7162, 0x71F4},
    {0x57FA, 0x66FC, 0x6781, 0x6806}, {0x4A2E, 0x56D6, 0x5745, 0x57B6},
};
const tDrevikAmpHelper::tTargetRow tDrevikAmpHelper::kL2Targets[8] = {
    {0x62E8, 0x73C8, 0x745D, 0x74F2}, {0x6B27, 0x7D6E, 0x7E10, 0x7EB2}, {0xA4D8, 0xC0F7, 0xC1F0, 0xC2E9},
    {0x7975, 0x8E2E, 0x8EE5, 0x8F9C}, {0x62E8, 0x73C8, 0x745D, 0x74F2}, {0x8A79, 0xA218, 0xA2E9, 0xA3BA},
    {0x945D, 0xADAC, 0xAE8C, 0xAF6C}, {0x945D, 0xADAC, 0xAE8C, 0xAF6C},
};
// Each count equals its table's length. firstFixed leaves amplifier 0 of Tx and Rx out of bias
// adjustment and gate-DAC reset.
const tDrevikAmpHelper::tKind tDrevikAmpHelper::kTx = {kTxAmps, 12, kAmplifierTargets, true};
const tDrevikAmpHelper::tKind tDrevikAmpHelper::kRx = {kRxAmps, 11, kAmplifierTargets, true};
const tDrevikAmpHelper::tKind tDrevikAmpHelper::kL2 = {kL2Amps, 2, kL2Targets, false};
const tDrevikAmpHelper::tKind tDrevikAmpHelper::kG10 = {kG10Amps, 5, kAmplifierTargets, false};

// Uses a scratch status so it still works after a failure and never changes the caller's status.
u32 tDrevikAmpHelper::cached(tMap& map, u32 id) {
    tStatus scratch;
    u64 value = 0;
    map.get(id, value, scratch, 0);
    return static_cast<u32>(value);
}

// Reads the hardware only while status is not fatal. After an earlier or a new failure it returns
// the cached value, so callers always get a number.
u32 tDrevikAmpHelper::readNow(tMap& map, u32 id, tStatus& status) {
    if (status.isNotFatal()) {
        u64 value = 0;
        map.read(id, value, status, 0);
        if (status.isNotFatal()) return static_cast<u32>(value);
    }
    return cached(map, id);
}

void tDrevikAmpHelper::writeNow(tMap& map, u32 id, u32 value, tStatus& status) {
    if (status.isFatal()) return;
    map.write(id, value, true, status, 0);
}

void tDrevikAmpHelper::pollBit(tMap& map, u32 id, u32 bit, u32 expected, u64 timeoutUs, tStatus& status) {
    if (status.isFatal()) return;
    tBitReader reader{&map, id, bit};
    const atut::Poller<tSpinPrecise> poller(kPollIntervalUs, kPollIntervalUs,
                                            static_cast<i32>(nQOAPALS100::kStatusHardwareCheckFailed));
    // A mask of all ones compares the reader's whole 0-or-1 result with expected. Hardware check
    // failed is given to the poller as its failure code.
    poller.poll(reader, &tBitReader::read, expected, 0xFFFFFFFF, timeoutUs, true, atut::kEqual, status);
}

// Dual-LDO amplifiers switch both VDD and VGG in order; the others switch only VDD. A failure is
// logged with the amplifier's name, and status keeps the first error.
void tDrevikAmpHelper::setAmpLdos(const tKind& kind, bool enable, u32 amplifier, tMap& map, tStatus& status) {
    if (status.isFatal()) return;
    if (!validIndex(kind, amplifier, status)) return;
    const tAmplifier& amp = kind.amplifiers[amplifier];
    if (amp.dualLdo) {
        switchDualLdo(map, amp.ldoId, enable, status);
    } else {
        switchLdo(map, amp.ldoId, enable, status);
    }
    if (status.isFatal()) QO_PRINT_AT(kQosdbgLevelError, "Failed to write %s LDOs", amp.name);
}

// Writes code 0 to the amplifier's gate DAC and waits for the DAC to be ready.
void tDrevikAmpHelper::resetAmpGateDac(const tKind& kind, u32 amplifier, tMap& map, tStatus& status) {
    if (status.isFatal()) return;
    if (!validIndex(kind, amplifier, status)) return;
    if (kind.firstFixed && amplifier == 0) return;
    writeGateDac(map, kind.amplifiers[amplifier].dacId, 0, status);
}

// Runs two passes on the gate-DAC code. The coarse pass raises the code by kCoarseStep until the
// current reaches coarseMin. The fine pass then takes up to kFineSteps steps of kFineStep toward
// [fineMin, fineMax]. Missing either goal is logged and sets hardware check failed.
void tDrevikAmpHelper::adjustAmpBias(const tKind& kind, u32 amplifier, tMap& map, tStatus& status) {
    if (status.isFatal()) return;
    if (!validIndex(kind, amplifier, status)) return;
    if (kind.firstFixed && amplifier == 0) return;
    const tAmplifier& amp = kind.amplifiers[amplifier];
    const tTargetRow& row = kind.targets[amp.row];
    const u32 coarseMin = row.coarseMin;
    const u32 fineMin = row.fineMin;
    const u32 fineMax = row.fineMax;

    // The first conversion after a change is not trusted.
    readAmpCurrent(map, amp.senseId, status);
    if (status.isFatal()) return;
    // The first conversion is discarded, so the second reading is the one used.
    u32 current = readAmpCurrent(map, amp.senseId, status);
    u32 code = readNow(map, amp.dacId, status) & kCodeMask;
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Amp coarse adjustment failed. Register access error");
        return;
    }

    // The coarse pass only ever raises the code. A current already at or above coarseMin skips it,
    // even when that current is above fineMax.
    if (current < coarseMin) {
        bool reached = false;
        while (code <= kCoarseLimit) {
            code += kCoarseStep;
            writeGateDac(map, amp.dacId, code, status);
            current = readAmpCurrent(map, amp.senseId, status);
            if (status.isFatal()) {
                QO_PRINT_AT(kQosdbgLevelError, "Amp coarse adjustment failed. Register access error");
                return;
            }
            if (current >= coarseMin) {
                reached = true;
                break;
            }
        }
        if (!reached) {
            QO_PRINT_AT(kQosdbgLevelError, "Amp coarse adjustment failed. readADC 0x%X < 85%% targetADC 0x%X", current,
                        coarseMin);
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            return;
        }
    }

    // Both values are reread from hardware, so the fine pass starts from the DAC's actual state
    // whether or not the coarse pass ran.
    code = readNow(map, amp.dacId, status) & kCodeMask;
    current = readAmpCurrent(map, amp.senseId, status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Amp fine adjustment failed. Register access error");
        return;
    }
    // For example, with fineMin 100 and fineMax 110, a current of 120 lowers the code each step,
    // 90 raises it, and 105 returns at once.
    for (u32 step = 0; step < kFineSteps; ++step) {
        if (current >= fineMin && current <= fineMax) return;
        if (current > fineMax) {
            // Stops instead of stepping down from a code of 4 or less, or up from a code above
            // 0xFFFA.
            if (code <= kFineLowLimit) break;
            code -= kFineStep;
        } else {
            if (code > kFineHighLimit) break;
            code += kFineStep;
        }
        writeGateDac(map, amp.dacId, code, status);
        current = readAmpCurrent(map, amp.senseId, status);
        if (status.isFatal()) {
            QO_PRINT_AT(kQosdbgLevelError, "Amp fine adjustment failed. Register access error");
            return;
        }
    }
    // The loop tests the current before each step, so the reading after the last write is checked
    // only here.
    if (current >= fineMin && current <= fineMax) return;
    QO_PRINT_AT(kQosdbgLevelError,
                "Amp fine adjustment failed. readADC 0x%X not in range [99.5%% targetADC 0x%X, 100.5%% targetADC 0x%X]",
                current, fineMin, fineMax);
    QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
}

// Generates each kind's three public entry points, binding that kind's table to its map type.
#define DREVIK_AMP_KIND(Prefix, Kind, Map)                                                        \
    void tDrevikAmpHelper::set##Prefix##AmpLdos(bool enable, u32 amplifier, Map& map, tStatus& status) { \
        setAmpLdos(Kind, enable, amplifier, map, status);                                          \
    }                                                                                              \
    void tDrevikAmpHelper::adjust##Prefix##AmpBias(u32 amplifier, Map& map, tStatus& status) {     \
        adjustAmpBias(Kind, amplifier, map, status);                                               \
    }                                                                                              \
    void tDrevikAmpHelper::reset##Prefix##AmpGateDac(u32 amplifier, Map& map, tStatus& status) {   \
        resetAmpGateDac(Kind, amplifier, map, status);                                             \
    }

DREVIK_AMP_KIND(Tx, kTx, tTxMap)
DREVIK_AMP_KIND(Rx, kRx, tRxMap)
DREVIK_AMP_KIND(L2, kL2, tL2Map)
DREVIK_AMP_KIND(G10, kG10, tG10Map)
#undef DREVIK_AMP_KIND

i32 tDrevikAmpHelper::signExtend(u32 value, u32 bits) {
    // Clears the field above bits, flips its sign bit and subtracts that bit's weight. For
    // example, with 13 bits, 0x1FFF gives 0x0FFF - 0x1000 = -1 and 0x0010 gives 16. bits must lie
    // between 1 and 31.
    const u32 m = 1u << (bits - 1);
    const u32 low = value & ((1u << bits) - 1);
    return static_cast<i32>(low ^ m) - static_cast<i32>(m);
}

namespace {

constexpr u32 kInternalId = 0x80F55CFF;
constexpr u32 kExternalId = 0x80E3AC05;
constexpr u32 kG10External1Id = 0x802FAB51;
constexpr u32 kG10External2Id = 0x80ACB6CF;

// A temperature register has bits no field uses: all ones is a card that left the bus, no reading.
i32 readField(tDrevikAmpHelper::tMap& map, u32 id, u32 shift, u32 bits, tStatus& status) {
    const u32 value = tDrevikAmpHelper::readNow(map, id, status);
    // A card that does not answer gives 0, with status as deviceAnswered left it. If the read
    // itself failed, the cached value is decoded.
    if (status.isNotFatal() && !deviceAnswered(value, nullptr, status, "A temperature register")) return 0;
    return tDrevikAmpHelper::signExtend(value >> shift, bits);
}

}  // namespace

// The internal field is 11 bits from bit 0; for example, 0x7FF decodes to -1. The external low and
// high readings share one register, as 13-bit fields at bits 0 and 16.
i32 tDrevikAmpHelper::readBiasInternalTemperature(tTemperatureMap& map, tStatus& status) {
    return readField(map, kInternalId, 0, 11, status);
}
i32 tDrevikAmpHelper::readBiasExternalTemperatureLow(tTemperatureMap& map, tStatus& status) {
    return readField(map, kExternalId, 0, 13, status);
}
i32 tDrevikAmpHelper::readBiasExternalTemperatureHigh(tTemperatureMap& map, tStatus& status) {
    return readField(map, kExternalId, 16, 13, status);
}
i32 tDrevikAmpHelper::readG10InternalTemperature(tG10TemperatureMap& map, tStatus& status) {
    return readField(map, kInternalId, 0, 11, status);
}
i32 tDrevikAmpHelper::readG10ExternalTemperature1Low(tG10TemperatureMap& map, tStatus& status) {
    return readField(map, kG10External1Id, 0, 13, status);
}
i32 tDrevikAmpHelper::readG10ExternalTemperature1High(tG10TemperatureMap& map, tStatus& status) {
    return readField(map, kG10External1Id, 16, 13, status);
}
i32 tDrevikAmpHelper::readG10ExternalTemperature2Low(tG10TemperatureMap& map, tStatus& status) {
    return readField(map, kG10External2Id, 0, 13, status);
}

}  // namespace nVEXAK000

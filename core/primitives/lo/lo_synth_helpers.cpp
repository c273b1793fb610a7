/*
 * Writes an LMX2592 synthesizer's registers through its register map. initializeLmx2592 stores a
 * fixed word into each register and force-writes it. programLmx2592 turns a settings image into
 * field changes, one register step at a time, and every step is skipped once the status has
 * failed. Unforced steps pass the force flag through to flush. The output divider comes from a
 * table of segment codes, and the charge-pump current is bit-reordered before it is stored.
 */
#include "core/primitives/lo/lo_synth_helpers.h"

#include "core/platform/codes/platform_codes.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// One register step: the change, then the write when forced or dirty. Nothing once the status failed.
template <typename TRegister, typename TChange>
void setAndWrite(TRegister& reg, bool force, tStatus& status, TChange&& change) {
    if (status.isFatal()) return;
    change(reg);
    reg.flush(status, force);
}

// Segments of the channel divider for one total ratio.
struct ChannelDivider {
    u8 ratio;
    bool firstSegment;      // R35 bit 1
    u8 secondSegmentCode;   // R35 bits 12:9
    u8 chainedSegments;     // R36 bits 6:4
    u8 thirdSegmentCode;    // R36 bits 3:0
    bool dividerEnabled;    // R34 bit 5
};

// Looked up by exact ratio. For ratio 32 the row sets R35 bit 1, puts 8 in R35 bits 12:9, 4 in R36
// bits 6:4 and 1 in R36 bits 3:0, and sets R34 bit 5. Ratio 1 clears all of them.
constexpr ChannelDivider kChannelDividers[] = {
    {1, false, 0, 0, 0, false}, {2, true, 0, 1, 0, true},  {4, true, 1, 2, 0, true},  {8, true, 2, 2, 0, true},
    {16, true, 8, 2, 0, true},  {32, true, 8, 4, 1, true}, {64, true, 8, 4, 2, true}, {128, true, 8, 4, 8, true},
};

// Linear search. A ratio not in the table, such as 3 or 0, gives null, and programLmx2592 turns
// that into a bad-size status.
const ChannelDivider* channelDividerFor(u8 ratio) {
    for (const ChannelDivider& d : kChannelDividers) {
        if (d.ratio == ratio) return &d;
    }
    return nullptr;
}

// The charge-pump code as the chip takes it: the low five bits with bits 3 and 4 exchanged.
u8 chargePumpCode(u8 current) {
    // Bits above bit 4 are dropped. For a current of 0x0B (01011b), the low three bits give 3, bit
    // 3 moves to bit 4 and the clear bit 4 moves to bit 3, so the code is 0x13.
    const u8 code = current & 0x1Fu;
    return static_cast<u8>((code & 0x07u) | ((code & 0x08u) << 1) | ((code & 0x10u) >> 1));
}

}  // namespace

void initializeLmx2592(tLmx2592RegMap& m, tStatus& status) {
    // Unlike setAndWrite, put replaces the whole register word and always forces the write,
    // whatever the map held before.
    auto put = [&status](auto& reg, u32 word) {
        if (status.isFatal()) return;
        reg.store(word);
        reg.flush(status, true);
    };
    put(m.Register0, 0x00221C);
    put(m.Register1, 0x010808);
    put(m.Register2, 0x020500);
    put(m.Register4, 0x041943);
    put(m.Register7, 0x0728B2);
    put(m.Register8, 0x081084);
    put(m.Register9, 0x090302);
    put(m.Register10, 0x0A10D8);
    put(m.Register11, 0x0B0018);
    put(m.Register12, 0x0C7001);
    put(m.Register13, 0x0D4000);
    put(m.Register14, 0x0E0295);
    put(m.Register19, 0x130965);
    put(m.Register20, 0x14012C);
    put(m.Register22, 0x162300);
    put(m.Register23, 0x178842);
    put(m.Register24, 0x180509);
    put(m.Register25, 0x190000);
    put(m.Register28, 0x1C2924);
    put(m.Register29, 0x1D0084);
    put(m.Register30, 0x1E0034);
    put(m.Register31, 0x1F0401);
    put(m.Register32, 0x20210A);
    put(m.Register33, 0x212A0A);
    put(m.Register34, 0x22C3CA);
    put(m.Register35, 0x230019);
    put(m.Register36, 0x240000);
    put(m.Register37, 0x254000);
    put(m.Register38, 0x260032);
    put(m.Register39, 0x278204);
    put(m.Register40, 0x280000);
    put(m.Register41, 0x290001);
    put(m.Register42, 0x2A0000);
    put(m.Register43, 0x2B0000);
    put(m.Register44, 0x2C0000);
    put(m.Register45, 0x2D0000);
    put(m.Register46, 0x2E1EA3);
    put(m.Register47, 0x2F08C0);
    put(m.Register48, 0x3003FD);
    put(m.Register59, 0x3B0000);
    put(m.Register61, 0x3D0001);
    put(m.Register62, 0x3E0000);
    put(m.Register64, 0x40037F);
}

bool programLmx2592(tLmx2592RegMap& m, bool force, const brannicLo::LoSynthSettings& requested,
                    const brannicLo::LoSynthSettings& programmed, tStatus& status) {
    // A status that had already failed before the call leaves the chip untouched but still reports
    // true.
    if (status.isFatal()) return true;
    // Equal unforced images skip everything, including the calibration restart at the end, so an
    // unchanged synthesizer is not recalibrated.
    if (!force && requested == programmed) return false;
    const brannicLo::LoSynthSettings& r = requested;

    // Calibration off while the chip is reprogrammed.
    setAndWrite(m.Register0, force, status, [](auto& reg) { reg.setBit3(false); });
    // The integer divider: the whole word, from byte 60 only.
    setAndWrite(m.Register38, force, status, [&r](auto& reg) { reg.store(u32{r.nDividerByte()} * 2u); });

    if (status.isFatal()) return true;
    const ChannelDivider* divider = channelDividerFor(r.outputDivider);
    // The lookup fails before any divider register is set, so R35, R36 and R34 keep their old
    // values and the final R0 write never happens.
    if (divider == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return true;
    }
    setAndWrite(m.Register35, force, status, [divider](auto& reg) {
        reg.setBit1(divider->firstSegment).setBit2(0).setBits9_12(divider->secondSegmentCode);
    });
    setAndWrite(m.Register36, force, status, [divider](auto& reg) {
        reg.setBits4_6(divider->chainedSegments).setBits0_3(divider->thirdSegmentCode);
    });
    setAndWrite(m.Register34, force, status, [divider](auto& reg) { reg.setBit5(divider->dividerEnabled); });

    // The same five-bit code goes into two fields of R14, and bits 1:0 are set to 1.
    setAndWrite(m.Register14, force, status, [&r](auto& reg) {
        const u8 code = chargePumpCode(r.chargePumpCurrent);
        reg.setBits2_6(code).setBits7_11(code).setBits0_1(1);
    });
    setAndWrite(m.Register13, force, status, [](auto& reg) { reg.setBit14(true); });
    setAndWrite(m.Register9, force, status, [&r](auto& reg) { reg.setBit11(r.referenceDoubler != 0); });
    // Each field is masked to its width before it is stored; for example, a pre-R divider of
    // 0x1234 is written as 0x234.
    setAndWrite(m.Register12, force, status, [&r](auto& reg) { reg.setBits0_11(static_cast<u16>(r.preRDivider & 0xFFFu)); });
    setAndWrite(m.Register10, force, status, [&r](auto& reg) { reg.setBits7_11(static_cast<u8>(r.multiplier & 0x1Fu)); });
    setAndWrite(m.Register11, force, status, [&r](auto& reg) { reg.setBits4_11(static_cast<u8>(r.rDivider & 0xFFu)); });
    setAndWrite(m.Register46, force, status, [&r](auto& reg) { reg.setBits8_13(static_cast<u8>(r.outputAPower & 0x3Fu)); });
    // Output B's power is written only when it changed: R47 is written again with output A below.
    setAndWrite(m.Register47, false, status, [&r](auto& reg) { reg.setBits0_5(static_cast<u8>(r.outputBPower & 0x3Fu)); });

    // Output A routing. Enabled and from the VCO puts 1 in R47 bits 12:11 and clears R31 bit 9.
    // Enabled but not from the VCO sets R36 bit 10 and sets R31 bit 9. Disabled sets R46 bit 6 and
    // R31 bit 9 and clears the other two selections.
    const bool a = r.rfOutputAEnable != 0;
    const bool aFromVco = r.outputAFromVco != 0;
    setAndWrite(m.Register46, force, status, [a](auto& reg) { reg.setBit6(!a); });
    setAndWrite(m.Register47, force, status, [a, aFromVco](auto& reg) { reg.setBits11_12(a && aFromVco ? 1 : 0); });
    setAndWrite(m.Register36, force, status, [a, aFromVco](auto& reg) { reg.setBit10(a && !aFromVco); });
    setAndWrite(m.Register31, force, status, [a, aFromVco](auto& reg) { reg.setBit9(!(a && aFromVco)); });

    // Output B follows the same pattern with R46 bit 7, R48 bits 1:0, R36 bit 11 and R31 bit 10.
    const bool b = r.outputBEnable != 0;
    const bool bFromVco = r.outputBFromVco != 0;
    setAndWrite(m.Register46, force, status, [b](auto& reg) { reg.setBit7(!b); });
    setAndWrite(m.Register48, force, status, [b, bFromVco](auto& reg) { reg.setBits0_1(b && bFromVco ? 1 : 0); });
    setAndWrite(m.Register36, force, status, [b, bFromVco](auto& reg) { reg.setBit11(b && !bFromVco); });
    setAndWrite(m.Register31, force, status, [b, bFromVco](auto& reg) { reg.setBit10(!(b && bFromVco)); });

    // Only a value of exactly 1 sets this bit; the prescaler bit below takes any nonzero value.
    setAndWrite(m.Register30, force, status, [&r](auto& reg) { reg.setBit0(r.vcoDoubler == 1); });
    setAndWrite(m.Register37, force, status, [&r](auto& reg) { reg.setBit12(r.nPrescaler != 0 ? 1 : 0); });

    // The 32-bit numerator and denominator are each split into 16-bit halves. A numerator of
    // 0x00012345 puts 0x0001 in R44 and 0x2345 in R45.
    setAndWrite(m.Register44, force, status, [&r](auto& reg) { reg.setBits0_15(static_cast<u16>(r.fractionNumerator >> 16)); });
    setAndWrite(m.Register45, force, status, [&r](auto& reg) { reg.setBits0_15(static_cast<u16>(r.fractionNumerator)); });
    setAndWrite(m.Register40, force, status, [&r](auto& reg) { reg.setBits0_15(static_cast<u16>(r.fractionDenominator >> 16)); });
    setAndWrite(m.Register41, force, status, [&r](auto& reg) { reg.setBits0_15(static_cast<u16>(r.fractionDenominator)); });

    // Calibration on: this write starts the chip's VCO calibration and lock acquisition.
    setAndWrite(m.Register0, true, status, [](auto& reg) { reg.setBit3(true); });
    return true;
}

}  // namespace nVEXAK000

#include "core/primitives/framework/fpga_reference_clock_primitive.h"

#include "core/bridgechip/cdce18005_accessor.h"
#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

namespace {

// Field value v at bits [low, low + width) of the shadow; the register stays clean if nothing moved.
template <typename Register>
void setBits(Register& reg, u32 low, u32 width, u32 v) {
    const u32 mask = (width >= 32 ? ~0u : ((1u << width) - 1u)) << low;
    reg.store((reg.value & ~mask) | ((v << low) & mask));
}

template <typename Register>
void send(Register& reg, nQOAPALS100::tStatus& status) {
    reg.flush(status, false);
}

// Output divider settings shared by the last two steps: mux 0, phase 0, divider 0x20, bit 25 clear,
// then the divider enabled (bit 24).
template <typename Register>
void setDividerCommon(Register& reg) {
    setBits(reg, 8, 2, 0);
    setBits(reg, 10, 7, 0);
    setBits(reg, 17, 7, 0x20);
    setBits(reg, 25, 1, 0);
}

}  // namespace

void FpgaReferenceClockPrimitive::configure(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    if (clockChip_ == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    nVYX3::tTICDCE18005RegMap& chip = *clockChip_;

    // Reference input and output buffer modes.
    auto& primary = chip.PrimaryControlReg;
    setBits(primary, 4, 2, 2);
    setBits(primary, 6, 2, 1);
    setBits(primary, 10, 1, 1);
    setBits(primary, 11, 1, 1);
    setBits(primary, 12, 1, 1);
    setBits(primary, 13, 1, 0);
    setBits(primary, 14, 1, 0);
    setBits(primary, 15, 1, 1);
    send(primary, status);
    if (status.isFatal()) return;
    auto& secondary = chip.SecondaryControlReg;
    setBits(secondary, 16, 1, 1);
    setBits(secondary, 28, 1, 0);
    setBits(secondary, 29, 1, 1);
    send(secondary, status);

    // Every output divider off before the used ones are set up.
    for (auto* divider :
         {&chip.OutputDivider0, &chip.OutputDivider1, &chip.OutputDivider2, &chip.OutputDivider4}) {
        if (status.isFatal()) return;
        setBits(*divider, 24, 1, 0);
        send(*divider, status);
    }
    if (status.isFatal()) return;

    auto& out3 = chip.OutputDivider3;
    setBits(out3, 24, 1, 1);
    setDividerCommon(out3);
    setBits(out3, 30, 2, 3);
    setBits(out3, 26, 2, 2);
    setBits(out3, 28, 2, 2);
    send(out3, status);
    if (status.isFatal()) return;

    auto& out1 = chip.OutputDivider1;
    setDividerCommon(out1);
    setBits(out1, 26, 2, 0);
    setBits(out1, 28, 2, 0);
    setBits(out1, 24, 1, 1);
    setBits(out1, 30, 2, 2);
    send(out1, status);
}

}  // namespace nVEXAK000

/*
 * Pulses interrupt-control bits at board initialisation: two serial-setup bits and two IRQ bits of
 * the modem board, two IRQ bits of the IF board, then the host private map's IrqControl with bits
 * chosen by model. Each pulse sets bits in the register's cache and writes unconditionally.
 * onAccessoryConnected pulses one more IrqControl bit.
 */
#include "core/primitives/bringup/tessor_irq_primitive.h"

namespace nVEXAK000 {

tTessorIrqPrimitive::tTessorIrqPrimitive(nPrivateRegMap::tPrivateRegMap& privateMap,
                                         nModemSetupRegMap::tModemSetupRegMap& modemSetup,
                                         nIfSetupRegMap::tIfSetupRegMap& ifSetup,
                                         nLo1SetupRegMap::tLo1SetupRegMap& lo1Setup)
    : privateMap_(privateMap), modemSetup_(modemSetup), ifSetup_(ifSetup), lo1Setup_(lo1Setup) {}

// The write clears the register's self-clearing bits and the dirty mark in the cache, so each pulse
// bit goes out once and two calls write the same sequence.
template <typename TRegister>
void tTessorIrqPrimitive::pulse(TRegister& reg, u32 bits, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    reg.store(reg.value | bits);
    reg.flush(status, true);
}

void tTessorIrqPrimitive::initBoard(bool modelFlag, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // One write per bit, in this order.
    pulse(modemSetup_.IrqSerialSetup, 1u << 1, status);
    pulse(modemSetup_.IrqSerialSetup, 1u << 0, status);
    pulse(modemSetup_.IrqReg, 1u << 6, status);
    pulse(modemSetup_.IrqReg, 1u << 2, status);
    pulse(ifSetup_.IrqReg, 1u << 6, status);
    pulse(ifSetup_.IrqReg, 1u << 2, status);
    // A failed pulse skips the host write.
    if (status.isFatal()) return;
    auto& control = privateMap_.IrqControl;
    u32 value = control.value | (1u << 0) | (1u << 16);
    const u32 modelBits = (1u << 8) | (1u << 4);
    // modelFlag clears bits 4 and 8, otherwise they are set; bits 0 and 16 are set either way,
    // e.g. 0x10111 from a zero cache without the flag.
    value = modelFlag ? (value & ~modelBits) : (value | modelBits);
    control.store(value);
    control.flush(status, true);
}

void tTessorIrqPrimitive::onAccessoryConnected(nQOAPALS100::tStatus& status) {
    // pulse itself returns early on an existing error.
    pulse(privateMap_.IrqControl, 1u << 9, status);
}

}  // namespace nVEXAK000

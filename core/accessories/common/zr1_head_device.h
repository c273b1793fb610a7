// What the accessory devices of the ZR1 heads share: the identity words and the head window they take
// from the descriptor the basecard hands over, and the reading of the power-control board's interrupt
// register when the basecard reports an accessory interrupt.
#pragma once

#include "core/accessories/factory/accessory_device.h"
#include "core/accessories/grovan/grovan_link_parties.h"
#include "core/basecard/accessory_descriptor.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"

namespace nVEXAK000 {

// Word 0 the type code, 1 the RF port with the valid flag in bit 8, 2 and 3 the upstream product code
// and port.
inline u64 zr1HeadIdentityWord(const tAccessoryDescriptor& d, u32 word) {
    switch (word) {
        case 0: return d.typeCode;
        case 1: return static_cast<u64>(d.port) | (static_cast<u64>(d.valid) << 8);
        case 2: return d.upstreamProductCode;
        default: return d.upstreamPort;
    }
}

// The head's window on the basecard's accessor.
template <typename TWindow>
TWindow zr1HeadWindowOf(const tAccessoryDescriptor& d) {
    return {d.accessor, d.base, d.windowStart, d.windowSize};
}

// Reads the interrupt register: a fault when the Tx bias board's thermal alert (bit 30) or the
// downstream device's (bit 31) is up, each logged.
template <typename TPwrCtrl>
void reportZr1HeadInterrupt(TPwrCtrl* pwrCtrl, tAccessoryInterruptInfo& info, tStatus& status) {
    constexpr u32 kTxThermalAlert = 1u << 30;
    constexpr u32 kDownstreamAlert = 1u << 31;
    if (pwrCtrl == nullptr) return;
    auto& irq = pwrCtrl->PwrCtrlIrqRegMapWin.PncIrqReg;
    irq.refresh(status);
    const u32 value = irq.value;
    // The register has unused bits: all ones is a card that left the bus, no alert.
    if (status.isNotFatal() && value == 0xFFFFFFFF) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    info.fault = (value & (kTxThermalAlert | kDownstreamAlert)) != 0 ? 1 : 0;
    if ((value & kTxThermalAlert) != 0) QO_PRINT_AT(kQosdbgLevelAlert, "[Interrupt] Thermal Alert from tx");
    if ((value & kDownstreamAlert) != 0)
        QO_PRINT_AT(kQosdbgLevelAlert, "[Interrupt] Thermal Alert from downstream device");
}

}  // namespace nVEXAK000

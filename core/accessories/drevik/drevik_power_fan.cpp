// The fan controller of the power-control board: configured with its supply off, then its supply on,
// fan 2 ramped up, both target speeds set and the supply's readback checked.
#include "core/accessories/drevik/drevik_power.h"
#include "core/accessories/drevik/drevik_power_steps.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/time.h"
#include "core/primitives/bringup/bringup_wait.h"

namespace nVEXAK000 {

using bringup::sleepMilliseconds;
using bringup::spinMicroseconds;
using drevikpower::writeBits;

namespace {

// Bits of the fan window's registers: ready and transfer error in the status register, configured
// in the control register. waitForFanController tests the first two, and powerUpFan clears and
// sets the third around the chip programme.
constexpr u32 kFanReady = 1u << 0;
constexpr u32 kFanTransferError = 1u << 1;
constexpr u32 kFanConfigured = 1u << 0;

// The chip's configuration with its supply off, in order: {chip register, value}.
constexpr u8 kProgramme[][2] = {
    {0x04, 0xF8}, {0x04, 0xB8}, {0x03, 0x00}, {0x24, 0x72}, {0x25, 0x72}, {0x10, 0x83}, {0x14, 0x83},
    {0x11, 0x03}, {0x15, 0x03}, {0x13, 0xA3}, {0x17, 0xA3}, {0x26, 0x3C}, {0x27, 0x00}, {0x04, 0x38},
};
// Fan 2's ramp once the supply is on: the wait before each duty cycle.
constexpr struct {
    // The sleeps add up to 5000 ms before the last duty (0x3C) goes to chip register 0x27. They
    // run even after a failure, so powerUpFan always takes at least five seconds.
    u32 waitMs;
    u8 duty;
} kRamp[] = {{2000, 0x10}, {1000, 0x20}, {1000, 0x30}, {1000, 0x3C}};
// Written to both chip registers 0x22 and 0x23 after the ramp.
constexpr u8 kTargetCount = 0x84;

// Maps a chip register number to its member of the fan window and calls fn on it. An unlisted
// number calls nothing and returns false, so the same switch both validates a number and performs
// the write.
template <typename TMap, typename TFn>
bool withChipRegister(TMap& fan, u32 r, TFn&& fn) {
    switch (r) {
        case 0x03: fn(fan.FanChipReg03); return true;
        case 0x04: fn(fan.FanChipReg04); return true;
        case 0x10: fn(fan.FanChipReg10); return true;
        case 0x11: fn(fan.FanChipReg11); return true;
        case 0x13: fn(fan.FanChipReg13); return true;
        case 0x14: fn(fan.FanChipReg14); return true;
        case 0x15: fn(fan.FanChipReg15); return true;
        case 0x17: fn(fan.FanChipReg17); return true;
        case 0x22: fn(fan.FanChipReg22); return true;
        case 0x23: fn(fan.FanChipReg23); return true;
        case 0x24: fn(fan.FanChipReg24); return true;
        case 0x25: fn(fan.FanChipReg25); return true;
        case 0x26: fn(fan.FanChipReg26); return true;
        case 0x27: fn(fan.FanChipReg27); return true;
        default: return false;
    }
}

}  // namespace

// Polls the status register for up to kFanReadyTimeoutUs (5000 µs). Each pass reads ready and
// transfer error in two separate refreshes and then spins kFanSpinUs. The loop ends on either bit
// or on the deadline.
void tDrevikPowerPrimitive::waitForFanController(tStatus& status) {
    if (status.isFatal()) return;
    auto& reg = maps_.pwrCtrl()->FanMax6639Win.FanStatusReg;
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise> deadline(
        kFanReadyTimeoutUs, nQOAPAL200_kTimeUnitMicrosecond, true);
    bool ready = false;
    bool error = false;
    for (;;) {
        reg.refresh(status);
        ready = (reg.value & kFanReady) != 0;
        reg.refresh(status);
        error = (reg.value & kFanTransferError) != 0;
        spinMicroseconds(kFanSpinUs);
        // A failed read or an abort returns at once with whatever the read or the abort check left
        // in the status; no hardware-check code is added.
        if (status.isFatal() || nHeadWaits::aborted(aborts_, status)) return;
        if (deadline.hasExpired() || ready || error) break;
    }
    // A transfer error wins even when ready was also seen in the same pass.
    if (error) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    if (ready) return;
    // Neither bit appeared before the deadline: one last read decides. Ready there still counts as
    // success.
    reg.refresh(status);
    if (status.isNotFatal() && (reg.value & kFanReady) != 0) return;
    QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
}

// An unknown register is rejected before any hardware access; for example, r = 0x05 gives the
// invalid-parameter code without waiting. A known one waits for the controller to be ready before
// each write.
void tDrevikPowerPrimitive::writeFanControllerRegister(u32 r, u8 value, tStatus& status) {
    if (status.isFatal()) return;
    auto& fan = maps_.pwrCtrl()->FanMax6639Win;
    bool known = false;
    withChipRegister(fan, r, [&](auto&) { known = true; });
    if (!known) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // Every write waits for ready, so no write starts while the controller is still busy with the
    // previous transfer.
    waitForFanController(status);
    if (status.isFatal()) return;
    // The read-write registers clear their read request from the cache after the write.
    withChipRegister(fan, r, [&](auto& reg) {
        reg.store(value);
        reg.flush(status, true);
    });
}

// The supply enable is cleared and the configured bit dropped while the chip is programmed. Both
// are then set again, and the ramp and targets follow. After the first failure the writes return
// at once, but the ramp's sleeps still run.
void tDrevikPowerPrimitive::powerUpFan(tStatus& status) {
    auto& supply = maps_.pwrCtrl()->BoardControlRegMapWin.PwrCtrlPowerSupplyControl;
    auto& control = maps_.pwrCtrl()->FanMax6639Win.FanControlReg;
    writeBits(supply, 0, kFanPwrEnable, status);
    writeBits(control, 0, kFanConfigured, status);
    // All fourteen entries go through writeFanControllerRegister, so each one waits for ready and
    // is checked against the known registers.
    for (const auto& step : kProgramme) writeFanControllerRegister(step[0], step[1], status);
    writeBits(control, kFanConfigured, 0, status);
    writeBits(supply, kFanPwrEnable, 0, status);
    // The fan needs these waits to spin up whatever happened before.
    for (const auto& step : kRamp) {
        sleepMilliseconds(step.waitMs);
        writeFanControllerRegister(0x27, step.duty, status);
    }
    writeFanControllerRegister(0x22, kTargetCount, status);
    writeFanControllerRegister(0x23, kTargetCount, status);

    // Enable (bit 9) and error (bit 24) are taken from two separate reads of the supply register.
    nHeadWaits::refreshSupply(supply, status);
    const u32 enabled = (supply.value & kFanPwrEnable) != 0 ? 1 : 0;
    nHeadWaits::refreshSupply(supply, status);
    const u32 error = (supply.value & kFanPwrError) != 0 ? 1 : 0;
    QO_PRINT_AT(kQosdbgLevelInfo, "%s%d%s", "readFanPwrEnable: ", static_cast<int>(enabled), "");
    // A read that failed or did not answer leaves the cached bits, which prove nothing.
    if (enabled == 1 && error == 0 && status.isNotFatal()) return;
    // The failure is also recorded in pncStatus_, so the PnC group reports a fan that did not
    // power up.
    QO_PRINT_AT(kQosdbgLevelError, "Error during rf%d PnC fan power on. FanPwrError; %d, FanPwrEnable:%d", rfPort(),
                static_cast<int>(error), static_cast<int>(enabled));
    QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    pncStatus_.merge(status);
}

}  // namespace nVEXAK000

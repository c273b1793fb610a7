// The power-control board's steps of the Sulmar power sequencer: its rails with their power-good
// pattern, and the MAX6639 fan controller's programme and duty ramp.
#include "core/accessories/sulmar/sulmar_power_primitive.h"
#include "core/accessories/sulmar/sulmar_waits.h"
#include "core/platform/debug.h"

namespace nVEXAK000 {

namespace {
constexpr u64 kRailSettleMs = 2;
constexpr u64 kFanDeadlineMs = 5;
constexpr u64 kFanPauseUs = 3;
constexpr u64 kFanStartMs = 2000;
constexpr u64 kFanRampStepMs = 1000;
constexpr u32 kFanReady = 1u << 0;
constexpr u32 kFanError = 1u << 1;
constexpr u32 kFanReadRequest = 1u << 8;
}  // namespace

// Powers the PnC rails and records any failure in pncStatus_. That status is cleared first, so
// checkPowerStatus sees only this attempt.
void tSulmarPowerPrimitive::_powerUpPnC(tStatus& status) {
    if (status.isFatal()) return;
    pncStatus_.clear();
    auto& supply = regMaps_->pwrCtrl()->BoardControlRegMapWin.PwrCtrlPowerSupplyControl;
    if (!nSulmarWaits::refreshSupply(supply, status)) {
        // Nothing was written: the cache keeps what it held, and the failure is the step's.
        QO_PRINT_AT(kQosdbgLevelError, "Error during rf%d PnC power on. The power status did not answer.", rf());
        pncStatus_.merge(status);
        return;
    }
    // Rails that already show the full power-good pattern are left as they are: nothing is written
    // and there is no settle wait.
    if ((supply.value & kPncGoodMask) == kPncGoodMask) return;
    supply.store(supply.value | kPncRailEnables);
    supply.flush(status, false);
    waitMilliseconds(kRailSettleMs);
    // Success needs kPncGoodInARow reads in a row with the full pattern, within kPncGoodReads
    // reads. A read missing any good bit resets the count, so good, bad, good counts as one in a
    // row, not two. A failed read ends the polling early.
    u32 inARow = 0;
    for (u32 read = 0; read < kPncGoodReads && status.isNotFatal(); ++read) {
        if (!nSulmarWaits::refreshSupply(supply, status)) break;
        inARow = (supply.value & kPncGoodMask) == kPncGoodMask ? inARow + 1 : 0;
        if (inARow == kPncGoodInARow) return;
    }
    // Read once more so the log shows the latest pattern; the step then fails with
    // hardware-check-failed.
    nSulmarWaits::refreshSupply(supply, status);
    QO_PRINT_AT(kQosdbgLevelError, "Error during rf%d PnC power on. Current power status: 0x%X, Expected power status: 0x%X",
                rf(), supply.value & kPncGoodMask, kPncGoodMask);
    QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    pncStatus_.merge(status);
}

// Clears the whole supply control word, which also drops the fan power-enable bit kept in that
// word. It waits for the rails and checks that the word reads back as kPncOff. pncStatus_ is not
// touched, so a recorded power-up failure stays after power-down.
void tSulmarPowerPrimitive::_powerDownPnC(tStatus& status) {
    if (status.isFatal()) return;
    auto& supply = regMaps_->pwrCtrl()->BoardControlRegMapWin.PwrCtrlPowerSupplyControl;
    supply.store(0);
    supply.flush(status, true);
    waitMilliseconds(kRailSettleMs);
    tStatus readStatus;  // a failed read leaves the cached value to judge by
    nSulmarWaits::refreshSupply(supply, readStatus);
    status.merge(readStatus);
    if (supply.value != kPncOff) {
        QO_PRINT_AT(kQosdbgLevelError,
                    "Error during rf%d PnC power down. Current power status: 0x%X, Expected power status: 0x%X", rf(),
                    supply.value, kPncOff);
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
}

// Polls the fan controller status for up to kFanDeadlineMs. Each pass reads the status twice, once
// for the ready bit and once for the error bit, and spins kFanPauseUs. The deadline is checked
// after the reads, so at least one pass always runs. An error bit fails the wait even when ready
// was also seen.
void tSulmarPowerPrimitive::_waitForFanInterface(tStatus& status) {
    using namespace nQOAPAL000;
    if (status.isFatal()) return;
    auto& fanStatus = regMaps_->pwrCtrl()->FanMax6639Win.FanStatusReg;
    tTimeout<tTimeWasterSpin, tTimebasePrecise> deadline(kFanDeadlineMs, nQOAPAL200_kTimeUnitMillisecond, true);
    bool ready = false;
    bool error = false;
    for (;;) {
        fanStatus.refresh(status);
        ready = (fanStatus.value & kFanReady) != 0;
        fanStatus.refresh(status);
        error = (fanStatus.value & kFanError) != 0;
        nSulmarWaits::spinMicroseconds(kFanPauseUs);
        if (status.isFatal()) return;
        if (ready || error || deadline.hasExpired()) break;
    }
    if (error) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    // On timeout, one last read decides, and ready then still counts as success.
    if (ready) return;
    fanStatus.refresh(status);
    if (status.isNotFatal() && (fanStatus.value & kFanReady) == 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }
}

template <typename TRegister>
void tSulmarPowerPrimitive::_writeFanRegister(TRegister& reg, u32 value, tStatus& status) {
    // Each write waits for the fan interface first. Once status is fatal the wait returns at once
    // and the write is skipped, so one failure skips every later write in the programme.
    _waitForFanInterface(status);
    if (status.isFatal()) return;
    reg.store(value);
    reg.flush(status, true);
}

template <typename TRegister>
void tSulmarPowerPrimitive::_writeFanReadWriteRegister(TRegister& reg, u32 value, tStatus& status) {
    _waitForFanInterface(status);
    if (status.isFatal()) return;
    reg.store(value);
    reg.flush(status, true);
    // After a successful write, the read-request bit is kept out of the cached value.
    if (status.isNotFatal()) reg.value &= ~kFanReadRequest;
}

void tSulmarPowerPrimitive::_powerUpBoardControlAndFan(tStatus& status) {
    if (status.isFatal()) return;
    auto& pnc = *regMaps_->pwrCtrl();
    auto& supply = pnc.BoardControlRegMapWin.PwrCtrlPowerSupplyControl;
    auto& fan = pnc.FanMax6639Win;

    // Fan power and fan-control bit 0 are both turned off before the controller is programmed.
    // They are turned back on only if every setup write succeeded.
    supply.store(supply.value & ~kFanPwrEnable);
    supply.flush(status, true);
    if (status.isNotFatal()) {
        fan.FanControlReg.store(fan.FanControlReg.value & ~1u);
        fan.FanControlReg.flush(status, true);
    }
    // These writes keep a fixed order; FanChipReg04 is written three times, and its last write
    // comes after all the others.
    _writeFanRegister(fan.FanChipReg04, 0xF8, status);
    _writeFanRegister(fan.FanChipReg04, 0xB8, status);
    _writeFanRegister(fan.FanChipReg03, 0x00, status);
    _writeFanRegister(fan.FanChipReg24, 0x72, status);
    _writeFanRegister(fan.FanChipReg25, 0x72, status);
    _writeFanRegister(fan.FanChipReg10, 0x83, status);
    _writeFanRegister(fan.FanChipReg14, 0x83, status);
    _writeFanRegister(fan.FanChipReg11, 0x03, status);
    _writeFanRegister(fan.FanChipReg15, 0x03, status);
    _writeFanRegister(fan.FanChipReg13, 0xA3, status);
    _writeFanRegister(fan.FanChipReg17, 0xA3, status);
    _writeFanReadWriteRegister(fan.FanChipReg26, 0x3C, status);
    _writeFanReadWriteRegister(fan.FanChipReg27, 0x00, status);
    _writeFanRegister(fan.FanChipReg04, 0x38, status);
    if (status.isNotFatal()) {
        fan.FanControlReg.store(fan.FanControlReg.value | 1u);
        fan.FanControlReg.flush(status, true);
    }
    if (status.isNotFatal()) {
        supply.store(supply.value | kFanPwrEnable);
        supply.flush(status, true);
    }
    // The waits run whatever happened before them: the step always takes its full time.
    waitMilliseconds(kFanStartMs);
    // FanChipReg27 steps from 0x00 to 0x10, 0x20, 0x30 and 0x3C: first 2000 ms after fan power,
    // then 1000 ms apart. That makes 5000 ms of waits in all, on success or failure.
    _writeFanReadWriteRegister(fan.FanChipReg27, 0x10, status);
    waitMilliseconds(kFanRampStepMs);
    _writeFanReadWriteRegister(fan.FanChipReg27, 0x20, status);
    waitMilliseconds(kFanRampStepMs);
    _writeFanReadWriteRegister(fan.FanChipReg27, 0x30, status);
    waitMilliseconds(kFanRampStepMs);
    _writeFanReadWriteRegister(fan.FanChipReg27, 0x3C, status);
    _writeFanRegister(fan.FanChipReg22, 0x84, status);
    _writeFanRegister(fan.FanChipReg23, 0x84, status);

    // The enable bit and the error bit come from two separate reads of the supply word.
    nSulmarWaits::refreshSupply(supply, status);
    const bool enabled = (supply.value & kFanPwrEnable) != 0;
    QO_PRINT_AT(kQosdbgLevelInfo, "readFanPwrEnable: %d", enabled ? 1 : 0);
    nSulmarWaits::refreshSupply(supply, status);
    const bool error = (supply.value & kFanPwrError) != 0;
    // A fan-interface or register failure counts too, though the cached bits may look fine.
    if (!enabled || error || status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error during rf%d PnC fan power on. FanPwrError; %d, FanPwrEnable:%d", rf(),
                    error ? 1 : 0, enabled ? 1 : 0);
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        pncStatus_.merge(status);
    }
}

// The power-down result is dropped: the fan failure already in the caller's status is the one
// reported.
void tSulmarPowerPrimitive::dropRailsAfterFanFailure() {
    tStatus dropped;
    _powerDownPnC(dropped);
}

}  // namespace nVEXAK000

/*
 * Drives the head's supplies through cached register words: reads go through refreshSupply, and
 * writes go through setAndWrite, which stores the word and then flushes it. Most power-up steps
 * return at once when the status already holds an error, so one failure skips every later step.
 * Each enable is followed by a fixed settle sleep before its status bits are checked against a
 * mask. Power-down steps do the opposite: they work in their own local status and merge it at the
 * end, so each write is still tried after an earlier one failed. powerUp must run before the
 * accessory-port steps, which build on the accessory setup word that syncAccPowerRails copied from
 * the hardware.
 */
#include "core/accessories/grovan/grovan_power.h"

#include "core/accessories/common/head_waits.h"
#include "core/accessories/grovan/grovan_quillon_bus.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/time.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

namespace {

using PowerPrimitiveUtilities::powerHysteresisCheck;
using bringup::sleepMilliseconds;

// Sleep after each enable or disable before its status is read back; the first accessory rails get
// the longer kFirstRailsMilliseconds.
constexpr u32 kSettleMilliseconds = 10;
constexpr u32 kFirstRailsMilliseconds = 25;
constexpr u32 kDacPollMicroseconds = 3;
constexpr u32 kBiasKeyedOutMask = 0xF70F7330;  // key 11 = 10: bit 10 not required
// Equals the OR of every entry of kBiasStages (0xF70F7730), so a board passes the full check only
// when every stage's bit reads back set.
constexpr u32 kBiasFullMask = 0xF70F7730;

// The bias board's enables, one stage at a time, in power-up order.
constexpr u32 kBiasStages[] = {1u << 19, 1u << 18, 3u << 16, 1u << 30, 1u << 28, 1u << 26,
                               1u << 25, 1u << 24, 1u << 31, 1u << 9,  (1u << 8) | (1u << 10),
                               1u << 12, 1u << 14, 1u << 5,  1u << 29, 1u << 13, 1u << 4};
// Every stage bit but the four supplies of stages 1 to 3, cleared first at power-down.
constexpr u32 kBiasEnables = 0xF7007730;

// Writes nothing under a failed status, which is how each step's later writes fall away after one
// fails; force defaults to true, and the accessory-rail and bias-stage writes pass false.
template <typename TRegister>
void setAndWrite(TRegister& reg, u32 value, tStatus& status, bool force = true) {
    if (status.isFatal()) return;
    reg.store(value);
    reg.flush(status, force);
}

using nHeadWaits::refreshSupply;

// Re-reads the register on each call, so three calls make three reads; false both when the read
// fails and when the bit is clear.
template <typename TRegister>
bool bitReadsSet(TRegister& reg, u32 bit, tStatus& status) {
    return refreshSupply(reg, status) && (reg.value & bit) != 0;
}

}  // namespace

// One accessory port's power step as constant data, so the four public port steps share
// powerUpAccPort and differ only in bits, messages and what a failure means.
struct tGrovanPower::tAccPortStep {
    // Port handed to powerDownAccPort when a non-error step fails.
    u32 port;
    // All of these status bits must read set; when they already are, the step writes nothing.
    u32 onMask;
    u32 setupBits[3];  // set in order, the pulse bit last; 0 ends the list
    // Message and debug level printed when AutoHW runs but the port is not on.
    const char* autoHwMessage;
    i32 autoHwLevel;
    const char* failMessage;
    bool failIsError;  // otherwise the group is switched off again and the step succeeds
};

tGrovanPower::tGrovanPower(tGrovanRegMapSupport* regMaps, const tGrovanDeviceCapabilities* capabilities,
                           const u64* identity, tStatus& status)
    : regMaps_(regMaps), capabilities_(capabilities), identity_(identity) {
    // Both stored statuses start out holding any construction error, so the head's state checks
    // see it before any power-up has run.
    powerUpStatus_.merge(status);
    biasPowerUpStatus_.merge(status);
}

unsigned long tGrovanPower::serial() const {
    // Zero without a capability record, used only to fill the debug messages.
    return capabilities_ != nullptr ? static_cast<unsigned long>(capabilities_->serialNumber()) : 0;
}

bool tGrovanPower::isAutoHwRunning(tStatus& status) {
    return tGrovanQuillonBus::refreshRunning(regMaps_->maps().bravant->AutoConfigWin.AutoConfigStatus, status);
}

void tGrovanPower::powerUp(tStatus& status) {
    if (status.isFatal()) return;
    // Copies the hardware's accessory rails into the setup word before anything ORs bits into it.
    syncAccPowerRails(status);
    if (status.isFatal()) {
        powerUpStatus_.merge(status);
        return;
    }
    // Invalid amplifier DAC values stop power-up before any supply is touched.
    capabilities_->mergeDacStatus(status);
    if (status.isFatal()) {
        QO_PRINT_AT(kQosdbgLevelError, "Error: RF%d SN:%lX: AMP DAC values are invalid. Skipping power on.", rfPort(),
                    serial());
        powerUpStatus_.merge(status);
        return;
    }
    powerUpBravant(status);
    if (status.isNotFatal()) {
        const tGrovanDeviceCapabilities::tFieldBlock block = capabilities_->fieldBlock();
        // Loads the record's three DAC values into offset channels 4, 2 and 3 only after the
        // Bravant rails are up.
        setAmpDacs(block.dac, status);
        powerUpAccRails(status);
    }
    // The Bravant board's steps; the bias board's outcome is kept in the bias power-up status, so the
    // verification names the board that failed.
    recordFailure(status);
    // Returns at once when the Bravant steps failed, so the bias board is powered only on top of a
    // good Bravant board.
    powerUpBiasBoard(status);
}

void tGrovanPower::recordFailure(const tStatus& status) {
    if (status.isFatal()) powerUpStatus_.merge(status);
}

void tGrovanPower::syncAccPowerRails(tStatus& status) {
    if (status.isFatal()) return;
    auto& rails = regMaps_->maps().bravant->AccessoryInterfaceWin;
    if (!refreshSupply(rails.AccPowerRailsStatus, status)) return;
    // Later writes of the setup start from what the hardware has on.
    if (rails.AccPowerRailsSetup.value != rails.AccPowerRailsStatus.value) {
        rails.AccPowerRailsSetup.value = rails.AccPowerRailsStatus.value;
        rails.AccPowerRailsSetup.dirty = true;
    }
}

void tGrovanPower::powerUpBravant(tStatus& status) {
    // w aliases powerUpStatus_ and is reset to an empty status of the same structure size, so a
    // previous power-up's error does not survive a new attempt; each return path merges it into
    // the caller's status.
    tStatus& w = powerUpStatus_;
    w = tStatus(w.getStructureSize());
    auto& board = regMaps_->maps().bravant->BoardControlWin;
    auto& slave = regMaps_->maps().bravant->AuxInterfaceWin.SlaveStatus;
    if (!refreshSupply(slave, w)) {
        status.merge(w);
        return;
    }
    if ((slave.value & 1u) == 0) {
        QO_PRINT_AT(kQosdbgLevelInfo, "Error: RF%d SN:%lX: Bravant not linked, skipping power on.", rfPort(), serial());
        QO_SET_STATUS(w, nQOAPALS100::kStatusHardwareCheckFailed);
        status.merge(w);
        return;
    }
    if (!refreshSupply(board.PowerRailsStatus, w)) {
        status.merge(w);
        return;
    }
    // All Bravant rails already good: nothing is written and the stored status stays clear.
    if ((board.PowerRailsStatus.value & kBravantGood) == kBravantGood) return;
    const bool running = isAutoHwRunning(status);
    if (status.isFatal()) return;
    // With AutoHW running, the engine owns the rails, so a board it left off is only reported, on
    // the caller's status.
    if (running) {
        QO_PRINT_AT(kQosdbgLevelInfo, "Error: RF%d SN:%lX: AutoHW is running but Bravant was not powered on.",
                    rfPort(), serial());
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    // Clears the cached word first so the stored word is exactly 0x30F and not ORed onto a stale
    // cached value; the same is done for PwrRailAdjust0, PowerRailsSetup and OffsetDacSetup.
    board.PwrRailAdjust1.value = 0;
    setAndWrite(board.PwrRailAdjust1, 0x30F, w);
    setAndWrite(board.AdjustRailsSetup, board.AdjustRailsSetup.value | 0x101, w);
    sleepMilliseconds(kSettleMilliseconds);
    board.PwrRailAdjust0.value = 0;
    setAndWrite(board.PwrRailAdjust0, 0x00B, w);
    setAndWrite(board.AdjustRailsSetup, board.AdjustRailsSetup.value | 0x101, w);
    sleepMilliseconds(kSettleMilliseconds);

    board.PowerRailsSetup.value = 0;
    setAndWrite(board.PowerRailsSetup, 0x110, w);
    sleepMilliseconds(kSettleMilliseconds);
    const struct {
        u32 setup;
        u32 mask;
        const char* message;
    } groups[] = {
        {0x110, kBravantFirstGroupGood, "Error: RF%d SN:%lX: No AutoHW: Failed to power Bravant power supplies."},
        {0x330, kBravantGood, "Error: RF%d SN:%lX: No AutoHW: Failed to power on Bravant power supplies"},
    };
    // The first group's 0x110 was already written above, so its pass only checks
    // kBravantFirstGroupGood; the second pass ORs in 0x330 and needs all of kBravantGood. On
    // failure, the board is switched off again before the error is set.
    for (const auto& group : groups) {
        if (group.setup != 0x110) {
            setAndWrite(board.PowerRailsSetup, board.PowerRailsSetup.value | group.setup, w);
            sleepMilliseconds(kSettleMilliseconds);
        }
        if (!powerHysteresisCheck(board.PowerRailsStatus, group.mask, w)) {
            QO_PRINT_AT(kQosdbgLevelInfo, group.message, rfPort(), serial());
            powerDownBravant(w);
            QO_SET_STATUS(w, nQOAPALS100::kStatusHardwareCheckFailed);
            status.merge(w);
            return;
        }
    }
    // The fan is switched on only once both rail groups read good.
    fanPowerOn(w);
    if (w.isFatal()) {
        status.merge(w);
        return;
    }
    board.OffsetDacSetup.value = 0;
    setAndWrite(board.OffsetDacSetup, 0x101, w);
    setAndWrite(board.MonitorChMailbox, board.MonitorChMailbox.value | 0x100, w);
    status.merge(w);
}

void tGrovanPower::setAmpDacs(const u16 values[3], tStatus& status) {
    if (status.isFatal()) return;
    // The three values fill channels 4, 2 and 3, in that order of index 0, 1 and 2; the other five
    // channels are written 0. For example, {a, b, c} gives {0, 0, b, c, a, 0, 0, 0}.
    const u16 record[8] = {0, 0, values[1], values[2], values[0], 0, 0, 0};
    setOffsetDacs(record, status);
}

void tGrovanPower::setOffsetDacs(const u16 values[8], tStatus& status) {
    using namespace nVEXAK000::nQOAPAL000;
    if (status.isFatal()) return;
    auto& board = regMaps_->maps().bravant->BoardControlWin;
    auto writeValue = [&](auto& reg, u16 value) {
        // Keeps the upper 16 bits of each channel register and replaces the lower 16. For example,
        // 0xABCD1234 with value 0x00FF becomes 0xABCD00FF.
        setAndWrite(reg, (reg.value & 0xFFFF0000u) | value, status);
    };
    writeValue(board.OffsetCh0Value, values[0]);
    writeValue(board.OffsetCh1Value, values[1]);
    writeValue(board.OffsetCh2Value, values[2]);
    writeValue(board.OffsetCh3Value, values[3]);
    writeValue(board.OffsetCh4Value, values[4]);
    writeValue(board.OffsetCh5Value, values[5]);
    writeValue(board.OffsetCh6Value, values[6]);
    writeValue(board.OffsetCh7Value, values[7]);
    // Bit 4 asks for the eight values to be loaded; completion is then polled below.
    setAndWrite(board.OffsetDacSetup, board.OffsetDacSetup.value | (1u << 4), status);
    if (status.isFatal()) return;

    auto& done = board.OffsetDacStatus;
    // Done means bits 0 and 4 set with bit 8 clear; a read failure makes it false and fails the
    // status.
    auto finished = [&]() {
        const bool loaded = bitReadsSet(done, 1u << 0, status);
        const bool latched = bitReadsSet(done, 1u << 4, status);
        const bool busy = bitReadsSet(done, 1u << 8, status);
        return loaded && latched && !busy;
    };
    tTimeout<tTimeWasterSpin, tTimebasePrecise> deadline(kDacLoadMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    // Spins 3 µs between checks for up to kDacLoadMilliseconds (50 ms); a read error ends the loop
    // with that error kept.
    for (;;) {
        if (finished() || status.isFatal()) return;
        if (deadline.hasExpired()) break;
        bringup::spinMicroseconds(kDacPollMicroseconds);
    }
    // One last check after the deadline, so a load finishing during the final spin is not reported
    // as failed.
    if (!finished() && status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
}

void tGrovanPower::powerUpAccRails(tStatus& status) {
    if (status.isFatal()) return;
    auto& rails = regMaps_->maps().bravant->AccessoryInterfaceWin;
    if (!refreshSupply(rails.AccPowerRailsStatus, status)) return;
    // Rails already good, or left that way by AutoHW: nothing to do.
    if ((rails.AccPowerRailsStatus.value & kAccRailsGood) == kAccRailsGood) return;
    // A failed read of the engine status is recorded in the stored power-up status, not in the
    // caller's status.
    if (isAutoHwRunning(powerUpStatus_)) {
        QO_PRINT_AT(kQosdbgLevelInfo,
                    "Error: RF%d SN:%lX: AutoHW failed to power one or more of these power lines +1v8, -23v0, +5v5, "
                    "C4Buffer, C3Buffer",
                    rfPort(), serial());
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    auto& setup = rails.AccPowerRailsSetup;
    // Bits 16, 18 and 20 go first and get 25 ms; the 0x1111 bits follow. Both writes are unforced
    // flushes.
    setAndWrite(setup, setup.value | (1u << 20) | (1u << 18) | (1u << 16), status, false);
    sleepMilliseconds(kFirstRailsMilliseconds);
    setAndWrite(setup, setup.value | 0x1111, status, false);
    sleepMilliseconds(kSettleMilliseconds);
    // A failed check only prints a notice: the status is left as is.
    if (!powerHysteresisCheck(rails.AccPowerRailsStatus, kAccRailsGood, status) && status.isNotFatal()) {
        // The head works on without its accessory rails.
        QO_PRINT_AT(kQosdbgLevelInfo,
                    "Notice: RF%d SN:%lX: Acc +1v8, -23v0, +5v5, C4Buffer, and/or C3Buffer failed to enable", rfPort(),
                    serial());
    }
}

// A port's failure is the caller's (the link of the switch behind it), never the head's power-up status:
// the head itself stays powered and usable without its switch.
void tGrovanPower::powerUpAccPort(const tAccPortStep& step, tStatus& status) {
    if (status.isFatal()) return;
    auto& rails = regMaps_->maps().bravant->AccessoryInterfaceWin;
    if (!refreshSupply(rails.AccPowerRailsStatus, status)) return;
    // Already on (for example, powered by AutoHW): returns without touching the setup word.
    if ((rails.AccPowerRailsStatus.value & step.onMask) == step.onMask) return;
    if (isAutoHwRunning(status)) {
        QO_PRINT_AT(step.autoHwLevel, step.autoHwMessage, rfPort(), serial());
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    auto& setup = rails.AccPowerRailsSetup;
    // Stores each listed bit into the cached word in order (the 0 entries add nothing), then
    // flushes once, forced.
    for (u32 bits : step.setupBits) setup.store(setup.value | bits);
    setup.flush(status, true);
    sleepMilliseconds(kSettleMilliseconds);
    if (powerHysteresisCheck(rails.AccPowerRailsStatus, step.onMask, status) || status.isFatal()) return;
    QO_PRINT_AT(kQosdbgLevelError, step.failMessage, rfPort(), serial());
    // Link-enable steps fail the link; power steps switch the port's group back off and leave the
    // status unset, unless that power-down fails.
    if (step.failIsError) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    } else {
        powerDownAccPort(step.port, status);
    }
}

void tGrovanPower::powerUpAcc0LinkEnable(tStatus& status) {
    static constexpr tAccPortStep step{
        0, 0x2, {1u << 1, 1u << 4, 0}, "Error: RF%d SN:%lX: AutoHw is running but Acc0 link enable was not powered on",
        kQosdbgLevelError, "Error: RF%d SN:%lX: No AutoHW: failed to power on Acc0 link enable.", true};
    powerUpAccPort(step, status);
}

void tGrovanPower::powerUpAcc1LinkEnable(tStatus& status) {
    static constexpr tAccPortStep step{
        1, 0x200, {1u << 9, 1u << 12, 0}, "Error: RF%d SN:%lX: AutoHw is running but Acc1 link enable was not powered on",
        kQosdbgLevelError, "Error: RF%d SN:%lX: No AutoHW: failed to power on Acc1 link enable.", true};
    powerUpAccPort(step, status);
}

void tGrovanPower::powerUpAcc0(tStatus& status) {
    static constexpr tAccPortStep step{0, 0xF, {1u << 3, 1u << 2, 1u << 4},
                                       "Error: RF%d SN:%lX: AutoHW is running but Acc0 was not powered on.",
                                       kQosdbgLevelInfo, "RF%d SN:%lX: No AutoHW: Failed to enable power to Acc0", false};
    powerUpAccPort(step, status);
}

void tGrovanPower::powerUpAcc1(tStatus& status) {
    static constexpr tAccPortStep step{1, 0xF00, {1u << 11, 1u << 10, 1u << 12},
                                       "Error: RF%d SN:%lX: AutoHW is running but Acc1 was not powered on.",
                                       kQosdbgLevelInfo, "RF%d SN:%lX: No AutoHW: Failed to enable power to Acc1", false};
    powerUpAccPort(step, status);
}

void tGrovanPower::powerUpAccLinkEnable(u32 port, tStatus& status) {
    // Only ports 0 and 1 exist; any other port sets invalid-parameter and nothing is written.
    if (port > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    port == 0 ? powerUpAcc0LinkEnable(status) : powerUpAcc1LinkEnable(status);
}

void tGrovanPower::powerUpAcc(u32 port, tStatus& status) {
    if (port > 1) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    port == 0 ? powerUpAcc0(status) : powerUpAcc1(status);
}

void tGrovanPower::powerDownAccPort(u32 port, tStatus& status) {
    // A local status so the port is still switched off when the caller's status already holds an
    // error.
    tStatus local;
    auto& setup = regMaps_->maps().bravant->AccessoryInterfaceWin.AccPowerRailsSetup;
    const u32 shift = port == 0 ? 0 : 8;
    // Port 0 clears bits 2 and 3 and sets bit 4; port 1, shifted by 8, clears bits 10 and 11 and
    // sets bit 12, the bits each port's power step sets last.
    setAndWrite(setup, (setup.value & ~(0xCu << shift)) | (0x10u << shift), local);
    sleepMilliseconds(kSettleMilliseconds);
    status.merge(local);
}

void tGrovanPower::powerDownAcc0(tStatus& status) { powerDownAccPort(0, status); }
void tGrovanPower::powerDownAcc1(tStatus& status) { powerDownAccPort(1, status); }

void tGrovanPower::powerDown(tStatus& status) {
    // Runs in the reverse order of power-up; d starts empty, so the caller's error never skips a
    // step.
    tStatus d;
    powerDownBiasBoard(d);
    powerDownAccRails(d);
    tStatus e;
    // The DAC write gets its own status so it is tried even after the bias board or rails failed;
    // its error is merged afterwards.
    const u16 off[3] = {kAmpDacOff, kAmpDacOff, kAmpDacOff};
    setAmpDacs(off, e);
    d.merge(e);
    powerDownBravant(d);
    status.merge(d);
}

void tGrovanPower::powerDownAccRails(tStatus& status) {
    auto& setup = regMaps_->maps().bravant->AccessoryInterfaceWin.AccPowerRailsSetup;
    if (status.isNotFatal()) {
        // Writes 0x1010 as the whole word, clearing every other accessory bit; under a failed
        // status, bits 4 and 12 are only stored into the cached word without a flush.
        setAndWrite(setup, 0x1010, status);
    } else {
        setup.store(setup.value | 0x1010);
    }
    sleepMilliseconds(kSettleMilliseconds);
}

void tGrovanPower::powerDownBravant(tStatus& status) {
    tStatus local;
    auto& board = regMaps_->maps().bravant->BoardControlWin;
    // Sets bits 1 and 8 of the offset DAC setup first; the rails are cleared only if that write
    // worked.
    setAndWrite(board.OffsetDacSetup, board.OffsetDacSetup.value | (1u << 1) | (1u << 8), local);
    if (local.isNotFatal()) setAndWrite(board.PowerRailsSetup, 0, local);
    // Switched off even after the writes above failed, because fanPowerOff works in its own
    // status.
    fanPowerOff(local);
    status.merge(local);
}

void tGrovanPower::fanPowerOn(tStatus& status) {
    auto& fan = regMaps_->maps().bravant->BoardControlWin.FanPowerControl;
    setAndWrite(fan, fan.value | 1u, status);
}

void tGrovanPower::fanPowerOff(tStatus& status) {
    tStatus local;
    auto& fan = regMaps_->maps().bravant->BoardControlWin.FanPowerControl;
    setAndWrite(fan, fan.value & ~1u, local);
    status.merge(local);
}

u32 tGrovanPower::biasFullOnMask() const {
    const tGrovanDeviceCapabilities::tFieldBlock block = capabilities_->fieldBlock();
    // A capability record whose field 11 is 10 takes the keyed-out mask; a record with no fields
    // takes the full one.
    return block.fields != nullptr && block.fields[11] == 10 ? kBiasKeyedOutMask : kBiasFullMask;
}

void tGrovanPower::powerUpBiasBoard(tStatus& status) {
    if (status.isFatal()) return;
    tStatus& w = biasPowerUpStatus_;
    w = tStatus(w.getStructureSize());
    auto& slave = regMaps_->maps().biasBoardAux->SlaveStatus;
    if (!refreshSupply(slave, w)) {
        status.merge(w);
        return;
    }
    if ((slave.value & 1u) == 0) {
        QO_PRINT_AT(kQosdbgLevelInfo, "Error: RF%d SN:%lX: Bias board not linked, skipping power on.", rfPort(),
                    serial());
        QO_SET_STATUS(w, nQOAPALS100::kStatusHardwareCheckFailed);
        status.merge(w);
        return;
    }
    // Read before the setup register so the early return below compares against the mask that fits
    // this head.
    const u32 mask = biasFullOnMask();
    auto& setup = regMaps_->maps().quorvale->BiasControlWin.PowerSetup;
    if (!refreshSupply(setup, w)) {
        status.merge(w);
        return;
    }
    if ((setup.value & mask) == mask) return;
    if (isAutoHwRunning(status)) {
        QO_PRINT_AT(kQosdbgLevelInfo, "Error: RF%d SN:%lX: AutoHW is running but Bias board was not powered on.",
                    rfPort(), serial());
        QO_SET_STATUS(powerUpStatus_, nQOAPALS100::kStatusHardwareCheckFailed);
        return;
    }
    bool powered = true;
    // Each stage's bits are ORed in, given 10 ms, then read back bit by bit; the first bit not
    // reading set stops all later stages. For example, stage 3u << 16 checks bits 16 and 17.
    for (u32 stage : kBiasStages) {
        setAndWrite(setup, setup.value | stage, w, false);
        sleepMilliseconds(kSettleMilliseconds);
        // bit walks 1, 2, 4, … up to 1u << 31; the next shift wraps it to 0, which ends the loop.
        for (u32 bit = 1; bit != 0 && powered; bit <<= 1) {
            if ((stage & bit) != 0 && !bitReadsSet(setup, bit, w)) powered = false;
        }
        if (!powered) break;
    }
    // After every stage passes, the whole mask is checked once more with a fresh read.
    if (powered) powered = refreshSupply(setup, w) && (setup.value & mask) == mask;
    if (!powered) {
        // A partly powered board is switched off before the error is recorded in the stored bias
        // status.
        powerDownBiasBoard(w);
        QO_SET_STATUS(w, nQOAPALS100::kStatusHardwareCheckFailed);
    }
    status.merge(w);
}

void tGrovanPower::powerDownBiasBoard(tStatus& status) {
    tStatus local;
    auto& setup = regMaps_->maps().quorvale->BiasControlWin.PowerSetup;
    // Clears every stage enable except the four stage 1 to 3 supplies, sets the LED override,
    // waits, and only then clears the register to 0.
    setAndWrite(setup, setup.value & ~kBiasEnables, local);
    setLedOverride(local);
    sleepMilliseconds(kSettleMilliseconds);
    if (local.isNotFatal()) setAndWrite(setup, 0, local);
    status.merge(local);
}

void tGrovanPower::setLedOverride(tStatus& status) {
    if (status.isFatal()) return;
    auto& led = regMaps_->maps().bravant->BoardControlWin.LedOverrideSetup;
    // Sets bit 4, then replaces the low two bits with 01 in a second write.
    setAndWrite(led, led.value | (1u << 4), status);
    setAndWrite(led, (led.value & ~3u) | 1u, status);
}

}  // namespace nVEXAK000

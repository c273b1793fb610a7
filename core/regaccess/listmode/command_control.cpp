#include "core/regaccess/listmode/command_control.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/platform/time.h"
#include "core/regaccess/listmode/poller.h"

namespace listmodek {

using nQOAPALS100::tStatus;

// ---- Defaults of the interface ----------------------------------------------------------------------

namespace {
void notSupported(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
}  // namespace

void CommandControlInterface::getTraits(CommandControlTraits*, tStatus& s) { notSupported(s); }
void CommandControlInterface::deployListSettings(const u64*, tStatus& s) { notSupported(s); }
void CommandControlInterface::writeListSettings(tStatus& s) { notSupported(s); }
void CommandControlInterface::initiate(tStatus& s) { notSupported(s); }
void CommandControlInterface::abort(tStatus& s) { notSupported(s); }
u32 CommandControlInterface::readStepInProgress(tStatus& s) {
    notSupported(s);
    return 0;
}
u32 CommandControlInterface::readIterationInProgress(tStatus& s) {
    notSupported(s);
    return 0;
}
bool CommandControlInterface::readListIsDone(tStatus& s) {
    notSupported(s);
    return false;
}
bool CommandControlInterface::readIsFifoUnderflow(tStatus& s) {
    notSupported(s);
    return false;
}
void CommandControlInterface::pulseControlStrobe(tStatus& s) { notSupported(s); }
void CommandControlInterface::readDeviceStatus(u32*, u64*, u64*, tStatus& s) { notSupported(s); }

// ---- CommandControl ---------------------------------------------------------------------------------

CommandControl::CommandControl(ListModeRegisters* registers, tStatus& status) : map(registers), settings{0, 0} {
    qort::memset(&engineTraits, 0, sizeof engineTraits);
    if (status.isFatal()) return;
    // A failed read leaves the cached value (0 after the map's construction): the engine counts as absent.
    map->ListCapabilities.refresh(status);
    const auto& caps = map->ListCapabilities;
    engineTraits.maxValue = 0xFFFFFFFF;
    engineTraits.isPresent = caps.getPresent() ? 1 : 0;
    engineTraits.version = caps.getEngineVersion();
    engineTraits.oldestCompatibleVersion = caps.getOldestCompatibleEngineVersion();
    engineTraits.maxTriggerIndex = caps.getTriggerIndexLimit();
    engineTraits.maxEventIndex = caps.getEventIndexLimit();
    const u8 tick = caps.getTickMultiplier();
    engineTraits.tickMultiplier = tick == 0 ? kDefaultTickMultiplier : tick;
}

void CommandControl::getTraits(CommandControlTraits* out, tStatus& status) {
    if (status.isFatal()) return;
    if (out == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    qort::memcpy(out, &engineTraits, sizeof engineTraits);
}

void CommandControl::deployListSettings(const u64* values, tStatus& status) {
    if (status.isFatal()) return;
    if (values == nullptr || values[0] > 0xFFFFFFFFull || values[1] > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    settings[0] = values[0];
    settings[1] = values[1];
}

void CommandControl::writeListSettings(tStatus& status) {
    if (status.isFatal()) return;
    map->ListSettings.setSetting0(static_cast<u32>(settings[0])).setSetting1(static_cast<u32>(settings[1]));
    map->ListSettings.flush(status, false);
}

void CommandControl::setControlBit(u32 bit, bool value) {
    auto& control = map->ListControl;
    switch (bit) {
        case 0:
            control.setInitiate0(value);
            break;
        case 1:
            control.setInitiate1(value);
            break;
        case 2:
            control.setAbort(value);
            break;
        case 3:
            control.setCommitStrobe(value);
            break;
        default:
            control.setRunning(value);
            break;
    }
}

void CommandControl::flushControl(tStatus& status, bool* startSent) {
    if (status.isFatal()) return;
    auto& control = map->ListControl;
    // A failed write may still have reached the engine: it counts as sent.
    if (startSent != nullptr && control.dirty && (control.value & kStartBits) != 0) *startSent = true;
    control.flush(status, false);
}

void CommandControl::pulse(u32 bit, tStatus& status, bool* startSent) {
    if (status.isFatal()) return;
    for (const bool value : {false, true, false}) {
        if (status.isFatal()) break;
        setControlBit(bit, value);
        flushControl(status, startSent);
    }
    if (status.isNotFatal()) return;
    // The cache keeps the bit clear (and dirty): a later flush of another bit must not pulse this one.
    setControlBit(bit, false);
}

void CommandControl::initiate(tStatus& status) {
    bool mayRun = false;
    initiate(status, mayRun);
}

void CommandControl::initiate(tStatus& status, bool& mayRun) {
    mayRun = false;
    if (status.isFatal()) return;
    auto& control = map->ListControl;
    bool startSent = false;
    control.setInitiate1(false).setInitiate0(false);
    flushControl(status, &startSent);
    pulse(0, status, &startSent);
    if (status.isNotFatal()) {
        control.setRunning(true);
        flushControl(status, &startSent);
        pulse(1, status, &startSent);
    }
    if (status.isNotFatal()) return;
    // Refused part way. The cache loses the start bits either way; an engine that may have taken a
    // start is stopped again (a start cannot be taken back: the caller's failure says the engine was
    // touched), one that cannot have taken one gets its control word back as it was (the running bit
    // only follows a start). A stop that does not land leaves a list that may run: the running bit says
    // so, whichever write of the start was refused, and goes out with the next write of the word.
    tStatus fresh;
    control.setInitiate1(false).setInitiate0(false);
    if (startSent) {
        bool stopped = false;
        abort(fresh, stopped);
        mayRun = !stopped;
        if (mayRun) control.setRunning(true);
    } else {
        control.flush(fresh, false);
    }
    status.merge(fresh);
}

void CommandControl::abort(tStatus& status) {
    bool stopped = false;
    abort(status, stopped);
}

void CommandControl::abort(tStatus& status, bool& stopped) {
    stopped = false;
    if (status.isFatal()) return;
    pulse(2, status);
    if (status.isNotFatal()) {
        const atut::Poller<nVEXAK000::nQOAPAL000::tTimeout<nVEXAK000::nQOAPAL000::tTimeWasterSpin,
                                                           nVEXAK000::nQOAPAL000::tTimebasePrecise>>
            poller(kAbortPollIntervalUs, kAbortPollIntervalUs, static_cast<i32>(nQOAPALS100::kStatusWouldWait));
        poller.poll(*this, &CommandControl::readListIsDone, 1, 0xFFFFFFFF, kAbortTimeoutUs, true, atut::kEqual,
                    status);
    }
    // Only a stop that landed (the engine reported the list done after the pulse) ends the list. After a
    // refused pulse or a wait that failed the list may run on: the running bit stays, and whoever asks
    // the engine's state is told a list may run.
    if (status.isFatal()) return;
    stopped = true;
    tStatus clear;
    map->ListControl.setRunning(false);
    map->ListControl.flush(clear, false);
    status.merge(clear);
}

u32 CommandControl::readStepInProgress(tStatus& status) {
    if (status.isFatal()) return 0;
    return map->ListProgress.readStepInProgress(status);
}

u32 CommandControl::readIterationInProgress(tStatus& status) {
    if (status.isFatal()) return 0;
    return map->ListProgress.readIterationInProgress(status);
}

bool CommandControl::readListIsDone(tStatus& status) {
    if (status.isFatal()) return false;
    return map->ListStatus.readDone(status);
}

bool CommandControl::readIsFifoUnderflow(tStatus& status) {
    if (status.isFatal()) return false;
    // As fresh as the last read of the status register.
    return map->ListStatus.getFifoUnderflow();
}

void CommandControl::pulseControlStrobe(tStatus& status) {
    if (status.isFatal()) return;
    pulse(3, status);
}

void CommandControl::readDeviceStatus(u32* statusWord, u64* detailLow, u64* detailHigh, tStatus& status) {
    if (status.isFatal()) return;
    const u32 word = map->ListDeviceStatus.readDeviceStatus(status);
    if (statusWord != nullptr) *statusWord = word;
    u64 low = 0;
    u64 high = 0;
    if (word != 0) {
        tStatus& s = status;
        low = map->ListDeviceStatusDetail.readDetail0(s);
        high = map->ListDeviceStatusDetail.getDetail1();
    }
    if (detailLow != nullptr) *detailLow = low;
    if (detailHigh != nullptr) *detailHigh = high;
}

}  // namespace listmodek

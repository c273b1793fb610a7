// The waits of the ZR1 heads' steps and primitives: sleeps of whole milliseconds, and busy polls on the
// monotonic counter with a fixed pause between reads. A poll given the device's list read resources also
// ends, with their code, once the device aborts them (removal, stop, reset), so a client waiting in it is
// not held for the rest of its time-out. A close of the client's file waits for the call, as a release
// does, and the polls' time-outs bound that.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/presence.h"
#include "core/platform/status.h"
#include "core/platform/time.h"
#include "core/platform/wait_deadline.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/regaccess/listmode/read_resources.h"

namespace nVEXAK000::nHeadWaits {

using tAborts = listmodek::ListModeRegisterReadResources;

// The abort source of a device's shared timers (none without them).
inline const tAborts* abortsOf(const SharedTimerManager* timers) {
    return timers != nullptr ? timers->getListReadResources() : nullptr;
}

// What confirms a head's register of all ones where all ones may be legal: the presence of the card's
// logic the head is reached through, by its abort source (none without one: all ones is then no answer).
inline const iDevicePresence* presenceOf(const tAborts* aborts) {
    return aborts != nullptr ? aborts->getLogicPresence() : nullptr;
}

// Reads a head's supply, power-good or link status register (its refresh). Each has bits no field uses,
// so all ones is a card that left the bus: no answer (-52018), and the cache keeps what it held, so that
// no later write is built from it. False as well when the read fails.
template <typename TRegister>
bool refreshSupply(TRegister& reg, nQOAPALS100::tStatus& status) {
    return refreshAnswered(reg, nullptr, status, "A head's power register");
}

// True, with the abort's code in status, once aborts has been aborted.
inline bool aborted(const tAborts* aborts, nQOAPALS100::tStatus& status) {
    const i64 code = aborts != nullptr ? aborts->getAbortCode() : 0;
    if (code == 0) return false;
    QO_SET_STATUS(status, code);
    return true;
}

// Sleeps the calling thread for the given whole milliseconds.
inline void sleepMilliseconds(u64 milliseconds) {
    using namespace nQOAPAL000;
    tTimeout<tTimeWasterMillisecondSleepForAtLeast<1>, tTimebaseEfficient> wait(milliseconds,
                                                                              nQOAPAL200_kTimeUnitMillisecond, true);
    wait.waitForTimeout();
}

// Busy-waits the given microseconds.
inline void spinMicroseconds(u64 microseconds) {
    using namespace nQOAPAL000;
    tTimeout<tTimeWasterSpin, tTimebasePrecise> pause(microseconds, nQOAPAL200_kTimeUnitMicrosecond, true);
    pause.waitForTimeout();
}

// Reads with ready(status) until it holds, pausing pauseUs between reads with pause(microseconds) (the
// last pause cut to the deadline, so a read follows it); -52018 once timeoutUs has passed, the abort's
// code once aborts is aborted. A register error ends the wait with its own code.
template <typename TReady, typename TPause>
void pollUntilPausing(TReady&& ready, u64 timeoutUs, u64 pauseUs, TPause&& pause, nQOAPALS100::tStatus& status,
                      const tAborts* aborts = nullptr) {
    using namespace nQOAPAL000;
    if (status.isFatal()) return;
    const tWaitDeadline deadline = tWaitDeadline::microseconds(timeoutUs);
    for (;;) {
        const u64 left = deadline.leftNanoseconds();
        const bool done = ready(status);
        if (status.isFatal() || done) return;
        if (aborted(aborts, status)) return;
        if (left == 0) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            return;
        }
        pause(tWaitDeadline::cutPause(pauseUs, left));
    }
}

// The same, spinning between reads.
template <typename TReady>
void pollUntil(TReady&& ready, u64 timeoutUs, u64 pauseUs, nQOAPALS100::tStatus& status,
               const tAborts* aborts = nullptr) {
    pollUntilPausing(ready, timeoutUs, pauseUs, spinMicroseconds, status, aborts);
}

// Whether reg's cached word is an answer: every register the heads poll for a ready bit has bits no field
// uses, so all ones is a card that left the bus (-52018), not a ready interface.
template <typename TRegister>
bool readyWordAnswered(const TRegister& reg, nQOAPALS100::tStatus& status) {
    if (status.isNotFatal() && reg.value == 0xFFFFFFFF)
        QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    return status.isNotFatal();
}

template <typename TRegister, typename TPause>
void waitReadyBitPausing(TRegister& reg, u64 timeoutUs, u64 pauseUs, TPause&& pause, nQOAPALS100::tStatus& status,
                         const tAborts* aborts) {
    pollUntilPausing(
        [&reg](nQOAPALS100::tStatus& s) {
            reg.refresh(s);
            return readyWordAnswered(reg, s) && (reg.value & (1u << 31)) != 0;
        },
        timeoutUs, pauseUs, pause, status, aborts);
}

// Polls bit 31 of reg (each read refreshes the cache) until it reads 1, spinning between reads.
template <typename TRegister>
void waitReadyBit(TRegister& reg, u64 timeoutUs, u64 pauseUs, nQOAPALS100::tStatus& status,
                  const tAborts* aborts = nullptr) {
    waitReadyBitPausing(reg, timeoutUs, pauseUs, spinMicroseconds, status, aborts);
}

// The same, the thread sleeping between reads (pauses of a millisecond or so).
template <typename TRegister>
void waitReadyBitSleeping(TRegister& reg, u64 timeoutUs, u64 pauseUs, nQOAPALS100::tStatus& status,
                          const tAborts* aborts = nullptr) {
    waitReadyBitPausing(
        reg, timeoutUs, pauseUs, [](u64 microseconds) { nQOKAL250_sleepTimeout(static_cast<u32>(microseconds)); },
        status, aborts);
}

// Reads the Tx bias board's interrupt register until bit 0 has read clear inARow times in a row,
// sleeping a millisecond after each read that finds it set; after atMost reads it gives up with an
// alert on the debug log (the alert is armed anyway). A read error or an abort ends it with its code.
template <typename TRegister>
void waitUntilNoSpuriousAlerts(TRegister& reg, u32 atMost, u32 inARow, nQOAPALS100::tStatus& status,
                               const tAborts* aborts = nullptr) {
    if (status.isFatal()) return;
    u32 quiet = 0;
    for (u32 read = 0; read < atMost; ++read) {
        reg.refresh(status);
        if (status.isFatal() || aborted(aborts, status)) return;
        if ((reg.value & 1u) != 0) {
            sleepMilliseconds(1);
            quiet = 0;
            continue;
        }
        if (++quiet == inARow) return;
    }
    QO_PRINT_AT(kQosdbgLevelAlert, "Thermal alert detected before IRQ is enabled");
}

}  // namespace nVEXAK000::nHeadWaits

/*
 * Brackets register writes in a limiter session. engage reads SessionRequest and release reads
 * SessionClose, and each then waits for bit 0 of that register to read 1. If the poller carries a
 * list inserter, the wait is compiled into the list as a poll attached to the next read. Otherwise
 * it spins here on the precise timebase and then checks two fault bits. Both operations return at
 * once on a fatal status.
 */
#include "core/primitives/bringup/tessor_limiter_helper.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/time.h"

namespace nVEXAK000 {

namespace {
using tSpinPrecise = nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise>;
}  // namespace

tTessorLimiterHelper::tTessorLimiterHelper(nLimiterRegMap::tLimiterRegMap& limiterMap,
                                           RegisterPoller::PollerWithRedirection& poller,
                                           nQOAPALS100::tStatus&)
    : limiterMap_(limiterMap), poller_(poller) {}

template <typename TRegister>
void tTessorLimiterHelper::pollDirect(TRegister& reg, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // No back-off: after a read without the done bit the loop spins one timebase tick and reads again.
    const atut::Poller<tSpinPrecise> poller(0, 1, static_cast<i32>(nQOAPALS100::kStatusWouldWait));
    // Waits until (value & kPollMask) equals kPollExpected, meaning bit 0 reads 1, for at most
    // kPollTimeoutMicroseconds; a timeout shows only in status.
    poller.poll(reg, &TRegister::readRegister, kPollExpected, kPollMask, kPollTimeoutMicroseconds, true,
                atut::kAnyBitSet, status);
    // The fault checks below look at reg.value as the poll left it, so they run after a timeout
    // too, and either bit adds HardwareCheckFailed.
    if ((reg.value & (1u << 31)) != 0) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    if ((reg.value & (1u << 28)) != 0) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
}

template <typename TRegister>
void tTessorLimiterHelper::compilePoll(TRegister& reg, nQOAPALS100::tStatus& status) {
    listmodek::iListInstructionInserter* inserter = poller_.inserter;
    // The poll is armed before the refresh so that the refresh's read becomes the poll
    // instruction. It is cleared afterwards so later reads stay plain reads.
    inserter->setPollForNextRead(kPollTimeoutMicroseconds, kPollMask, kPollExpected, false, reg.value,
                                 status);
    reg.refresh(status);
    inserter->clearPollForNextRead();
}

void tTessorLimiterHelper::engage(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // A non-null inserter means a list is being compiled. The wait is recorded for when the list
    // runs instead of spinning now.
    if (poller_.inserter != nullptr) {
        compilePoll(limiterMap_.SessionRequest, status);
        return;
    }
    pollDirect(limiterMap_.SessionRequest, status);
}

void tTessorLimiterHelper::release(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    if (poller_.inserter != nullptr) {
        compilePoll(limiterMap_.SessionClose, status);
        return;
    }
    // The close request is a read of its own; the poll follows.
    limiterMap_.SessionClose.refresh(status);
    if (status.isFatal()) return;
    if (poller_.inserter != nullptr) {
        compilePoll(limiterMap_.SessionClose, status);
        return;
    }
    pollDirect(limiterMap_.SessionClose, status);
}

}  // namespace nVEXAK000

// Small register steps the Drevik power sequences share.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/time.h"
#include "core/regaccess/listmode/poller.h"
#include "core/platform/types.h"

namespace nVEXAK000::drevikpower {

using nQOAPALS100::tStatus;

// The cached value with `set` bits set and `clear` bits cleared, written every time.
template <typename TRegister>
void writeBits(TRegister& reg, u32 set, u32 clear, tStatus& status) {
    if (status.isFatal()) return;
    reg.store((reg.value & ~clear) | set);
    reg.flush(status, true);
}

// Reads the register now; its cached value when the read fails or the status holds an error. Every
// register read so has bits no field uses: all ones is a card that left the bus (-52018), and the cached
// value stays as it was.
template <typename TRegister>
u32 readNow(TRegister& reg, tStatus& status) {
    nHeadWaits::refreshSupply(reg, status);
    return reg.value;
}

// A step on a fresh status merged into the caller's afterwards, so it runs whatever came before.
template <typename TStep>
void onFreshStatus(tStatus& into, TStep&& step) {
    tStatus fresh(into.getStructureSize());
    step(fresh);
    into.merge(fresh);
}

// One bit of a register read from the hardware (the cached value after a failed read), for the poller;
// once aborts is aborted a read puts the abort's code in the status, which ends the poll. A read that
// failed or did not answer (all ones) is remembered.
template <typename TRegister>
struct tRegisterBit {
    TRegister* reg;
    u32 bit;
    const nHeadWaits::tAborts* aborts;
    bool answered;
    u32 read(tStatus& status) {
        answered = nHeadWaits::refreshSupply(*reg, status);
        if (answered) nHeadWaits::aborted(aborts, status);
        return (reg->value >> bit) & 1u;
    }
};

// Polls bit of reg until it equals expected, spinning on the precise timebase with the back-off given
// (microseconds); -52018 after timeoutUs, the abort's code once aborts is aborted. answered (when given)
// tells whether the last read answered: a poll that ends on a register that does not is no time-out.
template <typename TRegister>
bool pollBit(TRegister& reg, u32 bit, u32 expected, u64 timeoutUs, u64 initialUs, u64 maxUs, tStatus& status,
             const nHeadWaits::tAborts* aborts = nullptr, bool* answered = nullptr) {
    if (status.isFatal()) return false;
    using tSpin = nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterSpin, nQOAPAL000::tTimebasePrecise>;
    tRegisterBit<TRegister> reader{&reg, bit, aborts, true};
    const atut::Poller<tSpin> poller(initialUs, maxUs, static_cast<i32>(nQOAPALS100::kStatusHardwareCheckFailed));
    const bool met = poller.poll(reader, &tRegisterBit<TRegister>::read, expected, 0xFFFFFFFF, timeoutUs, true,
                                 atut::kEqual, status);
    if (answered != nullptr) *answered = reader.answered;
    return met;
}

}  // namespace nVEXAK000::drevikpower

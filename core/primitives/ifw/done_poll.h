// Engine handshakes that wait for a done bit: busy polls (no sleep between reads) for 1000 us on the
// precise timebase, ending with -52007.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/time.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/poller.h"

namespace wqtifwprim {

constexpr u64 kDonePollTimeoutUs = 1000;

// One bit of a register, read through the map (the read refreshes the map's cache).
template <typename Record>
struct BitReader {
    Record* record;
    u32 bit;
    u32 read(nQOAPALS100::tStatus& status) {
        record->refresh(status);
        return static_cast<u32>((static_cast<u64>(record->value) >> bit) & 1u);
    }
};

// True once the bit reads expected; -52007 when it did not within the time-out.
template <typename Record>
bool pollBit(Record& record, u32 bit, u32 expected, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return false;
    BitReader<Record> reader{&record, bit};
    const atut::Poller<nVEXAK000::nQOAPAL000::tTimeout<nVEXAK000::nQOAPAL000::tTimeWasterSpin,
                                                       nVEXAK000::nQOAPAL000::tTimebasePrecise>>
        poller(0, 0, static_cast<i32>(nQOAPALS100::kStatusWouldWait));
    return poller.poll(reader, &BitReader<Record>::read, expected, 0xFFFFFFFF, kDonePollTimeoutUs, true,
                       atut::kEqual, status);
}

}  // namespace wqtifwprim

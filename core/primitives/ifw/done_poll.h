// Engine handshakes that wait for a done bit: busy polls (no sleep between reads) for 1000 us plus one
// tick of the efficient timebase, ending with -52007. While a list commit is snooped on the engine's
// subsystem the wait becomes a poll instruction of the list instead.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/platform/time.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/assembler.h"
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
                                                       nVEXAK000::nQOAPAL000::tTimebaseEfficient>>
        poller(0, 0, static_cast<i32>(nQOAPALS100::kStatusWouldWait));
    return poller.poll(reader, &BitReader<Record>::read, expected, 0xFFFFFFFF, kDonePollTimeoutUs, true,
                       atut::kEqual, status);
}

// Bit 0 of the register: a list poll while the subsystem's poller has an inserter attached, else a
// software poll.
template <typename Record>
void enginePoll(Record& record, u8 subsystemId, RegisterPoller::PollerStore* pollers, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    listmodek::iListInstructionInserter* inserter = nullptr;
    if (pollers != nullptr) {
        RegisterPoller::PollerWithRedirection* poller = pollers->getPoller(subsystemId, status);
        if (status.isFatal()) return;
        if (poller != nullptr) inserter = poller->inserter;
    }
    if (inserter != nullptr) {
        inserter->setPollForNextRead(static_cast<u32>(kDonePollTimeoutUs), 1, 1, false,
                                     static_cast<u64>(record.value), status);
        if (status.isNotFatal()) record.refresh(status);
        inserter->clearPollForNextRead();
        return;
    }
    pollBit(record, 0, 1, status);
}

}  // namespace wqtifwprim

// What makes reads of the list-mode engines' subsystems compilable: the poller and the wait that turn
// into list instructions while a commit is snooped, the status-check pools (one per engine subsystem)
// and the stores that give each subsystem id its poller and pool. One per device, filled at start,
// attached to a session at the start of every commit.
//
// Outside a commit the poller and the wait run on the hardware and the clock. Those waits end at
// their deadline, and at once when the device aborts them (removal, stop), whoever holds the device
// lock: the abort only signals an event.
#pragma once

#include <atomic>

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/presence.h"
#include "core/platform/sync.h"
#include "core/platform/time.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/poller.h"
#include "core/regaccess/listmode/session.h"
#include "core/regaccess/listmode/status_check.h"

namespace listmodek {

class ListModeRegisterReadResources : public nQOAPALS100::tHeapObject {
  public:
    static constexpr i64 kStatusNotListed = nQOAPALS100::kStatusNoSession;  // -52010
    static constexpr i64 kStatusTimeout = nQOAPALS100::kStatusWouldWait;  // -52007
    // Back-off between the hardware reads of a poll, in microseconds.
    static constexpr u32 kPollIntervalUs = 10;

    explicit ListModeRegisterReadResources(nQOAPALS100::tStatus& status);
    ~ListModeRegisterReadResources();
    ListModeRegisterReadResources(const ListModeRegisterReadResources&) = delete;
    ListModeRegisterReadResources& operator=(const ListModeRegisterReadResources&) = delete;

    // The acquisition engine's subsystem first, the generation engine's second.
    void setSubsystems(u8 firstId, u8 secondId, nQOAPALS100::tStatus& status);
    void setSubsystems(u8 firstId, u8 secondId, u8 thirdId, nQOAPALS100::tStatus& status);
    // Each list ends at its first zero byte (so id 0 cannot be listed). An id an earlier list names is
    // left out of a later one.
    void assignSubsystems(const qohtl::Vector<u8>& firstList, const qohtl::Vector<u8>& secondList,
                          nQOAPALS100::tStatus& status);
    void assignSubsystems(const qohtl::Vector<u8>& firstList, const qohtl::Vector<u8>& secondList,
                          const qohtl::Vector<u8>& thirdList, nQOAPALS100::tStatus& status);
    // Poller, the pool of the session's subsystem (snooping and state listener), the wait; -52010
    // when the subsystem is in no list.
    void attachToSession(Session& session, nQOAPALS100::tStatus& status);
    void clear(nQOAPALS100::tStatus& status);

    RegisterPoller::PollerWithRedirection& getPollerWithRedirection() { return poller; }
    RegisterPoller::PollerStore& getPollerStore() { return pollerStore; }
    StatusRegisterCheck::StatusRegisterCheckPool& getFirstCheckPool() { return firstPool; }
    StatusRegisterCheck::StatusRegisterCheckPool& getSecondCheckPool() { return secondPool; }
    StatusRegisterCheck::StatusRegisterCheckPool& getThirdCheckPool() { return thirdPool; }
    StatusRegisterCheck::StatusRegisterCheckPoolStore& getPoolStore() { return poolStore; }
    nVEXAK000::WaitWithRedirection& getWaitWithRedirection() { return wait; }
    const qohtl::Vector<u8>& getFirstIds() const { return firstIds; }
    const qohtl::Vector<u8>& getSecondIds() const { return secondIds; }
    const qohtl::Vector<u8>& getThirdIds() const { return thirdIds; }

    // A wait of the configuration code: during a commit a list delay of that many microseconds,
    // otherwise a wait on the clock that an abort ends early with its code.
    void waitMicroseconds(u32 microseconds, nQOAPALS100::tStatus& status);
    // A poll of one register until (value & mask) == expected: during a commit the read is compiled
    // as a list poll (timeout in microseconds, readValue returned to the caller); otherwise the
    // hardware is read until the condition holds (true), the deadline passes (-52007) or an abort.
    template <typename ReadRegister>
    bool pollRegister(ReadRegister&& readRegister, u64 mask, u64 expected, u32 timeoutUs, u64 readValue,
                      nQOAPALS100::tStatus& status);

    // Ends every wait and poll running now, and every later one until resumeWaits, with code.
    void abortWaits(i64 code);
    void resumeWaits();
    i64 getAbortCode() const { return abortCode.load(); }

    // What tells a card gone from the bus from a register whose legal value is all ones (null: nothing
    // does, and all ones is no answer). The device sets it once; the reads of its primitives and heads
    // ask it through deviceAnswered.
    void setPresence(const nVEXAK000::iDevicePresence* presence) { presence_ = presence; }
    const nVEXAK000::iDevicePresence* getPresence() const { return presence_; }
    // The same for a register of the card's FPGA logic, which reads all ones once the FPGA lost its image
    // while the card still answers: the bridge's done bits. Without one set, the card's presence.
    void setLogicPresence(const nVEXAK000::iDevicePresence* presence) { logicPresence_ = presence; }
    const nVEXAK000::iDevicePresence* getLogicPresence() const {
        return logicPresence_ != nullptr ? logicPresence_ : presence_;
    }

  private:
    void assignOne(qohtl::Vector<u8>& ids, const qohtl::Vector<u8>& list, StatusRegisterCheck::StatusRegisterCheckPool& pool,
                   nQOAPALS100::tStatus& status);
    // Sleeps up to microseconds; false (with the abort code in status) when aborted.
    bool sleepAbortable(u64 microseconds, nQOAPALS100::tStatus& status);

    qohtl::Vector<u8> firstIds;
    qohtl::Vector<u8> secondIds;
    qohtl::Vector<u8> thirdIds;
    RegisterPoller::PollerWithRedirection poller;
    RegisterPoller::PollerStore pollerStore;
    StatusRegisterCheck::StatusRegisterCheckPoolStore poolStore;
    StatusRegisterCheck::StatusRegisterCheckPool firstPool;
    StatusRegisterCheck::StatusRegisterCheckPool secondPool;
    StatusRegisterCheck::StatusRegisterCheckPool thirdPool;
    nVEXAK000::WaitWithRedirection wait;
    nVEXAK000::nQOAPAL000::tEvent abortEvent;
    std::atomic<i64> abortCode;
    const nVEXAK000::iDevicePresence* presence_ = nullptr;
    const nVEXAK000::iDevicePresence* logicPresence_ = nullptr;
};

template <typename ReadRegister>
bool ListModeRegisterReadResources::pollRegister(ReadRegister&& readRegister, u64 mask, u64 expected, u32 timeoutUs,
                                                 u64 readValue, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return false;
    if (poller.inserter != nullptr) {
        poller.inserter->setPollForNextRead(timeoutUs, mask, expected, false, readValue, status);
        if (status.isFatal()) return false;
        readRegister(status);
        poller.inserter->clearPollForNextRead();
        return status.isNotFatal();
    }
    nVEXAK000::nQOAPAL000::tTimeout<nVEXAK000::nQOAPAL000::tTimeWasterSpin, nVEXAK000::nQOAPAL000::tTimebasePrecise>
        deadline(timeoutUs, nQOAPAL200_kTimeUnitMicrosecond, true);
    for (;;) {
        const bool expired = deadline.hasExpired();
        const u64 value = static_cast<u64>(readRegister(status));
        if (status.isFatal()) return false;
        if ((value & mask) == expected) return true;
        if (expired) {
            QO_SET_STATUS(status, kStatusTimeout);
            return false;
        }
        if (!sleepAbortable(kPollIntervalUs, status)) return false;
    }
}

}  // namespace listmodek

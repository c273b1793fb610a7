// SharedTimerManager: the settling timers of the modem board's two counter interfaces, shared among all
// primitives of the device. Every ComponentUID that needs settling owns one timer; its index is its
// position in the sorted table (so indices renumber when the table changes). Bank 1 is the receive
// (acquisition) side, bank 2 the transmit (generation) side; any bank number but 1 selects bank 2.
//
// Per bank a cycle collects the timers loaded and the lock-management kinds touched; commitBank writes
// them to the hardware once per cycle. A bank whose commit failed stays open, so the next commit writes
// again. Two boards may list one identifier: the table counts its holders, a duplicate is still
// reported, and the entry goes with its last holder.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/config_records.h"
#include "core/regaccess/listmode/read_resources.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class SharedTimerManager : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kMaxTimers = 40;
    static constexpr u32 kReceiveBank = 1;
    static constexpr u32 kTransmitBank = 2;
    // Lock-management kinds, in the order of a bank's lockMgmt maps.
    static constexpr u32 kKindCount = 4;
    static constexpr u32 kKinds[kKindCount] = {0, 1, 3, 4};
    // Longest list-mode wait on a bank's status: its time-out in microseconds must fit 32 bits.
    static constexpr u32 kMaxWaitMs = 4294967;

    using CounterMap = nCounterIfcRegMap::tCounterIfcRegMap;
    using LockMgmtMap = nShared::nLockMgmtRegMap::tLockMgmtRegMap;

    struct Bank {
        CounterMap* counter;
        LockMgmtMap* lockMgmt[kKindCount];
        u64 armedMask;
        bool kindFlags[kKindCount];
        bool committed;
    };

    struct TimerEntry {
        ConfigV1ki::ComponentUID uid;
        u32 holders;  // primitives that added this identifier and have not removed it
    };

    SharedTimerManager(nModemReceiveRegMap::tModemReceiveRegMap* receiveModem,
                       nModemTransmitRegMap::tModemTransmitRegMap* transmitModem,
                       nLo1ReceiveRegMap::tLo1ReceiveRegMap* receiveLo1,
                       nLo1TransmitRegMap::tLo1TransmitRegMap* transmitLo1,
                       listmodek::ListModeRegisterReadResources* listReadResources);
    virtual ~SharedTimerManager();
    SharedTimerManager(const SharedTimerManager&) = delete;
    SharedTimerManager& operator=(const SharedTimerManager&) = delete;

    // Appends the identifier; -52006 when the table holds 40 entries.
    void addComponent(const ConfigV1ki::ComponentUID& uid, tStatus& status);
    // Sorts the table; equal identifiers become one entry that counts all their holders (-52003).
    void sortComponents(tStatus& status);
    // One holder less; the entry goes with its last holder and later entries move down. -52006 absent.
    void removeComponent(const ConfigV1ki::ComponentUID& uid, tStatus& status);

    // Loads the low 24 bits of the setting's first value into its timer (the top byte of the register is
    // kept) and arms the timer for the bank's next commit. -52006 for an identifier without a timer.
    void setTimerCount(u32 bank, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    // The same, but only when the value exceeds the count loaded since the timer's last start, so several
    // primitives sharing a timer get the longest of their requests.
    void raiseTimerCount(u32 bank, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
    void startTimer(u32 bank, const ConfigV1ki::ComponentUID& uid, tStatus& status);
    // Kind 0, 1, 3 or 4 (-52003 otherwise).
    void markIOKind(u32 bank, u32 kind, tStatus& status);
    // Writes the armed masks, the lock-management flags and the enable bit, once per cycle.
    void commitBank(u32 bank, tStatus& status);
    bool readBankStatus(u32 bank, tStatus& status);
    // Inserts a poll of the bank's status into the list being compiled; -52002 outside a list commit,
    // -1074097810 for a time-out above 4294967 ms.
    void waitForBankStatus(u32 bank, u32 timeoutMs, tStatus& status);
    Bank& getBank(u32 bank, tStatus& status);
    // The bank, after starting a new cycle if it was committed.
    Bank& beginBankUpdate(u32 bank, tStatus& status);

    // The timer index of an identifier, or -1 (the table must be sorted).
    i32 findIndex(const ConfigV1ki::ComponentUID& uid) const;
    // findIndex for a request: -1 on an error status, and -1 with -52006 when uid names no timer.
    i32 timerIndex(const ConfigV1ki::ComponentUID& uid, tStatus& status) const;
    u32 componentCount() const { return static_cast<u32>(table_.size()); }
    const TimerEntry& entry(u32 index) const { return table_[index]; }
    bool isPending(u32 index, u32 bank) const { return pending_[index][bankIndex(bank)]; }

    // The read resources whose waits the device aborts (null when none were given).
    listmodek::ListModeRegisterReadResources* getListReadResources() const { return listReadResources_; }

  private:
    static u32 bankIndex(u32 bank) { return bank == kReceiveBank ? 0 : 1; }
    Bank& bankOf(u32 bank) { return banks_[bankIndex(bank)]; }
    void openCycle(Bank& bank);
    void writeCount(Bank& bank, u32 index, u32 value, tStatus& status);

    Bank banks_[2];
    listmodek::ListModeRegisterReadResources* listReadResources_;
    qohtl::FixedVector<TimerEntry, kMaxTimers> table_;
    bool pending_[kMaxTimers][2];
};

}  // namespace nVEXAK000

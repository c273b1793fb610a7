/*
 * Gives each settling ComponentUID a slot in a sorted table of at most 40 entries; the slot's
 * position is its hardware timer index. Per bank, setTimerCount and raiseTimerCount write
 * threshold counts and set armedMask bits, and markIOKind sets kindFlags. commitBank then writes
 * the masks, lock-management bits and enable bit, and marks the bank committed. The next arming or
 * marking call calls openCycle, which clears that state for a new cycle. pending_ tracks, per
 * timer and bank, whether a raised count has been loaded since the last startTimer.
 */
#include "core/primitives/framework/shared_timer_manager.h"

#include "core/primitives/framework/framework_codes.h"

namespace nVEXAK000 {

namespace {

// The bank registers are written whenever asked, changed or not: the shadow takes the value and the
// register goes out (-52006 outside its window). Strobes leave the shadow after a successful write.
template <typename Register>
void writeRegister(Register& reg, u32 value, tStatus& status) {
    // The flush is done even when the shadow already holds the value.
    if (status.isFatal()) return;
    reg.store(value);
    reg.flush(status, true);
}

// Threshold counts occupy the low 24 bits; the lock-kind flag is bit 2 of each LockMgmtGeneral
// register.
constexpr u32 kCountMask = 0xFFFFFFu;
constexpr u32 kLockKindBit = 1u << 2;

}  // namespace

// banks_[0] is the receive side and banks_[1] the transmit side, matching bankIndex. Each lockMgmt
// array follows the kKinds order. pending_ starts all false.
SharedTimerManager::SharedTimerManager(nModemReceiveRegMap::tModemReceiveRegMap* receiveModem,
                                       nModemTransmitRegMap::tModemTransmitRegMap* transmitModem,
                                       nLo1ReceiveRegMap::tLo1ReceiveRegMap* receiveLo1,
                                       nLo1TransmitRegMap::tLo1TransmitRegMap* transmitLo1,
                                       listmodek::ListModeRegisterReadResources* listReadResources)
    : banks_{{&receiveModem->RxCounterWin,
              {&receiveLo1->Lo1A_LockMgmt, &receiveLo1->Lo1B_LockMgmt, &receiveModem->Lo2A_LockMgmt,
               &receiveModem->Lo2B_LockMgmt},
              0,
              {},
              false},
             {&transmitModem->TxCounterWin,
              {&transmitLo1->Lo1A_LockMgmt, &transmitLo1->Lo1B_LockMgmt, &transmitModem->Lo2A_LockMgmt,
               &transmitModem->Lo2B_LockMgmt},
              0,
              {},
              false}},
      listReadResources_(listReadResources),
      pending_{} {}

SharedTimerManager::~SharedTimerManager() = default;

// A lower-bound binary search that returns the first entry not less than uid. For example, with
// [A, C, F] and uid C it narrows low to 1, and the equality check then accepts it.
i32 SharedTimerManager::findIndex(const ConfigV1ki::ComponentUID& uid) const {
    u64 low = 0;
    u64 high = table_.size();
    while (low < high) {
        const u64 mid = low + (high - low) / 2;
        if (table_[mid].uid < uid) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < table_.size() && table_[low].uid == uid) return static_cast<i32>(low);
    return -1;
}

void SharedTimerManager::addComponent(const ConfigV1ki::ComponentUID& uid, tStatus& status) {
    if (status.isFatal()) return;
    // push_back fails once the table holds kMaxTimers entries. The new entry counts one holder and
    // stays unsorted until sortComponents runs.
    if (!table_.push_back(TimerEntry{uid, 1})) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

void SharedTimerManager::sortComponents(tStatus& status) {
    if (status.isFatal()) return;
    // Insertion sort: at most 40 entries, mostly sorted already.
    for (u64 i = 1; i < table_.size(); ++i) {
        const TimerEntry moving = table_[i];
        u64 j = i;
        while (j > 0 && moving.uid < table_[j - 1].uid) {
            // Only strictly greater entries are shifted, so equal identifiers keep their order and
            // end up adjacent for the merge below.
            table_[j] = table_[j - 1];
            --j;
        }
        table_[j] = moving;
    }
    bool duplicates = false;
    for (u64 i = 1; i < table_.size();) {
        if (table_[i].uid == table_[i - 1].uid) {
            // Erasing moves later entries down, so i stays put to compare the new neighbour. For
            // example, [B, A, B] sorts to [A, B, B] and merges to [A, B(2)].
            table_[i - 1].holders += table_[i].holders;
            table_.erase(i);
            duplicates = true;
        } else {
            ++i;
        }
    }
    if (duplicates) QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
}

void SharedTimerManager::removeComponent(const ConfigV1ki::ComponentUID& uid, tStatus& status) {
    if (status.isFatal()) return;
    // The table may not be sorted yet when a constructor undoes its adds: search it all.
    for (u64 i = 0; i < table_.size(); ++i) {
        if (table_[i].uid != uid) continue;
        // Only the last holder removes the entry, and removing it renumbers every later timer.
        if (table_[i].holders > 1) {
            --table_[i].holders;
        } else {
            table_.erase(i);
        }
        return;
    }
    QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
}

void SharedTimerManager::openCycle(Bank& bank) {
    // An open cycle keeps accumulating; only the first call after a commit clears the armed timers
    // and kind flags.
    if (!bank.committed) return;
    bank.armedMask = 0;
    for (bool& flag : bank.kindFlags) flag = false;
    bank.committed = false;
}

i32 SharedTimerManager::timerIndex(const ConfigV1ki::ComponentUID& uid, tStatus& status) const {
    if (status.isFatal()) return -1;
    const i32 index = findIndex(uid);
    if (index < 0) QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
    return index;
}

void SharedTimerManager::writeCount(Bank& bank, u32 index, u32 value, tStatus& status) {
    auto& reg = bank.counter->ThresholdRegister[index];
    // Keeps the register's top byte. For example, shadow 0xAB000010 with value 0x1234567 writes
    // 0xAB234567.
    writeRegister(reg, (value & kCountMask) | (reg.value & ~kCountMask), status);
}

void SharedTimerManager::setTimerCount(u32 bank, const ConfigV1ki::SettlingSetting& setting,
                                       tStatus& status) {
    const i32 index = timerIndex(setting.target, status);
    if (index < 0) return;
    Bank& b = bankOf(bank);
    writeCount(b, static_cast<u32>(index), setting.value0, status);
    // Armed even when the write failed: the commit still names the timer.
    openCycle(b);
    b.armedMask |= u64{1} << index;
}

void SharedTimerManager::raiseTimerCount(u32 bank, const ConfigV1ki::SettlingSetting& setting,
                                         tStatus& status) {
    const i32 index = timerIndex(setting.target, status);
    if (index < 0) return;
    Bank& b = bankOf(bank);
    bool& pending = pending_[index][bankIndex(bank)];
    // The loaded count is taken from the shadow only while a raise is pending. For example,
    // raising to 100 writes 100, a later 80 is skipped, and 150 writes 150.
    const u32 pendingCount = pending ? (b.counter->ThresholdRegister[index].value & kCountMask) : 0;
    pending = true;
    openCycle(b);
    b.armedMask |= u64{1} << index;
    if (pendingCount < setting.value0) writeCount(b, static_cast<u32>(index), setting.value0, status);
}

void SharedTimerManager::startTimer(u32 bank, const ConfigV1ki::ComponentUID& uid, tStatus& status) {
    const i32 index = timerIndex(uid, status);
    if (index < 0) return;
    Bank& b = bankOf(bank);
    // Indices 0-31 use Start0 and 32-39 use Start1; index 35, for example, writes bit 3 of Start1.
    if (index < 32) {
        writeRegister(b.counter->Start0_Register, 1u << index, status);
    } else {
        writeRegister(b.counter->Start1_Register, 1u << (index - 32), status);
    }
    // Starting the timer ends the pending period, so the next raise writes unconditionally.
    pending_[index][bankIndex(bank)] = false;
}

void SharedTimerManager::markIOKind(u32 bank, u32 kind, tStatus& status) {
    if (status.isFatal()) return;
    Bank& b = bankOf(bank);
    openCycle(b);
    for (u32 k = 0; k < kKindCount; ++k) {
        if (kKinds[k] == kind) {
            b.kindFlags[k] = true;
            return;
        }
    }
    // A kind outside kKinds sets an error but still opens the cycle.
    QO_SET_STATUS(status, cbak::kPrimitiveDuplicate);
}

void SharedTimerManager::commitBank(u32 bank, tStatus& status) {
    if (status.isFatal()) return;
    Bank& b = bankOf(bank);
    // A bank already committed in this cycle writes nothing until a setter opens a new cycle.
    if (b.committed) return;
    CounterMap& counter = *b.counter;
    // The 64-bit armed mask is split across two 32-bit mask registers, whose names depend on the
    // bank side.
    const u32 low = static_cast<u32>(b.armedMask);
    const u32 high = static_cast<u32>(b.armedMask >> 32);
    if (bankIndex(bank) == 0) {
        writeRegister(counter.RxThresholdMask0_Register, low, status);
        writeRegister(counter.RxThresholdMask1_Register, high, status);
    } else {
        writeRegister(counter.TxThresholdMask0_Register, low, status);
        writeRegister(counter.TxThresholdMask1_Register, high, status);
    }
    bool anyKind = false;
    for (u32 k = 0; k < kKindCount; ++k) {
        auto& general = b.lockMgmt[k]->LockMgmtGeneral;
        const u32 flag = b.kindFlags[k] ? kLockKindBit : 0;
        writeRegister(general, (general.value & ~kLockKindBit) | flag, status);
        anyKind = anyKind || b.kindFlags[k];
    }
    auto& enable = counter.PllMaskRegister;
    // The receive bank owns bit 2 of the shared PllMaskRegister and the transmit bank bit 1. The
    // bit is set when any kind was marked this cycle and cleared otherwise.
    const u32 bit = bankIndex(bank) == 0 ? 2u : 1u;
    writeRegister(enable, anyKind ? (enable.value | bit) : (enable.value & ~bit), status);
    // A bank whose writes did not all reach the hardware stays open: the next commit writes it again.
    if (status.isNotFatal()) b.committed = true;
}

bool SharedTimerManager::readBankStatus(u32 bank, tStatus& status) {
    if (status.isFatal()) return false;
    return (bankOf(bank).counter->CounterStatusRegister.readRegister(status) & 1u) != 0;
}

void SharedTimerManager::waitForBankStatus(u32 bank, u32 timeoutMs, tStatus& status) {
    if (status.isFatal()) return;
    listmodek::iListInstructionInserter* inserter =
        listReadResources_ != nullptr ? listReadResources_->getPollerWithRedirection().inserter : nullptr;
    if (inserter == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotSupported);
        return;
    }
    // The limit keeps timeoutMs * 1000 within 32 bits: 4294967 * 1000 = 4294967000.
    if (timeoutMs > kMaxWaitMs) {
        QO_SET_STATUS(status, cbak::kSettlingArgumentOutOfRange);
        return;
    }
    auto& reg = bankOf(bank).counter->CounterStatusRegister;
    inserter->setPollForNextRead(timeoutMs * 1000u, 1, 1, true, reg.value, status);
    // The read must directly follow setPollForNextRead so that it is the read being polled;
    // clearing afterwards stops later reads from being polled.
    reg.readRegister(status);
    inserter->clearPollForNextRead();
}

// The status is ignored, and no cycle is opened here.
SharedTimerManager::Bank& SharedTimerManager::getBank(u32 bank, tStatus&) {
    return bankOf(bank);
}

SharedTimerManager::Bank& SharedTimerManager::beginBankUpdate(u32 bank, tStatus& status) {
    Bank& b = bankOf(bank);
    // The cycle is opened only without an error, but the bank is returned either way.
    if (status.isNotFatal()) openCycle(b);
    return b;
}

}  // namespace nVEXAK000

// Status-register checks: a primitive's confirmation that a status register reports success. Outside
// a snooped commit the primitive reads the register (or trusts a running list); during one the check
// becomes a check instruction that the engine evaluates when the step runs, recording a failure in
// bit <index> of its status word. Checks come in pools of 32 per list-mode subsystem (the engine's
// 32 check bits); a store finds the pool of a subsystem id. No locks: all of it runs under the
// device's recursive lock.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/command_control.h"
#include "core/regaccess/listmode/listeners.h"

namespace StatusRegisterCheck {

class StatusRegisterCheckWithRedirection : public nQOAPALS100::tHeapObject {
  public:
    explicit StatusRegisterCheckWithRedirection(u32 checkIndex)
        : index(checkIndex),
          inserter(nullptr),
          commandControl(nullptr),
          listActive(false),
          assumeSatisfied(false),
          listInstructionFlag(false) {}
    virtual ~StatusRegisterCheckWithRedirection() = default;

    void setInserter(listmodek::iListInstructionInserter* value, nQOAPALS100::tStatus& status) {
        if (status.isNotFatal()) inserter = value;
    }
    void setCommandControl(listmodek::CommandControl* value, nQOAPALS100::tStatus& status) {
        if (status.isNotFatal()) commandControl = value;
    }
    void setListActive(bool value, nQOAPALS100::tStatus& status) {
        if (status.isNotFatal()) listActive = value;
    }
    void setAssumeSatisfied(bool value, nQOAPALS100::tStatus& status) {
        if (status.isNotFatal()) assumeSatisfied = value;
    }
    void setListInstructionFlag(bool value, nQOAPALS100::tStatus& status) {
        if (status.isNotFatal()) listInstructionFlag = value;
    }
    bool isNotRedirected() const { return inserter == nullptr; }

    u32 getIndex() const { return index; }
    listmodek::iListInstructionInserter* getInserter() const { return inserter; }
    listmodek::CommandControl* getCommandControl() const { return commandControl; }
    bool isListActive() const { return listActive; }
    bool isAssumeSatisfied() const { return assumeSatisfied; }
    bool getListInstructionFlag() const { return listInstructionFlag; }

    // The owning primitive's evaluation. readRegister reads the status register; during a snooped
    // commit it is called with a status check armed on the inserter, so the read becomes the check
    // instruction and true is returned (the engine evaluates it when the step runs). Outside a commit:
    // passed when a list runs (whose tripped bit the engine's status word then reports) or when
    // assumed satisfied, else when bit 0 of the register is clear.
    template <typename ReadRegister>
    bool evaluate(ReadRegister&& readRegister, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return false;
        if (!isNotRedirected()) {
            inserter->setStatusCheckForNextRead(1, 0, static_cast<u8>(index), listInstructionFlag, 0, status);
            if (status.isFatal()) return false;
            readRegister(status);
            inserter->clearStatusCheckForNextRead();
            return status.isNotFatal();
        }
        if (listActive) {
            if (commandControl == nullptr) return true;
            u32 word = 0;
            u64 low = 0, high = 0;
            commandControl->readDeviceStatus(&word, &low, &high, status);
            return status.isNotFatal() && ((word >> index) & 1u) == 0;
        }
        if (assumeSatisfied) return true;
        const u64 value = readRegister(status);
        return status.isNotFatal() && (value & 1u) == 0;
    }

  private:
    u32 index;
    listmodek::iListInstructionInserter* inserter;
    listmodek::CommandControl* commandControl;
    bool listActive;
    bool assumeSatisfied;
    bool listInstructionFlag;
};

class StatusRegisterCheckPool : public listmodek::iListSnoopingListener, public listmodek::iListStateListener {
  public:
    static constexpr u32 kCheckCount = 32;

    // A failed allocation sets -52000; the checks made so far are kept (and freed by the destructor).
    explicit StatusRegisterCheckPool(nQOAPALS100::tStatus& status);
    ~StatusRegisterCheckPool() override;
    StatusRegisterCheckPool(const StatusRegisterCheckPool&) = delete;
    StatusRegisterCheckPool& operator=(const StatusRegisterCheckPool&) = delete;

    // -52006 when every check is taken. The first acquire returns check 31.
    StatusRegisterCheckWithRedirection* acquire(nQOAPALS100::tStatus& status);
    // -52005 for null. A check already free is not detected: owners release only what they acquired.
    void release(StatusRegisterCheckWithRedirection* check, nQOAPALS100::tStatus& status);
    void setCommandControl(listmodek::CommandControl* commandControl, nQOAPALS100::tStatus& status);

    void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, nQOAPALS100::tStatus& status) override;
    void onStopCommitSnooping(nQOAPALS100::tStatus& status) override;
    void saveDeployedSettings(nQOAPALS100::tStatus&) override {}
    void restoreDeployedSettings(nQOAPALS100::tStatus&) override {}
    void onListInitiate(nQOAPALS100::tStatus& status) override;
    void onListAbort(nQOAPALS100::tStatus& status) override;

    StatusRegisterCheckWithRedirection* getCheck(u32 index) const { return index < kCheckCount ? checks[index] : nullptr; }
    u64 getFreeCount() const { return freeStack.size(); }

    // The base pointers a session keeps.
    listmodek::iListSnoopingListener* asSnoopingListener() { return this; }
    listmodek::iListStateListener* asStateListener() { return this; }

  private:
    qohtl::Vector<StatusRegisterCheckWithRedirection*> freeStack;
    StatusRegisterCheckWithRedirection* checks[kCheckCount];
};

class StatusRegisterCheckPoolStore : public nQOAPALS100::tHeapObject {
  public:
    StatusRegisterCheckPoolStore() {
        for (auto& entry : pools) entry = nullptr;
    }
    virtual ~StatusRegisterCheckPoolStore() = default;
    // Null clears the slot.
    void setPool(u8 subsystemId, StatusRegisterCheckPool* pool, nQOAPALS100::tStatus& status) {
        if (status.isNotFatal()) pools[subsystemId] = pool;
    }
    // -52006 when the slot is empty.
    StatusRegisterCheckPool* getPool(u8 subsystemId, nQOAPALS100::tStatus& status) const;

  private:
    StatusRegisterCheckPool* pools[256];
};

// A primitive's check: acquired from its subsystem's pool on first use, given back when the holder dies.
class AutoReservationStatusRegisterCheck : public nQOAPALS100::tHeapObject {
  public:
    AutoReservationStatusRegisterCheck(u8 subsystem, StatusRegisterCheckPoolStore* poolStore)
        : subsystemId(subsystem), store(poolStore), check(nullptr) {}
    virtual ~AutoReservationStatusRegisterCheck();
    AutoReservationStatusRegisterCheck(const AutoReservationStatusRegisterCheck&) = delete;
    AutoReservationStatusRegisterCheck& operator=(const AutoReservationStatusRegisterCheck&) = delete;

    // The held check, acquired now if none is held yet.
    StatusRegisterCheckWithRedirection* get(nQOAPALS100::tStatus& status);
    StatusRegisterCheckWithRedirection* held() const { return check; }

  private:
    u8 subsystemId;
    StatusRegisterCheckPoolStore* store;
    StatusRegisterCheckWithRedirection* check;
};

}  // namespace StatusRegisterCheck

// What the LO1 and LO2 synthesizer primitives share: the pending and committed settings slices, the
// chip's programming on commit, the settle-after-lock counters of the two lock-management blocks that
// watch the synthesizer (one per list-mode subsystem), the settling timer, lock-loss arming and the lock
// status that the LO status check reports, directly or compiled into a list as status checks.
//
// Subsystem 1 is the acquisition side (bank 1, settling engine 0), subsystem 2 the generation side. A
// caller's subsystem number never indexes anything directly: 1 selects subsystem 1, any other value
// subsystem 2, except where an operation says otherwise.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "core/primitives/lo/lo_identities.h"
#include "core/primitives/lo/lo_synth_helpers.h"
#include "core/regaccess/listmode/listeners.h"
#include "core/regaccess/listmode/read_resources.h"
#include "core/regaccess/listmode/status_check.h"
#include "core/regmaps/lo1/lock_mgmt_regmap.h"

namespace nVEXAK000 {

// A list-mode state listener that hands a list abort of one subsystem to its owner.
template <typename T>
class SubsystemListAbortListener final : public listmodek::iListStateListener {
  public:
    SubsystemListAbortListener(T* listenerOwner, u32 subsystem) : owner(listenerOwner), subsystemId(subsystem) {}
    ~SubsystemListAbortListener() override = default;
    void saveDeployedSettings(nQOAPALS100::tStatus&) override {}
    void restoreDeployedSettings(nQOAPALS100::tStatus&) override {}
    void onListInitiate(nQOAPALS100::tStatus&) override {}
    void onListAbort(nQOAPALS100::tStatus& status) override { owner->onSubsystemListAbort(subsystemId, status); }

    T* owner;
    u32 subsystemId;
};

// The change detection of a slice beyond the synthesizer image: every value word, never the flag bytes.
bool slicesDifferBeyondImage(const Lo1Slice& a, const Lo1Slice& b);
bool slicesDifferBeyondImage(const Lo2Slice& a, const Lo2Slice& b);

template <typename TSlice>
class tLoSynthPrimitiveBase : public cbak::iPrimitive,
                              public listmodek::iListSnoopingListener,
                              public listmodek::iListStateListener {
  public:
    using cbak::iPrimitive::operator new;
    using cbak::iPrimitive::operator delete;
    using LockMap = nShared::nLockMgmtRegMap::tLockMgmtRegMap;
    using Check = StatusRegisterCheck::StatusRegisterCheckWithRedirection;
    using PrimitiveListenerData = cbak::iPrimitive::PrimitiveListenerData;

    static constexpr i32 kLockLost = 2;
    // The settle-after-lock counter runs at 40 counts per microsecond in 31 bits.
    static constexpr u64 kSettleCountsPerUs = 40;
    static constexpr u32 kMaxSettleCount = 0x7FFFFFFFu;

    ~tLoSynthPrimitiveBase() override;

    // Copies the slice into pending and the two settle-after-lock settings (subsystem 1, then 2).
    void deploy(const TSlice& slice, const LoSettleAfterLock& subsystem1, const LoSettleAfterLock& subsystem2,
                nQOAPALS100::tStatus& status);
    // Whether a commit is needed; before a retune, records the other subsystem's lock bit.
    bool prepareCommit(bool force, u32 subsystem, nQOAPALS100::tStatus& status);
    bool isSettled() const { return true; }
    void armLockDetection(u32 subsystem, nQOAPALS100::tStatus& status);
    // 0: locked or not yet armed; 2: lock lost (the list engine's context copied when a check failed).
    void checkStatus(i32& result, ConfigV1ki::CheckStatusContext& context, u32 subsystem, nQOAPALS100::tStatus& status);
    void checkStatus(i32& result, u32 subsystem, nQOAPALS100::tStatus& status);
    // The next commit programs the chip in full.
    void invalidate() { committedValid = false; }
    SubsystemListAbortListener<tLoSynthPrimitiveBase>& getSubsystem2AbortListener() { return abortListener2; }
    SubsystemListAbortListener<tLoSynthPrimitiveBase>& getSubsystem1AbortListener() { return abortListener1; }
    void onSubsystemListAbort(u32 subsystem, nQOAPALS100::tStatus& status);

    void setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting, nQOAPALS100::tStatus& status) override;
    void onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, nQOAPALS100::tStatus& status) override;
    void onStopCommitSnooping(nQOAPALS100::tStatus& status) override;
    void saveDeployedSettings(nQOAPALS100::tStatus&) override {}
    void restoreDeployedSettings(nQOAPALS100::tStatus&) override {}
    void onListInitiate(nQOAPALS100::tStatus&) override {}

    const TSlice& pendingSettings() const { return pending; }
    const TSlice& committedSettings() const { return committed; }
    bool isCommittedValid() const { return committedValid; }
    bool isArmed(u32 subsystem) const { return armed[lockSlot(subsystem)]; }
    const LoIdentity& getIdentity() const { return *identity; }

  protected:
    tLoSynthPrimitiveBase(const LoIdentity& loIdentity, tLmx2592RegMap* chipMap, LockMap* lockMap1, LockMap* lockMap2,
                          SharedTimerManager* sharedTimers, listmodek::ListModeRegisterReadResources* resources,
                          nQOAPALS100::tStatus& status);

    // The lock map, armed flag and sample of subsystem 1 for 1, of subsystem 2 for anything else.
    static u32 lockSlot(u32 subsystem) { return subsystem == 1 ? 0 : 1; }
    // The checks whose assume-satisfied marks a commit clears: subsystem 2's for 2, else subsystem 1's.
    static u32 checkSlot(u32 subsystem) { return subsystem == 2 ? 1 : 0; }
    const ConfigV1ki::ComponentUID& uid() const { return identity->uids[0]; }
    // False only after a construction that failed to take its checks: such an object refuses to work.
    bool hasChecks() const {
        return settledCheck[0] != nullptr && settledCheck[1] != nullptr && lockCheck[0] != nullptr &&
               lockCheck[1] != nullptr;
    }

    // Commit steps shared by both synthesizers: the assume-satisfied marks, the chip's programming (not
    // while a list commit is snooped for subsystem 1 and the settings ask to skip it), the settle
    // registers. Returns whether the chip was reprogrammed.
    bool commitSynthesizer(bool force, u32 subsystem, nQOAPALS100::tStatus& status);
    // The end of a commit that found the status clean: on success the pending slice becomes the
    // committed one; a commit that failed midway leaves the chip in an unknown state, so the committed
    // slice no longer describes it and the next commit programs in full.
    void finishCommit(nQOAPALS100::tStatus& status);
    void startSettlingTimer(u32 subsystem, nQOAPALS100::tStatus& status);
    // Board initialisation of the chip behind the synthesizer control: bit 4, then bit 0 of the control
    // set and each written at once, then the chip's power-on image.
    template <typename TControl>
    void powerUpChip(TControl& control, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        control.setBit4(true);
        control.flush(status, true);
        if (status.isFatal()) return;
        control.setBit0(true);
        control.flush(status, true);
        initializeLmx2592(*chip, status);
    }

    TSlice pending;
    TSlice committed;
    LoSettleAfterLock lockSettle[2];
    bool committedValid;
    const LoIdentity* identity;
    tLmx2592RegMap* chip;
    SharedTimerManager* timers;
    listmodek::ListModeRegisterReadResources* listResources;
    Check* settledCheck[2];
    Check* lockCheck[2];
    LockMap* lockMap[2];
    bool armed[2];
    bool sampled[2];
    bool sampledBit[2];
    bool snooping;
    SubsystemListAbortListener<tLoSynthPrimitiveBase> abortListener2;
    SubsystemListAbortListener<tLoSynthPrimitiveBase> abortListener1;

  private:
    // A status reading through a check: compiled into the list while it is redirected (true), else the
    // register's bit, overruled by the list engine's record of the check. Fills the local context.
    template <typename TRegister>
    bool readThroughCheck(Check& check, TRegister& reg, u64 mask, ConfigV1ki::CheckStatusContext& local,
                          bool& compiled, nQOAPALS100::tStatus& status);
};

extern template class tLoSynthPrimitiveBase<Lo1Slice>;
extern template class tLoSynthPrimitiveBase<Lo2Slice>;

}  // namespace nVEXAK000

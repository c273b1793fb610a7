/*
 * Shared body of the LO1 and LO2 synthesizer primitives, instantiated for both slice types at the
 * end. deploy stages a slice and two settle-after-lock settings. A commit then runs prepareCommit
 * to decide whether the part must write, commitSynthesizer to program the chip and the settle
 * counts, and finishCommit to record the pending slice as committed, or to invalidate the record
 * after a failure. Per lock slot, checkStatus first waits for the settle bit, then arms the lock
 * bit, and after that reports kLockLost when the lock bit, or a bit sampled before a retune, is
 * clear. Four checks come from the list-mode pools and go back in the destructor.
 */
#include "core/primitives/lo/lo_synth_primitive.h"

#include <initializer_list>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// Mask for bit 1 of LockMgmtGeneral, the bit that armLockDetection sets and prepareCommit samples.
constexpr u64 kArmedAndLocked = 0x2;
// Mask for bit 31 of LockMgmtTimeout, just above the settle count that commitSynthesizer writes
// into bits 30:0.
constexpr u64 kSettledAfterLock = 0x80000000u;

}  // namespace

// Compares everything in a slice except the synthesizer image. prepareCommit uses it when the
// images match, so a changed index, bridge or path setting still makes the part write.
bool slicesDifferBeyondImage(const Lo1Slice& a, const Lo1Slice& b) {
    return a.synth.synthIndex != b.synth.synthIndex || !brannicLo::settingsAgree(a.bridge, b.bridge) ||
           !brannicLo::settingsAgree(a.path, b.path) || !brannicLo::settingsAgree(a.gateLagPath, b.gateLagPath);
}

bool slicesDifferBeyondImage(const Lo2Slice& a, const Lo2Slice& b) {
    return a.synth.synthIndex != b.synth.synthIndex || !brannicLo::settingsAgree(a.bridge, b.bridge) ||
           !brannicLo::settingsAgree(a.path, b.path);
}

template <typename TSlice>
tLoSynthPrimitiveBase<TSlice>::tLoSynthPrimitiveBase(const LoIdentity& loIdentity, tLmx2592RegMap* chipMap,
                                                     LockMap* lockMap1, LockMap* lockMap2,
                                                     SharedTimerManager* sharedTimers,
                                                     listmodek::ListModeRegisterReadResources* resources,
                                                     tStatus& status)
    : committedValid(false),
      identity(&loIdentity),
      chip(chipMap),
      timers(sharedTimers),
      listResources(resources),
      settledCheck{nullptr, nullptr},
      lockCheck{nullptr, nullptr},
      lockMap{lockMap1, lockMap2},
      armed{false, false},
      sampled{false, false},
      sampledBit{false, false},
      snooping(false),
      abortListener2(this, 2),
      abortListener1(this, 1) {
    // committedValid starts false, so the first commit programs the chip in full whatever these
    // zeroed copies hold.
    qort::memset(&pending, 0, sizeof(pending));
    qort::memset(&committed, 0, sizeof(committed));
    qort::memset(lockSettle, 0, sizeof(lockSettle));
    timers->addComponent(uid(), status);
    timers->sortComponents(status);
    // Each acquisition below runs only if everything before it succeeded, so a failure leaves the
    // remaining check pointers null.
    if (status.isFatal()) return;
    settledCheck[1] = listResources->getSecondCheckPool().acquire(status);
    if (status.isNotFatal()) lockCheck[1] = listResources->getSecondCheckPool().acquire(status);
    if (status.isNotFatal()) settledCheck[0] = listResources->getFirstCheckPool().acquire(status);
    if (status.isNotFatal()) lockCheck[0] = listResources->getFirstCheckPool().acquire(status);
    // Only checks that were actually acquired get the list-instruction flag; null entries are
    // skipped.
    for (Check* check : {settledCheck[0], settledCheck[1], lockCheck[0], lockCheck[1]}) {
        if (check != nullptr) check->setListInstructionFlag(true, status);
    }
}

template <typename TSlice>
tLoSynthPrimitiveBase<TSlice>::~tLoSynthPrimitiveBase() {
    // Errors from unregistering and releasing go into local statuses and are dropped, so every
    // non-null check is still handed back.
    tStatus local;
    timers->removeComponent(uid(), local);
    for (u32 slot = 0; slot < 2; ++slot) {
        // Slot 1's checks return to the second pool and slot 0's to the first, matching where the
        // constructor took them.
        StatusRegisterCheck::StatusRegisterCheckPool& pool =
            slot == 1 ? listResources->getSecondCheckPool() : listResources->getFirstCheckPool();
        for (Check* check : {settledCheck[slot], lockCheck[slot]}) {
            if (check == nullptr) continue;
            tStatus release;
            pool.release(check, release);
        }
    }
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::deploy(const TSlice& slice, const LoSettleAfterLock& subsystem1,
                                           const LoSettleAfterLock& subsystem2, tStatus& status) {
    if (status.isFatal()) return;
    // Staging only: nothing reaches the chip until a commit, and a failed status keeps the
    // previous staging.
    pending = slice;
    lockSettle[0] = subsystem1;
    lockSettle[1] = subsystem2;
}

template <typename TSlice>
bool tLoSynthPrimitiveBase<TSlice>::prepareCommit(bool force, u32 subsystem, tStatus& status) {
    if (status.isFatal()) return false;
    // Every commit disarms this subsystem's lock slot, so checkStatus waits for the settle bit
    // again before it uses the lock bit.
    armed[lockSlot(subsystem)] = false;
    const bool imageDiffers = pending.synth.synthSettings != committed.synth.synthSettings;
    // With equal images, a part that was never validly committed still writes. Otherwise it writes
    // only when other slice fields differ or the commit is forced.
    if (!imageDiffers) {
        if (!committedValid) return true;
        return slicesDifferBeyondImage(pending, committed) || force;
    }
    // A retune disturbs the other subsystem's lock detection: keep its lock bit as it stands now.
    if (subsystem == 1 || subsystem == 2) {
        // Subsystem 1 samples lock slot 1 and subsystem 2 samples lock slot 0; other subsystems
        // sample nothing.
        const u32 other = subsystem == 1 ? 1 : 0;
        const bool bit = lockMap[other]->LockMgmtGeneral.readBit1(status);
        // The sample is kept only when the read succeeded. checkStatus then uses it in place of
        // the live bit until armLockDetection clears it.
        if (status.isNotFatal()) {
            sampled[other] = true;
            sampledBit[other] = bit;
        }
    }
    return true;
}

template <typename TSlice>
bool tLoSynthPrimitiveBase<TSlice>::commitSynthesizer(bool force, u32 subsystem, tStatus& status) {
    // A part whose last commit failed, or that was never committed, is programmed in full even on
    // an unforced commit.
    const bool programForce = force || !committedValid;
    const u32 checks = checkSlot(subsystem);
    if (!hasChecks()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return false;
    }
    // Undoes the assumption set by onSubsystemListAbort, so the new commit's settle and lock bits
    // are evaluated again.
    settledCheck[checks]->setAssumeSatisfied(false, status);
    lockCheck[checks]->setAssumeSatisfied(false, status);
    bool reprogrammed = false;
    // With commit snooping on, an immediate slice on subsystem 1 leaves the chip alone. The settle
    // counts are still written, and the result is false.
    const bool skip = subsystem == 1 && snooping && pending.synth.isImmediate != 0;
    if (!skip) {
        reprogrammed = programLmx2592(*chip, programForce, pending.synth.synthSettings, committed.synth.synthSettings,
                                      status);
    }
    for (u32 slot = 0; slot < 2; ++slot) {
        if (status.isFatal()) break;
        // The count in 64 bits, saturated: a long settle time must not wrap into a short one.
        u64 count = 0;
        // A slot with settle-after-lock disabled gets a count of 0.
        if (lockSettle[slot].lockSettleDisabled == 0) {
            count = u64{lockSettle[slot].lockSettleTime} * kSettleCountsPerUs;
            if (count > kMaxSettleCount) count = kMaxSettleCount;
        }
        auto& settle = lockMap[slot]->LockMgmtTimeout;
        settle.setBits0_30(static_cast<u32>(count));
        // The settle registers take the caller's force, not programForce, so a part that was never
        // committed does not force these writes.
        settle.flush(status, force);
    }
    return reprogrammed;
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::startSettlingTimer(u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    timers->startTimer(subsystem, uid(), status);
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::finishCommit(tStatus& status) {
    // After a failure the committed copy is no longer trusted, so the next commit forces a full
    // reprogramming instead of a comparison.
    if (status.isFatal()) {
        committedValid = false;
        return;
    }
    committed = pending;
    committedValid = true;
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::armLockDetection(u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    const u32 slot = lockSlot(subsystem);
    // Clearing the sample makes checkStatus read the live lock bit from now on.
    sampled[slot] = false;
    auto& general = lockMap[slot]->LockMgmtGeneral;
    general.setBit1(true);
    general.flush(status, true);
    // The slot counts as armed only after the write succeeded.
    if (status.isNotFatal()) armed[slot] = true;
}

template <typename TSlice>
template <typename TRegister>
bool tLoSynthPrimitiveBase<TSlice>::readThroughCheck(Check& check, TRegister& reg, u64 mask,
                                                     ConfigV1ki::CheckStatusContext& local, bool& compiled,
                                                     tStatus& status) {
    compiled = false;
    // A redirected check is compiled into the instruction list: the next read of reg carries the
    // mask, and the inserter is cleared afterwards. The answer is true with compiled set, because
    // the real outcome is decided when the list runs.
    if (!check.isNotRedirected()) {
        listmodek::iListInstructionInserter* inserter = check.getInserter();
        inserter->setStatusCheckForNextRead(mask, mask, static_cast<u8>(check.getIndex()),
                                            check.getListInstructionFlag(), reg.value, status);
        if (status.isFatal()) return false;
        reg.refresh(status);
        inserter->clearStatusCheckForNextRead();
        compiled = true;
        return true;
    }
    // When not redirected, and while a list is active or the check is assumed satisfied, the
    // register is not read and the bit counts as set.
    bool bit = true;
    if (!check.isListActive() && !check.isAssumeSatisfied()) {
        reg.refresh(status);
        if (status.isFatal()) return false;
        bit = (reg.value & mask) != 0;
    }
    listmodek::CommandControl* control = check.getCommandControl();
    if (control == nullptr) return bit;
    u32 word = 0;
    control->readDeviceStatus(&word, &local.value0, &local.value1, status);
    if (status.isFatal()) return false;
    // A set bit at the check's index in the device status word marks a failed check. For index 3
    // and a word of 0x8, the context flag is set and the result is false, whatever the register
    // bit said.
    if (((word >> check.getIndex()) & 1u) != 0) {
        local.flag = 1;
        return false;
    }
    return bit;
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::checkStatus(i32& result, ConfigV1ki::CheckStatusContext& context, u32 subsystem,
                                                tStatus& status) {
    if (status.isFatal()) return;
    // Snooped immediate slices on subsystem 1 were never programmed, so they report success
    // without any read.
    if (snooping && pending.synth.isImmediate != 0 && subsystem == 1) {
        result = 0;
        context.flag = 0;
        return;
    }
    if (!hasChecks()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    const u32 slot = lockSlot(subsystem);
    LockMap& map = *lockMap[slot];
    ConfigV1ki::CheckStatusContext local;
    qort::memset(&local, 0, sizeof(local));
    bool compiled = false;
    // The lock bit is read even while the slot is not armed, where its value is ignored.
    const bool locked = readThroughCheck(*lockCheck[slot], map.LockMgmtGeneral, kArmedAndLocked, local, compiled, status);
    if (status.isFatal()) return;
    if (armed[slot]) {
        // A bit sampled before the other subsystem's retune takes precedence over the live read.
        const bool state = sampled[slot] ? sampledBit[slot] : locked;
        if (state) {
            result = 0;
            context.flag = 0;
        } else {
            // Only a lost lock passes on the device-status values that the check gathered.
            result = kLockLost;
            context = local;
        }
        return;
    }
    // Not armed yet: arm once the settle-after-lock time has passed.
    ConfigV1ki::CheckStatusContext settledContext;
    qort::memset(&settledContext, 0, sizeof(settledContext));
    const bool settled =
        readThroughCheck(*settledCheck[slot], map.LockMgmtTimeout, kSettledAfterLock, settledContext, compiled, status);
    // A compiled settle check arms at once, since the list judges its outcome. Until the slot is
    // armed, the result stays 0.
    if (status.isNotFatal() && (compiled || settled)) armLockDetection(subsystem, status);
    result = 0;
    context.flag = 0;
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::checkStatus(i32& result, u32 subsystem, tStatus& status) {
    // For callers without a context: the context is filled and then discarded.
    ConfigV1ki::CheckStatusContext dropped;
    qort::memset(&dropped, 0, sizeof(dropped));
    checkStatus(result, dropped, subsystem, status);
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::onSubsystemListAbort(u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    // A true bank status arms lock detection now. Otherwise both checks of the slot are marked
    // assumed satisfied, so readThroughCheck skips their live reads until the next
    // commitSynthesizer clears the mark.
    if (timers->readBankStatus(subsystem, status)) {
        armLockDetection(subsystem, status);
        return;
    }
    if (status.isFatal() || !hasChecks()) return;
    const u32 slot = checkSlot(subsystem);
    settledCheck[slot]->setAssumeSatisfied(true, status);
    lockCheck[slot]->setAssumeSatisfied(true, status);
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::setSettlingAfterIO(u32 engine, const ConfigV1ki::SettlingSetting& setting,
                                                       tStatus& status) {
    if (status.isFatal()) return;
    // A nonzero engine selects the transmit bank and zero selects the receive bank. lockSettle is
    // indexed by bank minus one.
    const u32 bank = engine != 0 ? SharedTimerManager::kTransmitBank : SharedTimerManager::kReceiveBank;
    // The IO kind is marked only for a setting aimed at this part whose slot has settle-after-lock
    // enabled.
    if (setting.target == uid() && lockSettle[bank - 1].lockSettleDisabled == 0) {
        timers->markIOKind(bank, identity->loIndex, status);
    }
    // The count is raised whatever the setting's target, on a copy retargeted to this part.
    ConfigV1ki::SettlingSetting own = setting;
    own.target = uid();
    timers->raiseTimerCount(bank, own, status);
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::onStartCommitSnooping(listmodek::iListInstructionInserter*, tStatus& status) {
    // Snooping turns on only with a clear status, while stopping clears it unconditionally.
    if (status.isNotFatal()) snooping = true;
}

template <typename TSlice>
void tLoSynthPrimitiveBase<TSlice>::onStopCommitSnooping(tStatus&) {
    snooping = false;
}

// Explicit instantiations, needed because the template bodies are defined only in this file.
template class tLoSynthPrimitiveBase<Lo1Slice>;
template class tLoSynthPrimitiveBase<Lo2Slice>;

}  // namespace nVEXAK000

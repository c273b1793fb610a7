/*
 * Drives the reference clock hardware from the two reservation policies. initBoardAfterFPGALoad
 * selects source 0, programs the oscillator and each HMC703 register in a fixed order, waits for
 * lock, and then records the result as the committed state. Client calls only deploy values into
 * the policies. A type-1 message runs commitSettings, which compares the agreed values with
 * source_ and output_ and reprograms only what differs: applyReferenceSource (routing, PLL, lock
 * wait) for the source, setReferenceOutput for the export. getTimeSettled writes the settle count
 * into both lock-management maps and reads back their settled bits.
 */
#include "core/primitives/refclock/tessor_ref_clock_primitive.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"
#include "core/primitives/bringup/bringup_wait.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// The routing bits of each source, in the order they are set: bit 5, 4, 8, 20, 0, 16.
struct SourceRouting {
    // selectReferenceSource writes each flag into the routing register bit of the same number.
    bool bit5, bit4, bit8, bit20, bit0, bit16;
    u32 referenceDivider;
};
// Indexed by the source number; selectReferenceSource refuses any value above 2 before indexing.
// Source 1 additionally needs the 10 MHz frequency checked in applyReferenceSource.
constexpr SourceRouting kRouting[3] = {
    {true, true, false, false, false, false, 2},
    {false, false, false, false, true, true, 2},
    {false, false, true, true, false, false, 20},
};
// Every commit passes this integer divider to programReferencePll, whatever the source.
constexpr u32 kIntegerDivider = 20;
// Written into the 12-bit tuning field at bring-up, and the value fits that width.
constexpr u32 kPowerOnTuning = 0xAA4;

// store replaces the whole cached word and the flush is forced, so the word reaches the chip even
// when the cache already held it.
template <typename TRegister>
void storeAndWrite(TRegister& reg, u32 word, tStatus& status) {
    reg.store(word);
    reg.flush(status, true);
}

}  // namespace

// source_ and output_ start invalid, so a commit made before initBoardAfterFPGALoad programs
// everything. The policies are held by reference and must outlive this object.
tTessorRefClockPrimitive::tTessorRefClockPrimitive(nClockingRegMap::tClockingRegMap* clocking, LockMap* receiveLockMap,
                                                   LockMap* transmitLockMap,
                                                   listmodek::ListModeRegisterReadResources* listResources,
                                                   tTessorReservationPolicies& policies)
    : clocking_(clocking),
      lockMaps_{receiveLockMap, transmitLockMap},
      listResources_(listResources),
      source_{false, {0, 0, 0}},
      output_{false, false},
      sourcePolicy_(policies.referenceClockSource),
      exportPolicy_(policies.referenceClockExport) {}

void tTessorRefClockPrimitive::initBoardAfterFPGALoad(tStatus& status) {
    auto& ref = clocking_->RefSetupWin;
    auto& pll = clocking_->Hmc703Win;
    // Each step runs only while status is not fatal, so the first failure skips every later write;
    // selectReferenceSource and waitForLock make the same check themselves.
    if (status.isNotFatal()) {
        ref.RefPllHmc703Control.setBit4(true);
        ref.RefPllHmc703Control.flush(status, true);
    }
    // Forced, so the routing is written even when its cache already matches source 0.
    selectReferenceSource(0, true, status);
    if (status.isNotFatal()) {
        ref.RefTcxoDacSetup.setBits19_21(7).setBits0_15(1);
        ref.RefTcxoDacSetup.flush(status, true);
    }
    if (status.isNotFatal()) {
        ref.RefTcxoTuning.setBits0_11(kPowerOnTuning);
        ref.RefTcxoTuning.flush(status, true);
    }
    if (status.isNotFatal()) {
        // Bits 1 through 11 are set across two statements and leave in one forced write.
        pll.ResetReg.setBit1(false).setBit2(true).setBit3(true).setBit4(true).setBit5(true).setBit6(true);
        pll.ResetReg.setBit7(true).setBit8(true).setBit9(true).setBit10(true).setBit11(false);
        pll.ResetReg.flush(status, true);
    }
    if (status.isNotFatal()) {
        pll.ResetStrobeReg.setBit6(false);
        pll.ResetStrobeReg.flush(status, true);
    }
    // The PLL registers are written in this order. The fractional register gets 0x100 here and 0
    // near the end, the same before-and-after pattern that programReferencePll uses.
    if (status.isNotFatal()) storeAndWrite(pll.ReferenceDivisorReg, 0x4, status);
    if (status.isNotFatal()) storeAndWrite(pll.FrequencyIntegerReg, 0x28, status);
    if (status.isNotFatal()) storeAndWrite(pll.FrequencyFractionalReg, 0x100, status);
    if (status.isNotFatal()) storeAndWrite(pll.SeedReg, 0xCA8642, status);
    if (status.isNotFatal()) storeAndWrite(pll.SeedConfigReg, 0x7A7C, status);
    if (status.isNotFatal()) storeAndWrite(pll.LockDetectReg, 0x40130A, status);
    if (status.isNotFatal()) storeAndWrite(pll.AnalogEnableReg, 0x2DFFE, status);
    if (status.isNotFatal()) storeAndWrite(pll.ChargePumpReg, 0x8A850, status);
    if (status.isNotFatal()) storeAndWrite(pll.ModulationStepReg, 0x2, status);
    if (status.isNotFatal()) storeAndWrite(pll.PhaseFreqDetectReg, 0x3C0C4, status);
    if (status.isNotFatal()) storeAndWrite(pll.AlternateIntegerReg, 0, status);
    if (status.isNotFatal()) storeAndWrite(pll.SpiTriggerReg, 0, status);
    if (status.isNotFatal()) storeAndWrite(pll.GpoReg, 0x102, status);
    if (status.isNotFatal()) storeAndWrite(pll.FrequencyFractionalReg, 0, status);
    if (status.isNotFatal()) {
        // The lock-detect bit is set only after all the PLL registers are written, and the lock
        // wait follows.
        pll.LockDetectReg.setBit21(true);
        pll.LockDetectReg.flush(status, true);
    }
    waitForLock(status);
    // Whatever happened above, the state is taken as the power-on one, so that a first commit of an
    // unchanged request does not reprogram. The routing register was written from its cache, which
    // keeps the output bit of an earlier commit across a reload of the board FPGA: the output is
    // recorded as that write left it, so a commit that wants it off does clear it.
    source_ = SourceState{true, {0, 0, 0}};
    output_ = OutputState{true, ref.RefRoutingSetup.getBit12()};
    // The policies are told that the hardware holds source 0 with zero settings and no export,
    // which matches source_ and output_ above.
    sourcePolicy_.setCoercedSettings(SourceSettings{0, 0, 0});
    exportPolicy_.setCoercedSettings(false);
}

void tTessorRefClockPrimitive::selectReferenceSource(u32 source, bool forced, tStatus& status) {
    if (status.isFatal()) return;
    if (source > 2) {
        QO_PRINT_AT(kQosdbgLevelError, "ReferenceClockSource cannot be %u", source);
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    const SourceRouting& r = kRouting[source];
    auto& routing = clocking_->RefSetupWin.RefRoutingSetup;
    routing.setBit5(r.bit5).setBit4(r.bit4).setBit8(r.bit8).setBit20(r.bit20).setBit0(r.bit0).setBit16(r.bit16);
    // Bring-up passes forced=true; a commit passes false, so routing that has not changed is not
    // rewritten.
    routing.flush(status, forced);
}

void tTessorRefClockPrimitive::programReferencePll(u32 referenceDivider, u32 integerDivider, u32 tuning,
                                                   tStatus& status) {
    auto& pll = clocking_->Hmc703Win;
    // The flushes are unforced, so only changed words are written. The fractional register still
    // goes out twice: after bring-up it holds 0, storing 0x100 changes it, and storing 0 changes
    // it back.
    pll.FrequencyFractionalReg.store(0x100);
    pll.FrequencyFractionalReg.flush(status, false);
    // The tuning is cut to 12 bits: 0x1ABC becomes 0xABC.
    clocking_->RefSetupWin.RefTcxoTuning.setBits0_11(static_cast<u16>(tuning & 0xFFFu));
    clocking_->RefSetupWin.RefTcxoTuning.flush(status, false);
    pll.ReferenceDivisorReg.setBits1_14(static_cast<u16>(referenceDivider));
    pll.ReferenceDivisorReg.flush(status, false);
    pll.FrequencyIntegerReg.setBits1_16(static_cast<u16>(integerDivider));
    pll.FrequencyIntegerReg.flush(status, false);
    pll.FrequencyFractionalReg.store(0);
    pll.FrequencyFractionalReg.flush(status, false);
    pll.LockDetectReg.setBit21(true);
    pll.LockDetectReg.flush(status, false);
}

void tTessorRefClockPrimitive::waitForLock(tStatus& status) {
    if (status.isFatal()) return;
    // A commit is a client's call: its sleep ends early when the device aborts its waits (removal,
    // stop). A list compile has nothing to delay, so the board is given its time on the clock.
    if (listResources_->getWaitWithRedirection().inserter == nullptr) {
        listResources_->waitMicroseconds(kLockSleepMicroseconds, status);
        if (status.isFatal()) return;
    } else {
        bringup::sleepMilliseconds(kLockSleepMicroseconds / 1000);
    }
    auto& lockState = clocking_->Hmc703Win.LockDetectStateReg;
    // The poll deadline is kLockPollMilliseconds (100 ms), and each wait between polls sleeps at
    // least 1 ms.
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterMillisecondSleepForAtLeast<1>, nQOAPAL000::tTimebaseEfficient>
        deadline(kLockPollMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    // The board presents the chip's 24 bits in bits 1-24 of the word: all ones is a card that left the
    // bus, not a lock.
    const auto answered = [&lockState, &status] {
        if (status.isNotFatal() && lockState.value == 0xFFFFFFFF)
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        return status.isNotFatal();
    };
    // Each pass refreshes the state, fails on an all-ones read, and returns as soon as bit 2
    // (lock) is set. The deadline is tested before the abort code, and a nonzero abort code
    // becomes the status.
    for (;;) {
        lockState.refresh(status);
        if (!answered()) return;
        if (lockState.getBit2()) return;
        if (deadline.hasExpired()) break;
        const i64 aborted = listResources_->getAbortCode();
        if (aborted != 0) {
            QO_SET_STATUS(status, aborted);
            return;
        }
        nQOKAL200_yield();
    }
    // One more read after the deadline, so a lock reached during the last wait still counts as
    // success.
    lockState.refresh(status);
    if (!answered() || lockState.getBit2()) return;
    QO_PRINT_AT(kQosdbgLevelError, "Ref Clock did not lock.");
    QO_SET_STATUS(status, kNotLockedCode);
}

void tTessorRefClockPrimitive::applyReferenceSource(const SourceSettings& settings, tStatus& status) {
    if (status.isFatal()) return;
    // Only source 1 has its frequency checked; for sources 0 and 2 the frequency field is ignored.
    if (settings.source == 1 && settings.frequency != kExternalFrequencyHz) {
        QO_PRINT_AT(kQosdbgLevelError, "external reference clock source frequency must be 10MHz, not %u",
                    settings.frequency);
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    selectReferenceSource(settings.source, false, status);
    if (status.isFatal()) return;
    // The reference divider is 20 for source 2 and 2 otherwise, which matches the referenceDivider
    // column of kRouting.
    programReferencePll(settings.source == 2 ? 20 : 2, kIntegerDivider, settings.tcxoTuning, status);
    waitForLock(status);
}

void tTessorRefClockPrimitive::setReferenceOutput(bool enable, tStatus& status) {
    if (status.isFatal()) return;
    auto& routing = clocking_->RefSetupWin.RefRoutingSetup;
    auto& sync = clocking_->RefSetupWin.RefSyncSetup;
    routing.setBit12(enable);
    routing.flush(status, false);
    // Enabling pulses the sync bit: it is set by an unforced write and then cleared by a forced
    // one. Disabling just clears it.
    sync.setBit0(enable);
    sync.flush(status, false);
    if (enable) {
        sync.setBit0(false);
        sync.flush(status, true);
    }
}

void tTessorRefClockPrimitive::commitSettings(tStatus& status) {
    if (status.isFatal()) return;
    // The agreed values are read and the commit is marked pending before any hardware is touched.
    const SourceSettings agreedSource = sourcePolicy_.currentSettings;
    sourcePolicy_.commitPending = true;
    const bool agreedExport = exportPolicy_.currentSettings;
    exportPolicy_.commitPending = true;
    // Only the parts that differ from the recorded state are reprogrammed. If the source step
    // fails, setReferenceOutput returns at once on the fatal status.
    if (!(source_.valid && source_.settings == agreedSource)) applyReferenceSource(agreedSource, status);
    if (!(output_.valid && output_.enabled == agreedExport)) setReferenceOutput(agreedExport, status);
    if (status.isFatal()) {
        // The policies keep their commit in progress; the next commit reprograms in full.
        source_.valid = false;
        output_.valid = false;
        return;
    }
    // Reached only when both steps succeeded; the recorded state then matches the agreed values,
    // so the next identical commit writes nothing.
    sourcePolicy_.markSettingsCommitted(status);
    exportPolicy_.markSettingsCommitted(status);
    source_ = SourceState{true, agreedSource};
    output_ = OutputState{true, agreedExport};
}

void tTessorRefClockPrimitive::ConfigV1_sendMessage(const u32&, const ConfigV1_MessageType& type, tStatus& status) {
    if (status.isFatal()) return;
    switch (type) {
        case 1:
            commitSettings(status);
            return;
        case 2:
        case 7:
            return;
        default:
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
            return;
    }
}

void tTessorRefClockPrimitive::BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                                              rfvrdreserve::ReservationClientID client,
                                                                              bool enable, tStatus& status) {
    if (status.isFatal()) return;
    // Only primitive id 2 takes the export setting.
    if (id != kOutputPrimitiveId) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    exportPolicy_.deploySettings(client, enable, status);
}

void tTessorRefClockPrimitive::BasecardConfigV1_setReferenceClockSource(const u32& id,
                                                                        rfvrdreserve::ReservationClientID client,
                                                                        const SourceSettings* settings,
                                                                        tStatus& status) {
    if (status.isFatal()) return;
    if (id != kSourcePrimitiveId) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    // A null settings pointer is refused with kStatusBadSize before the policy is touched.
    if (settings == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    sourcePolicy_.deploySettings(client, *settings, status);
}

void tTessorRefClockPrimitive::BasecardConfigV1_getTimeSettled(const u32& id, u32& time, tStatus& status) {
    if (status.isFatal()) return;
    // Only primitive id 0 is served; any other id gets kStatusBadSize and writes nothing.
    if (id != kSourcePrimitiveId) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // In 64 bits and saturated: a long settle time must not wrap into a short one.
    u64 count = u64{time} * kSettleCountsPerUs;
    // For example, 100 µs gives 4000 counts, while 60,000,000 µs gives 2,400,000,000 counts, which
    // is clamped to 0x7FFFFFFF.
    if (count > kMaxSettleCount) count = kMaxSettleCount;
    for (LockMap* map : lockMaps_) {
        map->LockMgmtTimeout.setBits0_30(static_cast<u32>(count));
        map->LockMgmtTimeout.flush(status, false);
    }
    // While a list is compiling, the counts are written but no status is read, and time reports
    // 0xFFFFFFFF.
    if (listResources_->getPollerWithRedirection().inserter != nullptr) {
        time = kTimeDuringListCompile;
        return;
    }
    // time stays as given only if both maps show bit 31. The first unsettled map sets it to 0, and
    // a card that does not answer returns early with time left unchanged.
    for (LockMap* map : lockMaps_) {
        map->LockMgmtStatusA.refresh(status);
        // Every bit is a field (a count under the locked bit): all ones is settled only from a card that
        // still answers.
        if (!deviceAnswered(map->LockMgmtStatusA.value, listResources_->getLogicPresence(), status)) return;
        if (!map->LockMgmtStatusA.getBit31()) {
            time = 0;
            return;
        }
    }
}

}  // namespace nVEXAK000

/*
 * Builds and drives the device's LO subsystem: four synthesizers, two LO1 paths and the LO1 and
 * LO2 common paths, each addressed by a target id. sendMessage dispatches reset, commit-family and
 * lock-detection messages. A commit asks the reservation policies which settings changed, deploys
 * the commit record into every part, asks the changed or forced parts whether they must write, and
 * commits those inside one limiter engage/release pair. deploy stores settings through the
 * policies, plus settle-after-lock entries that reach the synthesizers at the next commit. The
 * status queries and the settled wait map each id through visitSynthesizer or visitPart; an
 * unknown id sets the bad-size status.
 */
#include "core/primitives/lo/lo_subsystem.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/platform/time.h"
#include "core/regmaps/basecard/tessor_board.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

// Indexes into the changed array that the policies fill; the static_assert keeps the policies'
// count at these seven. The LO2 common path has no entry.
enum : u32 {
    kChangedLo1ASynth = 0,
    kChangedLo1BSynth = 1,
    kChangedLo2TxSynth = 2,
    kChangedLo2RxSynth = 3,
    kChangedLo1APath = 4,
    kChangedLo1BPath = 5,
    kChangedLo1CommonPath = 6,
};
static_assert(tTessorLoReservationPolicies::kChangedCount == 7);

// The settle-after-lock entry that selects slot A; any other value selects slot B.
constexpr u32 kEntrySelectsSlotA = 1;

// Every unknown id or message type is reported with this one status.
void badId(tStatus& status) { QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize); }

// The synthesizers and LO1 paths take the subsystem value of the message; the common paths take none.
template <typename Part>
bool prepareCommitOf(Part& part, bool force, u32 value, tStatus& status) {
    // The requires-expression picks the overload at compile time, so one generic lambda can serve
    // parts whose signatures differ.
    if constexpr (requires { part.prepareCommit(force, value, status); }) {
        return part.prepareCommit(force, value, status);
    } else {
        return part.prepareCommit(force, status);
    }
}

// The synthesizers answer at once; the paths are timed by the shared timers.
template <typename Part>
bool isSettledOf(Part& part, u64 timeLeft, tStatus& status) {
    // Synthesizers take no arguments here, so the time left and the status never reach them.
    if constexpr (requires { part.isSettled(timeLeft, status); }) {
        return part.isSettled(timeLeft, status);
    } else {
        return part.isSettled();
    }
}

template <typename Part>
void commitOf(Part& part, bool force, u32 value, tStatus& status) {
    if constexpr (requires { part.commit(force, value, status); }) {
        part.commit(force, value, status);
    } else {
        part.commit(force, status);
    }
}

}  // namespace

// Collects the board's six register maps, cast to their concrete types, for the constructor.
tLoBoardMaps loBoardMapsOf(nTessorBoard::tTessorBoard& board) {
    return tLoBoardMaps{
        static_cast<nLo1TransmitRegMap::tLo1TransmitRegMap*>(board.lo1Transmit),
        static_cast<nLo1ReceiveRegMap::tLo1ReceiveRegMap*>(board.lo1Receive),
        static_cast<nLo1CommonRegMap::tLo1CommonRegMap*>(board.lo1Common),
        static_cast<nModemTransmitRegMap::tModemTransmitRegMap*>(board.modemTransmit),
        static_cast<nModemReceiveRegMap::tModemReceiveRegMap*>(board.modemReceive),
        static_cast<nModemCommonRegMap::tModemCommonRegMap*>(board.modemCommon),
    };
}

// Returns false for any id that is not a synthesizer, and the visitor is not called; the generic
// visitor is instantiated for each synthesizer type.
template <typename Visit>
bool tLoPrimitives::visitSynthesizer(u32 id, Visit&& visit) {
    switch (id) {
        case kLoTargetLo1ASynth: visit(lo1SynthA); return true;
        case kLoTargetLo1BSynth: visit(lo1SynthB); return true;
        case kLoTargetLo2TxSynth: visit(lo2SynthTx); return true;
        case kLoTargetLo2RxSynth: visit(lo2SynthRx); return true;
        default: return false;
    }
}

// Synthesizer ids are tried first, then the four paths; false means that no part has this id.
template <typename Visit>
bool tLoPrimitives::visitPart(u32 id, Visit&& visit) {
    if (visitSynthesizer(id, visit)) return true;
    switch (id) {
        case kLoTargetLo1APath: visit(lo1PathA); return true;
        case kLoTargetLo1BPath: visit(lo1PathB); return true;
        case kLoTargetLo1CommonPath: visit(lo1CommonPath); return true;
        case kLoTargetLo2CommonPath: visit(lo2CommonPath); return true;
        default: return false;
    }
}

// Both LO1 paths and the LO1 common path share the LO1 common window; each LO1 path gets its own
// mmWave window (0 for A, 1 for B); both LO2 synthesizers share the LO2 common window with the LO2
// common path.
tLoPrimitives::tLoPrimitives(listmodek::ListModeRegisterReadResources& resources, tTessorLimiterHelper& limiterHelper,
                             const tLoBoardMaps& maps, SharedTimerManager& timers,
                             tTessorLoReservationPolicies& policySet, tStatus& status)
    : listResources(resources),
      limiter(limiterHelper),
      lo1SynthA(kLo1AIdentity, &maps.lo1Common->Lo1A_SynthWin, &maps.lo1Receive->Lo1A_LockMgmt,
                &maps.lo1Transmit->Lo1A_LockMgmt, &timers, &resources, status),
      lo1SynthB(kLo1BIdentity, &maps.lo1Common->Lo1B_SynthWin, &maps.lo1Receive->Lo1B_LockMgmt,
                &maps.lo1Transmit->Lo1B_LockMgmt, &timers, &resources, status),
      lo1PathA(kLo1AIdentity, &maps.lo1Common->Lo1ComWin, &maps.lo1Common->MmWave0_LoWin, &timers),
      lo1PathB(kLo1BIdentity, &maps.lo1Common->Lo1ComWin, &maps.lo1Common->MmWave1_LoWin, &timers),
      lo2SynthTx(kLo2TxIdentity, &maps.modemCommon->Lo2ComWin, &maps.modemCommon->Lo2A_SynthWin,
                 &maps.modemTransmit->IfTxLoWin, &maps.modemReceive->Lo2A_LockMgmt, &maps.modemTransmit->Lo2A_LockMgmt,
                 &timers, &resources, status),
      lo2SynthRx(kLo2RxIdentity, &maps.modemCommon->Lo2ComWin, &maps.modemCommon->Lo2B_SynthWin,
                 &maps.modemReceive->IfRxLoWin, &maps.modemReceive->Lo2B_LockMgmt, &maps.modemTransmit->Lo2B_LockMgmt,
                 &timers, &resources, status),
      lo1CommonPath(&maps.lo1Common->Lo1ComWin),
      lo2CommonPath(&maps.modemCommon->Lo2ComWin),
      policies(policySet) {
    // Until a deploy arrives, every settle-after-lock slot holds zeros, and these zeros are handed
    // to the synthesizers at each commit.
    qort::memset(&commitRecord, 0, sizeof(commitRecord));
    qort::memset(settleAfterLock, 0, sizeof(settleAfterLock));
}

// The parts go in reverse field order with the members; the instruction-framework reference last.
tLoPrimitives::~tLoPrimitives() = default;

// Only the six synthesizers and LO1 paths are registered; the common paths are not. Each part's
// listener entries are gathered before registration, and after a fatal status the remaining parts
// are skipped.
void tLoPrimitives::addPrimitives(PrimitiveManagerCommon& manager, tStatus& status) {
    if (status.isFatal()) return;
    auto add = [&](cbak::iPrimitive& part, auto&& collect) {
        if (status.isFatal()) return;
        PrimitiveManagerCommon::ListenerEntries entries;
        collect(entries);
        manager.addPrimitive(&part, entries, status);
    };
    add(lo1SynthA, [&](auto& e) { lo1SynthA.getComponentUIDs(e, status); });
    add(lo1SynthB, [&](auto& e) { lo1SynthB.getComponentUIDs(e, status); });
    add(lo1PathA, [&](auto& e) { lo1PathA.getComponentUIDs(e, status); });
    add(lo1PathB, [&](auto& e) { lo1PathB.getComponentUIDs(e, status); });
    add(lo2SynthTx, [&](auto& e) { lo2SynthTx.getComponentUIDs(e, status); });
    add(lo2SynthRx, [&](auto& e) { lo2SynthRx.getComponentUIDs(e, status); });
}

void tLoPrimitives::setIFWResources(const qohtl::SharedPtr<iEngineSettlingResources>& resources) {
    ifwResources = resources;
}

// All writes run inside one limiter engage/release pair: each LO1 synthesizer before its path,
// then the LO2 synthesizers, the common paths, and the policies' own defaults.
void tLoPrimitives::initBoardAfterFPGALoad(tStatus& status) {
    if (status.isFatal()) return;
    limiter.engage(status);
    lo1SynthA.initBoard(status);
    lo1PathA.initBoard(status);
    lo1SynthB.initBoard(status);
    lo1PathB.initBoard(status);
    lo2SynthTx.initBoard(status);
    lo2SynthRx.initBoard(status);
    lo1CommonPath.resetToDefaults(status);
    lo2CommonPath.resetToDefaults(status);
    policies.resetToDefaults(status);
    limiter.release(status);
}

void tLoPrimitives::sendMessage(const u32* ids, u32 count, LoMessageType type, const LoMessageContext& context,
                                tStatus& status) {
    if (status.isFatal()) return;
    switch (type) {
        case kLoMessageReset:
            for (u32 i = 0; i < count; ++i) {
                // Both common paths are reset under the limiter, and the policies' copy of the
                // common settings in the commit record is reset to match.
                if (ids[i] == kLoTargetResetCommonPaths) {
                    limiter.engage(status);
                    lo1CommonPath.resetToDefaults(status);
                    lo2CommonPath.resetToDefaults(status);
                    policies.resetCommonPathSettings(commitRecord, status);
                    limiter.release(status);
                } else if (ids[i] == kLoTargetLorvaneLo) {
                    if (status.isNotFatal()) policies.resetLorvaneLoSettings();
                } else {
                    // Processing stops at the first unknown id; the ids before it have already
                    // been applied.
                    badId(status);
                    return;
                }
            }
            return;
        case kLoMessageCommit:
        case kLoMessagePreCommit:
        case kLoMessageForcedCommit:
        case kLoMessageForcedPreCommit:
            for (u32 i = 0; i < count; ++i) {
                // Each commit id in the list runs a full commit pass, so repeating the id repeats
                // the pass.
                if (ids[i] == kLoTargetCommit) {
                    if (status.isNotFatal()) commit(type, context, status);
                } else if (ids[i] == kLoTargetLorvaneLo) {
                    policies.commitLorvaneLoSettings(context.client, status);
                } else {
                    badId(status);
                    return;
                }
            }
            return;
        case kLoMessageArmLockDetection:
            // The loop also stops at the first fatal status, leaving later synthesizers unarmed.
            for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
                const bool known = visitSynthesizer(
                    ids[i], [&](auto& synth) { synth.armLockDetection(context.direction, status); });
                if (!known) {
                    badId(status);
                    return;
                }
            }
            return;
        default:
            badId(status);
            return;
    }
}

// Example: a plain commit with only the LO1A synthesizer changed asks LO1A and the LO2 common
// path; if only LO1A answers true, it alone is committed under the limiter.
void tLoPrimitives::commit(LoMessageType type, const LoMessageContext& context, tStatus& status) {
    if (status.isFatal()) return;
    // Only the four commit-family types are accepted; any type ordered after the forced pre-commit
    // is refused.
    if (type > kLoMessageForcedPreCommit) {
        badId(status);
        return;
    }
    bool changed[tTessorLoReservationPolicies::kChangedCount] = {};
    policies.prepareSettingsToCommit(commitRecord, changed, context.client, status);

    // Rows follow the deploy calls below: 0 LO1A, 1 LO1B, 2 LO2Tx, 3 LO2Rx, each with a slot A and
    // a slot B entry.
    const LoSettleAfterLock(&s)[4][2] = settleAfterLock;
    lo1SynthA.deploy(commitRecord.lo1A, s[0][kSlotA], s[0][kSlotB], status);
    lo1SynthB.deploy(commitRecord.lo1B, s[1][kSlotA], s[1][kSlotB], status);
    lo1PathA.deploy(commitRecord.lo1A, status);
    lo1PathB.deploy(commitRecord.lo1B, status);
    lo2SynthTx.deploy(commitRecord.lo2Tx, s[2][kSlotA], s[2][kSlotB], status);
    lo2SynthRx.deploy(commitRecord.lo2Rx, s[3][kSlotA], s[3][kSlotB], status);
    lo1CommonPath.deploy(commitRecord.lo1CommonPath, status);
    lo2CommonPath.deploy(commitRecord.lo2CommonPath, status);

    // Type 3 forces the paths and the LO2 synthesizers; only a forced commit forces the LO1 ones.
    const bool force = type > kLoMessagePreCommit;
    const bool lo1Forced = type == kLoMessageForcedCommit;
    const u32 value = context.direction;
    // asked marks parts whose prepareCommit is consulted; write holds its answer. The array order
    // is also the commit order below.
    struct Ask {
        u32 id;
        bool asked;
        bool write;
    } asks[8] = {
        {kLoTargetLo1ASynth, lo1Forced || changed[kChangedLo1ASynth], false},
        {kLoTargetLo1APath, force || changed[kChangedLo1APath], false},
        {kLoTargetLo1BSynth, lo1Forced || changed[kChangedLo1BSynth], false},
        {kLoTargetLo1BPath, force || changed[kChangedLo1BPath], false},
        {kLoTargetLo2TxSynth, force || changed[kChangedLo2TxSynth], false},
        {kLoTargetLo2RxSynth, force || changed[kChangedLo2RxSynth], false},
        {kLoTargetLo1CommonPath, force || changed[kChangedLo1CommonPath], false},
        {kLoTargetLo2CommonPath, true, false},  // it has no change flag
    };
    bool any = false;
    for (Ask& a : asks) {
        if (!a.asked) continue;
        visitPart(a.id, [&](auto& part) { a.write = prepareCommitOf(part, force, value, status); });
        any = any || a.write;
    }
    // The limiter is engaged only when at least one part must write; a pre-commit type reaches
    // preCommit in commitPart.
    if (any) {
        limiter.engage(status);
        for (const Ask& a : asks) {
            if (a.write) commitPart(type, context, a.id, status);
        }
        limiter.release(status);
    }
    // The policies are told that the settings were committed even when no part wrote.
    policies.markSettingsCommitted(status);
}

// Plain and forced commits call commit; the two pre-commit types only raise attenuators through
// preCommit. Only the two forced types pass force.
void tLoPrimitives::commitPart(LoMessageType type, const LoMessageContext& context, u32 id, tStatus& status) {
    if (status.isFatal()) return;
    if (type > kLoMessageForcedPreCommit) {
        badId(status);
        return;
    }
    const bool commits = type == kLoMessageCommit || type == kLoMessageForcedCommit;
    const bool force = type == kLoMessageForcedCommit || type == kLoMessageForcedPreCommit;
    const u32 value = context.direction;
    const bool known = visitPart(id, [&](auto& part) {
        if (commits) {
            commitOf(part, force, value, status);
        } else {
            part.preCommit(force, status);
        }
    });
    if (!known) badId(status);
}

// A record whose client is not admitted by the deploy gate is dropped whole, settle-after-lock
// entries included.
void tLoPrimitives::deploy(const tDeployGate& caller, const brannicLo::LoSettings& record, tStatus& status) {
    if (!caller.admits(record.client, status)) return;
    policies.deploySettings(record.settings, record.client, status);
    // Device-wide and stored whatever the policies answered; they reach the synthesizers at the next
    // commit.
    for (u32 lo = 0; lo < 4; ++lo) {
        const brannicLo::LoSettleAfterLockEntry& e = record.settleAfterLock[lo];
        // Example: an entry with slot 1 updates that LO's slot A; slot 0 or 2 updates slot B. The
        // other slot keeps its earlier value.
        const u32 slot = e.slot == kEntrySelectsSlotA ? kSlotA : kSlotB;
        settleAfterLock[lo][slot] = LoSettleAfterLock{e.lockSettleDisabled, e.lockSettleTime};
    }
}

void tLoPrimitives::attachListModeListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (!ifwResources) {
        QO_SET_STATUS(status, kNoIfwResourcesCode);
        return;
    }
    session.addSnoopingListener(&lo2SynthTx, status);
    session.addSnoopingListener(&lo2SynthRx, status);
    session.addSnoopingListener(&lo1SynthA, status);
    session.addSnoopingListener(&lo1SynthB, status);
    // Only the low 32 bits of the session's client id form the reservation client.
    const rfvrdreserve::ReservationClientID client(static_cast<u32>(session.getClientId() & 0xFFFFFFFFu));
    const u8 acquisition =
        static_cast<u8>(ifwResources->getListModeContext(iEngineSettlingResources::kAcquisitionEngine) & 0xFFu);
    const bool acquisitionSide = session.getSubsystemId() == acquisition;
    // Per synthesizer (LO1A, LO1B, LO2Tx, LO2Rx): the client's setting is definite (held) and immediate
    // (in list mode). A client without LO reservations still gets the listeners below.
    bool held[4] = {};
    bool listMode[4] = {};
    tStatus query;
    // The query uses its own status, so a failed lookup does not fail the attach; held and
    // listMode then stay false and only the path listeners are added.
    policies.findClientLoReservations(held, listMode, client, query);
    auto addSynth = [&](listmodek::iListStateListener& face, listmodek::iListStateListener& abort) {
        session.addStateListener(&face, status);
        session.addStateListener(&abort, status);
    };
    // The non-acquisition side takes LO2Tx and both LO1 synthesizers with their subsystem-2 abort
    // listeners; the acquisition side takes LO2Rx, and each LO1 synthesizer only when not in list
    // mode, with subsystem-1 abort listeners.
    if (!acquisitionSide) {
        if (held[2]) addSynth(lo2SynthTx, lo2SynthTx.getSubsystem2AbortListener());
        if (held[0]) addSynth(lo1SynthA, lo1SynthA.getSubsystem2AbortListener());
        if (held[1]) addSynth(lo1SynthB, lo1SynthB.getSubsystem2AbortListener());
    } else {
        if (held[3]) addSynth(lo2SynthRx, lo2SynthRx.getSubsystem1AbortListener());
        if (held[0] && !listMode[0]) addSynth(lo1SynthA, lo1SynthA.getSubsystem1AbortListener());
        if (held[1] && !listMode[1]) addSynth(lo1SynthB, lo1SynthB.getSubsystem1AbortListener());
    }
    // The path listeners are added on every attach; the LO2 common path is not a list-state
    // listener.
    session.addStateListener(&lo1PathA, status);
    session.addStateListener(&lo1PathB, status);
    session.addStateListener(&lo1CommonPath, status);
}

void tLoPrimitives::checkStatus(const u32* ids, u32 count, i32* out, u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    // The byte count is computed in 64 bits so a large count cannot wrap; zeroing first leaves 0
    // in every entry after an unknown id.
    if (count != 0) qort::memset(out, 0, u64{count} * sizeof(i32));
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        const bool known = visitSynthesizer(ids[i], [&](auto& synth) { synth.checkStatus(out[i], subsystem, status); });
        if (!known) {
            badId(status);
            return;
        }
    }
}

void tLoPrimitives::checkStatusWithContext(const u32* ids, u32 count, i32* out, ConfigV1ki::CheckStatusContext* contexts,
                                           u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    if (count != 0) {
        qort::memset(out, 0, u64{count} * sizeof(i32));
        qort::memset(contexts, 0, u64{count} * sizeof(ConfigV1ki::CheckStatusContext));
    }
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        const bool known = visitSynthesizer(
            ids[i], [&](auto& synth) { synth.checkStatus(out[i], contexts[i], subsystem, status); });
        if (!known) {
            badId(status);
            return;
        }
    }
}

// Each id is asked with the time still left at its turn. An unknown id sets the bad-size status
// and counts as not settled, but the loop goes on.
bool tLoPrimitives::waitUntilSettled(const u32* ids, u32 count, u32 timeoutMs, tStatus& status) {
    if (status.isFatal()) return false;
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterMillisecondSleepForAtLeast<1>, nQOAPAL000::tTimebaseEfficient>
        deadline(timeoutMs, nQOAPAL200_kTimeUnitMillisecond, true);
    bool settled = true;
    for (u32 i = 0; i < count; ++i) {
        const u64 left = deadline.getRemaining();
        bool answer = false;
        if (!visitPart(ids[i], [&](auto& part) { answer = isSettledOf(part, left, status); })) badId(status);
        settled = settled && answer;
    }
    return settled;
}

// Every part forgets its committed copy, so each one's next prepareCommit answers true.
void tLoPrimitives::invalidateCommittedSettings() {
    lo1SynthA.invalidate();
    lo1SynthB.invalidate();
    lo2SynthTx.invalidate();
    lo2SynthRx.invalidate();
    lo1PathA.invalidate();
    lo1PathB.invalidate();
    lo1CommonPath.invalidate();
    lo2CommonPath.invalidate();
}

}  // namespace nVEXAK000

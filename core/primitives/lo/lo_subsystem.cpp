#include "core/primitives/lo/lo_subsystem.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/platform/time.h"
#include "core/regmaps/basecard/tessor_board.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

namespace {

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

void badId(tStatus& status) { QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize); }

}  // namespace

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

tLoPrimitives::tLoPrimitives(listmodek::ListModeRegisterReadResources& resources, tTessorLimiterHelper& limiterHelper,
                             const tLoBoardMaps& maps, SharedTimerManager& timers,
                             tTessorLoReservationPolicies& policySet, tStatus& status)
    : lo1SynthA(kLo1AIdentity, &maps.lo1Common->Lo1A_SynthWin, &maps.lo1Receive->Lo1A_LockMgmt,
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
      listResources(resources),
      limiter(limiterHelper),
      policies(policySet) {
    qort::memset(&commitRecord, 0, sizeof(commitRecord));
    qort::memset(settleAfterLock, 0, sizeof(settleAfterLock));
}

// The parts go in reverse field order with the members; the instruction-framework reference last.
tLoPrimitives::~tLoPrimitives() = default;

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
                if (ids[i] == kLoTargetResetCommonPaths) {
                    limiter.engage(status);
                    lo1CommonPath.resetToDefaults(status);
                    lo2CommonPath.resetToDefaults(status);
                    policies.resetCommonPathSettings(commitRecord, status);
                    limiter.release(status);
                } else if (ids[i] == kLoTargetLorvaneLo) {
                    if (status.isNotFatal()) policies.resetLorvaneLoSettings();
                } else {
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
            for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
                switch (ids[i]) {
                    case kLoTargetLo1ASynth:
                        lo1SynthA.armLockDetection(context.direction, status);
                        break;
                    case kLoTargetLo1BSynth:
                        lo1SynthB.armLockDetection(context.direction, status);
                        break;
                    case kLoTargetLo2TxSynth:
                        lo2SynthTx.armLockDetection(context.direction, status);
                        break;
                    case kLoTargetLo2RxSynth:
                        lo2SynthRx.armLockDetection(context.direction, status);
                        break;
                    default:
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

void tLoPrimitives::commit(LoMessageType type, const LoMessageContext& context, tStatus& status) {
    if (status.isFatal()) return;
    if (type > kLoMessageForcedPreCommit) {
        badId(status);
        return;
    }
    bool changed[tTessorLoReservationPolicies::kChangedCount] = {};
    policies.prepareSettingsToCommit(commitRecord, changed, context.client, status);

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
        switch (a.id) {
            case kLoTargetLo1ASynth:
                a.write = lo1SynthA.prepareCommit(force, value, status);
                break;
            case kLoTargetLo1APath:
                a.write = lo1PathA.prepareCommit(force, value, status);
                break;
            case kLoTargetLo1BSynth:
                a.write = lo1SynthB.prepareCommit(force, value, status);
                break;
            case kLoTargetLo1BPath:
                a.write = lo1PathB.prepareCommit(force, value, status);
                break;
            case kLoTargetLo2TxSynth:
                a.write = lo2SynthTx.prepareCommit(force, value, status);
                break;
            case kLoTargetLo2RxSynth:
                a.write = lo2SynthRx.prepareCommit(force, value, status);
                break;
            case kLoTargetLo1CommonPath:
                a.write = lo1CommonPath.prepareCommit(force, status);
                break;
            default:
                a.write = lo2CommonPath.prepareCommit(force, status);
                break;
        }
        any = any || a.write;
    }
    if (any) {
        limiter.engage(status);
        for (const Ask& a : asks) {
            if (a.write) commitPart(type, context, a.id, status);
        }
        limiter.release(status);
    }
    policies.markSettingsCommitted(status);
}

void tLoPrimitives::commitPart(LoMessageType type, const LoMessageContext& context, u32 id, tStatus& status) {
    if (status.isFatal()) return;
    if (type > kLoMessageForcedPreCommit) {
        badId(status);
        return;
    }
    const bool commits = type == kLoMessageCommit || type == kLoMessageForcedCommit;
    const bool force = type == kLoMessageForcedCommit || type == kLoMessageForcedPreCommit;
    const u32 value = context.direction;
    auto run = [&](auto& part) {
        if (commits) {
            part.commit(force, value, status);
        } else {
            part.preCommit(force, status);
        }
    };
    switch (id) {
        case kLoTargetLo1ASynth:
            run(lo1SynthA);
            return;
        case kLoTargetLo1BSynth:
            run(lo1SynthB);
            return;
        case kLoTargetLo2TxSynth:
            run(lo2SynthTx);
            return;
        case kLoTargetLo2RxSynth:
            run(lo2SynthRx);
            return;
        case kLoTargetLo1APath:
            run(lo1PathA);
            return;
        case kLoTargetLo1BPath:
            run(lo1PathB);
            return;
        case kLoTargetLo1CommonPath:
            if (commits) {
                lo1CommonPath.commit(force, status);
            } else {
                lo1CommonPath.preCommit(force, status);
            }
            return;
        case kLoTargetLo2CommonPath:
            if (commits) {
                lo2CommonPath.commit(force, status);
            } else {
                lo2CommonPath.preCommit(force, status);
            }
            return;
        default:
            badId(status);
            return;
    }
}

void tLoPrimitives::deploy(const brannicLo::LoSettings& record, tStatus& status) {
    if (status.isFatal()) return;
    policies.deploySettings(record.settings, record.client, status);
    // Device-wide and stored whatever the policies answered; they reach the synthesizers at the next
    // commit.
    for (u32 lo = 0; lo < 4; ++lo) {
        const brannicLo::LoSettleAfterLockEntry& e = record.settleAfterLock[lo];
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
    const rfvrdreserve::ReservationClientID client(static_cast<u32>(session.getClientId() & 0xFFFFFFFFu));
    const u8 acquisition =
        static_cast<u8>(ifwResources->getListModeContext(iEngineSettlingResources::kAcquisitionEngine) & 0xFFu);
    const bool acquisitionSide = session.getSubsystemId() == acquisition;
    // Per synthesizer (LO1A, LO1B, LO2Tx, LO2Rx): the client's setting is definite (held) and immediate
    // (in list mode). A client without LO reservations still gets the listeners below.
    bool held[4] = {};
    bool listMode[4] = {};
    tStatus query;
    policies.findClientLoReservations(held, listMode, client, query);
    auto addSynth = [&](listmodek::iListStateListener& face, listmodek::iListStateListener& abort) {
        session.addStateListener(&face, status);
        session.addStateListener(&abort, status);
    };
    if (!acquisitionSide) {
        if (held[2]) addSynth(lo2SynthTx, lo2SynthTx.getSubsystem2AbortListener());
        if (held[0]) addSynth(lo1SynthA, lo1SynthA.getSubsystem2AbortListener());
        if (held[1]) addSynth(lo1SynthB, lo1SynthB.getSubsystem2AbortListener());
    } else {
        if (held[3]) addSynth(lo2SynthRx, lo2SynthRx.getSubsystem1AbortListener());
        if (held[0] && !listMode[0]) addSynth(lo1SynthA, lo1SynthA.getSubsystem1AbortListener());
        if (held[1] && !listMode[1]) addSynth(lo1SynthB, lo1SynthB.getSubsystem1AbortListener());
    }
    session.addStateListener(&lo1PathA, status);
    session.addStateListener(&lo1PathB, status);
    session.addStateListener(&lo1CommonPath, status);
}

void tLoPrimitives::checkStatus(const u32* ids, u32 count, i32* out, u32 subsystem, tStatus& status) {
    if (status.isFatal()) return;
    if (count != 0) qort::memset(out, 0, u64{count} * sizeof(i32));
    for (u32 i = 0; i < count && status.isNotFatal(); ++i) {
        switch (ids[i]) {
            case kLoTargetLo1ASynth:
                lo1SynthA.checkStatus(out[i], subsystem, status);
                break;
            case kLoTargetLo1BSynth:
                lo1SynthB.checkStatus(out[i], subsystem, status);
                break;
            case kLoTargetLo2TxSynth:
                lo2SynthTx.checkStatus(out[i], subsystem, status);
                break;
            case kLoTargetLo2RxSynth:
                lo2SynthRx.checkStatus(out[i], subsystem, status);
                break;
            default:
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
        switch (ids[i]) {
            case kLoTargetLo1ASynth:
                lo1SynthA.checkStatus(out[i], contexts[i], subsystem, status);
                break;
            case kLoTargetLo1BSynth:
                lo1SynthB.checkStatus(out[i], contexts[i], subsystem, status);
                break;
            case kLoTargetLo2TxSynth:
                lo2SynthTx.checkStatus(out[i], contexts[i], subsystem, status);
                break;
            case kLoTargetLo2RxSynth:
                lo2SynthRx.checkStatus(out[i], contexts[i], subsystem, status);
                break;
            default:
                badId(status);
                return;
        }
    }
}

bool tLoPrimitives::waitUntilSettled(const u32* ids, u32 count, u32 timeoutMs, tStatus& status) {
    if (status.isFatal()) return false;
    nQOAPAL000::tTimeout<nQOAPAL000::tTimeWasterMillisecondSleepForAtLeast<1>, nQOAPAL000::tTimebaseEfficient>
        deadline(timeoutMs, nQOAPAL200_kTimeUnitMillisecond, true);
    bool settled = true;
    for (u32 i = 0; i < count; ++i) {
        const u64 left = deadline.getRemaining();
        bool answer = false;
        switch (ids[i]) {
            case kLoTargetLo1ASynth:
                answer = lo1SynthA.isSettled();
                break;
            case kLoTargetLo1BSynth:
                answer = lo1SynthB.isSettled();
                break;
            case kLoTargetLo2TxSynth:
                answer = lo2SynthTx.isSettled();
                break;
            case kLoTargetLo2RxSynth:
                answer = lo2SynthRx.isSettled();
                break;
            case kLoTargetLo1CommonPath:
                answer = lo1CommonPath.isSettled(left, status);
                break;
            case kLoTargetLo2CommonPath:
                answer = lo2CommonPath.isSettled(left, status);
                break;
            case kLoTargetLo1APath:
                answer = lo1PathA.isSettled(left, status);
                break;
            case kLoTargetLo1BPath:
                answer = lo1PathB.isSettled(left, status);
                break;
            default:
                badId(status);
                answer = false;
                break;
        }
        settled = settled && answer;
    }
    return settled;
}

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

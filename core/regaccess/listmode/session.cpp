#include "core/regaccess/listmode/session.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"
#include "core/regaccess/listmode/listmode_codes.h"

namespace listmodek {

using nQOAPALS100::tStatus;

Session::Session(CommandControl* control, pcode::Assembler* listAssembler, u8 subsystem)
    : cleanupMode(0),
      subsystemId(subsystem),
      traitsCached(false),
      isSnooping(false),
      isInitiated(false),
      commandControl(control),
      assembler(listAssembler),
      snoopStatus(),
      clientId(0) {
    qort::memset(&traits, 0, sizeof traits);
}

Session::~Session() {
    if (cleanupMode == 0) {
        tStatus local;
        if (isSnooping) {
            for (u64 i = 0; i < stateListeners.members.size(); ++i) {
                tStatus fresh;
                stateListeners.members[i]->restoreDeployedSettings(fresh);
                local.merge(fresh);
            }
            snoopingListeners.onStopCommitSnooping(local);
            {
                tStatus fresh;
                assembler->endCompile(fresh);
                local.merge(fresh);
            }
            // While a list of the engine may run (this session's or another's) the listeners stay
            // active for it: the stop that lands tells them its end.
            if (!commandControl->isListStarted()) {
                // As initiate does: a refusal has rolled back the listeners that accepted, so the
                // abort goes to every listener only when all of them accepted, and to each once.
                tStatus fresh;
                stateListeners.onListInitiate(fresh);
                if (fresh.isNotFatal()) stateListeners.onListAbort(local);
                local.merge(fresh);
            }
            isSnooping = false;
        }
        if (isInitiated) {
            tStatus fresh;
            abortSequence(fresh);
            local.merge(fresh);
        }
    }
}

void Session::getTraits(CommandControlTraits* out, tStatus& status) {
    if (status.isFatal()) return;
    if (!traitsCached) {
        commandControl->getTraits(&traits, status);
        if (status.isFatal()) return;
        traitsCached = true;
    }
    if (out == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    qort::memcpy(out, &traits, sizeof traits);
}

void Session::deployListSettings(const u64* values, tStatus& status) {
    if (status.isFatal()) return;
    commandControl->deployListSettings(values, status);
}

void Session::commit(tStatus& status) {
    if (status.isFatal()) return;
    commandControl->writeListSettings(status);
    commandControl->pulseControlStrobe(status);
}

void Session::initiate(tStatus& status) {
    if (status.isFatal()) return;
    // The listeners are the subsystem's: while a list of the engine may run (another session's, or this
    // one's) a listener's refusal tells the others no end.
    stateListeners.onListInitiate(status, !commandControl->isListStarted());
    // The session is initiated only when every listener accepted, so no listener is told the abort
    // twice.
    if (status.isFatal()) return;
    bool mayRun = false;
    commandControl->initiate(status, mayRun);
    if (status.isNotFatal()) {
        isInitiated = true;
        return;
    }
    // A start that may have reached the engine and could not be stopped stays: the session is initiated
    // with its listeners told the start, so its client's abort stops the list and no status check trusts
    // registers a running list may change.
    if (mayRun) isInitiated = true;
    // The engine refused the start (and was left stopped): listeners that were not active before go back
    // to idle, so no status check of the subsystem trusts a list that does not run. A session initiated
    // before stays so, with its listeners, and its client may abort.
    if (isInitiated) return;
    // The listeners are the subsystem's: while another session's list of the engine runs they stay active.
    if (commandControl->isListStarted()) return;
    tStatus fresh;
    stateListeners.onListAbort(fresh);
    status.merge(fresh);
}

void Session::abortSequence(tStatus& status) {
    bool stopped = false;
    commandControl->abort(status, stopped);
    // The listeners are told the end only of a list known to have ended: after a refused abort, or a
    // wait for the list's end that failed, the list may run on, so they stay active (no status check
    // trusts registers it may change) and the session stays initiated for its client's next abort.
    if (!stopped) return;
    tStatus local;
    stateListeners.onListAbort(local);
    status.merge(local);
    if (status.isNotFatal()) isInitiated = false;
}

void Session::abort(tStatus& status) {
    if (status.isFatal() || !isInitiated) return;
    abortSequence(status);
}

u32 Session::readStepInProgress(tStatus& status) {
    if (status.isFatal()) return 0;
    return commandControl->readStepInProgress(status);
}

u32 Session::readIterationInProgress(tStatus& status) {
    if (status.isFatal()) return 0;
    return commandControl->readIterationInProgress(status);
}

bool Session::readListIsDone(tStatus& status) {
    if (status.isFatal()) return false;
    return commandControl->readListIsDone(status);
}

bool Session::readIsFifoUnderflow(tStatus& status) {
    if (status.isFatal()) return false;
    return commandControl->readIsFifoUnderflow(status);
}

void Session::pulseControlStrobe(tStatus& status) {
    if (status.isFatal()) return;
    commandControl->pulseControlStrobe(status);
}

void Session::readDeviceStatus(u32* statusWord, u64* detailLow, u64* detailHigh, tStatus& status) {
    if (status.isFatal()) return;
    commandControl->readDeviceStatus(statusWord, detailLow, detailHigh, status);
}

void Session::addSnoopingListener(iListSnoopingListener* listener, tStatus& status) {
    if (status.isFatal()) return;
    snoopingListeners.members.push_back(listener, status);
}

void Session::addStateListener(iListStateListener* listener, tStatus& status) {
    if (status.isFatal()) return;
    stateListeners.members.push_back(listener, status);
}

void Session::clearListeners() {
    snoopingListeners.members.clear();
    stateListeners.members.clear();
}

void Session::startCommitSnooping(tStatus& status) {
    if (status.isFatal()) return;
    // A second start would overwrite the settings saved when the running commit opened and end the
    // running compilation on its failure path.
    if (assembler->isCompiling()) {
        QO_SET_STATUS(status, kStatusBusy);
        return;
    }
    stateListeners.saveDeployedSettings(status);
    assembler->beginCompile(status);
    snoopingListeners.onStartCommitSnooping(assembler, status);
    if (status.isNotFatal()) {
        isSnooping = true;
        return;
    }
    tStatus fresh;
    if (assembler->isCompiling()) assembler->endCompile(fresh);
    status.merge(fresh);
}

bool Session::refuseForeignCommit(tStatus& status) {
    if (isSnooping || !assembler->isCompiling()) return false;
    QO_SET_STATUS(status, kStatusBusy);
    return true;
}

void Session::generateListEvent(u8 index, tStatus& status) {
    if (status.isFatal() || refuseForeignCommit(status)) return;
    assembler->insertGenerateListEvent(index, status);
}

void Session::waitForListTrigger(u8 index, tStatus& status) {
    if (status.isFatal() || refuseForeignCommit(status)) return;
    assembler->insertWaitForListTrigger(index, status);
}

void Session::readyForListTrigger(u8 index, tStatus& status) {
    if (status.isFatal() || refuseForeignCommit(status)) return;
    assembler->insertReadyForListTrigger(index, status);
}

void Session::setListStepUnderCompile(u64 stepId, tStatus& status) {
    if (status.isFatal() || refuseForeignCommit(status)) return;
    if (stepId > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // Step 0 is compiled against the settings saved when the commit opened.
    if (stepId == 0) stateListeners.restoreDeployedSettings(status);
    assembler->beginStep(static_cast<u32>(stepId), status);
}

void Session::stopCommitSnooping(tStatus& status) {
    if (status.isFatal() || !isSnooping) return;
    tStatus local;
    snoopingListeners.onStopCommitSnooping(local);
    status.merge(local);
    tStatus fresh;
    assembler->endCompile(fresh);
    status.merge(fresh);
    isSnooping = false;
    if (snoopStatus.isFatal()) status.merge(snoopStatus);
    snoopStatus = tStatus();
}

void Session::startSnoopingListeners(tStatus& status) {
    if (!isSnooping || status.isFatal()) return;
    snoopingListeners.onStartCommitSnooping(assembler, status);
}

void Session::stopSnoopingListeners() {
    if (!isSnooping) return;
    tStatus local;
    snoopingListeners.onStopCommitSnooping(local);
    snoopStatus.merge(local);
}

u32 Session::getBufferSizeInElements(tStatus& status) {
    if (status.isFatal()) return 0;
    const u64* words = nullptr;
    u64 length = 0;
    assembler->getBuffer(words, length);
    if (length > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return 0;
    }
    return static_cast<u32>(length);
}

const u64* Session::getBufferContents(tStatus& status) {
    if (status.isFatal()) return nullptr;
    const u64* words = nullptr;
    u64 length = 0;
    assembler->getBuffer(words, length);
    return words;
}

}  // namespace listmodek

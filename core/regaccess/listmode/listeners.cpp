/*
 * Supplies the listener interfaces' defaults, which only report not supported, and the composites'
 * fan-out over their members. Two helpers carry the policies. undoFirst tells a prefix of the
 * members to undo, each on a fresh status merged into the caller's. startAllOrUndo starts the
 * members in order and, on the first failure, undoes the ones already started. Stop and abort
 * reuse undoFirst over all members.
 */
#include "core/regaccess/listmode/listeners.h"

#include "core/platform/codes/platform_codes.h"

namespace listmodek {

using nQOAPALS100::tStatus;

void iListSnoopingListener::onStartCommitSnooping(iListInstructionInserter*, tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListSnoopingListener::onStopCommitSnooping(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListStateListener::saveDeployedSettings(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListStateListener::restoreDeployedSettings(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListStateListener::onListInitiate(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void iListStateListener::onListAbort(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

namespace {

// undo on the first count members, each on a fresh status merged into the caller's, so one failure never
// stops the undoing of the others.
template <typename TMember, typename TUndo>
void undoFirst(qohtl::Vector<TMember*>& members, u64 count, TUndo undo, tStatus& status) {
    // Members are undone in index order from 0, not in the reverse of the order they were started.
    for (u64 j = 0; j < count; ++j) {
        tStatus fresh;
        undo(*members[j], fresh);
        status.merge(fresh);
    }
}

// start on every member in order; when one fails, undo on the members before it (unless told to keep
// them).
template <typename TMember, typename TStart, typename TUndo>
void startAllOrUndo(qohtl::Vector<TMember*>& members, TStart start, TUndo undo, tStatus& status,
                    bool undoOnFailure = true) {
    // With an already fatal status or no members, nothing is started and nothing is undone.
    if (status.isFatal() || members.empty()) return;
    // members.size() marks that no member failed.
    u64 failed = members.size();
    for (u64 i = 0; i < members.size(); ++i) {
        start(*members[i], status);
        if (status.isFatal()) {
            failed = i;
            break;
        }
    }
    // Example: with members A, B, C and B failing, failed is 1 and only A is undone. B is not
    // told, since its own start failed, and C was never started. With undoOnFailure false, A stays
    // started.
    if (failed == members.size() || !undoOnFailure) return;
    undoFirst(members, failed, undo, status);
}

// Adapters so the undo steps can be passed as plain functions to the helpers.
void stopSnooping(iListSnoopingListener& member, tStatus& status) {
    member.onStopCommitSnooping(status);
}
void abortList(iListStateListener& member, tStatus& status) {
    member.onListAbort(status);
}

}  // namespace

// ---- Snooping -----------------------------------------------------------------------------------------

void CompositeListSnoopingListener::onStartCommitSnooping(iListInstructionInserter* inserter,
                                                          tStatus& status) {
    // The lambda carries the inserter into each member's start; a failed start stops the members
    // already snooping.
    startAllOrUndo(
        members,
        [inserter](iListSnoopingListener& member, tStatus& s) { member.onStartCommitSnooping(inserter, s); },
        stopSnooping, status);
}

void CompositeListSnoopingListener::onStopCommitSnooping(tStatus& status) {
    undoFirst(members, members.size(), stopSnooping, status);
}

// ---- State --------------------------------------------------------------------------------------------

void CompositeListStateListener::saveDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    // The loop does not break: after a failure each later member is still called, with the failed
    // status.
    for (u64 i = 0; i < members.size(); ++i) members[i]->saveDeployedSettings(status);
}

void CompositeListStateListener::restoreDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    for (u64 i = 0; i < members.size(); ++i) members[i]->restoreDeployedSettings(status);
}

void CompositeListStateListener::onListInitiate(tStatus& status) { onListInitiate(status, true); }

// undoOnRefusal is passed to startAllOrUndo as undoOnFailure; the one-argument overload always
// passes true.
void CompositeListStateListener::onListInitiate(tStatus& status, bool undoOnRefusal) {
    startAllOrUndo(
        members, [](iListStateListener& member, tStatus& s) { member.onListInitiate(s); }, abortList, status,
        undoOnRefusal);
}

void CompositeListStateListener::onListAbort(tStatus& status) {
    undoFirst(members, members.size(), abortList, status);
}

}  // namespace listmodek

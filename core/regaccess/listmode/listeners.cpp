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

// ---- Snooping -----------------------------------------------------------------------------------------

void CompositeListSnoopingListener::onStartCommitSnooping(iListInstructionInserter* inserter, tStatus& status) {
    if (status.isFatal() || members.empty()) return;
    u64 failed = members.size();
    for (u64 i = 0; i < members.size(); ++i) {
        members[i]->onStartCommitSnooping(inserter, status);
        if (status.isFatal()) {
            failed = i;
            break;
        }
    }
    if (failed == members.size()) return;
    for (u64 j = 0; j < failed; ++j) {
        tStatus fresh;
        members[j]->onStopCommitSnooping(fresh);
        status.merge(fresh);
    }
}

void CompositeListSnoopingListener::onStopCommitSnooping(tStatus& status) {
    for (u64 i = 0; i < members.size(); ++i) {
        tStatus fresh;
        members[i]->onStopCommitSnooping(fresh);
        status.merge(fresh);
    }
}

// ---- State --------------------------------------------------------------------------------------------

void CompositeListStateListener::saveDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    for (u64 i = 0; i < members.size(); ++i) members[i]->saveDeployedSettings(status);
}

void CompositeListStateListener::restoreDeployedSettings(tStatus& status) {
    if (status.isFatal()) return;
    for (u64 i = 0; i < members.size(); ++i) members[i]->restoreDeployedSettings(status);
}

void CompositeListStateListener::onListInitiate(tStatus& status) {
    if (status.isFatal() || members.empty()) return;
    u64 failed = members.size();
    for (u64 i = 0; i < members.size(); ++i) {
        members[i]->onListInitiate(status);
        if (status.isFatal()) {
            failed = i;
            break;
        }
    }
    if (failed == members.size()) return;
    for (u64 j = 0; j < failed; ++j) {
        tStatus fresh;
        members[j]->onListAbort(fresh);
        status.merge(fresh);
    }
}

void CompositeListStateListener::onListAbort(tStatus& status) {
    for (u64 i = 0; i < members.size(); ++i) {
        tStatus fresh;
        members[i]->onListAbort(fresh);
        status.merge(fresh);
    }
}

}  // namespace listmodek

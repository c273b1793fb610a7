/*
 * Implements the per-subsystem pool of 32 status-register checks, the store that maps a subsystem
 * id to its pool, and the holder that reserves one check for a primitive. The pool makes all its
 * checks up front and hands them out from a last-in-first-out free stack. As a snooping and state
 * listener, it pushes the inserter and the list-active flag into every check it made, whether
 * acquired or free. The holder finds its pool through the store on its first get and gives the
 * check back when it is destroyed.
 */
#include "core/regaccess/listmode/status_check.h"

#include "core/platform/codes/platform_codes.h"

namespace StatusRegisterCheck {

using nQOAPALS100::tStatus;

StatusRegisterCheckPool::StatusRegisterCheckPool(tStatus& status) {
    for (auto& entry : checks) entry = nullptr;
    freeStack.reserve(kCheckCount, status);
    // The loop stops once status turns fatal, so after a failed allocation the later slots stay
    // null; every other loop over checks skips null slots.
    for (u32 i = 0; i < kCheckCount && status.isNotFatal(); ++i) {
        checks[i] = new (status, true) StatusRegisterCheckWithRedirection(i);
        if (checks[i] != nullptr) freeStack.push_back(checks[i], status);
    }
}

StatusRegisterCheckPool::~StatusRegisterCheckPool() {
    for (auto& entry : checks) {
        delete entry;
        entry = nullptr;
    }
}

StatusRegisterCheckWithRedirection* StatusRegisterCheckPool::acquire(tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (freeStack.empty()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return nullptr;
    }
    // Last in, first out: check 31 was pushed last, so the first acquire pops it, the next pops
    // 30, and a released check is the next one handed out.
    StatusRegisterCheckWithRedirection* top = freeStack.back();
    freeStack.truncate(freeStack.size() - 1);
    return top;
}

void StatusRegisterCheckPool::release(StatusRegisterCheckWithRedirection* check, tStatus& status) {
    if (status.isFatal()) return;
    if (check == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    freeStack.push_back(check, status);
}

void StatusRegisterCheckPool::setCommandControl(listmodek::CommandControl* commandControl, tStatus& status) {
    if (status.isFatal()) return;
    for (auto* check : checks)
        if (check != nullptr) check->setCommandControl(commandControl, status);
}

void StatusRegisterCheckPool::onStartCommitSnooping(listmodek::iListInstructionInserter* inserter, tStatus& status) {
    if (status.isFatal()) return;
    for (auto* check : checks)
        if (check != nullptr) check->setInserter(inserter, status);
}

// Runs even on a fatal status, with a fresh status per check, so one failure cannot leave later
// checks redirected; their errors are merged.
void StatusRegisterCheckPool::onStopCommitSnooping(tStatus& status) {
    for (auto* check : checks) {
        if (check == nullptr) continue;
        tStatus fresh;
        check->setInserter(nullptr, fresh);
        status.merge(fresh);
    }
}

void StatusRegisterCheckPool::onListInitiate(tStatus& status) {
    if (status.isFatal()) return;
    for (auto* check : checks)
        if (check != nullptr) check->setListActive(true, status);
}

void StatusRegisterCheckPool::onListAbort(tStatus& status) {
    for (auto* check : checks) {
        if (check == nullptr) continue;
        tStatus fresh;
        check->setListActive(false, fresh);
        status.merge(fresh);
    }
}

StatusRegisterCheckPool* StatusRegisterCheckPoolStore::getPool(u8 subsystemId, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    // A u8 id indexes the 256 slots, so the lookup cannot go out of range.
    if (pools[subsystemId] == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return nullptr;
    }
    return pools[subsystemId];
}

StatusRegisterCheckWithRedirection* AutoReservationStatusRegisterCheck::get(tStatus& status) {
    if (status.isFatal()) return nullptr;
    // A held check is reused; a failed lookup or acquire leaves check null, so a later get tries
    // again.
    if (check != nullptr) return check;
    StatusRegisterCheckPool* pool = store != nullptr ? store->getPool(subsystemId, status) : nullptr;
    if (pool != nullptr) check = pool->acquire(status);
    return check;
}

AutoReservationStatusRegisterCheck::~AutoReservationStatusRegisterCheck() {
    // Errors are dropped here. The pool is looked up again by subsystem id, so if that slot was
    // cleared since the acquire, the check is not given back.
    if (check == nullptr || store == nullptr) return;
    tStatus dropped;
    StatusRegisterCheckPool* pool = store->getPool(subsystemId, dropped);
    if (pool != nullptr) pool->release(check, dropped);
}

}  // namespace StatusRegisterCheck

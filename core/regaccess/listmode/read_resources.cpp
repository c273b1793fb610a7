/*
 * Binds instruction-framework subsystem ids to one of three status-check pools and to one shared
 * poller, then hooks these, plus the wait redirector, onto sessions of those subsystems.
 * setSubsystems must run before attachToSession, because a session whose id is in no list is
 * rejected. clear undoes the store bindings. Waits either become list delays during a commit or
 * sleep on an event that abortWaits can cut short with a stored code, until resumeWaits clears it.
 */
#include "core/regaccess/listmode/read_resources.h"

#include "core/platform/codes/platform_codes.h"

namespace listmodek {

using nQOAPALS100::tStatus;

// abortCode 0 means no abort is pending.
ListModeRegisterReadResources::ListModeRegisterReadResources(tStatus& status)
    : firstPool(status), secondPool(status), thirdPool(status), abortEvent(false, 0, status), abortCode(0) {}

ListModeRegisterReadResources::~ListModeRegisterReadResources() = default;

void ListModeRegisterReadResources::setSubsystems(u8 firstId, u8 secondId, tStatus& status) {
    if (status.isFatal()) return;
    qohtl::Vector<u8> first;
    qohtl::Vector<u8> second;
    // Each id becomes a one-element list for assignSubsystems.
    first.push_back(firstId, status);
    second.push_back(secondId, status);
    assignSubsystems(first, second, status);
}

void ListModeRegisterReadResources::setSubsystems(u8 firstId, u8 secondId, u8 thirdId, tStatus& status) {
    if (status.isFatal()) return;
    qohtl::Vector<u8> first;
    qohtl::Vector<u8> second;
    qohtl::Vector<u8> third;
    first.push_back(firstId, status);
    second.push_back(secondId, status);
    third.push_back(thirdId, status);
    assignSubsystems(first, second, third, status);
}

namespace {
// Linear scan; the lists hold a few ids.
bool holds(const qohtl::Vector<u8>& ids, u8 id) {
    for (u64 i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return true;
    return false;
}
}  // namespace

void ListModeRegisterReadResources::assignOne(qohtl::Vector<u8>& ids, const qohtl::Vector<u8>& list,
                                              StatusRegisterCheck::StatusRegisterCheckPool& pool, tStatus& status) {
    if (status.isFatal()) return;
    // Re-assigning replaces the list; store entries from earlier ids stay until clear.
    ids.clear();
    for (u64 i = 0; i < list.size() && status.isNotFatal(); ++i) {
        const u8 id = list[i];
        // Id 0 ends the list, and the ids after it are ignored.
        if (id == 0) break;
        // Both engines may sit in one subsystem. The first list that names an id keeps it: a session
        // is given that pool, so the primitives must find the same one in the store.
        if (&ids != &firstIds && holds(firstIds, id)) continue;
        // Third list also yields to the second. Example: first {5}, second {5, 7}, third {7, 9}
        // gives first {5}, second {7}, third {9}.
        if (&ids == &thirdIds && holds(secondIds, id)) continue;
        ids.push_back(id, status);
        // Every kept id shares the one poller but gets its own list's pool.
        pollerStore.setPoller(id, &poller, status);
        poolStore.setPool(id, &pool, status);
    }
}

void ListModeRegisterReadResources::assignSubsystems(const qohtl::Vector<u8>& firstList,
                                                     const qohtl::Vector<u8>& secondList, tStatus& status) {
    // Order matters, since each later list drops ids held by the earlier ones.
    assignOne(firstIds, firstList, firstPool, status);
    assignOne(secondIds, secondList, secondPool, status);
}

void ListModeRegisterReadResources::assignSubsystems(const qohtl::Vector<u8>& firstList,
                                                     const qohtl::Vector<u8>& secondList,
                                                     const qohtl::Vector<u8>& thirdList, tStatus& status) {
    assignOne(firstIds, firstList, firstPool, status);
    assignOne(secondIds, secondList, secondPool, status);
    assignOne(thirdIds, thirdList, thirdPool, status);
}

void ListModeRegisterReadResources::attachToSession(Session& session, tStatus& status) {
    if (status.isFatal()) return;
    const u8 id = session.getSubsystemId();
    StatusRegisterCheck::StatusRegisterCheckPool* pool = nullptr;
    // Searched in the same order as assignment, so the session gets the pool the store holds for
    // its id.
    if (holds(firstIds, id))
        pool = &firstPool;
    else if (holds(secondIds, id))
        pool = &secondPool;
    else if (holds(thirdIds, id))
        pool = &thirdPool;
    if (pool == nullptr) {
        QO_SET_STATUS(status, kStatusNotListed);
        return;
    }
    // The poller and wait take the snooping start and stop of a commit, and the pool takes both
    // snooping and state events. The pool's command control becomes the one from the session
    // attached last.
    session.addSnoopingListener(&poller, status);
    session.addSnoopingListener(pool->asSnoopingListener(), status);
    session.addStateListener(pool->asStateListener(), status);
    pool->setCommandControl(session.getCommandControl(), status);
    session.addSnoopingListener(&wait, status);
}

void ListModeRegisterReadResources::clear(tStatus& status) {
    if (status.isFatal()) return;
    // With poller entries cleared, getPoller falls back to the default poller for these ids.
    const qohtl::Vector<u8>* lists[] = {&firstIds, &secondIds, &thirdIds};
    for (const auto* ids : lists)
        for (u64 i = 0; i < ids->size(); ++i) pollerStore.setPoller((*ids)[i], nullptr, status);
    firstPool.setCommandControl(nullptr, status);
    secondPool.setCommandControl(nullptr, status);
    thirdPool.setCommandControl(nullptr, status);
    for (const auto* ids : lists)
        for (u64 i = 0; i < ids->size(); ++i) poolStore.setPool((*ids)[i], nullptr, status);
    firstIds.clear();
    secondIds.clear();
    thirdIds.clear();
}

void ListModeRegisterReadResources::waitMicroseconds(u32 microseconds, tStatus& status) {
    if (status.isFatal()) return;
    // The inserter is set only between a commit's snooping start and stop.
    if (wait.inserter != nullptr) {
        wait.inserter->insertDelay(microseconds, status);
        return;
    }
    sleepAbortable(microseconds, status);
}

bool ListModeRegisterReadResources::sleepAbortable(u64 microseconds, tStatus& status) {
    // A pending abort fails the wait at once with its code.
    const i64 code = abortCode.load();
    if (code != 0) {
        QO_SET_STATUS(status, code);
        return false;
    }
    // Rounded up to whole milliseconds: the event's time-out unit. At least one tick passes.
    const u64 ms = (microseconds + 999) / 1000;
    // A separate status, so an error from the event wait does not reach the caller.
    tStatus waited;
    const bool signalled = abortEvent.wait(ms == 0 ? 1 : static_cast<u32>(ms > 0xFFFFFFFEull ? 0xFFFFFFFEull : ms),
                                           false, waited);
    // A signal whose code was already cleared by resumeWaits still fails, with
    // kStatusNotSupported.
    if (signalled || abortCode.load() != 0) {
        const i64 now = abortCode.load();
        QO_SET_STATUS(status, now != 0 ? now : nQOAPALS100::kStatusNotSupported);
        return false;
    }
    return true;
}

void ListModeRegisterReadResources::abortWaits(i64 code) {
    // A 0 code is replaced, so an abort is never read as none. The code is stored before the
    // signal, so a woken waiter finds it.
    abortCode.store(code != 0 ? code : nQOAPALS100::kStatusNotSupported);
    abortEvent.signal();
}

void ListModeRegisterReadResources::resumeWaits() {
    // The event is reset before the code is cleared, so a sleep that starts in between still sees
    // the abort and fails.
    abortEvent.reset();
    abortCode.store(0);
}

}  // namespace listmodek

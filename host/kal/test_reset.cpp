// One reset of every process-wide registry and switch of the host, so that a test program running
// many tests in one process gives each the state a process of its own would.
#include "host/bds/bds_control.h"
#include "host/kal/clock_control.h"
#include "host/kal/dma_control.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "host/kal/sync_control.h"

namespace hostkal {

namespace {

// The lock-check mode a fresh process starts in (the first reset runs before any test changed it).
LockCheckMode startingLockMode() {
    static const LockCheckMode mode = lockCheckMode();
    return mode;
}

}  // namespace

void resetForNextTest() {
    setLockCheckMode(startingLockMode());
    resetLockOrders();
    takeLockFailures();
    failLockCreations(0);
    setMutexObserver(nullptr);

    clearAllocationFailures();
    setAllocationFill(-1);
    failUserCopyAt(0);
    failNextUserCopy(UserCopyDirection::inbound, 0);
    failNextUserCopy(UserCopyDirection::outbound, 0);
    setAllMemoryIsUser(false);
    resetUserCopyCounters();

    clearAddEvents();
    clearPrintedLines();
    resetNotifications();
    resetClockSettings();
    dma::resetSettings();
    clearPendingInterrupt();

    hostbds::clearLockTags();
    hostbds::failWorkerThreadAt(0);
    hostbds::failCreatePdoAt(0);
}

}  // namespace hostkal

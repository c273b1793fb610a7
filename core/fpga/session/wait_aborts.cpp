#include "core/fpga/session/wait_aborts.h"

#include "core/platform/codes/platform_codes.h"

namespace qokova {

namespace {

// A context whose mutex could not be made is refused at its construction and never used; its abort
// steps then run without it.
class tAbortGuard {
  public:
    explicit tAbortGuard(FifoMutex& mutex) : mutex_(mutex) {
        if (mutex_.isValid()) mutex_.acquire();
    }
    ~tAbortGuard() {
        if (mutex_.isValid()) mutex_.release();
    }
    tAbortGuard(const tAbortGuard&) = delete;
    tAbortGuard& operator=(const tAbortGuard&) = delete;

  private:
    FifoMutex& mutex_;
};

}  // namespace

WaitAborts::WaitAborts(FpgaFifoManager& fifos, IrqHandler& irq, tStatus& status)
    : fifos_(fifos), irq_(irq), mutex_(status) {}

void WaitAborts::raise(const void* owner, i32 code, bool client, tStatus& status, bool stopFifos) {
    {
        tAbortGuard guard(mutex_);
        if (!fifos_.raiseAbort(owner, code, client)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
        if (!irq_.abortWaits(owner, code, client)) {
            fifos_.endAbort(owner);
            QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
            return;
        }
    }
    if (!stopFifos) return;
    // The stops wait for FIFO handshakes: outside the mutex, so that no other owner's raise or end waits
    // for them.
    tStatus stopped;
    fifos_.stopAllFifos(stopped);
    status.merge(stopped);
}

void WaitAborts::end(const void* owner) {
    tAbortGuard guard(mutex_);
    fifos_.endAbort(owner);
    irq_.endAbort(owner);
}

void WaitAborts::endAll() {
    tAbortGuard guard(mutex_);
    fifos_.clearAbortAllFifos();
    irq_.clearAbort();
}

bool WaitAborts::stands(const void* owner) {
    tAbortGuard guard(mutex_);
    return fifos_.abortStands(owner) && irq_.abortStands(owner);
}

}  // namespace qokova

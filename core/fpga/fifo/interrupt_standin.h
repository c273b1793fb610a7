// Local stand-in for the two pieces of the interrupt path that the DMA channels use: the ISR lock and
// the DMA interrupt handler interface. The interrupt path's own headers replace this file when they
// land; only these declarations are needed here.
#pragma once

#include "core/platform/types.h"

namespace qokova {

// The lock that the interrupt routine holds (inside form) and that code changing what the routine uses
// takes from outside it (outside form: a mutex, then the routine's spin lock).
class IIsrLock {
  public:
    virtual void acquireInsideIsr() = 0;
    virtual void releaseInsideIsr() = 0;
    virtual void acquireOutsideIsr() = 0;
    virtual void releaseOutsideIsr() = 0;

  protected:
    ~IIsrLock() = default;
};

// Receives the DMA words of the bridge's interrupt queue: the channel (low 14 bits) and the whole word.
class IBoardDmaInterruptHandler {
  public:
    virtual void handleDmaInterrupt(u32 channel, u32 status) = 0;

  protected:
    ~IBoardDmaInterruptHandler() = default;
};

// Holds the outside form of an ISR lock for its lifetime.
class IsrLockOutside {
  public:
    explicit IsrLockOutside(IIsrLock* lock) : lock_(lock) { lock_->acquireOutsideIsr(); }
    ~IsrLockOutside() { lock_->releaseOutsideIsr(); }
    IsrLockOutside(const IsrLockOutside&) = delete;
    IsrLockOutside& operator=(const IsrLockOutside&) = delete;

  private:
    IIsrLock* lock_;
};

}  // namespace qokova

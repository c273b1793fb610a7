// The reasons for which the waits of one half of the FPGA kernel (its FIFOs, or its IRQ handler) stand
// aborted. Each reason has an owner, an address that names who raised it and is never followed, and the
// code its waits answer. The owners are: a client's abortWaits (its session), a session's reset or abort
// while it runs (the call), and the device's own (the end of a context, or an abort without an owner).
//
// A wait ends at once while any reason stands, with the code of the reason raised last: a raise by an
// owner that already has one replaces its code and makes it the last. When that reason ends, the last of
// those left decides. Each owner ends only its own reason (end); a reset or abort that succeeded ends
// them all (endAll). Nothing is noted and written back: a reason stands from its raise to its own end.
//
// The set has fixed room and allocates nothing. The clients' reasons share kCapacity - kDeviceRoom
// slots (30): a new client's reason is refused (raise answers false) once 30 client reasons stand,
// whatever else stands. The other kDeviceRoom slots are the device's own: at most one reset or abort runs
// at a time (the device mutex) and the device's own owner takes one slot, so neither ever takes one of
// the clients' 30 nor is refused. The caller's lock guards the set (the FIFO manager's mutex, or the ISR
// lock for the IRQ half): nothing here sleeps.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/types.h"

namespace qokova {

// The owner of the reasons raised without one (the device's own): only endAll ends them.
inline constexpr char kDeviceAbortOwner = 0;

class AbortReasons {
  public:
    static constexpr u32 kCapacity = 32;
    static constexpr u32 kDeviceRoom = 2;

    AbortReasons() : slots_(), count_(0) {}

    // owner's reason stands with code (0: -52023) from now on; false, with nothing changed, when a new
    // client's reason finds no room. An owner whose reason stands always has room: its raise replaces it.
    bool raise(const void* owner, i32 code, bool client) {
        const i32 stored = code != 0 ? code : static_cast<i32>(nQOAPALS100::kStatusAborted);
        if (!stands(owner)) {
            if (client ? clients() >= kCapacity - kDeviceRoom : count_ >= kCapacity) return false;
        }
        remove(owner);
        slots_[count_++] = Slot{owner, stored, client};
        return true;
    }
    // Ends owner's reason, if one stands; the others stand on.
    void end(const void* owner) { remove(owner); }
    void endAll() { count_ = 0; }
    // The code waits answer now; 0 while no reason stands.
    i32 code() const { return count_ != 0 ? slots_[count_ - 1].code : 0; }
    bool stands(const void* owner) const { return find(owner) < count_; }
    u32 count() const { return count_; }

  private:
    struct Slot {
        const void* owner;
        i32 code;
        bool client;
    };

    u32 clients() const {
        u32 count = 0;
        for (u32 i = 0; i < count_; ++i) count += slots_[i].client ? 1 : 0;
        return count;
    }

    u32 find(const void* owner) const {
        for (u32 i = 0; i < count_; ++i)
            if (slots_[i].owner == owner) return i;
        return count_;
    }
    // Keeps the order of raising: the last slot is the reason raised last.
    void remove(const void* owner) {
        const u32 at = find(owner);
        if (at >= count_) return;
        for (u32 i = at + 1; i < count_; ++i) slots_[i - 1] = slots_[i];
        --count_;
    }

    Slot slots_[kCapacity];
    u32 count_;
};

}  // namespace qokova

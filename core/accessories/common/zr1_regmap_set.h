// What the register-map sets of the ZR1-generation heads share: the head window a set is built over,
// the placement of the bias-board composites above the power-control window, the registration names
// ("rf%d_" + composite name, formed in a fixed buffer so removal never depends on memory), and
// registration and removal of the whole tree. A set lists its composites through
// forEachComposite(count, fn), power control first; this base walks them.
//
// Every composite is removed on a fresh status; a failed registration takes back only the composites
// that call reached, since a name it never added may belong to another head.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dispatcher.h"
#include "core/regaccess/regmap_runtime.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// The head's register window as the basecard's link hands it over.
struct tZR1HeadWindow {
    qokova::kernel::IIoAccessor* accessor;
    u32 base;
    u32 windowStart;
    u32 windowSize;
};

class tZR1RegMapSetBase : public nQOAPALS100::tHeapObject {
  public:
    // Offsets of the bias boards above the power-control base and the window each may have.
    static constexpr u32 kTxOffset = 0x800;
    static constexpr u32 kRxOffset = 0xA00;
    static constexpr u32 kLoOffset = 0xC00;
    static constexpr u32 kL2Offset = 0xE00;
    static constexpr u32 kBiasWindow = 0x200;
    // A registration name with its terminator.
    static constexpr u32 kNameBuffer = 127;

    tZR1RegMapSetBase(const tZR1RegMapSetBase&) = delete;
    tZR1RegMapSetBase& operator=(const tZR1RegMapSetBase&) = delete;

    // The window of a bias composite at offset above the power-control window: base B + O - W, start 0,
    // size 0 when W > B + O or S <= O, else the smaller of S - O and 0x200.
    static arm::tWindow biasWindow(const arm::tWindow& pwrCtrl, u32 offset);
    // The registration name of composite index for this RF port; false when it does not fit.
    bool formName(u32 index, char (&name)[kNameBuffer]) const;

    bool isRegistered() const { return registered_; }
    u8 rfIndex() const { return rfIndex_; }
    armki::ARMDispatcher* getDispatcher() const { return dispatcher_; }

  protected:
    tZR1RegMapSetBase(armki::ARMDispatcher& dispatcher, u8 rfIndex, const char* const* names, u32 count)
        : dispatcher_(&dispatcher), rfIndex_(rfIndex), registered_(false), names_(names), count_(count) {
        name_[0] = '\0';
    }
    ~tZR1RegMapSetBase() = default;

    // Builds one composite into slot, destroying one that was there; the slot is empty on failure.
    template <typename TComposite>
    static bool build(TComposite*& slot, qokova::kernel::IIoAccessor* accessor, const arm::tWindow& window,
                      tStatus& status) {
        delete slot;
        slot = nullptr;
        slot = new (status, true)
            TComposite(accessor, status, window.baseAddress, window.windowOffset, window.windowSize);
        return slot != nullptr && status.isNotFatal();
    }

    // Registers every composite of set (nothing when registered already); complete is the caller's
    // check that every composite exists (-52003 otherwise, as for an RF index above 1).
    template <typename TSet>
    void registerAll(TSet& set, bool complete, tStatus& status);
    template <typename TSet>
    void removeAll(TSet& set);
    template <typename TSet>
    void markAllDirty(TSet& set) {
        set.forEachComposite(count_, [](u32, auto& composite) { composite.markDirtyRegMap(); });
    }

  private:
    armki::ARMDispatcher* dispatcher_;
    u8 rfIndex_;
    bool registered_;
    const char* const* names_;
    u32 count_;
    // The name being registered or removed: kept here rather than on the stack (the device serialises
    // registration, removal and destruction).
    char name_[kNameBuffer];
};

namespace zr1regmapset {
// One composite's registration walk, kept out of line: each walk composes its sub-map names in buffers
// of its own, and inlined together they would make one frame too large for a kernel stack.
template <typename TComposite>
__attribute__((noinline)) void addComposite(TComposite& composite, armki::ARMDispatcher& dispatcher,
                                            const char* name, tStatus& status) {
    composite.addToDispatcher(dispatcher, status, name, false);
}
template <typename TComposite>
__attribute__((noinline)) void removeComposite(TComposite& composite, armki::ARMDispatcher& dispatcher,
                                               const char* name) {
    tStatus scratch;
    composite.removeFromDispatcher(dispatcher, scratch, name, false);
}
}  // namespace zr1regmapset

template <typename TSet>
void tZR1RegMapSetBase::registerAll(TSet& set, bool complete, tStatus& status) {
    if (status.isFatal() || registered_) return;
    if (rfIndex_ > 1 || !complete) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    u32 attempted = 0;
    set.forEachComposite(count_, [&](u32 index, auto& composite) {
        if (status.isFatal()) return;
        attempted = index + 1;
        if (!formName(index, name_)) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        zr1regmapset::addComposite(composite, *dispatcher_, name_, status);
    });
    if (status.isFatal()) {
        set.forEachComposite(attempted, [&](u32 index, auto& composite) {
            if (formName(index, name_)) zr1regmapset::removeComposite(composite, *dispatcher_, name_);
        });
        return;
    }
    registered_ = true;
}

template <typename TSet>
void tZR1RegMapSetBase::removeAll(TSet& set) {
    set.forEachComposite(count_, [&](u32 index, auto& composite) {
        if (formName(index, name_)) zr1regmapset::removeComposite(composite, *dispatcher_, name_);
    });
    registered_ = false;
}

}  // namespace nVEXAK000

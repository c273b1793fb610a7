// Whether a read of all ones is an answer. A device that left the bus answers every read with all ones;
// where all ones may also be a legal value of a register, one more read, of a register that never reads
// all ones from a device on the bus, tells the two apart. That read is made only when a value reads all
// ones, so a device that answers sees the same bus traffic as ever.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

// One read of a register that never reads all ones from a device on the bus.
class iDevicePresence {
  public:
    virtual bool answers() const = 0;

  protected:
    ~iDevicePresence() = default;
};

// The vendor word of the function's configuration space: never all ones from a function that answers.
class tConfigSpacePresence final : public iDevicePresence {
  public:
    explicit tConfigSpacePresence(void* osDevice) : osDevice_(osDevice) {}
    bool answers() const override;

  private:
    void* osDevice_;
};

// A presence check that remembers whether it ever found the device gone: for a caller whose steps each
// fail with -52018 for more than one reason (a link that did not come up, a card that left the bus) and
// that must tell which it was. Without a check to ask, the device counts as gone.
class tPresenceWatch final : public iDevicePresence {
  public:
    explicit tPresenceWatch(const iDevicePresence* presence) : presence_(presence) {}
    bool answers() const override {
        const bool answered = presence_ != nullptr && presence_->answers();
        if (!answered) foundGone_ = true;
        return answered;
    }
    bool foundGone() const { return foundGone_; }

  private:
    const iDevicePresence* presence_;
    mutable bool foundGone_ = false;
};

// The one rule for a value read from a register where all ones may be legal: any other value is an
// answer; all ones is one only once presence confirms that the device still answers. False, with -52018
// (unless the status already holds an error), when it is no answer. A register with bits no field uses
// never reads all ones legally: its reads pass no presence, and all ones is refused without asking.
// what names the register in the error line.
bool deviceAnswered(u32 value, const iDevicePresence* presence, nQOAPALS100::tStatus& status,
                    const char* what = "a register");

// Reads a cached 32-bit register (its refresh) and takes the word only when it is an answer, by the
// rule above; otherwise the cache keeps what it held, so that no later write is built from all ones.
template <typename TRegister>
bool refreshAnswered(TRegister& reg, const iDevicePresence* presence, nQOAPALS100::tStatus& status,
                     const char* what = "a register") {
    static_assert(sizeof(reg.value) == 4, "a 32-bit register");
    if (status.isFatal()) return false;
    const auto cached = reg.value;
    reg.refresh(status);
    if (status.isFatal()) return false;
    if (deviceAnswered(reg.value, presence, status, what)) return true;
    reg.value = cached;
    return false;
}

}  // namespace nVEXAK000

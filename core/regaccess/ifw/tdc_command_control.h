// The driver of one time-measurement engine of the host FPGA (uid 108 in the context tree): two
// command strobes, a done flag, two measured times as unsigned 36-bit fixed point with 7 integer bits,
// a third raw value, and four capability words read once into the traits.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/fixed_point.h"
#include "core/regaccess/ifw/instruction_target.h"

namespace qoftdc {

// The record handed to callers; they announce the layout they know through size and structVersion.
struct CommandControlTraits {
    u32 size;
    u32 structVersion;
    u32 version;
    u32 oldestVersion;
    u64 word9;
    u32 word6High;
    u32 word6Low;
    u32 word7High;
    u32 word7Low;
    u32 word8High;
    u32 word8Low;
};
static_assert(sizeof(CommandControlTraits) == 48);

// A 16-byte record of the engine library.
struct FTDCTraits {
    u32 words[4];
    // -52005, nothing copied, for a null buffer or one below 16 bytes.
    void copyTo(void* buffer, u32 size, nQOAPALS100::tStatus& status) const;
};
static_assert(sizeof(FTDCTraits) == 16);

class CommandControl : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u16 kUid = 108;
    static constexpr u32 kTraitsSize = 48;
    static constexpr u32 kTraitsStructVersion = 1;
    // The time-out is turned into microseconds in 32 signed bits; above this it would wrap.
    static constexpr i32 kMaxTimeoutMs = 2147483;

    enum Register : u64 {
        kStrobeA = 0,
        kStrobeB = 1,
        kMeasurementDone = 2,
        kFirstTime = 3,
        kSecondTime = 4,
        kThirdValue = 5,
        kCapability6 = 6,
        kCapability7 = 7,
        kCapability8 = 8,
        kCapability9 = 9,
    };

    // Reads register 2 of its engine.
    class tMeasurementDone {
      public:
        u64 readMeasurementDone(nQOAPALS100::tStatus& status);

      private:
        friend class CommandControl;
        CommandControl* owner = nullptr;
    };

    CommandControl(const qoifw::ContextInterface* context, qoifw::InstructionTarget* target,
                   nQOAPALS100::tStatus& status);
    virtual ~CommandControl() = default;

    // Strobe B (register 1), then strobe A (register 0): each written 1 then 0.
    virtual void pulseCommand1(nQOAPALS100::tStatus& status);
    virtual void pulseCommand0(nQOAPALS100::tStatus& status);
    // Waits for the done flag (busy poll, no sleep), then reads the three results.
    virtual void readMeasurement(i32 timeoutMs, qofxptype::Number& first, qofxptype::Number& second, u64& third,
                                 nQOAPALS100::tStatus& status);
    virtual void pulseCommand0Alternate(nQOAPALS100::tStatus& status);
    virtual void getTraits(CommandControlTraits* out, nQOAPALS100::tStatus& status);

    u64 readRegister(u64 offset, nQOAPALS100::tStatus& status);
    void writeRegister(u64 offset, u64 value, bool wait, nQOAPALS100::tStatus& status);
    u16 getUid() const { return kUid; }
    const qofxptype::Configuration& getTimeFormat() const { return timeFormat; }
    tMeasurementDone& measurementDone() { return done; }

  private:
    void validateContext(nQOAPALS100::tStatus& status);
    void strobe(u64 offset, nQOAPALS100::tStatus& status);
    u64 readRegisterUnchecked(u64 offset, nQOAPALS100::tStatus& status);
    void writeRegisterUnchecked(u64 offset, u64 value, bool wait, nQOAPALS100::tStatus& status);

    const qoifw::ContextInterface* context;
    qoifw::InstructionTarget* target;
    qofxptype::Configuration timeFormat;
    tMeasurementDone done;
    CommandControlTraits traits;
};

}  // namespace qoftdc

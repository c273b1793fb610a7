// The step tables of the daughter boards' power sequences and the engine that runs them. A step sets
// or clears bits of one of a board's three setup registers (power conversion, power regulation, output
// control), writes the register, sleeps, and on power-up reads the register back to check the bits it
// just switched on.
//
// Read-back: the check fails when a required bit reads 0, and also when bits read back set that were
// never written (a board that is not there reads all ones and would otherwise pass every step). The
// cache keeps only written bits that read back set, so a later step never writes bits the driver did
// not set. A failed check powers that board down again and ends in -52018.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"
#include "core/primitives/bringup/bringup_wait.h"
#include "core/platform/types.h"

namespace nVEXAK000::boardpower {

enum tPowerRegister : u8 { kConversion = 0, kRegulation = 1, kOutput = 2 };
enum tPowerWrite : u8 { kWriteAlways = 0, kWriteIfChanged = 1 };

constexpr i8 kNoCheck = -1;

struct tPowerStep {
    tPowerRegister reg;
    u32 mask;   // bits the step changes
    u32 value;  // their new values (within mask)
    tPowerWrite write;
    u8 waitMilliseconds;
    i8 check[2];  // bits to read back, in order; kNoCheck ends the list
};

struct tPowerSequence {
    const tPowerStep* steps;
    u32 count;
};

struct tBoardSequences {
    tPowerSequence up;
    tPowerSequence down;
};

extern const tBoardSequences kModemSequences;
extern const tBoardSequences kIfSequences;
extern const tBoardSequences kLo1Sequences;

// One read-back check of a just written register: true when required reads 1 and nothing reads 1
// that was not written. The cache keeps the written bits that read back.
template <typename TRegister>
bool readBackHolds(TRegister& reg, u32 required, nQOAPALS100::tStatus& status) {
    const u32 written = reg.value;
    reg.refresh(status);
    if (status.isFatal()) return true;  // the error ends the sequence; the check is not the failure
    const u32 readBack = reg.value;
    reg.value = readBack & written;
    return (readBack & required) != 0 && (readBack & ~written) == 0;
}

// Runs a sequence on the three registers of one board's setup map. A power-up sequence (withChecks)
// runs powerDown in full on a failed check and sets -52018. Every step does nothing once the status
// holds an error.
template <typename TConversion, typename TRegulation, typename TOutput>
class tBoardPower {
  public:
    tBoardPower(TConversion& conversion, TRegulation& regulation, TOutput& output)
        : conversion_(conversion), regulation_(regulation), output_(output) {}

    void run(const tPowerSequence& sequence, nQOAPALS100::tStatus& status) {
        runSteps(sequence, false, status);
    }

    void powerUp(const tBoardSequences& sequences, nQOAPALS100::tStatus& status) {
        if (!runSteps(sequences.up, true, status)) {
            runSteps(sequences.down, false, status);
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
        }
    }

  private:
    // False when a read-back check failed.
    bool runSteps(const tPowerSequence& sequence, bool withChecks, nQOAPALS100::tStatus& status) {
        for (u32 i = 0; i < sequence.count; ++i) {
            if (status.isFatal()) return true;
            const tPowerStep& step = sequence.steps[i];
            bool held = true;
            switch (step.reg) {
                case kConversion:
                    held = runStep(conversion_, step, withChecks, status);
                    break;
                case kRegulation:
                    held = runStep(regulation_, step, withChecks, status);
                    break;
                case kOutput:
                    held = runStep(output_, step, withChecks, status);
                    break;
            }
            if (!held) return false;
        }
        return true;
    }

    template <typename TRegister>
    static bool runStep(TRegister& reg, const tPowerStep& step, bool withChecks,
                        nQOAPALS100::tStatus& status) {
        reg.store((reg.value & ~step.mask) | (step.value & step.mask));
        reg.flush(status, step.write == kWriteAlways);
        if (status.isFatal()) return true;
        if (step.waitMilliseconds != 0) bringup::sleepMilliseconds(step.waitMilliseconds);
        if (!withChecks) return true;
        for (i8 bit : step.check) {
            if (bit == kNoCheck) break;
            if (!readBackHolds(reg, 1u << bit, status)) return false;
            if (status.isFatal()) return true;
        }
        return true;
    }

    TConversion& conversion_;
    TRegulation& regulation_;
    TOutput& output_;
};

template <typename TConversion, typename TRegulation, typename TOutput>
tBoardPower<TConversion, TRegulation, TOutput> boardPower(TConversion& conversion, TRegulation& regulation,
                                                          TOutput& output) {
    return tBoardPower<TConversion, TRegulation, TOutput>(conversion, regulation, output);
}

}  // namespace nVEXAK000::boardpower

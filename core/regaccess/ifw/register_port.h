// The register port: the instruction target that feeds the host FPGA's register-port block. Each
// instruction goes into the port's instruction words (the upper words only when their parts are not
// zero); the write of word 0 hands it over. Reads, and writes that ask for it, wait until the block
// reports completion. The first failure sticks: every later operation fails with it until
// synchronize resets the port (never after a failed construction).
#pragma once

#include "core/platform/presence.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/ifw/pci_register_accessor.h"
#include "core/regmaps/regport/register_port_regmap.h"

namespace qoregport {

class RegisterPort final : public qoifw::InstructionTarget {
  public:
    static constexpr u32 kSignature = 493401;
    static constexpr u32 kRequesterVersion = 1;
    static constexpr u32 kRequesterOldestVersion = 1;
    static constexpr i32 kResetTimeoutMs = 1000;
    // The port window of the host FPGA's registers in BAR 0.
    static constexpr u64 kWindowOffset = 0xB8000;
    static constexpr u64 kWindowSize = 0x8000;

    RegisterPort(PCIRegisterAccessor* accessor, nQOAPALS100::tStatus& status);
    ~RegisterPort() override = default;

    void read(const qoifw::ReadInstruction& instruction, u64* value, nQOAPALS100::tStatus& status,
              i32 timeoutMs) override;
    void readBlock(const qoifw::ReadInstruction* instructions, u64 count, u64* values, nQOAPALS100::tStatus& status,
                   i32 timeoutMs) override;
    void write(const qoifw::WriteInstruction& instruction, bool waitForCompletion, nQOAPALS100::tStatus& status,
               i32 timeoutMs) override;
    void writeBlock(const qoifw::WriteInstruction* instructions, u64 count, bool waitForCompletion,
                    nQOAPALS100::tStatus& status, i32 timeoutMs) override;
    void synchronize(nQOAPALS100::tStatus& status) override;

    // What confirms a result of all ones, a value any register may hold (null: nothing does, and all ones
    // is no answer).
    void setPresence(const nVEXAK000::iDevicePresence* presence) { presence_ = presence; }

    u32 getFreeSlots() const { return freeSlots; }
    i64 getStickyCode() const { return stickyStatus.getCode(); }
    bool hasConstructionFailed() const { return constructionFailed; }

  private:
    // The 16-byte form of an instruction, split as the instruction words take it.
    struct Encoded {
        u8 subsystemLow;
        u8 subsystemHigh;
        u8 address[4];
        u16 data[4];
        u8 readFlag;
        u8 waitFlag;
    };
    static Encoded encode(u8 subsystemId, u64 address, u64 data, bool read, bool wait);

    void issue(const Encoded& instruction, i32 timeoutMs, nQOAPALS100::tStatus& status);
    void waitForCompletion(i32 timeoutMs, bool& is64, bool& timedOut, nQOAPALS100::tStatus& status);
    u64 fetchResult(bool is64, nQOAPALS100::tStatus& status);
    void resetPort(nQOAPALS100::tStatus& status);
    void readOne(const qoifw::ReadInstruction& instruction, u64* value, i32 timeoutMs, nQOAPALS100::tStatus& status);
    void writeOne(const qoifw::WriteInstruction& instruction, bool waitForCompletion, i32 timeoutMs,
                  nQOAPALS100::tStatus& status);

    qoregport_regmap::tRegisterPortRegMap portMap;
    u32 freeSlots;
    nQOAPALS100::tStatus stickyStatus;
    bool constructionFailed;
    const nVEXAK000::iDevicePresence* presence_ = nullptr;
};

}  // namespace qoregport

// The register spaces of the accessory-head boards as the head maps see them over a board bus: the
// Bravant controller board (0x800 bytes of a Grovan head window), the Quorvale bias board behind it
// (0x400 bytes) and the Kelvara bias board of a Morvex switch (0x200 bytes). Each board is a register
// file with the reset values of its tables. A written register and a read register at one address are
// two hardware registers: a command latch (every write kept, in order) and hardware state (what reads
// return, injectable). Read-write registers read back what was written, limited to the bits the board
// keeps. Self-clearing command bits act on the write and are not kept. Identities (signature, version
// pair) answer as the link code of each head expects; the serial-flash engines are the shared engine
// model. The live behaviour of a head (AutoHW engine, rails, links) belongs to the head models that
// build on these spaces.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "host/hw/lo1/board_bus.h"
#include "host/hw/modem/flash_engine.h"

namespace hosthw::heads {

class HeadSpace : public boards::DaughterModel {
  public:
    // How one word answers: kReadWrite reads back the kept bits of the last write; kLatch keeps writes as
    // commands and reads the hardware state; kState is read only (writes are ignored but logged).
    enum class Kind { kReadWrite, kLatch, kState };

    HeadSpace(uint32_t base, uint32_t span) : base_(base), span_(span) {}

    bool covers(uint32_t address) const override { return address - base_ < span_; }
    uint32_t read(uint32_t address) override;
    void write(uint32_t address, uint32_t value) override;

    uint32_t base() const { return base_; }
    // Hardware state a read returns at offset (from the board's base).
    void setState(uint32_t offset, uint32_t value);
    uint32_t state(uint32_t offset);
    // Every value written at offset, in order.
    std::vector<uint32_t> writesTo(uint32_t offset);

  protected:
    struct Word {
        Kind kind = Kind::kLatch;
        uint32_t state = 0;       // what a read returns
        uint32_t keptBits = ~0u;  // kReadWrite: the bits a write sets in the state
        std::vector<uint32_t> writes;
    };
    // Defines the word at offset; reset is what reads return before anything is written.
    void define(uint32_t offset, Kind kind, uint32_t reset = 0, uint32_t keptBits = ~0u);
    // Defines the Quillon-bus slave block every board carries at its offset 0: signature, version pair,
    // scratch, setup/status and aux-lite setup/status.
    void defineSlaveBlock(uint32_t signature, uint32_t revision, uint32_t oldest);
    // A range of the board handled by a model of its own (the flash engine).
    virtual bool delegated(uint32_t offset, uint32_t* value, const uint32_t* written) { return false; }
    // Called under the lock after a write reached a defined or plain word.
    virtual void onWrite(uint32_t offset, uint32_t value, Word& word) {}

    std::mutex lock_;
    std::map<uint32_t, Word> words_;

  private:
    uint32_t base_;
    uint32_t span_;
};

// A board whose serial-flash engine answers at flashOffset, for the engine's span.
class FlashBoard : public HeadSpace {
  public:
    FlashBoard(uint32_t base, uint32_t span, uint32_t flashOffset) : HeadSpace(base, span), flashOffset_(flashOffset) {}
    flash::FlashEngine& flashEngine() { return flash_; }

  protected:
    bool delegated(uint32_t offset, uint32_t* value, const uint32_t* written) override;

  private:
    uint32_t flashOffset_;
    flash::FlashEngine flash_;
};

// The Bravant controller board at offsets 0x000-0x7FF of a Grovan head window.
class BravantBoard final : public FlashBoard {
  public:
    static constexpr uint32_t kSpan = 0x800;
    static constexpr uint32_t kSignature = 161u << 16;
    static constexpr uint32_t kRevision = 0x19100116;
    static constexpr uint32_t kOldestCompatible = 0x19061218;
    static constexpr uint32_t kFlashEngine = 0x300;
    static constexpr uint32_t kFanStatus = 0x764;

    explicit BravantBoard(uint32_t base);
};

// The Quorvale bias board at offsets 0x800-0xBFF of a Grovan head window. The step-attenuator register at
// 0xB00 + 0xE0 holds four 7-bit codes; a written code of 0 leaves its attenuator as it was, so the Rx and
// Tx views do not clobber each other, and DsaStatus reads the codes held.
class QuorvaleBoard final : public HeadSpace {
  public:
    static constexpr uint32_t kSpan = 0x400;
    static constexpr uint32_t kSignature = 147u << 16;
    static constexpr uint32_t kRevision = 0x19061218;
    static constexpr uint32_t kOldestCompatible = 0x19061218;
    static constexpr uint32_t kDsa = 0x3E0;

    explicit QuorvaleBoard(uint32_t base);

  protected:
    void onWrite(uint32_t offset, uint32_t value, Word& word) override;
};

// The Kelvara bias board of a Morvex switch accessory at its board base D (0xC00 or 0xE00 of a Grovan
// head window for accessory port 0 or 1).
class KelvaraBoard final : public FlashBoard {
  public:
    static constexpr uint32_t kSpan = 0x200;
    static constexpr uint32_t kSignature = 160u << 16;
    static constexpr uint32_t kRevision = 0x19061218;
    static constexpr uint32_t kOldestCompatible = 0x19061218;
    static constexpr uint32_t kSwitchControl = 0x40;
    static constexpr uint32_t kFlashEngine = 0x80;

    explicit KelvaraBoard(uint32_t base);
};

}  // namespace hosthw::heads

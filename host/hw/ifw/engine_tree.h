// The contexts below the two engines that the device's instruction-framework resources reach, added to
// whatever directory a space holds:
//
//   generation engine (uid 2400)                 acquisition engine (uid 2401)
//     register block 2402                          register block 2403
//     sub-block 1699                               sub-block 1699
//       timer block 1680                             timer block 1680
//       context 1704                                 context 1703
//
// The new contexts become the engine's first children, in its subsystem, at the engine's base plus
// 0x800 (register block), 0x900 (sub-block), 0xA00 (timer block, 0x200 registers) and 0xC00. Every
// block is a register file, so each write is kept (and the space logs every instruction); a test
// presets the settled bits it wants a read to see, or asks for a timer block that settles by itself
// (SettlingTimerFile), as the virtual card's does.
#pragma once

#include "host/hw/ifw/ifw_space.h"

namespace hosthw::ifw {

struct EngineTreeOptions {
    uint64_t registersVersion = 2;
    uint64_t registersOldest = 2;
    uint64_t timerVersion = 1;
    uint64_t timerOldest = 1;
    bool withTimer = true;  // without it, 1699 holds only 1703/1704
    bool settlingTimers = false;  // the timer block is a SettlingTimerFile, not a plain register file
};

// The timer block as the hardware runs it: nine settling timers (windows at 0x10, 0x20, 0x60, then
// every 0x40 from 0xA0) and two PLL counters (0x30, 0x70), 16 registers each. Writing 1 to a timer's
// restart register (+4) starts it; its settled bit (+1, bit 0) reads 0 for the next settleAfterReads
// reads, then 1 (a timer never restarted has run out). A PLL counter's settled bit reads 1 while the
// PLL is locked. Everything else is kept as written.
class SettlingTimerFile : public RegisterFile {
  public:
    struct Options {
        uint64_t settleAfterReads = 0;
        bool neverSettles = false;
        bool pllUnlocked = false;
    };
    SettlingTimerFile() = default;
    explicit SettlingTimerFile(Options options) : options_(options) {}
    Outcome read(uint64_t reg) override;
    Outcome write(uint64_t reg, uint64_t value) override;
    Options& options() { return options_; }
    uint64_t restarts() const { return restarts_; }

    static constexpr uint64_t kTimerWindows[] = {0x10, 0x20, 0x60, 0xA0, 0xE0, 0x120, 0x160, 0x1A0, 0x1E0};
    static constexpr uint64_t kPllWindows[] = {0x30, 0x70};

  private:
    static int timerIndex(uint64_t window);
    Options options_;
    uint64_t pending_[9] = {};
    uint64_t restarts_ = 0;
};

constexpr uint64_t kEngineRegistersOffset = 0x800;
constexpr uint64_t kEngineSubBlockOffset = 0x900;
constexpr uint64_t kEngineTimerOffset = 0xA00;
constexpr uint64_t kEngineContextOffset = 0xC00;

struct EngineBlocks {
    uint8_t subsystem = 0;
    uint64_t engineBase = 0;  // the blocks sit at this plus the offsets above
    RegisterFile* registers = nullptr;  // 2402 / 2403
    RegisterFile* subBlock = nullptr;   // 1699
    RegisterFile* timer = nullptr;      // 1680 (a SettlingTimerFile when asked for)
    RegisterFile* context = nullptr;    // 1704 / 1703
};

struct EngineTree {
    EngineBlocks generation;
    EngineBlocks acquisition;
};

constexpr uint64_t kGenerationEngineUid = 2400;
constexpr uint64_t kAcquisitionEngineUid = 2401;

// Adds the contexts below every context of uid 2400 and 2401 in data; returns false when one is
// missing. The blocks' bases are as above.
bool addEngineContexts(DirectoryData& data, const EngineTreeOptions& generation = {},
                       const EngineTreeOptions& acquisition = {});
// Adds the contexts to the space's directory and places the register files behind them. Blocks of an
// engine that the directory lacks stay null.
EngineTree installEngineTree(Space& space, const EngineTreeOptions& generation = {},
                             const EngineTreeOptions& acquisition = {});

}  // namespace hosthw::ifw

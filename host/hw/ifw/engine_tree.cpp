/*
 * Adds engine sub-contexts to a directory and places register blocks for them in the address
 * space. insertBelow finds the first context with the engine's uid and raises its child count by
 * 2. It inserts registers, sub-block, optional timer and context entries right after that context,
 * at fixed offsets from its base, and grows the entry's context count if one is kept. place adds a
 * RegisterFile for each of those blocks, or a SettlingTimerFile for the timer when the options ask
 * for settling timers. SettlingTimerFile makes bit 0 of word 1 in a timer window read unsettled
 * for a set number of reads after bit 0 is written to word 4. For PLL windows, bit 0 follows the
 * lock option. installEngineTree edits a copy of the directory, installs it, then places blocks
 * only for the engines it found.
 */
#include "host/hw/ifw/engine_tree.h"

namespace hosthw::ifw {

namespace {

constexpr uint64_t kRegistersOffset = kEngineRegistersOffset;
constexpr uint64_t kSubBlockOffset = kEngineSubBlockOffset;
constexpr uint64_t kTimerOffset = kEngineTimerOffset;
constexpr uint64_t kContextOffset = kEngineContextOffset;
constexpr uint64_t kBlockSize = 0x100;
constexpr uint64_t kTimerSize = 0x200;

struct Found {
    uint8_t subsystem;
    uint64_t base;
};

bool insertBelow(DirectoryData& data, uint64_t engineUid, const EngineTreeOptions& options, Found* found) {
    // This chooses the generation or acquisition ids for the registers and context entries.
    const bool generation = engineUid == kGenerationEngineUid;
    for (DirectoryEntry& entry : data.entries) {
        for (size_t i = 0; i < entry.contexts.size(); ++i) {
            DirectoryContext& engine = entry.contexts[i];
            if (engine.uid != engineUid) continue;
            const uint64_t base = engine.base;
            engine.children += 2;
            std::vector<DirectoryContext> added;
            added.push_back({generation ? 2402u : 2403u, options.registersVersion, options.registersOldest, 0, 0,
                             base + kRegistersOffset});
            // The sub-block's child count is 2 with a timer and 1 without.
            added.push_back({1699, 1, 1, 0, options.withTimer ? 2u : 1u, base + kSubBlockOffset});
            if (options.withTimer)
                added.push_back({1680, options.timerVersion, options.timerOldest, 0, 0, base + kTimerOffset});
            added.push_back({generation ? 1704u : 1703u, 1, 1, 0, 0, base + kContextOffset});
            // The new entries go right after the engine, in the order registers, sub-block, timer,
            // context.
            entry.contexts.insert(entry.contexts.begin() + static_cast<std::ptrdiff_t>(i) + 1, added.begin(),
                                  added.end());
            if (entry.contextCount) *entry.contextCount += added.size();
            if (found != nullptr) *found = {static_cast<uint8_t>(entry.subsystemId), base};
            // Only the first matching context gets children; the search stops there.
            return true;
        }
    }
    return false;
}

EngineBlocks place(Space& space, const Found& at, const EngineTreeOptions& options) {
    EngineBlocks blocks;
    blocks.subsystem = at.subsystem;
    blocks.engineBase = at.base;
    blocks.registers = space.add(at.subsystem, at.base + kRegistersOffset, kBlockSize, std::make_unique<RegisterFile>());
    blocks.subBlock = space.add(at.subsystem, at.base + kSubBlockOffset, kBlockSize, std::make_unique<RegisterFile>());
    if (options.withTimer) {
        // Only the timer block can be a SettlingTimerFile; it spans 0x200 against 0x100 for the
        // others.
        std::unique_ptr<RegisterFile> timer = options.settlingTimers ? std::make_unique<SettlingTimerFile>()
                                                                     : std::make_unique<RegisterFile>();
        blocks.timer = space.add(at.subsystem, at.base + kTimerOffset, kTimerSize, std::move(timer));
    }
    blocks.context = space.add(at.subsystem, at.base + kContextOffset, kBlockSize, std::make_unique<RegisterFile>());
    return blocks;
}

}  // namespace

int SettlingTimerFile::timerIndex(uint64_t window) {
    for (size_t i = 0; i < sizeof kTimerWindows / sizeof kTimerWindows[0]; ++i)
        if (kTimerWindows[i] == window) return static_cast<int>(i);
    return -1;
}

Outcome SettlingTimerFile::read(uint64_t reg) {
    Outcome o = RegisterFile::read(reg);
    // Only word 1 of each 16-offset window is changed; every other register reads as stored.
    if ((reg & 0xF) != 1) return o;
    const uint64_t window = reg & ~uint64_t{0xF};
    for (uint64_t pll : kPllWindows)
        if (pll == window) o.value = options_.pllUnlocked ? (o.value & ~uint64_t{1}) : (o.value | 1);
    const int timer = timerIndex(window);
    if (timer < 0) return o;
    bool settled = !options_.neverSettles;
    // Each read after a start uses up one pending count and reads unsettled. With settleAfterReads
    // 3, three reads show bit 0 clear and the fourth shows it set, unless neverSettles.
    if (pending_[timer] > 0) {
        --pending_[timer];
        settled = false;
    }
    o.value = settled ? (o.value | 1) : (o.value & ~uint64_t{1});
    return o;
}

Outcome SettlingTimerFile::write(uint64_t reg, uint64_t value) {
    // A start is bit 0 written to word 4 of a timer window; each start resets the count and is
    // counted in restarts_.
    const int timer = (reg & 0xF) == 4 ? timerIndex(reg & ~uint64_t{0xF}) : -1;
    if (timer >= 0 && (value & 1) != 0) {
        pending_[timer] = options_.settleAfterReads;
        ++restarts_;
    }
    // The written value is stored in every case.
    return RegisterFile::write(reg, value);
}

bool addEngineContexts(DirectoryData& data, const EngineTreeOptions& generation, const EngineTreeOptions& acquisition) {
    const bool gen = insertBelow(data, kGenerationEngineUid, generation, nullptr);
    const bool acq = insertBelow(data, kAcquisitionEngineUid, acquisition, nullptr);
    // Both inserts run before the &&, so one engine is still added when the other is absent.
    return gen && acq;
}

EngineTree installEngineTree(Space& space, const EngineTreeOptions& generation, const EngineTreeOptions& acquisition) {
    DirectoryData data = space.directory().data();
    Found gen{}, acq{};
    const bool hasGen = insertBelow(data, kGenerationEngineUid, generation, &gen);
    const bool hasAcq = insertBelow(data, kAcquisitionEngineUid, acquisition, &acq);
    space.setDirectory(std::move(data));
    EngineTree tree;
    // An engine that was not found keeps its default, empty blocks in the tree.
    if (hasGen) tree.generation = place(space, gen, generation);
    if (hasAcq) tree.acquisition = place(space, acq, acquisition);
    return tree;
}

}  // namespace hosthw::ifw

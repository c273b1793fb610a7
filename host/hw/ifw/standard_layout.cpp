/*
 * Builds the host FPGA's instruction-framework directory and installs the matching blocks into a
 * Space. standardDirectory describes the context tree, with addEngine giving both engines the same
 * six children. installStandardLayout walks the same child table and the same bases to put a block
 * behind each context, so the two must stay in step: a child added to kEngineChildren gets both a
 * context and a block. The typed blocks are handed back in a StandardLayout as pointers into the
 * space, which owns them.
 */
#include "host/hw/ifw/standard_layout.h"

namespace hosthw::ifw {

namespace {

constexpr uint64_t kGenerationUid = 2400;
constexpr uint64_t kAcquisitionUid = 2401;
constexpr uint64_t kAcquisitionBase = 0x1000;
constexpr uint64_t kGenerationBase = 0x2000;
constexpr uint64_t kListModeBase = 0x3000;
constexpr uint64_t kChildStride = 0x100;

struct Child {
    uint64_t uid;
    uint64_t instance;
};
// The position in this table sets each child's address. The two 704 entries differ only by
// instance, 0 and 1.
constexpr Child kEngineChildren[] = {{700, 0}, {701, 0}, {702, 0}, {704, 0}, {704, 1}, {108, 0}};
constexpr uint64_t kEngineChildCount = sizeof kEngineChildren / sizeof kEngineChildren[0];

void addEngine(std::vector<DirectoryContext>& contexts, uint64_t uid, uint64_t base) {
    // The engine's context comes first, with the child count as its fifth value. Then comes one
    // context per child at base + 0x100 × (i + 1): for the acquisition engine at 0x1000, the timer
    // 700 lands at 0x1100 and the 108 block, at index 5, at 0x1600.
    contexts.push_back({uid, 3, 1, 0, kEngineChildCount, base});
    for (uint64_t i = 0; i < kEngineChildCount; ++i) {
        const Child& c = kEngineChildren[i];
        contexts.push_back({c.uid, 1, 0, c.instance, 0, base + kChildStride * (i + 1)});
    }
}

}  // namespace

DirectoryData standardDirectory() {
    DirectoryData data;
    DirectoryEntry first;
    first.subsystemId = 1;
    // The fifth value 3 matches the root's three children in this entry: acquisition, generation
    // and list mode 110.
    first.contexts.push_back({1, 1, 1, 0, 3, 0});
    addEngine(first.contexts, kAcquisitionUid, kAcquisitionBase);
    addEngine(first.contexts, kGenerationUid, kGenerationBase);
    first.contexts.push_back({110, 1, 1, 0, 0, kListModeBase});
    DirectoryEntry second;
    second.subsystemId = 2;
    second.contexts.push_back({2404, 1, 1, 0, 0, 0});
    // Listed out of order on purpose: the driver orders entries by subsystem id.
    data.entries.push_back(std::move(second));
    data.entries.push_back(routing::routingDirectoryEntry());
    data.entries.push_back(std::move(first));
    return data;
}

StandardLayout installStandardLayout(Space& space) {
    // Clearing first makes a second install replace the blocks rather than add to them.
    space.clearBlocks();
    space.setDirectory(standardDirectory());
    StandardLayout layout;
    for (uint64_t engineBase : {kAcquisitionBase, kGenerationBase}) {
        space.addBlock(1, engineBase, kChildStride, std::make_unique<RegisterFile>());
        for (uint64_t i = 0; i < kEngineChildCount; ++i) {
            const uint64_t base = engineBase + kChildStride * (i + 1);
            // Only the 108 child gets a typed block, so the layout can hand back its pointer;
            // every other child is a plain register file.
            if (kEngineChildren[i].uid == 108) {
                TimeMeasurementEngine::Options options;
                options.capabilities[0] = 0x0000000100000024;
                options.capabilities[3] = 0x10;
                auto* tdc = space.add(1, base, kChildStride, std::make_unique<TimeMeasurementEngine>(options));
                (engineBase == kAcquisitionBase ? layout.acquisitionTdc : layout.generationTdc) = tdc;
            } else {
                space.addBlock(1, base, kChildStride, std::make_unique<RegisterFile>());
            }
        }
    }
    layout.listMode = space.add(1, kListModeBase, kChildStride, std::make_unique<ListModeEngine>());
    layout.listMode2404 = space.add(2, 0, kChildStride, std::make_unique<ListModeEngine>());
    layout.pxiMatrix = routing::installPxiMatrix(space);
    return layout;
}

}  // namespace hosthw::ifw

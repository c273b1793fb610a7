/*
 * Answers the line-count and identity registers from Options and every other register from a map.
 * Each write is logged and stored as 32 bits. The helpers publish the matrix's directory entry and
 * add the matrix, with its companion register file, to a space.
 */
#include "host/hw/routing/pxi_matrix_model.h"

#include <memory>

namespace hosthw::routing {

ifw::Outcome PxiMatrixModel::read(uint64_t reg) {
    ifw::Outcome out;
    out.wide = false;
    switch (reg) {
        // Register 0 always reads 0 and only counts the read; a value written there is stored but
        // never returned.
        case 0: ++readBacks_; out.value = 0; break;
        // Writes to Options-backed registers are stored, but reads keep answering from Options.
        case 5: out.value = options_.lineCounts[0]; break;
        case 6: out.value = options_.lineCounts[1]; break;
        case 7: out.value = options_.lineCounts[2]; break;
        case 9: out.value = options_.version; break;
        case 10: out.value = options_.oldest; break;
        case 11: out.value = options_.identifier; break;
        case 12: out.value = options_.lineCounts[3]; break;
        default: out.value = value(reg); break;
    }
    return out;
}

ifw::Outcome PxiMatrixModel::write(uint64_t reg, uint64_t value) {
    writes_.push_back({reg, value & 0xFFFFFFFF});
    // The upper 32 bits are dropped: 0x180000000 is stored and logged as 0x80000000.
    regs_[reg] = value & 0xFFFFFFFF;
    ifw::Outcome out;
    out.wide = false;
    return out;
}

uint64_t PxiMatrixModel::value(uint64_t address) const {
    const auto it = regs_.find(address);
    return it == regs_.end() ? 0 : it->second;
}

std::vector<PxiMatrixModel::Write> PxiMatrixModel::takeWrites() {
    std::vector<Write> out;
    // Swapping leaves the log empty, so each call returns only the writes made since the previous
    // one.
    out.swap(writes_);
    return out;
}

ifw::DirectoryEntry routingDirectoryEntry(uint64_t version, uint64_t oldest) {
    ifw::DirectoryEntry entry;
    entry.subsystemId = PxiMatrixModel::kSubsystem;
    entry.contexts.push_back({2406, 1, 1, 0, 1, PxiMatrixModel::kBlockBase});
    entry.contexts.push_back({103, version, oldest, 0, 0, PxiMatrixModel::kMatrixBase});
    return entry;
}

PxiMatrixModel* installPxiMatrix(ifw::Space& space) {
    space.addBlock(PxiMatrixModel::kSubsystem, PxiMatrixModel::kBlockBase, 0x100, std::make_unique<ifw::RegisterFile>());
    return space.add(PxiMatrixModel::kSubsystem, PxiMatrixModel::kMatrixBase, PxiMatrixModel::kMatrixSize,
                     std::make_unique<PxiMatrixModel>());
}

}  // namespace hosthw::routing

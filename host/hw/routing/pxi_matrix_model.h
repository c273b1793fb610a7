// The PXI trigger routing matrix of the virtual host FPGA, as one block of the instruction-framework
// space: line counts (5, 6, 7, 12), version and identifier registers (9, 10, 11), the read-back register
// 0, registers 3, 4, 8 and 32, and the four routing register banks (A 0x200, B 0x300 with the drive bit
// 31, C 0x400, D 0x600). Every write is logged so tests can assert drive-on and drive-off sequences.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "host/hw/ifw/ifw_space.h"

namespace hosthw::routing {

class PxiMatrixModel : public ifw::Block {
  public:
    static constexpr uint64_t kSubsystem = 3;
    static constexpr uint64_t kMatrixBase = 0;
    static constexpr uint64_t kMatrixSize = 0x1000;
    static constexpr uint64_t kBlockBase = 0x1000;  // context 2406

    struct Options {
        uint64_t lineCounts[4] = {32, 32, 32, 32};
        uint64_t version = 1;
        uint64_t oldest = 1;
        uint64_t identifier = 100;
    };
    struct Write {
        uint64_t address;
        uint64_t value;
        bool operator==(const Write& o) const { return address == o.address && value == o.value; }
    };

    PxiMatrixModel() = default;
    explicit PxiMatrixModel(Options options) : options_(options) {}
    ifw::Outcome read(uint64_t reg) override;
    ifw::Outcome write(uint64_t reg, uint64_t value) override;

    Options& options() { return options_; }
    uint64_t value(uint64_t address) const;
    std::vector<Write> writes() const { return writes_; }
    std::vector<Write> takeWrites();
    uint64_t readBacks() const { return readBacks_; }

  private:
    Options options_;
    std::map<uint64_t, uint64_t> regs_;
    std::vector<Write> writes_;
    uint64_t readBacks_ = 0;
};

// The directory entry of the matrix: context 2406 (a child of the root) with the matrix, uid 103,
// below it, in subsystem 3. version: the matrix context's version (4 and up reads the identity).
ifw::DirectoryEntry routingDirectoryEntry(uint64_t version = 4, uint64_t oldest = 3);
// Adds the two blocks to the space; the caller adds the directory entry. Returns the matrix.
PxiMatrixModel* installPxiMatrix(ifw::Space& space);

}  // namespace hosthw::routing

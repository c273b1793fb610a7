// A calibration storage window over a persistent medium, for the partition manager without a flash
// engine in between: write erases every sector the range touches, then programs it page by page (each
// page one medium operation, as a serial NOR flash programs), so a power cut can fall between any two.
#pragma once

#include <cstdint>
#include <memory>

#include "core/storage/cal_accessor.h"
#include "host/hw/storage/medium.h"

namespace hosthw::storage {

class MediumCalAccessor : public wqtk::iCalAccessor {
  public:
    static constexpr uint32_t kPageSize = 256;

    // The window [base, base + geometry.size) of the medium.
    MediumCalAccessor(std::shared_ptr<Medium> medium, uint64_t base, const wqtk::FlashGeometry& geometry);
    // The geometry of a window of size bytes with the given sector: tables in the last two sectors.
    static wqtk::FlashGeometry geometryFor(uint32_t size, uint32_t sectorSize, uint32_t writeAlignment = 4);

    void read(void* buffer, u32 address, u32 length, wqtk::tStatus& status) override;
    void write(const void* buffer, u32 address, u32 length, wqtk::tStatus& status) override;
    void getInfo(wqtk::FlashGeometry& geometry, wqtk::tStatus& status) override;

    // The next count reads return data with one bit flipped.
    void corruptNextReads(uint32_t count) { corruptReads_ = count; }
    // Accessor calls fail with code from the next write on (0: none).
    void failWrites(int64_t code) { writeFailure_ = code; }
    uint64_t reads() const { return reads_; }
    uint64_t writes() const { return writes_; }
    Medium& medium() { return *medium_; }

  private:
    std::shared_ptr<Medium> medium_;
    uint64_t base_;
    wqtk::FlashGeometry geometry_;
    uint32_t corruptReads_ = 0;
    int64_t writeFailure_ = 0;
    uint64_t reads_ = 0;
    uint64_t writes_ = 0;
};

}  // namespace hosthw::storage

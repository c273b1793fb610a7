/*
 * Serves calibration flash reads, writes and geometry queries against a shared Medium, with every
 * address offset by base_. A write erases each medium sector it touches and then programs the
 * bytes page by page, so it replaces whole sectors rather than ANDing into them. Read and write
 * counters, plus pending corruption and write-failure values, let a test watch and disturb the
 * traffic.
 */
#include "host/hw/storage/medium_cal_accessor.h"

namespace hosthw::storage {

MediumCalAccessor::MediumCalAccessor(std::shared_ptr<Medium> medium, uint64_t base,
                                     const wqtk::FlashGeometry& geometry)
    : medium_(std::move(medium)), base_(base), geometry_(geometry) {}

wqtk::FlashGeometry MediumCalAccessor::geometryFor(uint32_t size, uint32_t sectorSize, uint32_t writeAlignment) {
    // A table with its CRC fits one 64 KiB region; with smaller sectors a copy spans several.
    const uint32_t tableRegion = sectorSize >= 0x10000 ? sectorSize : 0x10000;
    return wqtk::FlashGeometry{size,
                               sectorSize,
                               size - tableRegion,
                               size - 2 * tableRegion,
                               size - 2 * tableRegion - 1,
                               0xFFFC,
                               writeAlignment,
                               0xFF};
}

void MediumCalAccessor::read(void* buffer, u32 address, u32 length, wqtk::tStatus& status) {
    if (status.isFatal()) return;
    // Widened to 64 bits so address + length cannot wrap past the size check.
    if (uint64_t{address} + length > geometry_.size) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    ++reads_;
    medium_->read(base_ + address, buffer, length);
    // Flips the low bit of the middle byte, one read per pending count; an empty read does not use
    // one up.
    if (corruptReads_ != 0 && length != 0) {
        --corruptReads_;
        static_cast<uint8_t*>(buffer)[length / 2] ^= 0x01;
    }
}

void MediumCalAccessor::write(const void* buffer, u32 address, u32 length, wqtk::tStatus& status) {
    if (status.isFatal()) return;
    if (length == 0 || uint64_t{address} + length > geometry_.size) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    if (writeFailure_ != 0) {
        QO_SET_STATUS(status, writeFailure_);
        return;
    }
    ++writes_;
    const uint64_t first = (base_ + address) / geometry_.sectorSize;
    const uint64_t last = (base_ + address + length - 1) / geometry_.sectorSize;
    // Bytes of these sectors outside the written range are erased as well.
    for (uint64_t sector = first; sector <= last; ++sector) medium_->erase(sector * geometry_.sectorSize);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint64_t at = base_ + address;
    uint64_t done = 0;
    while (done < length) {
        // Each chunk stops at the next kPageSize boundary.
        const uint64_t room = kPageSize - at % kPageSize;
        const uint64_t chunk = room < length - done ? room : length - done;
        medium_->program(at, bytes + done, chunk);
        at += chunk;
        done += chunk;
    }
}

void MediumCalAccessor::getInfo(wqtk::FlashGeometry& geometry, wqtk::tStatus& status) {
    if (status.isFatal()) return;
    geometry = geometry_;
}

}  // namespace hosthw::storage

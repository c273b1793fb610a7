// Accessors over a kernel-mapped window, in the host's own little-endian order. They neither map nor
// unmap: whoever mapped the window unmaps it after the accessor is gone.
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"

namespace qokova {

class IoAccessorMappedLittleEndian : public kernel::IIoAccessor {
  public:
    // Handed out by getBaseAddressPointer to code that keeps a pointer to the mapped registers.
    struct tWindowRecord {
        u64 mappedAddress;
        u64 size;
    };

    IoAccessorMappedLittleEndian(u64 size, u64 physicalAddress, u64 mappedAddress, bool userMappable);
    ~IoAccessorMappedLittleEndian() override;

    u64 read64(u32 offset, nQOAPALS100::tStatus& status) override;
    u32 read32(u32 offset, nQOAPALS100::tStatus& status) override;
    u16 read16(u32 offset, nQOAPALS100::tStatus& status) override;
    u8 read8(u32 offset, nQOAPALS100::tStatus& status) override;
    void write64(u32 offset, u64 value, nQOAPALS100::tStatus& status) override;
    void write32(u32 offset, u32 value, nQOAPALS100::tStatus& status) override;
    void write16(u32 offset, u16 value, nQOAPALS100::tStatus& status) override;
    void write8(u32 offset, u8 value, nQOAPALS100::tStatus& status) override;
    void writeBlock(u32 offset, const void* source, u32 byteCount, u32 elementWidth, u32 stride,
                    nQOAPALS100::tStatus& status) override;
    void readBlock(u32 offset, void* destination, u32 byteCount, u32 elementWidth, u32 stride,
                   nQOAPALS100::tStatus& status) override;
    u64 getSize() override { return size_; }
    u64 getPhysicalAddress() override { return physicalAddress_; }
    bool isUserMappable() override { return userMappable_; }
    const nVEXAK000::iDevicePresence* getPresence() const override { return presence_; }
    // Whoever sets a presence keeps it alive as long as the accessor.
    void setPresence(const nVEXAK000::iDevicePresence* presence) { presence_ = presence; }

    const tWindowRecord* getBaseAddressPointer() const { return &window_; }

  private:
    // True when an access of width bytes at offset lies wholly inside the window; else sets -52005.
    bool checkSingle(u32 offset, u32 width, nQOAPALS100::tStatus& status) const;
    // True when a block access is whole elements inside the window and the status is good.
    bool checkBlock(u32 offset, u32 byteCount, u32 elementWidth, u32 stride,
                    nQOAPALS100::tStatus& status) const;
    volatile u8* at(u32 offset) const { return reinterpret_cast<volatile u8*>(mappedAddress_ + offset); }

    u64 size_;
    u64 physicalAddress_;
    tWindowRecord window_;
    u64 mappedAddress_;
    bool userMappable_;
    const nVEXAK000::iDevicePresence* presence_ = nullptr;
};

// The same accessor over a window carved out of a PCI BAR.
class IoAccessorMappedPci : public IoAccessorMappedLittleEndian {
  public:
    using IoAccessorMappedLittleEndian::IoAccessorMappedLittleEndian;
    ~IoAccessorMappedPci() override;
};

}  // namespace qokova

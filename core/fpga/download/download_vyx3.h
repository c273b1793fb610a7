// Programming the host FPGA through the bridge's download engine: whether the FPGA holds a
// configuration, and streaming a bitfile into it, each byte with its bit order reversed.
#pragma once

#include "core/fpga/download/configuration_vyx3.h"
#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"

namespace qokova {

// A bitfile in pinned user pages: byte count, offset of the image in its first page, the layer's
// page-list handle.
struct tBitfilePageList {
    u64 size;
    u64 offset;
    void* handle;
};

// A bitfile's pages mapped into the kernel for one programming; unmapped when it goes.
class tMappedBitfile {
  public:
    tMappedBitfile() : handle_(nullptr), mapping_(nullptr), image_(nullptr), size_(0) {}
    ~tMappedBitfile() { unmap(); }
    tMappedBitfile(const tMappedBitfile&) = delete;
    tMappedBitfile& operator=(const tMappedBitfile&) = delete;

    // An image the length register cannot announce: -52005; pages that cannot be mapped: -52000.
    void map(const tBitfilePageList& pages, tStatus& status);
    void unmap();
    bool isMapped() const { return image_ != nullptr; }
    const u8* data() const { return image_; }
    u32 size() const { return size_; }

  private:
    void* handle_;
    u8* mapping_;
    const u8* image_;
    u32 size_;
};

// The 256-entry table of the bit-reversal rule (bit 0 becomes bit 7, ...).
extern const u8 kBitReverseTable[256];

// Four image bytes b0..b3 (memory order) as the data-port word rev(b0) | rev(b1) << 8 | ...
inline u32 reversedWord(const u8* bytes) {
    return u32{kBitReverseTable[bytes[0]]} | u32{kBitReverseTable[bytes[1]]} << 8 |
           u32{kBitReverseTable[bytes[2]]} << 16 | u32{kBitReverseTable[bytes[3]]} << 24;
}

class DownloadVyx3 : public nQOAPALS100::tHeapObject {
  public:
    // Largest image accepted: the length register is 32 bits wide.
    static constexpr u64 kMaxImageBytes = 0xFFFFFFFFull;

    DownloadVyx3(kernel::IIoAccessor* bridgeCore, ConfigurationVyx3* configuration)
        : bridgeCore_(bridgeCore), configuration_(configuration) {}
    virtual ~DownloadVyx3() {}
    DownloadVyx3(const DownloadVyx3&) = delete;
    DownloadVyx3& operator=(const DownloadVyx3&) = delete;

    // Bit n of 0x468, n from bits 8-10 of 0x510; false when the status holds an error.
    bool isProgrammed(tStatus& status) { return readProgrammed(*bridgeCore_, status); }
    // The same read through any accessor of the bridge core (one may be needed before the download is).
    static bool readProgrammed(kernel::IIoAccessor& bridgeCore, tStatus& status);
    // Programs the FPGA with length bytes of image; a null image clears the FPGA instead.
    void download(const u8* image, u32 length, tStatus& status);
    // Maps the pinned pages of the bitfile into the kernel and downloads from the mapping (no copy).
    void downloadPageList(const tBitfilePageList& pages, tStatus& status);

    // Streams length bytes to the data port: whole groups of four as 32-bit writes of reversed bytes,
    // then the rest as 8-bit writes.
    static void streamImage(kernel::IIoAccessor& port, const u8* image, u32 length, tStatus& status);

  private:
    kernel::IIoAccessor* bridgeCore_;
    ConfigurationVyx3* configuration_;
};

}  // namespace qokova

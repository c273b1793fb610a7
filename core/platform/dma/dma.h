// DMA-able memory of the platform layer: page lists, the device's DMA configuration that allocates
// them, and the DMA maps that turn a range of a page list into bus segments for the device and
// bracket each hand-over with the ownership steps the kernel needs.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

using nQOAPALS100::tHeapObject;
using nQOAPALS100::tStatus;

// A described range of pages: size in bytes, offset of the first byte of interest in the first page,
// and the layer's page-list handle, which it owns.
class tPageList {
  public:
    tPageList() : size(0), offset(0), handle(nullptr) {}
    ~tPageList();
    tPageList(const tPageList&) = delete;
    tPageList& operator=(const tPageList&) = delete;

    void clear() {
        size = 0;
        offset = 0;
        handle = nullptr;
    }

    u64 size;
    u64 offset;
    void* handle;
};

// The device's DMA settings. The device core sets the type and, for a PCI device, the layer's OS
// device (used to create scatter-gather lists) and its NUMA node (all ones: none).
class tDMAConfiguration : public tHeapObject {
  public:
    enum tDMAType : u32 { kNoDMA = 0, kDMA32 = 1, kDMA64 = 2 };
    static constexpr u32 kNoNumaNode = 0xFFFFFFFF;

    tDMAConfiguration() : type_(kNoDMA), osDevice_(nullptr), numaNode_(kNoNumaNode), hasDevice_(false) {}
    virtual ~tDMAConfiguration() {}

    // Allocates whole pages for size bytes into list; -52002 without DMA, -52005 when the page size
    // is not a multiple of alignment, -52000 when the layer has no pages.
    virtual void allocateDMABuffer(tPageList& list, u64 size, u32 flags, tStatus& status, u64 alignment);
    virtual void freeDMABuffer(tPageList& list);

    void setType(tDMAType type) { type_ = type; }
    tDMAType getType() const { return type_; }
    // The PCI device whose lists and memory these are; null forgets it.
    void setDevice(void* osDevice, u32 numaNode) {
        osDevice_ = osDevice;
        numaNode_ = numaNode;
        hasDevice_ = osDevice != nullptr;
    }
    void* getOSDevice() const { return osDevice_; }
    u32 getNumaNode() const { return hasDevice_ ? numaNode_ : kNoNumaNode; }

  private:
    tDMAType type_;
    void* osDevice_;
    u32 numaNode_;
    bool hasDevice_;
};

struct tDMASegment {
    u64 address;
    u64 size;
};

// The DMA map interface. Direction 0: the device reads host memory; 1: it writes it.
class tDMAMap : public tHeapObject {
  public:
    virtual ~tDMAMap() {}
    virtual void allocateSGL(u64 size, tStatus& status) = 0;
    virtual void freeSGL() = 0;
    virtual void map(tPageList& list, u64 offset, u64 size, u32 direction, tStatus& status) = 0;
    virtual void unmap() = 0;
    virtual void prepareForDMA() = 0;
    virtual void completeDMA(u64 bytes) = 0;
    virtual u64 numSGLSegments() = 0;
    virtual void resetSGLIterator() = 0;
    virtual bool moreSGLSegments() = 0;
    virtual tDMASegment nextSGLSegment() = 0;

    // Segments a range of size bytes can need: size itself up to 1, else the pages it spans plus one.
    static u64 segmentsFor(u64 size);
};

// The map over the layer's scatter-gather lists.
class tStandardDMAMap : public tDMAMap {
  public:
    explicit tStandardDMAMap(tDMAConfiguration* configuration);
    ~tStandardDMAMap() override;

    void allocateSGL(u64 size, tStatus& status) override;
    void freeSGL() override;
    void map(tPageList& list, u64 offset, u64 size, u32 direction, tStatus& status) override;
    void unmap() override;
    void prepareForDMA() override;
    void completeDMA(u64 bytes) override;
    u64 numSGLSegments() override;
    void resetSGLIterator() override;
    bool moreSGLSegments() override;
    tDMASegment nextSGLSegment() override;

    u64 getCapacity() const { return capacity_; }
    void* getSGL() const { return sgl_; }

  private:
    tDMAConfiguration* configuration_;
    u64 offset_;
    u64 size_;
    u32 direction_;
    void* sgl_;
    u64 capacity_;
    u64 handedOut_;
};

// The map for a device limited to 32-bit addresses on a machine with memory above 4 GiB: pieces of
// the range that lie above 4 GiB are copied through bounce pages the device reaches.
class tDirectDMAMap : public tDMAMap {
  public:
    struct tBounceRange {
        u64 offset;  // in the mapped range
        u64 length;
        u64 bounceOffset;  // in the bounce memory
    };

    explicit tDirectDMAMap(tDMAConfiguration* configuration);
    ~tDirectDMAMap() override;

    void allocateSGL(u64 size, tStatus& status) override;
    void freeSGL() override;
    void map(tPageList& list, u64 offset, u64 size, u32 direction, tStatus& status) override;
    void unmap() override;
    void prepareForDMA() override;
    void completeDMA(u64 bytes) override;
    u64 numSGLSegments() override;
    void resetSGLIterator() override;
    bool moreSGLSegments() override;
    tDMASegment nextSGLSegment() override;

    u64 getCapacity() const { return capacity_; }
    u64 getBounceRangeCount() const { return rangeCount_; }
    const tBounceRange* getBounceRanges() const { return ranges_; }
    const tPageList& getBounceMemory() const { return bounce_; }

  private:
    bool needsBounce() const;
    void addSegment(u64 address, u64 length, tStatus& status);
    void copyRange(const tBounceRange& range, u64 length, bool toBounce);

    tDMAConfiguration* configuration_;
    u64 offset_;
    u64 size_;
    u32 direction_;
    tDMASegment* segments_;
    u64 capacity_;
    u64 count_;
    u64 iterator_;
    tBounceRange* ranges_;
    u64 rangeCount_;
    tPageList bounce_;
    void* bounceKernel_;
    tPageList* mapped_;
    bool over4G_;
};

}  // namespace nVEXAK000::nQOAPAL000

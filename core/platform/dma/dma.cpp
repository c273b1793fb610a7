/*
 * Allocates DMA page lists and turns a range of one into device segments in two ways.
 * tDMAConfiguration allocates page lists, refusing when the type is kNoDMA and asking for memory
 * below 4 GiB when it is kDMA32. tStandardDMAMap lets a layer scatter-gather object map the range
 * and hand out segments. tDirectDMAMap builds its own segment array from the list's physical
 * addresses. For a kDMA32 device when memory above 4 GiB exists, it moves the pieces that end
 * above 4 GiB into a bounce buffer, copying data in during prepareForDMA for direction 0 and back
 * out in completeDMA for direction 1. Callers map, prepare, walk segments via resetSGLIterator,
 * moreSGLSegments and nextSGLSegment, complete, then unmap.
 */
#include "core/platform/dma/dma.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"
#include "core/platform/qokal_memory.h"
#include "core/platform/rtl.h"
#include "core/platform/status_translation.h"

namespace nVEXAK000::nQOAPAL000 {

namespace {

constexpr u64 k4GiB = 0x100000000ull;
constexpr u64 kAllOnes = ~u64{0};

// Rounds up without forming value + unit - 1: 5000 with unit 4096 gives 4096 + 4096 = 8192, and
// 8192 stays 8192.
u64 roundUp(u64 value, u64 unit) {
    return value / unit * unit + (value % unit != 0 ? unit : 0);
}

}  // namespace

// ---- tPageList ----------------------------------------------------------------------------------

tPageList::~tPageList() {
    nQOKAL220_tPageList_destroy(handle);
}

// ---- tDMAConfiguration --------------------------------------------------------------------------

void tDMAConfiguration::allocateDMABuffer(tPageList& list, u64 size, u32 flags, tStatus& status,
                                          u64 alignment) {
    const u32 node = getNumaNode();
    // The list is cleared only after this check, so a kNoDMA refusal leaves the list untouched;
    // later failures return an empty list.
    if (type_ == kNoDMA) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        return;
    }
    if (type_ == kDMA32) flags |= kQOKALPageListBelow4G;
    list.clear();
    const u64 page = nQOKAL100_getPageSize();
    // The alignment must be nonzero and divide the page size, since allocations start on page
    // boundaries. With 4096-byte pages, 512 passes and 8192 is refused. A status that is already
    // fatal on entry also returns here.
    if (alignment == 0 || page % alignment != 0) QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    if (status.isFatal()) return;
    // Pages without forming size + page - 1, which wraps for sizes near the top of the range.
    const u64 pages = size / page + (size % page != 0 ? 1 : 0);
    // kNoNumaNode picks the plain allocation; any other node asks for memory on that node.
    void* handle = node == kNoNumaNode ? nQOKAL220_tPageList_createFromAllocation(pages, flags)
                                       : nQOKAL1_tPageList_createFromAllocationNUMA(pages, flags, node);
    if (handle == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    list.handle = handle;
    list.size = pages * page;
}

void tDMAConfiguration::freeDMABuffer(tPageList& list) {
    nQOKAL220_tPageList_destroy(list.handle);
    list.clear();
}

// ---- tDMAMap ------------------------------------------------------------------------------------

u64 tDMAMap::segmentsFor(u64 size) {
    // Sizes 0 and 1 need that many segments. Otherwise one segment per page plus one, because a
    // range that does not start on a page boundary spans one page more: 8192 bytes with 4096-byte
    // pages gives 2 + 1 = 3.
    if (size <= 1) return size;
    const u64 page = nQOKAL100_getPageSize();
    return size / page + (size % page != 0 ? 1 : 0) + 1;
}

// ---- tStandardDMAMap ----------------------------------------------------------------------------

tStandardDMAMap::tStandardDMAMap(tDMAConfiguration* configuration)
    : configuration_(configuration),
      offset_(0),
      size_(0),
      direction_(0),
      sgl_(nullptr),
      capacity_(0),
      handedOut_(0) {}

tStandardDMAMap::~tStandardDMAMap() {
    if (sgl_ != nullptr) nQOKAL220_tSGL_destroy(sgl_);
}

void tStandardDMAMap::allocateSGL(u64 size, tStatus& status) {
    if (status.isFatal()) return;
    const u64 needed = segmentsFor(size);
    // An SGL that is already large enough is reused, so repeated maps of similar sizes allocate
    // nothing.
    if (sgl_ != nullptr && capacity_ >= needed) return;
    void* osDevice = configuration_ != nullptr ? configuration_->getOSDevice() : nullptr;
    void* sgl = nQOKAL220_tSGL_createForPCI(osDevice, needed);
    if (sgl == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    // The new SGL is created before the old one is destroyed, so a failed allocation keeps the old
    // SGL and capacity_.
    if (sgl_ != nullptr) nQOKAL220_tSGL_destroy(sgl_);
    sgl_ = sgl;
    capacity_ = needed;
}

void tStandardDMAMap::freeSGL() {
    if (sgl_ != nullptr) nQOKAL220_tSGL_destroy(sgl_);
    sgl_ = nullptr;
    capacity_ = 0;
}

void tStandardDMAMap::map(tPageList& list, u64 offset, u64 size, u32 direction, tStatus& status) {
    // The fields are recorded even when mapping then fails; unmap resets offset_ and size_ but
    // keeps direction_.
    offset_ = offset;
    size_ = size;
    direction_ = direction;
    allocateSGL(size, status);
    if (status.isFatal()) {
        unmap();
        return;
    }
    // The start in the layer's list must not wrap: a wrapped sum would map other bytes of the list.
    if (list.offset + offset < offset) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        unmap();
        return;
    }
    const i32 result = nQOKAL220_tSGL_map(sgl_, list.handle, list.offset + offset, size, direction != 0);
    const i64 code = nQOAPALS100::fromKernelStatus(result);
    // A nonzero code that is not fatal is recorded and the mapping is kept; only a fatal status
    // unmaps.
    if (code != 0) {
        QO_SET_STATUS(status, code);
        if (status.isFatal()) unmap();
    }
}

// The SGL stays allocated for the next map; only freeSGL and the destructor release it.
void tStandardDMAMap::unmap() {
    if (sgl_ != nullptr) nQOKAL220_tSGL_unmap(sgl_);
    handedOut_ = 0;
    offset_ = 0;
    size_ = 0;
}

void tStandardDMAMap::prepareForDMA() {
    if (sgl_ != nullptr) nQOKAL220_tSGL_prepareForDMA(sgl_);
}

void tStandardDMAMap::completeDMA(u64 bytes) {
    if (bytes != 0 && sgl_ != nullptr) nQOKAL220_tSGL_completeDMA(sgl_, bytes);
}

u64 tStandardDMAMap::numSGLSegments() {
    return sgl_ != nullptr ? nQOKAL220_tSGL_numSegments(sgl_) : 0;
}

// Restarts the layer's iteration and the count of handed-out segments that moreSGLSegments
// compares against.
void tStandardDMAMap::resetSGLIterator() {
    if (sgl_ != nullptr) nQOKAL220_tSGL_iterate(sgl_);
    handedOut_ = 0;
}

bool tStandardDMAMap::moreSGLSegments() {
    return sgl_ != nullptr && handedOut_ < nQOKAL220_tSGL_numSegments(sgl_);
}

tDMASegment tStandardDMAMap::nextSGLSegment() {
    if (!moreSGLSegments()) return {0, 0};
    // The current segment is read before advancing; past the end, {0, 0} comes back.
    const tDMASegment segment{nQOKAL220_tSGL_getSegmentAddress(sgl_), nQOKAL220_tSGL_getSegmentSize(sgl_)};
    nQOKAL220_tSGL_nextSegment(sgl_);
    ++handedOut_;
    return segment;
}

// ---- tDirectDMAMap ------------------------------------------------------------------------------

tDirectDMAMap::tDirectDMAMap(tDMAConfiguration* configuration)
    : configuration_(configuration),
      offset_(0),
      size_(0),
      direction_(0),
      segments_(nullptr),
      capacity_(0),
      count_(0),
      iterator_(0),
      ranges_(nullptr),
      rangeCount_(0),
      bounceKernel_(nullptr),
      mapped_(nullptr),
      over4G_(nQOKAL200_isAddressableMemOver4G() != 0) {}

tDirectDMAMap::~tDirectDMAMap() {
    freeSGL();
}

// Bouncing applies only when memory above 4 GiB was addressable at construction and the device is
// kDMA32.
bool tDirectDMAMap::needsBounce() const {
    return over4G_ && configuration_ != nullptr && configuration_->getType() == tDMAConfiguration::kDMA32;
}

void tDirectDMAMap::allocateSGL(u64 size, tStatus& status) {
    if (status.isFatal()) return;
    const u64 needed = segmentsFor(size);
    // An array that is already large enough is reused.
    if (segments_ != nullptr && capacity_ >= needed) return;
    // A count whose byte size overflows asks for the largest size, which the allocator refuses.
    tDMASegment* segments = nQOAPALS100::allocateArray<tDMASegment>(needed, status);
    if (status.isFatal()) return;
    // The ranges array gets the same capacity as the segment array. Existing ranges are copied
    // over and the rest zeroed; if this allocation fails, the new segment array is freed and the
    // old arrays stay.
    if (needsBounce()) {
        tBounceRange* ranges = nQOAPALS100::allocateArray<tBounceRange>(needed, status);
        if (status.isFatal()) {
            nQOAPALS100::freeArray(segments);
            return;
        }
        qort::memset(ranges, 0, needed * sizeof(tBounceRange));
        if (ranges_ != nullptr) qort::memcpy(ranges, ranges_, rangeCount_ * sizeof(tBounceRange));
        nQOAPALS100::freeArray(ranges_);
        ranges_ = ranges;
    }
    // The old segment array is dropped without copying, since map recounts segments from zero.
    nQOAPALS100::freeArray(segments_);
    segments_ = segments;
    capacity_ = needed;
}

void tDirectDMAMap::freeSGL() {
    nQOAPALS100::freeArray(segments_);
    segments_ = nullptr;
    nQOAPALS100::freeArray(ranges_);
    ranges_ = nullptr;
    rangeCount_ = 0;
    count_ = 0;
    iterator_ = 0;
    capacity_ = 0;
    // The bounce pages are unmapped from the kernel before the page list itself is freed.
    if (bounceKernel_ != nullptr) {
        nQOKAL220_tPageList_unmapFromKernel(bounce_.handle, bounceKernel_);
        bounceKernel_ = nullptr;
    }
    if (bounce_.handle != nullptr) {
        if (configuration_ != nullptr) {
            configuration_->freeDMABuffer(bounce_);
        } else {
            nQOKAL220_tPageList_destroy(bounce_.handle);
            bounce_.clear();
        }
    }
}

void tDirectDMAMap::addSegment(u64 address, u64 length, tStatus& status) {
    // The array was sized for the pages of the list; never write past it.
    if (count_ >= capacity_) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    segments_[count_++] = {address, length};
}

void tDirectDMAMap::map(tPageList& list, u64 offset, u64 size, u32 direction, tStatus& status) {
    offset_ = offset;
    size_ = size;
    direction_ = direction;
    if (status.isFatal()) return;
    // The arrays are sized from the whole list, not the requested size, so any sub-range fits.
    allocateSGL(list.size, status);
    if (status.isFatal()) return;
    mapped_ = &list;
    count_ = 0;
    iterator_ = 0;
    rangeCount_ = 0;
    const u64 page = nQOKAL100_getPageSize();
    const u64 listEnd = list.offset + list.size;
    // Rejects a wrapped start, an offset past the list, and a size beyond what follows the offset.
    // For example, list.size 8192, offset 4096 and size 5000 fails because 5000 > 4096.
    if (list.offset + offset < offset || offset > list.size || size > list.size - offset) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        unmap();
        return;
    }
    const u64 base = list.offset + offset;

    // 1. Pieces above 4 GiB become bounce ranges; a piece that follows the last range extends it.
    if (needsBounce() && size != 0) {
        u64 position = 0;
        u64 bounceNeeded = 0;
        while (position < size) {
            u64 physical = 0;
            u64 length = 0;
            const i32 result =
                nQOKAL220_tPageList_getPhysicalAddress(list.handle, base + position, &physical, &length);
            if (result != 0 || length == 0) {
                QO_SET_STATUS(status, result != 0 ? nQOAPALS100::fromKernelStatus(result)
                                                  : nQOAPALS100::kStatusKernelFailure);
                unmap();
                return;
            }
            // Each piece is clipped to the list end and to the requested size, since the layer may
            // report a longer run.
            if (length > listEnd - (base + position)) length = listEnd - (base + position);
            if (length > size - position) length = size - position;
            // A piece that ends above 4 GiB goes to the bounce buffer.
            if (physical + length > k4GiB) {
                if (rangeCount_ != 0 &&
                    ranges_[rangeCount_ - 1].offset + ranges_[rangeCount_ - 1].length == position) {
                    tBounceRange& last = ranges_[rangeCount_ - 1];
                    // Merging saves bounce memory. Pieces of 100 and 4096 bytes would need 4096 +
                    // 8192 = 12288 bytes apart, but merged they need roundUp(4196) = 8192.
                    bounceNeeded -= roundUp(last.length, page);
                    last.length += length;
                    bounceNeeded += roundUp(last.length, page);
                } else {
                    if (rangeCount_ >= capacity_) {
                        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
                        unmap();
                        return;
                    }
                    ranges_[rangeCount_++] = {position, length, 0};
                    bounceNeeded += roundUp(length, page);
                }
            }
            position += length;
        }
        // The bounce buffer only grows. Flags 0 still yield memory below 4 GiB because
        // allocateDMABuffer adds that flag for kDMA32.
        if (bounce_.size < bounceNeeded) {
            if (bounceKernel_ != nullptr) {
                nQOKAL220_tPageList_unmapFromKernel(bounce_.handle, bounceKernel_);
                bounceKernel_ = nullptr;
            }
            configuration_->freeDMABuffer(bounce_);
            configuration_->allocateDMABuffer(bounce_, bounceNeeded, 0, status, page);
            if (status.isFatal()) {
                unmap();
                return;
            }
        }
    }

    // 2. The segments: bounce ranges from the bounce memory, the rest in place.
    u64 position = 0;
    u64 rangeIndex = 0;
    u64 bounceOffset = 0;
    while (position < size && status.isNotFatal()) {
        if (rangeIndex < rangeCount_ && ranges_[rangeIndex].offset == position) {
            tBounceRange& range = ranges_[rangeIndex];
            // Each range starts at a page boundary of the bounce buffer. bounceOffset advances by
            // the page-rounded length, matching the phase 1 sum, so every range fits in what was
            // allocated.
            range.bounceOffset = bounceOffset;
            u64 done = 0;
            while (done < range.length && status.isNotFatal()) {
                const u64 at = bounce_.offset + bounceOffset + done;
                u64 physical = 0;
                u64 length = 0;
                const i32 result =
                    nQOKAL220_tPageList_getPhysicalAddress(bounce_.handle, at, &physical, &length);
                if (result != 0 || length == 0) {
                    QO_SET_STATUS(status, result != 0 ? nQOAPALS100::fromKernelStatus(result)
                                                      : nQOAPALS100::kStatusKernelFailure);
                    break;
                }
                // The bounce run is clipped to the bounce list's end and to what remains of the
                // range.
                if (length > bounce_.offset + bounce_.size - at) length = bounce_.offset + bounce_.size - at;
                if (length > range.length - done) length = range.length - done;
                addSegment(physical, length, status);
                done += length;
            }
            position += range.length;
            bounceOffset += roundUp(range.length, page);
            ++rangeIndex;
            continue;
        }
        u64 physical = 0;
        u64 length = 0;
        const i32 result =
            nQOKAL220_tPageList_getPhysicalAddress(list.handle, base + position, &physical, &length);
        if (result != 0 || length == 0) {
            QO_SET_STATUS(status, result != 0 ? nQOAPALS100::fromKernelStatus(result)
                                              : nQOAPALS100::kStatusKernelFailure);
            break;
        }
        if (length > listEnd - (base + position)) length = listEnd - (base + position);
        u64 end = size;
        // An in-place piece stops at the next range's start, so no in-place segment overlaps
        // bounced bytes.
        if (rangeIndex < rangeCount_) end = ranges_[rangeIndex].offset;
        if (length > end - position) length = end - position;
        addSegment(physical, length, status);
        position += length;
    }
    // Any failure, including addSegment running out of room, leaves the map unmapped.
    if (status.isFatal()) unmap();
}

void tDirectDMAMap::unmap() {
    // Only the ranges used are zeroed. The arrays and the bounce buffer stay for reuse; freeSGL
    // releases them.
    if (ranges_ != nullptr && rangeCount_ != 0) qort::memset(ranges_, 0, rangeCount_ * sizeof(tBounceRange));
    rangeCount_ = 0;
    mapped_ = nullptr;
    iterator_ = 0;
    count_ = 0;
    offset_ = 0;
    size_ = 0;
}

// Copies length bytes of a range between the mapped pages and the bounce pages, one page pair at a time.
void tDirectDMAMap::copyRange(const tBounceRange& range, u64 length, bool toBounce) {
    const u64 page = nQOKAL100_getPageSize();
    u64 done = 0;
    while (done < length) {
        // The user position is list offset + map offset + range offset, the same base that map
        // used.
        const u64 user = mapped_->offset + offset_ + range.offset + done;
        const u64 bounce = bounce_.offset + range.bounceOffset + done;
        u64 piece = length - done;
        // Each piece stays inside one page on both sides. A user position of 4000 within a
        // 4096-byte page and a bounce position of 0 give a piece of 96 bytes.
        if (piece > page - user % page) piece = page - user % page;
        if (piece > page - bounce % page) piece = page - bounce % page;
        auto* userPage =
            static_cast<u8*>(nQOKAL220_tPageList_mapOnePageToKernel(mapped_->handle, user / page));
        auto* bouncePage =
            static_cast<u8*>(nQOKAL220_tPageList_mapOnePageToKernel(bounce_.handle, bounce / page));
        if (userPage != nullptr && bouncePage != nullptr) {
            if (toBounce) {
                nQOKAL180_memCpy(bouncePage + bounce % page, userPage + user % page, piece);
            } else {
                nQOKAL180_memCpy(userPage + user % page, bouncePage + bounce % page, piece);
            }
        }
        if (bouncePage != nullptr) nQOKAL220_tPageList_unmapOnePageFromKernel(bounce_.handle, bouncePage);
        if (userPage != nullptr) nQOKAL220_tPageList_unmapOnePageFromKernel(mapped_->handle, userPage);
        // When either page cannot be mapped, the copy stops after releasing whatever was mapped,
        // and the remaining bytes of the range are not copied.
        if (userPage == nullptr || bouncePage == nullptr) return;
        done += piece;
    }
}

void tDirectDMAMap::prepareForDMA() {
    // Only direction 0 copies, and whole ranges go into the bounce memory before the transfer.
    if (rangeCount_ == 0 || mapped_ == nullptr || direction_ != 0) return;
    for (u64 i = 0; i < rangeCount_; ++i) copyRange(ranges_[i], ranges_[i].length, true);
}

void tDirectDMAMap::completeDMA(u64 bytes) {
    // Only direction 1 copies back, and only the first bytes of the transfer. A range at offset
    // 4096 of length 8192 with bytes 6000 copies 1904 bytes; kAllOnes copies every range whole.
    if (bytes == 0 || rangeCount_ == 0 || mapped_ == nullptr || direction_ != 1) return;
    for (u64 i = 0; i < rangeCount_; ++i) {
        const tBounceRange& range = ranges_[i];
        if (range.offset >= bytes) continue;
        u64 length = bytes == kAllOnes ? range.length : bytes - range.offset;
        if (length > range.length) length = range.length;
        copyRange(range, length, false);
    }
}

u64 tDirectDMAMap::numSGLSegments() {
    return count_;
}

void tDirectDMAMap::resetSGLIterator() {
    iterator_ = 0;
}

// Segments come from the array that map filled, so the iteration needs no layer object.
bool tDirectDMAMap::moreSGLSegments() {
    return iterator_ < count_;
}

tDMASegment tDirectDMAMap::nextSGLSegment() {
    if (!moreSGLSegments()) return {0, 0};
    return segments_[iterator_++];
}

}  // namespace nVEXAK000::nQOAPAL000

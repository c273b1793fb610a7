// DMA services of the kernel abstraction layer: page lists (kernel allocations and pinned user
// memory), their kernel and user mappings and physical addresses, and the scatter-gather lists that
// map a page list for a device.
#pragma once

#include "core/platform/types.h"

// Allocation flags are passed on as the caller gives them; bit 1 (2) asks for memory that a device
// limited to 32-bit addresses reaches.
constexpr u32 kQOKALPageListBelow4G = 2;

extern "C" {

// ---- Page lists ----------------------------------------------------------------------------------

// pageCount pages of kernel memory (zeroed); null on failure.
void* nQOKAL220_tPageList_createFromAllocation(u64 pageCount, u32 flags);
// The same, preferring the NUMA node given (all ones: any node).
void* nQOKAL1_tPageList_createFromAllocationNUMA(u64 pageCount, u32 flags, u32 numaNode);
// Pins pageCount pages of the calling process from userAddress (page-aligned); null on failure.
void* nQOKAL220_tPageList_createFromUser(u64 userAddress, u64 pageCount, u32 flags);
// Releases the pages (unpins user pages). Null is accepted.
void nQOKAL220_tPageList_destroy(void* pageList);
u64 nQOKAL220_tPageList_getPageCount(void* pageList);

// Maps pageCount pages from firstPage into kernel space; null on failure.
void* nQOKAL220_tPageList_mapToKernel(void* pageList, u64 firstPage, u64 pageCount);
void nQOKAL220_tPageList_unmapFromKernel(void* pageList, void* kernelAddress);
// One page, for short copies; null on failure.
void* nQOKAL220_tPageList_mapOnePageToKernel(void* pageList, u64 page);
void nQOKAL220_tPageList_unmapOnePageFromKernel(void* pageList, void* kernelAddress);
// The physical address of the byte at offset in the list and the bytes that follow it contiguously
// (to the end of the list at most). 0 or a negative code (offset beyond the list).
i32 nQOKAL220_tPageList_getPhysicalAddress(void* pageList, u64 offset, u64* physicalAddress, u64* length);

// Non-zero when the machine has memory that only 64-bit addressing reaches.
i32 nQOKAL200_isAddressableMemOver4G();

// ---- Scatter-gather lists ------------------------------------------------------------------------
// A list of at most segmentCapacity bus segments for the PCI device (null: no device); null on failure.
void* nQOKAL220_tSGL_createForPCI(void* osDevice, u64 segmentCapacity);
void nQOKAL220_tSGL_destroy(void* sgl);
// Maps size bytes of the page list from offset for the device; deviceWrites tells the direction.
// 0 or a negative code (range outside the list, more segments than the capacity, an address the
// device's DMA mask does not reach).
i32 nQOKAL220_tSGL_map(void* sgl, void* pageList, u64 offset, u64 size, bool deviceWrites);
void nQOKAL220_tSGL_unmap(void* sgl);
// Ownership steps: to the device before it touches the memory, back to the CPU once it is done
// (bytes: how much it wrote; all ones for everything).
void nQOKAL220_tSGL_prepareForDMA(void* sgl);
void nQOKAL220_tSGL_completeDMA(void* sgl, u64 bytes);
u64 nQOKAL220_tSGL_numSegments(void* sgl);
// Rewinds the list's iterator to the first segment.
void nQOKAL220_tSGL_iterate(void* sgl);
u64 nQOKAL220_tSGL_getSegmentAddress(void* sgl);
u64 nQOKAL220_tSGL_getSegmentSize(void* sgl);
void nQOKAL220_tSGL_nextSegment(void* sgl);

}  // extern "C"

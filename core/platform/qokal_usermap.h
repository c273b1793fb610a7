// User memory maps: the mappings a process asked for, which the driver fills with device memory or
// with the pages of a kernel page list.
#pragma once

#include "core/platform/types.h"

extern "C" {

// The mapping's size in bytes.
u64 nQOKAL220_tUserMemMap_getSize(void* userMap);
// The mapping's address in the calling process.
void* nQOKAL220_tUserMemMap_getVirtualAddress(void* userMap);
// The access the process asked for: bit 0 read, bit 1 write.
u32 nQOKAL220_tUserMemMap_getAccessMode(void* userMap);
// Maps size bytes of device memory from physicalAddress (page-aligned) to the start of the mapping;
// mode 1 maps it uncached. 0, or a negative code (not page-aligned, larger than the mapping, not
// device memory).
i32 nQOKAL2280_tUserMemMap_mapPhysicalAddress(void* userMap, u64 physicalAddress, u64 size, u32 mode);
// Maps pageCount pages of a kernel page list, from firstPage, to the start of the mapping. 0, or a
// negative code (pages outside the list, more than the mapping holds).
i32 nQOKAL220_tUserMemMap_mapPageList(void* userMap, void* pageList, u64 firstPage, u64 pageCount);
// Takes the pages of a kernel page list out of every user mapping that shows them: the processes'
// later accesses there fault. Called before the list is destroyed while mappings of it may live on.
// Answers how many mappings lost their pages.
u64 nQOKAL220_tPageList_revokeUserMappings(void* pageList);

}  // extern "C"

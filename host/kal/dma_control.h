// Controls of the host's DMA services for tests, the models and tools: where page lists land in the
// bus address space, fault injection, counters, and the registry that resolves a bus address back to
// the host memory behind it (what a device model reads and writes when it does DMA).
#pragma once

#include <cstdint>

namespace hostkal::dma {

// Every page of a page list gets a bus address of its own, apart from its neighbours (scattered, the
// default), or the pages of one list follow each other (contiguous).
enum class Layout { kScattered, kContiguous };
void setLayout(Layout layout);

// Whether the machine has memory above 4 GiB (default false). When set, nQOKAL200_isAddressableMemOver4G
// answers true and allocations without the below-4G flag, and pinned user pages, land above 4 GiB.
void setMemoryAbove4G(bool above);
// The next page list's pages start at this bus address (page-aligned), one time only.
void placeNextPageListAt(uint64_t busAddress);
// The pool that holds this bus address hands out its addresses from there on (page-aligned), as a long
// run's pool does once it came round to its start again: what lives there already is passed over.
void continueBusAddressesAt(uint64_t busAddress);

enum class Operation {
    kPageListAllocation,  // createFromAllocation(NUMA)
    kPageListFromUser,
    kMapToKernel,  // mapToKernel and mapOnePageToKernel
    kSGLCreation,
    kSGLMap,
};
// Fails the nth such operation from now (1 = the next one); 0 switches it off.
void failAt(Operation operation, uint64_t nth);
void clearFailures();
// Failures off, scattered layout, no memory above 4 GiB, no placement pending.
void resetSettings();

struct Counters {
    uint64_t livePageLists;
    uint64_t liveSGLs;
    uint64_t liveKernelMappings;
    uint64_t sglMaps;
    uint64_t prepares;   // nQOKAL220_tSGL_prepareForDMA calls
    uint64_t completes;  // nQOKAL220_tSGL_completeDMA calls
    uint32_t lastAllocationFlags;
    uint32_t lastNumaNode;  // all ones when the last allocation named none
    uint64_t lastSGLCapacity;
};
Counters counters();

// The host memory behind [busAddress, busAddress + length), or null when the range does not lie in
// the pages of one live page list. This is how device models reach host memory.
uint8_t* resolve(uint64_t busAddress, uint64_t length);
// Copies between host memory and a bus range, page by page; false (nothing or part copied) when a
// page of the range is not host memory.
bool readBus(uint64_t busAddress, void* destination, uint64_t length);
bool writeBus(uint64_t busAddress, const void* source, uint64_t length);

// The host memory of a page list (its first page) and its page count; for tests.
uint8_t* pageListMemory(void* pageList);

}  // namespace hostkal::dma

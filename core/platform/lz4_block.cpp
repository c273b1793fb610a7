#include "core/platform/lz4_block.h"

#include <climits>

// liblz4's block decoder; declared here so that the core includes no library header.
extern "C" int LZ4_decompress_safe(const char* source, char* destination, int compressedSize,
                                   int destinationCapacity);

namespace qort {

i64 lz4DecodeBlock(const void* source, u64 sourceSize, void* destination, u64 capacity) {
    if (source == nullptr || destination == nullptr) return -1;
    // The decoder counts in int: larger sizes are refused, never truncated.
    if (sourceSize > static_cast<u64>(INT_MAX) || capacity > static_cast<u64>(INT_MAX)) return -1;
    const int decoded = LZ4_decompress_safe(static_cast<const char*>(source), static_cast<char*>(destination),
                                            static_cast<int>(sourceSize), static_cast<int>(capacity));
    return decoded < 0 ? -1 : decoded;
}

}  // namespace qort

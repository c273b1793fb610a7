/*
 * Hands out pieces of memory from a chain of large blocks and never gives any back until the heap
 * is destroyed. The blocks hang on a circular doubly linked list whose sentinel is the member
 * `list`. A cursor and a count of bytes left mark the free tail of the newest block. The resize
 * function is the only way in: it ignores the old piece except to lower the live count, and it
 * carves each new piece from the tail, opening a fresh block when the tail is too short.
 */
#include "core/platform/alloc.h"
#include "core/routing/routing_types.h"

namespace qoark {

namespace {
constexpr u32 kMarker = 0xFEEB1E;
constexpr u64 kHeaderSize = sizeof(GrowOnlyHeap::BlockHeader);

// Gives the bytes needed to raise the address to the next multiple of the alignment. With address
// 0x1003 and alignment 8 the mask gives 5; with address 10 and alignment 6 the remainder 4 gives
// 2.
u64 padTo(u64 address, u32 alignment) {
    // Alignments are powers of two in practice: a mask, not a division, on every piece.
    if ((alignment & (alignment - 1)) == 0) return (0 - address) & (alignment - 1);
    const u64 rest = address % alignment;
    return rest == 0 ? 0 : alignment - rest;
}
}  // namespace

GrowOnlyHeap::GrowOnlyHeap(u64 size, u32 align)
    : cursor(nullptr),
      bytesLeft(0),
      blockSize(size),
      alignment(align == 0 ? 1 : align),
      livePieces(0),
      marker(kMarker),
      bytesHandedOut(0),
      blocksAllocated(0),
      piecesHandedOut(0) {
    // An empty heap is the sentinel linked to itself, so the walk in the destructor stops at once.
    list.next = &list;
    list.previous = &list;
    list.size = 0;
    list.heap = this;
}

// Frees each block, sentinel excluded, so every piece handed out becomes invalid here.
GrowOnlyHeap::~GrowOnlyHeap() {
    BlockHeader* block = list.next;
    while (block != &list) {
        BlockHeader* next = block->next;
        nQOAPALS100::freeWithHeader(block);
        block = next;
    }
    list.next = list.previous = &list;
}

void* growOnlyHeapResizeFn(void* old, u64 size, void* context) {
    auto* heap = static_cast<GrowOnlyHeap*>(context);
    if (heap == nullptr) return nullptr;
    // The old piece is never reclaimed or copied; only the live count drops, and it never goes
    // below zero.
    if (old != nullptr && heap->livePieces != 0) --heap->livePieces;
    if (size == 0) return nullptr;
    // A short tail is abandoned; its bytes are not reused.
    if (size > heap->bytesLeft) {
        // A piece that does not fit a fresh block gets a block of its own.
        const u64 blockSize = size > heap->blockSize - kHeaderSize ? size + heap->alignment + kHeaderSize
                                                                    : heap->blockSize;
        // Catches the sum wrapping past the top of u64.
        if (blockSize < size) return nullptr;  // wrapped
        nQOAPALS100::tStatus local;
        auto* block = static_cast<GrowOnlyHeap::BlockHeader*>(nQOAPALS100::allocateWithHeader(blockSize, true, local));
        if (block == nullptr) return nullptr;
        block->size = blockSize;
        block->heap = heap;
        block->previous = heap->list.previous;
        block->next = &heap->list;
        heap->list.previous->next = block;
        heap->list.previous = block;
        ++heap->blocksAllocated;
        u8* start = reinterpret_cast<u8*>(block) + kHeaderSize;
        const u64 pad = padTo(reinterpret_cast<u64>(start), heap->alignment);
        heap->cursor = start + pad;
        heap->bytesLeft = blockSize - kHeaderSize - pad;
        // Refuses the piece when the block cannot hold it after alignment padding.
        if (size > heap->bytesLeft) return nullptr;
    }
    u8* piece = heap->cursor;
    heap->cursor += size;
    heap->bytesLeft -= size;
    const u64 pad = padTo(reinterpret_cast<u64>(heap->cursor), heap->alignment);
    // Aligns the cursor for the next piece, but never steps past the block end, so bytesLeft
    // cannot wrap below zero.
    const u64 step = pad < heap->bytesLeft ? pad : heap->bytesLeft;
    heap->cursor += step;
    heap->bytesLeft -= step;
    ++heap->livePieces;
    ++heap->piecesHandedOut;
    heap->bytesHandedOut += size;
    return piece;
}

}  // namespace qoark

// The route search's queue: terminals in ascending distance and, at one distance, the latest insertion
// first (the order of a list in which a terminal goes before the first one at or above its distance).
// Terminals of one distance form a class, a list with the latest at its head; the classes stand in a
// four-way heap by distance, found by distance through an open-addressing table. Few distinct
// distances, the usual case, make inserting and taking the head constant-time list operations.
#pragma once

#include "core/routing/routing_types.h"

namespace qoark {

// The owner's storage: one class and one heap slot per terminal, and a table of a power-of-two size
// at least twice the terminal count.
struct SearchQueueStorage {
    QueueClass* classes;
    QueueSlot* heap;
    QueueSlot* table;
    u32 tableSlots;
};

class SearchQueue {
  public:
    SearchQueue(Terminal* terminals, u32 terminalCount, const SearchQueueStorage& storage);

    // Construction state: nothing queued, the table empty.
    void initialize();
    // Empties the queue (the terminals' own queue state is the caller's to reset).
    void clear();
    // Queues the terminal at its distance, or moves it there, ahead of the others at that distance.
    void insert(Terminal* t);
    // The first terminal, null when the queue is empty.
    Terminal* head() const {
        return heapSize != 0 ? &terminals[classes[heap[0].queueClass].head] : nullptr;
    }
    // Takes the first terminal out and marks it popped.
    void popHead();
    bool empty() const { return heapSize == 0; }

  private:
    // Fibonacci hashing: the top bits of the product (a shift of 32 for a table of one slot).
    u32 home(u32 distance) const { return static_cast<u32>(u64{distance * 0x9E3779B1u} >> tableShift); }
    u32 classFor(u32 distance);
    void unlink(Terminal* t);
    void removeClass(u32 c);
    void eraseFromTable(u32 distance);
    void heapPlace(u32 at, QueueSlot item);
    void siftUp(u32 at, QueueSlot item);
    void siftDown(u32 at, QueueSlot item);
    void heapRemove(u32 at);

    Terminal* terminals;
    u32 terminalCount;
    QueueClass* classes;
    QueueSlot* heap;
    QueueSlot* table;
    u32 tableMask;
    u32 tableShift;
    u32 heapSize;
    u32 freeClass;
};

}  // namespace qoark

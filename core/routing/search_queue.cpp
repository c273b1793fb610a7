/*
 * Keeps the route search's queue in caller-given storage, and initialize must run once before any
 * other call. An open-addressing table maps each queued distance to a class. A free list hands out
 * and takes back classes, at most one per queued terminal. A four-way min-heap orders the classes
 * by distance, and each class records its heap slot so that it can be removed from the middle.
 * insert finds or creates the class and pushes the terminal on its list. unlink takes a terminal
 * off its list and frees the class once the list is empty, so the heap's root always names a class
 * that has a head.
 */
#include "core/routing/search_queue.h"

namespace qoark {

namespace {
constexpr u32 kNone = 0xFFFFFFFF;
constexpr u32 kArity = 4;
}  // namespace

SearchQueue::SearchQueue(Terminal* terminalRecords, u32 count, const SearchQueueStorage& storage)
    : terminals(terminalRecords),
      terminalCount(count),
      classes(storage.classes),
      heap(storage.heap),
      table(storage.table),
      tableMask(storage.tableSlots - 1),
      tableShift(32),
      heapSize(0),
      freeClass(kNone) {
    // Gives the shift 32 minus the log2 of the slot count: a table of 8 slots takes three steps
    // and leaves 29, so home keeps the top three bits of the product. This assumes a power-of-two
    // slot count.
    for (u32 slots = storage.tableSlots; slots > 1; slots >>= 1) --tableShift;
}

void SearchQueue::initialize() {
    for (u32 i = 0; i <= tableMask; ++i) table[i] = {0, kNone};
    heapSize = 0;
    freeClass = terminalCount != 0 ? 0 : kNone;
    // Chains every class into the free list in index order (0, 1, … n−1), with the last one ending
    // it.
    for (u32 c = 0; c < terminalCount; ++c) classes[c] = {0, kNone, 0, c + 1 < terminalCount ? c + 1 : kNone};
}

void SearchQueue::clear() {
    // Only the classes still queued hold table entries: giving those back leaves the table empty.
    for (u32 at = heapSize; at-- > 0;) {
        const u32 c = heap[at].queueClass;
        eraseFromTable(heap[at].distance);
        // A class's head and distance are left stale here, because classFor overwrites a class
        // whole when it takes it off the free list.
        classes[c].nextFree = freeClass;
        freeClass = c;
    }
    heapSize = 0;
}

void SearchQueue::insert(Terminal* t) {
    // kNotQueued and kPopped both lie above any class index, so only a terminal that is in a list
    // gets unlinked; a popped terminal is simply queued afresh.
    if (t->queueClass < terminalCount) unlink(t);
    const u32 c = classFor(t->distance);
    const u32 index = static_cast<u32>(t - terminals);
    const u32 first = classes[c].head;
    t->queueNext = first;
    t->queuePrevious = kNone;
    if (first != kNone) terminals[first].queuePrevious = index;
    classes[c].head = index;
    t->queueClass = c;
}

void SearchQueue::popHead() {
    if (heapSize == 0) return;
    Terminal* t = head();
    unlink(t);
    t->queueClass = kPopped;
}

u32 SearchQueue::classFor(u32 distance) {
    u32 i = home(distance);
    // The probe ends at the distance's own class or at an empty slot. With at least twice as many
    // slots as terminals an empty slot is always there, and the new class takes that slot i.
    for (u32 probes = 0; probes <= tableMask; ++probes, i = (i + 1) & tableMask) {
        if (table[i].queueClass == kNone) break;
        if (table[i].distance == distance) return table[i].queueClass;
    }
    // At most one class per queued terminal: a free one is always there.
    const u32 c = freeClass;
    freeClass = classes[c].nextFree;
    classes[c] = {distance, kNone, 0, kNone};
    table[i] = {distance, c};
    siftUp(heapSize++, {distance, c});
    return c;
}

void SearchQueue::unlink(Terminal* t) {
    const u32 c = t->queueClass;
    if (t->queuePrevious != kNone) terminals[t->queuePrevious].queueNext = t->queueNext;
    else classes[c].head = t->queueNext;
    if (t->queueNext != kNone) terminals[t->queueNext].queuePrevious = t->queuePrevious;
    t->queueClass = kNotQueued;
    // An emptied class leaves the table and the heap at once, which keeps head() from ever finding
    // a class with no terminals.
    if (classes[c].head == kNone) removeClass(c);
}

void SearchQueue::removeClass(u32 c) {
    eraseFromTable(classes[c].distance);
    heapRemove(classes[c].heapPosition);
    classes[c].nextFree = freeClass;
    freeClass = c;
}

void SearchQueue::eraseFromTable(u32 distance) {
    u32 i = home(distance);
    for (u32 probes = 0; table[i].distance != distance; ++probes, i = (i + 1) & tableMask)
        if (table[i].queueClass == kNone || probes == tableMask) return;  // not there
    // Empty slots keep their old distance, so a matching distance is only a hit if the slot is in
    // use.
    if (table[i].queueClass == kNone) return;
    // Linear probing without tombstones: later entries of the run that may not pass the hole move into it.
    for (u32 j = i;;) {
        j = (j + 1) & tableMask;
        if (table[j].queueClass == kNone) break;
        const u32 k = home(table[j].distance);
        // Checks whether j's home lies cyclically in (i, j]. For example, with mask 7 and a hole
        // at 2, an entry at 4 with home 3 must stay, while an entry at 5 with home 1 moves into
        // slot 2 and the hole moves to 5.
        const bool reachable = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (reachable) continue;
        table[i] = table[j];
        i = j;
    }
    table[i].queueClass = kNone;
}

void SearchQueue::heapPlace(u32 at, QueueSlot item) {
    heap[at] = item;
    classes[item.queueClass].heapPosition = at;
}

void SearchQueue::siftUp(u32 at, QueueSlot item) {
    while (at > 0) {
        // Four children per node: the parent of slot 5 is (5−1)/4 = 1, and slot 1's children are
        // slots 5 to 8.
        const u32 parent = (at - 1) / kArity;
        // Two classes never share a distance, so ties cannot happen and the strict test is enough.
        if (heap[parent].distance < item.distance) break;
        heapPlace(at, heap[parent]);
        at = parent;
    }
    heapPlace(at, item);
}

void SearchQueue::siftDown(u32 at, QueueSlot item) {
    for (;;) {
        const u32 first = kArity * at + 1;
        if (first >= heapSize) break;
        // The last parent may have fewer than four children.
        const u32 end = heapSize - first < kArity ? heapSize : first + kArity;
        u32 child = first;
        for (u32 c = first + 1; c < end; ++c)
            if (heap[c].distance < heap[child].distance) child = c;
        if (item.distance < heap[child].distance) break;
        heapPlace(at, heap[child]);
        at = child;
    }
    heapPlace(at, item);
}

void SearchQueue::heapRemove(u32 at) {
    if (--heapSize == at) return;
    const QueueSlot last = heap[heapSize];
    // The moved last slot came from another subtree and may be smaller than the hole's parent, so
    // it sifts whichever way it needs.
    if (at > 0 && last.distance < heap[(at - 1) / kArity].distance) siftUp(at, last); else siftDown(at, last);
}

}  // namespace qoark

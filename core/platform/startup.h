// Run-time start-up and teardown: the ordered init table of static objects and the exit list.
#pragma once

#include "core/platform/types.h"

namespace nQOAPALS100 {

using tInitFunction = void (*)();
using tExitFunction = void (*)(void*);

// A table is {null, entries..., null}; entries run from the last to the first.
struct tInitTable {
    const tInitFunction* slots;
    u64 slotCount;
};

struct tAtExitRecord {
    tAtExitRecord* next;
    tExitFunction function;
    void* argument;
};

// The system's own table (core/platform/init_table.cpp).
tInitTable getSystemInitTable();

// Runs the table at the first start-up of a load; later calls only count.
void initializeRunTime();
void initializeRunTime(const tInitTable& table);
// Runs the exit list, last registered first, when the count falls back to 0.
void uninitializeRunTime();
// 0 on success, -1 when no memory is left (the handler is then never called).
int registerExitHandler(tExitFunction function, void* argument);
int registerExitHandler(tExitFunction function, void* argument, tAtExitRecord** listHead);
u32 getStartupCount();

// Target of every pure virtual slot: prints the assertion lines and halts.
[[noreturn]] void pureVirtualTrap();

}  // namespace nQOAPALS100

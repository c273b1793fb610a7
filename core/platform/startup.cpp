/*
 * Runs an init table once per load and runs the registered exit handlers when the matching last
 * teardown call arrives. gStartupCount pairs initializeRunTime with uninitializeRunTime, and
 * gExitList is a stack of heap records, so handlers run newest first.
 */
#include "core/platform/startup.h"

#include "core/platform/alloc.h"

namespace nQOAPALS100 {

namespace {

u32 gStartupCount = 0;
tAtExitRecord* gExitList = nullptr;

}  // namespace

void initializeRunTime() { initializeRunTime(getSystemInitTable()); }

void initializeRunTime(const tInitTable& table) {
    if (gStartupCount++ != 0) return;
    // The first and last slots are the markers and never run.
    for (u64 slot = table.slotCount - 1; slot-- > 1;) {
        if (table.slots[slot] != nullptr) table.slots[slot]();
    }
}

void uninitializeRunTime() {
    if (gStartupCount == 0 || --gStartupCount != 0) return;
    while (gExitList != nullptr) {
        tAtExitRecord* record = gExitList;
        gExitList = record->next;
        const tExitFunction function = record->function;
        void* const argument = record->argument;
        // The record is unlinked and freed before its handler runs, so a handler that registers
        // another one pushes it onto the list this loop is still draining.
        freeWithHeader(record);
        function(argument);
    }
}

int registerExitHandler(tExitFunction function, void* argument) {
    return registerExitHandler(function, argument, &gExitList);
}

int registerExitHandler(tExitFunction function, void* argument, tAtExitRecord** listHead) {
    auto* record = static_cast<tAtExitRecord*>(allocatePlain(sizeof(tAtExitRecord)));
    if (record == nullptr) return -1;
    record->next = *listHead;
    record->function = function;
    record->argument = argument;
    *listHead = record;
    return 0;
}

u32 getStartupCount() { return gStartupCount; }

}  // namespace nQOAPALS100

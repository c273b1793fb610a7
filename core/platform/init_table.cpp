// The init table of the system's static objects, in table order. Start-up runs it from the last
// entry to the first, so an entry that copies a value runs after the entry (below it) that sets it.
#include "core/platform/startup.h"

namespace nQOAPALS100 {

namespace {

const tInitFunction kSystemInitTable[] = {
    nullptr,  // begin marker
    nullptr,  // end marker
};

}  // namespace

tInitTable getSystemInitTable() {
    return {kSystemInitTable, sizeof(kSystemInitTable) / sizeof(kSystemInitTable[0])};
}

}  // namespace nQOAPALS100

// The init table of the system's static objects, in table order. Start-up runs it from the last
// entry to the first, so an entry that copies a value runs after the entry (below it) that sets it.
#include "core/platform/startup.h"
#include "core/platform/trace.h"
#include "core/primitives/rf/rf_out_filter_paths.h"

namespace nQOAPALS100 {

namespace {

const tInitFunction kSystemInitTable[] = {
    nullptr,  // begin marker
    // 3: the RF-out filter's path table, shared by every device and filled here once.
    &nVEXAK000::FilterUtilities::initializeRFOutFilterPathTable,
    // 15: the global trace stream (uses the console destination, so it runs after 16).
    &nVEXAK000::nQOAPAL000::initializeTraceStream,
    // 16: the console trace destination.
    &nVEXAK000::nQOAPAL000::initializeConsoleTraceDestination,
    nullptr,  // end marker
};

}  // namespace

tInitTable getSystemInitTable() {
    return {kSystemInitTable, sizeof(kSystemInitTable) / sizeof(kSystemInitTable[0])};
}

}  // namespace nQOAPALS100

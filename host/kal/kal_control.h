// Controls of the host's abstraction layer for tests, the harness and tools: allocation accounting
// and fault injection, captured debugger output, and what halt does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostkal {

// Allocation accounting of nQOKAL100_malloc / nQOKAL100_free.
struct AllocationStats {
    uint64_t liveBlocks;
    uint64_t liveBytes;
    uint64_t totalAllocations;
};
AllocationStats allocationStats();
// Fails the nth allocation from now (1 = the next one); 0 switches failing off.
void failAllocationAt(uint64_t nth);
// Fails every allocation from the nth on, until switched off.
void failAllocationsFrom(uint64_t nth);
void clearAllocationFailures();
// Fills every block allocated from now on with the byte, as a heap of stale kernel data would hand it
// out (a client must never see those bytes); -1 switches filling off.
void setAllocationFill(int byte);

// Puts the host's process-wide registries and switches back to how a fresh process has them, for
// test programs that run many tests in one process: fault injection off, add events, printed lines,
// notifications, sleep log, lock tags and recorded lock orders forgotten, clock and DMA settings and
// the lock-check mode at their defaults. Live objects (registered user ranges, bound devices, open
// locks) are left alone; their owners release them.
void resetForNextTest();

// Lines handed to nQOKAL100_printToDebugger, in order.
std::vector<std::string> printedLines();
std::vector<std::string> takePrintedLines();
void clearPrintedLines();
// Echo printed lines to stderr as well (off by default; VEXAK_ECHO_DEBUG=1 switches it on).
void setEchoPrints(bool echo);

// Formats the message a halt writes before it ends the process.
std::string describeHalt(const char* component, const char* file, uint64_t line, const char* message);

}  // namespace hostkal

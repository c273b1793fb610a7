/*
 * Tracks, per thread, whether an emulated interrupt routine is running. Scopes set the flag and
 * restore its earlier value, so they nest, and assertNotInInterruptContext aborts with a message
 * while the flag is set.
 */
#include "host/kal/interrupt_context.h"

#include <cstdio>
#include <cstdlib>

namespace hostkal {

namespace {
thread_local bool tInInterrupt = false;
}

bool inInterruptContext() { return tInInterrupt; }

InterruptContextScope::InterruptContextScope() : previous_(tInInterrupt) { tInInterrupt = true; }

InterruptContextScope::~InterruptContextScope() { tInInterrupt = previous_; }

void assertNotInInterruptContext(const char* operation) {
    if (!tInInterrupt) return;
    std::fprintf(stderr, "vexak host: %s called in interrupt context\n", operation);
    std::fflush(stderr);
    std::abort();
}

}  // namespace hostkal

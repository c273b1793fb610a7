/*
 * Formats a failed or warning assertion as one trace line under tag 105. On a break request it
 * halts unless the kind is "warning".
 */
#include "core/platform/assert_report.h"

#include "core/platform/debug.h"
#include "core/platform/rtl.h"
#include "core/platform/trace.h"

namespace {

constexpr u32 kAssertionTag = 105;

}  // namespace

extern "C" void reportAssertion(const char* kind, const char* component, u32 version, u32 number,
                                const char* file, const char* text) {
    using nVEXAK000::nQOAPAL000::tTrace;
    if (kind == nullptr) kind = "default";
    tTrace& trace = nVEXAK000::nQOAPAL000::getTrace();
    trace.writeHeader(component, version, number, file, kAssertionTag, tTrace::kPlain);
    if (qort::strcmp(kind, "default") == 0) {
        trace << "ASSERTION FAILED: ";
    } else if (qort::strcmp(kind, "warning") == 0) {
        trace << "ASSERTION WARNING: ";
    } else {
        trace << "ASSERTION FAILED (" << kind << "): ";
    }
    trace << text;
    trace.endLine();
}

extern "C" void debugBreak(const char* kind) {
    // A null kind skips the comparison and falls through to the halt, the same as "default".
    if (kind != nullptr && qort::strcmp(kind, "warning") == 0) return;
    qosdbg_halt(nullptr, "APAL debug break");
}

// Formatting, the debugger print (captured for tests) and halt.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/platform/qokal_output.h"
#include "host/kal/kal_control.h"

namespace {

// Holds the captured debugger lines under one lock; echo starts as whether the VEXAK_ECHO_DEBUG
// environment variable exists, and setEchoPrints can change it later.
struct Console {
    std::mutex lock;
    std::vector<std::string> lines;
    bool echo = std::getenv("VEXAK_ECHO_DEBUG") != nullptr;
};

// The console is created on first use and never deleted, so it is not destroyed during static
// destruction and prints made late in process exit still reach a live object.
Console& console() {
    static Console* instance = new Console;
    return *instance;
}

}  // namespace

// Returns -1 for a zero size and for any output that would not fit, instead of vsnprintf's
// would-be length; for example, size 4 with "hello" gives written 5, 5 >= 4, so -1, while the
// buffer holds "hel".
extern "C" int nQOKAL100_vsnPrintf(char* buffer, u64 size, const char* format, va_list arguments) {
    if (size == 0) return -1;
    const int written = std::vsnprintf(buffer, size, format, arguments);
    if (written < 0 || static_cast<u64>(written) >= size) return -1;
    return written;
}

extern "C" int nQOKAL100_vsprintf(char* buffer, const char* format, va_list arguments) {
    return std::vsprintf(buffer, format, arguments);
}

extern "C" void nQOKAL100_printToDebugger(const char* line) {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.lock);
    // A null line is recorded as an empty string, and echo writes the stored copy to stderr
    // without adding a newline.
    c.lines.emplace_back(line == nullptr ? "" : line);
    if (c.echo) std::fputs(c.lines.back().c_str(), stderr);
}

extern "C" void nQOKAL250_halt(const char* component, const char* file, u64 line, const char* message) {
    const std::string text = hostkal::describeHalt(component, file, line, message);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    // stderr is flushed before abort, which ends the process without running exit handlers.
    std::abort();
}

namespace hostkal {

std::vector<std::string> printedLines() {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.lines;
}

std::vector<std::string> takePrintedLines() {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.lock);
    std::vector<std::string> taken;
    // The swap reads and empties the capture in one locked step, so a line printed between a read
    // and a clear cannot be lost.
    taken.swap(c.lines);
    return taken;
}

void clearPrintedLines() { takePrintedLines(); }

void setEchoPrints(bool echo) {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.lock);
    c.echo = echo;
}

std::string describeHalt(const char* component, const char* file, uint64_t line, const char* message) {
    char text[512];
    // A null component or file prints as "?", a null message as "halt", and text longer than 511
    // characters is cut by snprintf.
    std::snprintf(text, sizeof text, "vexak host: halt in %s at %s:%llu: %s\n", component ? component : "?",
                  file ? file : "?", static_cast<unsigned long long>(line), message ? message : "halt");
    return text;
}

}  // namespace hostkal

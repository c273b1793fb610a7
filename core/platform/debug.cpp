/*
 * Formats debug text into a 256-byte stack buffer and hands the finished line to qosdbg_printHook.
 * The located variants run the builders in qosdbg_prefixBuilders in order, each writing one column
 * at the current position and returning where its NUL sits. The message follows, and the
 * location's line end is appended last after the message has been cut short enough to leave room
 * for it. Levelled variants drop a line whose level is below qosdbg_threshold before any
 * formatting happens. Halts go through qosdbg_haltHook and spin if it returns; the copy helpers
 * always leave a NUL inside the size they are given.
 */
#include "core/platform/debug.h"

#include "core/platform/numbers.h"
#include "core/platform/qokal_output.h"

namespace {

constexpr const char kComponent[] = "vexak";
// The line the default halt names when it is given no location.
constexpr u64 kHaltLine = 330;

// With room 0 or 1 nothing is written and position comes back unchanged; otherwise "[" is written
// and the returned position is its NUL, as the builder contract requires.
char* buildOpenBracket(char* position, u64 room, const qosdbg_Location*) {
    // Only when the bracket and its NUL both fit.
    if (room < 2) return position;
    position[0] = '[';
    position[1] = '\0';
    return position + 1;
}

// The component name is right-aligned in qosdbg_moduleWidth columns, so a 5-character name at
// width 10 gets 5 leading spaces.
char* buildModule(char* position, u64 room, const qosdbg_Location*) {
    return qosdbg_padCopy(position, room, kComponent, qosdbg_moduleWidth, ' ');
}

char* buildBar(char* position, u64 room, const qosdbg_Location*) {
    return qosdbg_padCopy(position, room, "|", 0, ' ');
}

char* buildFile(char* position, u64 room, const qosdbg_Location* location) {
    return qosdbg_padCopy(position, room, location->file, qosdbg_fileWidth, ' ');
}

char* buildLine(char* position, u64 room, const qosdbg_Location* location) {
    // 24 bytes hold the at most 20 decimal digits of a u64 and a NUL.
    char digits[24];
    qort::unsignedToString(digits, location->line, 10);
    return qosdbg_padCopy(position, room, digits, qosdbg_lineWidth, '0');
}

char* buildCloseBracket(char* position, u64 room, const qosdbg_Location*) {
    return qosdbg_padCopy(position, room, "] ", 0, ' ');
}

// Defaults for the two spare hooks.
void idle() {}
int answerZero() {
    return 0;
}

}  // namespace

extern "C" {

// The default 0x1000 equals kQosdbgLevelInfo, so info, notice, alert and error lines print and
// lower levels are dropped.
constinit i32 qosdbg_threshold = 0x1000;
constinit u32 qosdbg_moduleWidth = 10;
constinit u32 qosdbg_fileWidth = 32;
constinit u32 qosdbg_lineWidth = 4;
// Seven builders; the trailing null is what stops the walk in qosdbg_vprintfAt.
constinit qosdbg_PrefixBuilder qosdbg_prefixBuilders[8] = {
    &buildOpenBracket, &buildModule, &buildBar,          &buildFile,
    &buildBar,         &buildLine,   &buildCloseBracket, nullptr,
};
constinit qosdbg_PrintHook qosdbg_printHook = &nQOKAL100_printToDebugger;
constinit qosdbg_HaltHook qosdbg_haltHook = &qosdbg_defaultHalt;
constinit qosdbg_IdleHook qosdbg_idleHook = &idle;
constinit qosdbg_QueryHook qosdbg_queryHook = &answerZero;

void qosdbg_vprintf(const char* format, va_list arguments) {
    char line[kQosdbgLineSize];
    line[0] = '\0';
    qort::gFormatHook(line, sizeof line, format, arguments);
    // The last byte is forced to NUL whatever the format hook left, so the print hook always gets
    // a terminated string.
    line[sizeof line - 1] = '\0';
    qosdbg_printHook(line);
}

void qosdbg_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    qosdbg_vprintf(format, arguments);
    va_end(arguments);
}

void qosdbg_printfLevel(i32 level, const char* format, ...) {
    // The level is tested before va_start, so a dropped line costs no formatting.
    if (level < qosdbg_threshold) return;
    va_list arguments;
    va_start(arguments, format);
    qosdbg_vprintf(format, arguments);
    va_end(arguments);
}

void qosdbg_vprintfAt(const qosdbg_Location* location, const char* format, va_list arguments) {
    // A null location or null strings become empty strings, so the builders and strlen never read
    // through null.
    const qosdbg_Location nowhere{"", 0, ""};
    if (location == nullptr) location = &nowhere;
    const qosdbg_Location safe{location->file == nullptr ? "" : location->file, location->line,
                               location->lineEnd == nullptr ? "" : location->lineEnd};

    char line[kQosdbgLineSize];
    char* const end = line + sizeof line;
    // The message is cut so that the line end always fits behind it.
    const u64 lineEndLength = qort::strlen(safe.lineEnd);
    // With lineEnd "\n", cut is 256 - 1 - 1 = 254, so the "\n" lands at index 254 and the NUL at
    // 255. A line end of 255 characters or more gives cut 0, which drops the prefix and message
    // entirely.
    const u64 cut = lineEndLength >= sizeof line - 1 ? 0 : sizeof line - 1 - lineEndLength;

    char* position = line;
    *position = '\0';
    for (const qosdbg_PrefixBuilder* builder = qosdbg_prefixBuilders; *builder != nullptr; ++builder) {
        if (position >= end) break;
        char* next = (*builder)(position, static_cast<u64>(end - position), &safe);
        // A builder never moves past the buffer's last byte, which stays for the NUL.
        if (next < position || next >= end) next = end - 1;
        position = next;
    }
    const u64 room = static_cast<u64>(end - position);
    // Formatting runs only when at least one character and the NUL still fit after the prefix.
    if (room > 1) {
        *position = '\0';
        qort::gFormatHook(position, room, format, arguments);
    }
    line[sizeof line - 1] = '\0';
    // The cut applies to the whole line, so a prefix longer than cut is shortened as well.
    line[cut] = '\0';

    char* tail = line + qort::strlen(line);
    // The line end is copied until one byte before the end, which keeps the final NUL.
    for (const char* c = safe.lineEnd; *c != '\0' && tail < end - 1; ++c) *tail++ = *c;
    *tail = '\0';
    qosdbg_printHook(line);
}

void qosdbg_printfAt(const qosdbg_Location* location, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    qosdbg_vprintfAt(location, format, arguments);
    va_end(arguments);
}

void qosdbg_printfLevelAt(i32 level, const qosdbg_Location* location, const char* format, ...) {
    if (level < qosdbg_threshold) return;
    va_list arguments;
    va_start(arguments, format);
    qosdbg_vprintfAt(location, format, arguments);
    va_end(arguments);
}

void qosdbg_defaultHalt(const qosdbg_Location* location, const char* message) {
    if (message == nullptr) message = "halt";
    if (location != nullptr) {
        nQOKAL250_halt(kComponent, location->file, location->line, message);
    } else {
        nQOKAL250_halt(kComponent, QO_SOURCE_FILE, kHaltLine, message);
    }
}

// The hook receives the location as given, which may be null; the default then uses kHaltLine.
void qosdbg_halt(const qosdbg_Location* location, const char* message) {
    qosdbg_haltHook(location, message);
    // A halt that came back: there is nothing sound left to run.
    for (;;) asm volatile("" ::: "memory");
}

char* qosdbg_padCopy(char* buffer, u64 bufferSize, const char* text, u64 width, char fill) {
    if (buffer == nullptr || bufferSize == 0) return buffer;
    if (text == nullptr) text = "";
    const u64 length = qort::strlen(text);
    u64 padding = 0;
    const char* source = text;
    // Right-alignment: "ab" at width 4 with fill '0' gives "00ab", and "main.cpp" at width 4 gives
    // ".cpp". Padding counts against the limit, so a buffer smaller than width + 1 may hold only
    // fill characters.
    if (width != 0) {
        if (length < width) {
            padding = width - length;
        } else {
            source = text + (length - width);
        }
    }
    const u64 limit = bufferSize - 1;
    u64 written = 0;
    for (; written < padding && written < limit; ++written) buffer[written] = fill;
    for (; *source != '\0' && written < limit; ++source) buffer[written++] = *source;
    buffer[written] = '\0';
    return buffer + written;
}

char* qosdbg_concat(char* buffer, u64 size, u64 count, ...) {
    if (buffer == nullptr || size == 0) return buffer;
    va_list texts;
    va_start(texts, count);
    u64 written = 0;
    // va_arg is still taken for every one of the count texts once the buffer is full, which keeps
    // the argument list in step.
    for (u64 i = 0; i < count; ++i) {
        const char* text = va_arg(texts, const char*);
        if (text == nullptr) continue;
        for (; *text != '\0' && written < size - 1; ++text) buffer[written++] = *text;
    }
    va_end(texts);
    buffer[written] = '\0';
    return buffer + written;
}

char* qosdbg_copy(char* buffer, const char* text, u64 size) {
    return qosdbg_padCopy(buffer, size, text, 0, ' ');
}

u64 qosdbg_length(const char* text) {
    return text == nullptr ? 0 : qort::strlen(text);
}

u32 qosdbg_passThrough(u32 value) {
    return value;
}

void qosdbg_assertionFailed(const char* file, u32 line, const char* assertText, const char* message) {
    const qosdbg_Location location{file, line, "\n"};
    // The banner goes through the unlevelled qosdbg_printf without a prefix, and the expression
    // and message lines through qosdbg_printfAt, so the threshold never hides an assertion.
    qosdbg_printf("[%s|%s|%d] !!ASSERT!!\n", kComponent, file, static_cast<int>(line));
    qosdbg_printfAt(&location, "%s", assertText);
    if (message != nullptr) qosdbg_printfAt(&location, "%s", message);
    qosdbg_halt(&location, assertText);
}

}  // extern "C"

// Prefixed with location_ and ended with its line end; there is no level test here.
void qosdbg_VarLine::print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    qosdbg_vprintfAt(&location_, format, arguments);
    va_end(arguments);
}

void qosdbg_VarLineToBuffer::print(const char* format, ...) {
    // There is no prefix and no line end; the output is cut to size_ - 1 characters.
    if (buffer_ == nullptr || size_ == 0) return;
    va_list arguments;
    va_start(arguments, format);
    qort::gFormatHook(buffer_, size_, format, arguments);
    va_end(arguments);
    buffer_[size_ - 1] = '\0';
}

// qosdbg: the system's only way to write text to the kernel log. Lines are formatted into a fixed
// 256-byte buffer, optionally prefixed with the source location in fixed-width columns, filtered by
// level against one global threshold and handed to the layer's debugger print. Assertions and the
// pure-virtual trap end in the halt hook kept here.
#pragma once

#include <cstdarg>

#include "core/platform/alloc.h"
#include "core/platform/rtl.h"
#include "core/platform/source_file.h"
#include "core/platform/types.h"

// Where a line comes from; the line end ("\n" at every call site) is appended after the message.
struct qosdbg_Location {
    const char* file;
    u32 line;
    const char* lineEnd;
};

// Builds one piece of the prefix at position with room bytes left (the terminating NUL included);
// returns the new position, which always holds a NUL.
using qosdbg_PrefixBuilder = char* (*)(char* position, u64 room, const qosdbg_Location* location);
using qosdbg_PrintHook = void (*)(const char* line);
// Must not return; qosdbg_halt spins should a replacement ever do so.
using qosdbg_HaltHook = void (*)(const qosdbg_Location* location, const char* message);
using qosdbg_IdleHook = void (*)();
using qosdbg_QueryHook = int (*)();

constexpr u64 kQosdbgLineSize = 256;  // buffer of every line: at most 255 characters and a NUL
constexpr i32 kQosdbgLevelError = 0x4000;
constexpr i32 kQosdbgLevelAlert = 0x3000;
constexpr i32 kQosdbgLevelNotice = 0x2000;
constexpr i32 kQosdbgLevelInfo = 0x1000;

extern "C" {

// Configuration. All are constant-initialised; nothing in the system changes them, tests may.
extern i32 qosdbg_threshold;    // a levelled line prints when level >= threshold (0x1000)
extern u32 qosdbg_moduleWidth;  // 10
extern u32 qosdbg_fileWidth;    // 32
extern u32 qosdbg_lineWidth;    // 4
// "[", module, "|", file, "|", line, "] ", then null (end of list). The format hook is
// qort::gFormatHook (core/platform/rtl.h).
extern qosdbg_PrefixBuilder qosdbg_prefixBuilders[8];
extern qosdbg_PrintHook qosdbg_printHook;  // nQOKAL100_printToDebugger
extern qosdbg_HaltHook qosdbg_haltHook;    // qosdbg_defaultHalt
// Two spare hooks without a user: one does nothing, one answers 0.
extern qosdbg_IdleHook qosdbg_idleHook;
extern qosdbg_QueryHook qosdbg_queryHook;

void qosdbg_vprintf(const char* format, va_list arguments);
void qosdbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qosdbg_printfLevel(i32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void qosdbg_vprintfAt(const qosdbg_Location* location, const char* format, va_list arguments);
void qosdbg_printfAt(const qosdbg_Location* location, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The call every error report uses.
void qosdbg_printfLevelAt(i32 level, const qosdbg_Location* location, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The default halt hook: the layer's halt with the location (or this file, line 330) and the message
// ("halt" when null).
[[noreturn]] void qosdbg_defaultHalt(const qosdbg_Location* location, const char* message);
// Calls the halt hook; never returns.
[[noreturn]] void qosdbg_halt(const qosdbg_Location* location, const char* message);

// Right-aligns text in width columns: shorter text follows fill characters, longer text keeps its
// last width characters; width 0 copies the whole text. Writes at most bufferSize - 1 characters and
// a NUL; returns the position of the NUL (buffer itself when bufferSize is 0: nothing is written).
char* qosdbg_padCopy(char* buffer, u64 bufferSize, const char* text, u64 width, char fill);
// Joins count texts into buffer, cut to fit and NUL-terminated; null texts count as empty.
// Returns the position of the NUL (buffer when size is 0).
char* qosdbg_concat(char* buffer, u64 size, u64 count, ...);
// Copies at most size - 1 characters and a NUL; returns the position of the NUL.
char* qosdbg_copy(char* buffer, const char* text, u64 size);
// Length of text; 0 for null.
u64 qosdbg_length(const char* text);
// Returns its argument (no caller).
u32 qosdbg_passThrough(u32 value);

// Prints the assertion lines for a failed check at file:line and halts.
[[noreturn]] void qosdbg_assertionFailed(const char* file, u32 line, const char* assertText,
                                         const char* message);

}  // extern "C"

// A prefixed line kept with its location and a name; subsystem reports print through it.
class qosdbg_VarLine : public nQOAPALS100::tHeapObject {
  public:
    qosdbg_VarLine(const qosdbg_Location& location, const char* name, u64 word = 0)
        : location_(location), name_(name), word_(word) {}
    virtual ~qosdbg_VarLine() {}
    // A prefixed line at the object's location, without a level test (callers test the threshold).
    virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const qosdbg_Location& getLocation() const { return location_; }
    const char* getName() const { return name_; }
    u64 getWord() const { return word_; }

  protected:
    qosdbg_Location location_;
    const char* name_;
    u64 word_;
};

// The same, formatting into a caller's buffer (no prefix); the buffer's last byte is always NUL.
class qosdbg_VarLineToBuffer : public qosdbg_VarLine {
  public:
    qosdbg_VarLineToBuffer(const qosdbg_Location& location, const char* name, char* buffer, u64 size,
                           u64 word = 0)
        : qosdbg_VarLine(location, name, word), buffer_(buffer), size_(size) {}
    void print(const char* format, ...) override __attribute__((format(printf, 2, 3)));

  private:
    char* buffer_;
    u64 size_;
};

// Location of the expanding line, for the calls below.
#define QO_DEBUG_LOCATION() (qosdbg_Location{QO_SOURCE_FILE, static_cast<u32>(__LINE__), "\n"})

// A prefixed line at the given level.
#define QO_PRINT_AT(level, format, ...)                                                      \
    do {                                                                                     \
        const qosdbg_Location qoPrintLocation_ = QO_DEBUG_LOCATION();                        \
        qosdbg_printfLevelAt((level), &qoPrintLocation_, format __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

// The line that describes an error, "Error <code> (StatusCode::<name>): <text>", at level 0x4000.
#define QO_PRINT_ERROR(code, name, format, ...)                                  \
    do {                                                                         \
        const qosdbg_Location qoErrorLocation_ = QO_DEBUG_LOCATION();            \
        qosdbg_printfLevelAt(kQosdbgLevelError, &qoErrorLocation_,               \
                             "Error %d (StatusCode::" name "): " format,         \
                             static_cast<int>(code) __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

// Every error site: describe the error, then set its code. The code is evaluated once.
#define QO_REPORT_ERROR(status, code, name, format, ...)                       \
    do {                                                                       \
        const i64 qoErrorCode_ = static_cast<i64>(code);                       \
        QO_PRINT_ERROR(qoErrorCode_, name, format __VA_OPT__(, ) __VA_ARGS__); \
        QO_SET_STATUS(status, qoErrorCode_);                                   \
    } while (0)

// The assertion pattern: "!!ASSERT!!" line, "ASSERT(<expr>)", the message (may be null), halt.
#define QO_ASSERT(expr, message)                                                                          \
    do {                                                                                                  \
        if (!(expr))                                                                                      \
            qosdbg_assertionFailed(QO_SOURCE_FILE, static_cast<u32>(__LINE__), "ASSERT(" #expr ")", (message)); \
    } while (0)

/*
 * Implements the trace stream. Text is copied into a line buffer, and the buffer is handed to the
 * destination when it fills or after a newline. A configurable header starts each line and, with
 * locking on, holds the mutex until endLine. Scope tracers write paired entry and exit lines that
 * raise and lower the indent level. The stream and the console destination live in static byte
 * storage: the init functions build them there and register exit handlers that destroy them.
 */
#include "core/platform/trace.h"

#include <new>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/numbers.h"
#include "core/platform/rtl.h"
#include "core/platform/startup.h"
#include "core/platform/qokal_sync.h"

namespace nVEXAK000::nQOAPAL000 {

namespace {

// This is the limit writeHeader uses when fixed width is off, so the limited writes never cut
// anything.
constexpr u64 kUnlimited = ~u64{0};
// describe stores this length without the terminator, which is 19 characters here.
constexpr char kDescription[] = " --destination apal";
// printf writes this message before the cut text whenever the format hook returns -1.
constexpr char kOverflowMessage[] = "!!Formatted string exceeds kMaxTraceLine characters!!";

// Static storage of the two global objects, built in place by the init table (no dynamic initialiser).
alignas(tTrace) unsigned char gTraceStorage[sizeof(tTrace)];
// Raw byte storage, so the accessors return references to objects that exist only once the init
// functions have run.
alignas(tConsoleTraceDestination) unsigned char gConsoleStorage[sizeof(tConsoleTraceDestination)];

// Returns the part after the last '/' or '\\' unless fullPath is set. A null path gives "", and a
// path ending in a separator gives an empty name: "a/b/" yields "".
const char* fileName(const char* path, bool fullPath) {
    if (path == nullptr) return "";
    if (fullPath) return path;
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') name = c + 1;
    }
    return name;
}

}  // namespace

// ---- console destination -------------------------------------------------------------------------

void tConsoleTraceDestination::writeLine(const char* text) {
    // The text is passed as an argument, so any '%' in it is not read as a format. A null line
    // prints as empty.
    qosdbg_printf("%s", text == nullptr ? "" : text);
}

void tConsoleTraceDestination::write(const char* text, u64 length) {
    if (text == nullptr) return;
    // One debug line holds 255 characters; a larger precision would not fit an int either.
    if (length > kQosdbgLineSize - 1) length = kQosdbgLineSize - 1;
    // Builds the format "%.<length>s", so at most length characters are printed even without a
    // terminator in range; a length of 12 gives "%.12s".
    char format[16] = "%.";
    char* end = qort::unsignedToString(format + 2, length, 10);
    end[0] = 's';
    end[1] = '\0';
    qosdbg_printf(format, text);
}

// The full length is stored even when buffer is null, so a caller can ask for the size before
// supplying a buffer.
char* tConsoleTraceDestination::describe(char* buffer, u64 size, u64* length) {
    if (length != nullptr) *length = sizeof kDescription - 1;
    if (buffer == nullptr) return buffer;
    return qosdbg_copy(buffer, kDescription, size);
}

// ---- stream --------------------------------------------------------------------------------------

tTrace::tTrace(tTraceDestination* destination) : destination_(destination) {}

tTrace::~tTrace() {
    // Disabling first turns any later write through this object into a no-op.
    enabled_ = false;
    if (mutex_ != nullptr) {
        nQOKAL150_destroyMutex(mutex_);
        mutex_ = nullptr;
    }
}

// Does nothing when locking is already on. A failed creation is recorded only in a local status,
// so mutex_ stays null and getLocking keeps reporting off.
void tTrace::setLocking() {
    if (mutex_ != nullptr) return;
    mutex_ = nQOKAL150_createMutex();
    if (mutex_ == nullptr) {
        // Nothing in the stream reports errors; the switch stays off.
        nQOAPALS100::tStatus scratch;
        QO_SET_STATUS(scratch, nQOAPALS100::kStatusMemoryFull);
    }
}

void tTrace::clearLocking() {
    if (mutex_ == nullptr) return;
    // A line lock taken by this thread's header is released before the mutex is destroyed; a lock
    // held by another thread is not released here.
    if (holdsLine()) {
        lineLocked_ = false;
        nQOKAL150_releaseMutex(mutex_);
    }
    nQOKAL150_destroyMutex(mutex_);
    mutex_ = nullptr;
}

bool tTrace::holdsLine() const {
    // Both the flag and the owner are checked, so endLine on a thread that wrote no header cannot
    // release another thread's lock.
    return lineLocked_ && lineOwner_ == nQOKAL100_getThreadID();
}

void tTrace::handOver() {
    // Terminates the piece. Without a destination the piece is dropped, and the buffer restarts at
    // 0 either way.
    line_[position_] = '\0';
    if (destination_ != nullptr) destination_->writeLine(line_);
    position_ = 0;
}

// Hands over each time 253 characters collect. After a newline anywhere in the text, whatever is
// left is handed over at the end of the call, not at the newline itself: "ab\ncd" becomes one
// piece.
void tTrace::put(const char* text, u64 length) {
    bool newline = false;
    for (u64 i = 0; i < length; ++i) {
        const char c = text[i];
        line_[position_++] = c;
        if (c == '\n') newline = true;
        if (position_ == kLineCapacity) handOver();
    }
    // position_ is 0 when the last character exactly filled the buffer, so no empty piece follows.
    if (newline && position_ != 0) handOver();
}

void tTrace::write(const char* text) {
    if (!enabled_ || text == nullptr) return;
    put(text, qort::strlen(text));
}

void tTrace::write(const char* text, u64 maximum, u64* count) {
    if (!enabled_ || text == nullptr) return;
    writeBytes(text, qort::strlen(text), maximum, count);
}

void tTrace::writeBytes(const char* bytes, u64 length) {
    if (!enabled_ || bytes == nullptr) return;
    put(bytes, length);
}

// Example: maximum 49, *count 45 and length 10 give room 4, so four bytes are written and *count
// becomes 49. The next limited call then returns at once.
void tTrace::writeBytes(const char* bytes, u64 length, u64 maximum, u64* count) {
    if (!enabled_ || bytes == nullptr) return;
    const u64 used = count == nullptr ? 0 : *count;
    if (used >= maximum) return;
    const u64 room = maximum - used;
    const u64 written = length < room ? length : room;
    put(bytes, written);
    if (count != nullptr) *count = used + written;
}

tTrace& tTrace::operator<<(const char* text) {
    write(text);
    return *this;
}

tTrace& tTrace::operator<<(char c) {
    writeBytes(&c, 1);
    return *this;
}

// Both char forms write the single byte through the plain char overload.
tTrace& tTrace::operator<<(signed char c) {
    return *this << static_cast<char>(c);
}
tTrace& tTrace::operator<<(unsigned char c) {
    return *this << static_cast<char>(c);
}

// Counts up to the terminating zero. A null pointer gives length 0 and prints L"".
tTrace& tTrace::operator<<(const wchar_t* text) {
    u64 length = 0;
    if (text != nullptr) {
        while (text[length] != 0) ++length;
    }
    return writeWide(text, length);
}

tTrace& tTrace::writeWide(const wchar_t* text, u64 length) {
    if (!enabled_) return *this;
    write("L\"");
    for (u64 i = 0; text != nullptr && i < length; ++i) {
        // Only the low 8 bits survive: 0x263A becomes 0x3A, which is ':'.
        const char low = static_cast<char>(static_cast<u32>(text[i]) & 0xFFu);
        put(&low, 1);
    }
    write("\"");
    return *this;
}

tTrace& tTrace::operator<<(bool value) {
    write(value ? "true(1)" : "false(0)");
    return *this;
}

tTrace& tTrace::writeUnsigned(u64 value, u64 base) {
    if (!enabled_) return *this;
    char text[qort::kNumberTextSize];
    qort::unsignedToBasedString(text, value, base);
    write(text);
    return *this;
}

tTrace& tTrace::writeSigned(i64 value, u64 base) {
    if (!enabled_) return *this;
    if (value < 0) {
        write("-");
        // Negating in unsigned arithmetic keeps the minimum i64 representable:
        // -9223372036854775808 prints as "-" then 9223372036854775808.
        return writeUnsigned(0 - static_cast<u64>(value), base);
    }
    return writeUnsigned(static_cast<u64>(value), base);
}

tTrace& tTrace::operator<<(const nQOAPALS100::tStatus& status) {
    if (!enabled_) return *this;
    char text[256];
    text[0] = '\0';
    status.dump(text, sizeof text);
    // The last byte is forced to NUL in case the dump filled the whole buffer without terminating
    // it.
    text[sizeof text - 1] = '\0';
    write(text);
    return *this;
}

void tTrace::printf(const char* format, ...) {
    if (!enabled_) return;
    char text[kMaxTraceLine + 1];
    text[0] = '\0';
    va_list arguments;
    va_start(arguments, format);
    const int result = qort::gFormatHook(text, sizeof text, format, arguments);
    va_end(arguments);
    // The text is forced to end at 255 characters whatever the hook returned.
    text[kMaxTraceLine] = '\0';
    if (result == -1) write(kOverflowMessage);
    write(text);
}

void tTrace::hexDump(const void* data, u64 length, u64 groupSize) {
    if (!enabled_ || data == nullptr || length == 0) return;
    const u8* bytes = static_cast<const u8*>(data);
    // The group is capped at 16 and at length, and raised to 1 from 0. perLine is the largest
    // multiple of the group not above 16: groups of 3 or 5 give 15 bytes per line.
    u64 group = groupSize < 16 ? groupSize : 16;
    if (group > length) group = length;
    if (group == 0) group = 1;  // a group of no bytes would make every line endless
    const u64 perLine = (16 / group) * group;

    // Room for an 8-digit address, ": ", 16 bytes at 3 characters each, ": ", 16 characters and a
    // newline.
    char text[8 + 2 + 16 * 3 + 2 + 16 + 2];
    for (u64 offset = 0; offset < length; offset += perLine) {
        char* p = text;
        // Only the low 32 bits of the address are printed, as 8 hex digits.
        p = qort::unsignedToStringWidth(p, reinterpret_cast<u64>(bytes + offset) & 0xFFFFFFFFu, 8, 16);
        *p++ = ':';
        *p++ = ' ';
        for (u64 g = 0; g < perLine; g += group) {
            const u64 at = offset + g;
            const u64 left = at < length ? length - at : 0;
            // Full groups of 4 or 2 are copied by memcpy and printed as one native-endian number.
            // On a little-endian machine, bytes 01 02 03 04 print as 04030201.
            if (group == 4 && left >= 4) {
                u32 value;
                __builtin_memcpy(&value, bytes + at, sizeof value);
                p = qort::unsignedToStringWidth(p, value, 8, 16);
            } else if (group == 2 && left >= 2) {
                u16 value;
                __builtin_memcpy(&value, bytes + at, sizeof value);
                p = qort::unsignedToStringWidth(p, value, 4, 16);
            } else {
                for (u64 i = 0; i < group; ++i) {
                    // A partial group at the end falls to this bytewise form, and its missing
                    // bytes show as XX.
                    if (i < left) {
                        p = qort::unsignedToStringWidth(p, bytes[at + i], 2, 16);
                    } else {
                        *p++ = 'X';
                        *p++ = 'X';
                    }
                }
            }
            *p++ = ' ';
        }
        *p++ = ':';
        *p++ = ' ';
        // Bytes outside 32 to 126 show as '.'.
        for (u64 i = 0; i < perLine && offset + i < length; ++i) {
            const u8 c = bytes[offset + i];
            *p++ = c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
        }
        *p++ = '\n';
        // The line ends in a newline, so put hands it over at once.
        put(text, static_cast<u64>(p - text));
    }
}

// The major version is in bits 24 to 31. Two 4-bit fields sit at bits 20 and 16, a 2-bit phase at
// bit 14, and the low 14 bits are the build: 0x01230005 gives "1.2.3d5".
void tTrace::writeVersion(u32 version, u64 maximum, u64* count) {
    static constexpr char kPhases[] = {'d', 'a', 'b', 'f'};
    char text[48];
    char* p = qort::unsignedToString(text, version >> 24, 10);
    *p++ = '.';
    p = qort::unsignedToString(p, (version >> 20) & 0xFu, 10);
    *p++ = '.';
    p = qort::unsignedToString(p, (version >> 16) & 0xFu, 10);
    *p++ = kPhases[(version >> 14) & 0x3u];
    qort::unsignedToString(p, version & 0x3FFFu, 10);
    write(text, maximum, count);
}

void tTrace::writeHeader(const char* component, u32 version, u32 number, const char* file, u32 tag,
                         tHeaderMode mode) {
    if (!enabled_) return;
    // With fixed width, the fields together are cut at width_ - 1 characters. A width of 50 allows
    // 49, and a width of 0 allows no field text.
    const u64 limit = fixedWidth_ ? (width_ == 0 ? 0 : width_ - 1) : kUnlimited;
    u64 count = 0;
    // The mutex is taken before any header text and held until endLine, so the whole line is
    // written under one lock.
    if (mutex_ != nullptr) {
        nQOKAL150_acquireMutex(mutex_);
        lineOwner_ = nQOKAL100_getThreadID();
        lineLocked_ = true;
    }

    bool wroteField = false;
    // The first field opens with "[" and each later one with "--", counted against the limit:
    // component "net" and number 7 give "[net--7".
    auto separator = [&] { write(wroteField ? "--" : "[", limit, &count); };
    char number_text[qort::kNumberTextSize];
    if (showComponent_) {
        separator();
        write(component == nullptr ? "" : component, limit, &count);
        wroteField = true;
    }
    if (showVersion_) {
        separator();
        writeVersion(version, limit, &count);
        wroteField = true;
    }
    if (showNumber_) {
        separator();
        qort::unsignedToString(number_text, number, 10);
        write(number_text, limit, &count);
        wroteField = true;
    }
    if (showFile_) {
        separator();
        write(fileName(file, fullPath_), limit, &count);
        wroteField = true;
    }
    if (showThreadID_) {
        separator();
        qort::unsignedToBasedString(number_text, nQOKAL100_getThreadID(), 16);
        write(number_text, limit, &count);
        wroteField = true;
    }
    if (showTicks_) {
        separator();
        qort::unsignedToString(number_text, nQOKAL110_getTimerCount(), 10);
        write(number_text, limit, &count);
        wroteField = true;
    }
    if (showTag_) {
        separator();
        qort::unsignedToString(number_text, tag, 10);
        write(number_text, limit, &count);
        wroteField = true;
    }

    // Padding goes through put, bypassing the limit, up to width_ - 1 characters. It uses '-'
    // after fields and spaces when there are none.
    const u64 padded = width_ == 0 ? 0 : width_ - 1;
    for (const char pad = wroteField ? '-' : ' '; count < padded; ++count) put(&pad, 1);
    // With fixed width and a width of 0, no closing "] " or space follows.
    if (!(fixedWidth_ && width_ == 0)) write(wroteField ? "] " : " ");

    // A leave line is indented one level less than its body, and an enter line is indented before
    // the increment. A level pushed below 0 is reset to 0, and that line gets no indent.
    if (mode == kLeaveScope) --level_;
    if (level_ < 0) {
        level_ = 0;
    } else if (indent_) {
        for (i64 i = 0; i < level_; ++i) write("  ");
    }
    if (mode == kEnterScope) ++level_;
}

void tTrace::endLine() {
    if (enabled_) write("\n");
    // The newline is skipped while disabled, but the lock is still released, so disabling the
    // stream between writeHeader and endLine does not leave the mutex held.
    if (mutex_ != nullptr && holdsLine()) {
        lineLocked_ = false;
        lineOwner_ = 0;
        nQOKAL150_releaseMutex(mutex_);
    }
}

tTraceDestination* tTrace::setDestination(tTraceDestination* destination) {
    tTraceDestination* const previous = destination_;
    // A null destination changes nothing; the current one is returned.
    if (destination == nullptr) return previous;
    write("Switching trace destination to ");
    write(destination->name());
    endLine();
    // Setting the current destination again is only announced. A refusing destination leaves the
    // old one current and attached.
    if (destination != previous && destination->accept(true)) {
        destination_ = destination;
        if (previous != nullptr) previous->detach();
    }
    return previous;
}

// ---- scope tracer --------------------------------------------------------------------------------

tTraceScope::tTraceScope(const char* component, u32 version, u32 number, const char* file, u32 tag,
                         const char* name, const void* object, const nQOAPALS100::tStatus* status,
                         tTrace& trace)
    : component_(component),
      version_(version),
      number_(number),
      file_(file),
      tag_(tag),
      name_(name),
      status_(status),
      trace_(&trace) {
    // The entry header raises the level after indenting its own line, so the lines up to the
    // destructor are one step deeper.
    trace.writeHeader(component, version, number, file, tag, tTrace::kEnterScope);
    if (name != nullptr) trace << name << "; ";
    if (object != nullptr) {
        trace << "this=";
        trace.writeHex(reinterpret_cast<u64>(object)) << "; ";
    }
    if (status != nullptr) trace << "tStatus code=" << status->getCode() << " ";
    trace << "{";
    trace.endLine();
}

tTraceScope::~tTraceScope() {
    tTrace& trace = *trace_;
    // The exit header lowers the level first, so "}" is indented like its "{".
    trace.writeHeader(component_, version_, number_, file_, tag_, tTrace::kLeaveScope);
    trace << "} ";
    if (status_ != nullptr) trace << "tStatus code=" << status_->getCode() << "; ";
    if (name_ != nullptr) trace << name_;
    trace.endLine();
}

// ---- globals -------------------------------------------------------------------------------------

tTrace& getTrace() {
    // The storage holds an object made by placement new, so std::launder is used to get a usable
    // pointer from the byte array.
    return *std::launder(reinterpret_cast<tTrace*>(gTraceStorage));
}

tConsoleTraceDestination& getConsoleTraceDestination() {
    return *std::launder(reinterpret_cast<tConsoleTraceDestination*>(gConsoleStorage));
}

void initializeConsoleTraceDestination() {
    // The exit handler calls only the destructor, because the object lives in static storage, not
    // on the heap.
    auto* destination = new (gConsoleStorage) tConsoleTraceDestination();
    nQOAPALS100::registerExitHandler(
        [](void* object) { static_cast<tConsoleTraceDestination*>(object)->~tConsoleTraceDestination(); },
        destination);
}

void initializeTraceStream() {
    // The stream starts with the console destination as its destination.
    auto* trace = new (gTraceStorage) tTrace(&getConsoleTraceDestination());
    nQOAPALS100::registerExitHandler(
        [](void* object) {
            static_cast<tTrace*>(object)->~tTrace();
            // A late caller of getTrace then finds a disabled stream without a mutex.
            qort::memset(object, 0, sizeof(tTrace));
        },
        trace);
}

}  // namespace nVEXAK000::nQOAPAL000

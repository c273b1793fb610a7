// The trace stream: diagnostic text built line by line and handed to an exchangeable destination,
// with a configurable line header and a scope tracer that brackets and indents a block.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

class tTrace;

// Receives the finished lines of a trace stream.
class tTraceDestination : public nQOAPALS100::tHeapObject {
  public:
    virtual ~tTraceDestination() {}
    virtual void writeLine(const char* text) = 0;
    virtual void write(const char* text, u64 length) = 0;
    virtual void flush() = 0;
    // Writes a description into buffer (cut to size - 1 characters, NUL-terminated); returns the end
    // of what it wrote and stores the full length of the description when length is given.
    virtual char* describe(char* buffer, u64 size, u64* length) = 0;
    // Whether the destination agrees to become current.
    virtual bool accept(bool attach) = 0;
    virtual void detach() = 0;
    virtual const char* name() = 0;
};

// The one destination of the system: every line goes to the debug printer.
class tConsoleTraceDestination : public tTraceDestination {
  public:
    void writeLine(const char* text) override;
    // At most one debug line (255 characters) of the text.
    void write(const char* text, u64 length) override;
    void flush() override {}
    char* describe(char* buffer, u64 size, u64* length) override;
    bool accept(bool) override { return true; }
    void detach() override {}
    const char* name() override { return "qosdbg_printf"; }
};

// An object that can write itself to a trace stream.
class iTraceable : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iTraceable() {}
    virtual tTrace& writeTo(tTrace& trace) const = 0;
};

class tTrace : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u64 kLineCapacity = 253;  // characters per piece handed to the destination
    static constexpr u64 kMaxTraceLine = 255;  // characters of one printf
    static constexpr u64 kDefaultWidth = 50;
    enum tHeaderMode : u32 { kPlain = 0, kEnterScope = 1, kLeaveScope = 2 };

    explicit tTrace(tTraceDestination* destination);
    // Clears enabled and destroys the mutex if there is one.
    virtual ~tTrace();

    // Switches: a getter, a setter to 1 and a setter to 0 each.
    bool getEnabled() const { return enabled_; }
    void setEnabled() { enabled_ = true; }
    void clearEnabled() { enabled_ = false; }
    bool getShowComponent() const { return showComponent_; }
    void setShowComponent() { showComponent_ = true; }
    void clearShowComponent() { showComponent_ = false; }
    bool getShowVersion() const { return showVersion_; }
    void setShowVersion() { showVersion_ = true; }
    void clearShowVersion() { showVersion_ = false; }
    bool getShowNumber() const { return showNumber_; }
    void setShowNumber() { showNumber_ = true; }
    void clearShowNumber() { showNumber_ = false; }
    bool getShowFile() const { return showFile_; }
    void setShowFile() { showFile_ = true; }
    void clearShowFile() { showFile_ = false; }
    bool getFullPath() const { return fullPath_; }
    void setFullPath() { fullPath_ = true; }
    void clearFullPath() { fullPath_ = false; }
    bool getShowTicks() const { return showTicks_; }
    void setShowTicks() { showTicks_ = true; }
    void clearShowTicks() { showTicks_ = false; }
    bool getShowTag() const { return showTag_; }
    void setShowTag() { showTag_ = true; }
    void clearShowTag() { showTag_ = false; }
    bool getShowThreadID() const { return showThreadID_; }
    void setShowThreadID() { showThreadID_ = true; }
    void clearShowThreadID() { showThreadID_ = false; }
    bool getIndent() const { return indent_; }
    void setIndent() { indent_ = true; }
    void clearIndent() { indent_ = false; }
    bool getFixedWidth() const { return fixedWidth_; }
    void setFixedWidth() { fixedWidth_ = true; }
    void clearFixedWidth() { fixedWidth_ = false; }
    // Locking: on creates the mutex (when that fails the switch stays off), off destroys it.
    bool getLocking() const { return mutex_ != nullptr; }
    void setLocking();
    void clearLocking();
    u64 getWidth() const { return width_; }
    void setWidth(u64 width) { width_ = width; }
    tTraceDestination* getDestination() const { return destination_; }
    i64 getLevel() const { return level_; }

    // Writing primitives; all do nothing while the stream is disabled. The limited forms write at
    // most maximum - *count characters and advance *count by what they wrote (a null count reads as 0).
    void write(const char* text);
    void write(const char* text, u64 maximum, u64* count);
    void writeBytes(const char* bytes, u64 length);
    void writeBytes(const char* bytes, u64 length, u64 maximum, u64* count);

    tTrace& operator<<(const char* text);
    tTrace& operator<<(char c);
    tTrace& operator<<(signed char c);
    tTrace& operator<<(unsigned char c);
    // Wide text as L"..." with the low byte of each character.
    tTrace& operator<<(const wchar_t* text);
    tTrace& writeWide(const wchar_t* text, u64 length);
    tTrace& operator<<(bool value);  // "true(1)" / "false(0)"
    tTrace& operator<<(u16 value) { return writeUnsigned(value, 10); }
    tTrace& operator<<(u32 value) { return writeUnsigned(value, 10); }
    tTrace& operator<<(u64 value) { return writeUnsigned(value, 10); }
    tTrace& operator<<(i16 value) { return writeSigned(value, 10); }
    tTrace& operator<<(i32 value) { return writeSigned(value, 10); }
    tTrace& operator<<(i64 value) { return writeSigned(value, 10); }
    // Numbers: "0x" before base-16 digits, plain base 10, "<base>#" before the digits otherwise.
    tTrace& writeUnsigned(u64 value, u64 base);
    tTrace& writeSigned(i64 value, u64 base);  // negative: "-" and the magnitude
    tTrace& writeHex(u64 value) { return writeUnsigned(value, 16); }
    tTrace& operator<<(const iTraceable& object) { return object.writeTo(*this); }
    // The status dump (at most 255 characters).
    tTrace& operator<<(const nQOAPALS100::tStatus& status);

    // Formats into 256 bytes through the format hook; an overlong text is cut at 255 characters
    // behind "!!Formatted string exceeds kMaxTraceLine characters!!".
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Lines of "AAAAAAAA: groups : characters" over 16 bytes each.
    void hexDump(const void* data, u64 length, u64 groupSize);
    // With locking on, the mutex is held from here to endLine.
    void writeHeader(const char* component, u32 version, u32 number, const char* file, u32 tag,
                     tHeaderMode mode);
    void endLine();
    // Announces the switch on the current destination, then switches when the new one differs and
    // accepts; the old one is detached. Returns the destination current on entry.
    tTraceDestination* setDestination(tTraceDestination* destination);

  private:
    void put(const char* text, u64 length);
    void handOver();
    void writeVersion(u32 version, u64 maximum, u64* count);
    bool holdsLine() const;

    tTraceDestination* destination_;
    bool enabled_ = true;
    bool showComponent_ = true;
    bool showVersion_ = false;
    bool showNumber_ = true;
    bool showFile_ = true;
    bool fullPath_ = false;
    bool showTicks_ = false;
    bool showTag_ = false;
    bool showThreadID_ = false;
    bool indent_ = true;
    bool fixedWidth_ = true;
    u64 width_ = kDefaultWidth;
    i64 level_ = 0;
    void* mutex_ = nullptr;
    // Thread that holds the mutex for the line under way (0: none), so that endLine releases only
    // a lock its own header took.
    u64 lineOwner_ = 0;
    bool lineLocked_ = false;
    char line_[kLineCapacity + 1] = {};
    u64 position_ = 0;
};

// Brackets a block with an entry line ("{") and an exit line ("}"); lines between are indented.
class tTraceScope {
  public:
    tTraceScope(const char* component, u32 version, u32 number, const char* file, u32 tag, const char* name,
                const void* object, const nQOAPALS100::tStatus* status, tTrace& trace);
    ~tTraceScope();
    tTraceScope(const tTraceScope&) = delete;
    tTraceScope& operator=(const tTraceScope&) = delete;

  private:
    const char* component_;
    u32 version_;
    u32 number_;
    const char* file_;
    u32 tag_;
    const char* name_;
    const nQOAPALS100::tStatus* status_;
    tTrace* trace_;
};

// The global stream and console destination, built by init-table entries 15 and 16. Before the first
// start-up and after the last unload the stream's storage is all zero: a disabled stream.
tTrace& getTrace();
tConsoleTraceDestination& getConsoleTraceDestination();

// Init-table entries: 16 builds the console destination, 15 the global stream; each registers the
// destructor of what it built.
void initializeConsoleTraceDestination();
void initializeTraceStream();

}  // namespace nVEXAK000::nQOAPAL000

/*
 * Tests the trace stream against a recording destination that keeps each piece the stream hands
 * over, so the tests see exactly where the stream splits text. The stream buffers text until
 * endLine, a newline or 253 characters. A header opens each line, and scopes change the indent
 * level. Cases cover header fields and width, value formatting, printf overflow, hex dumps, nested
 * scopes, disabling, switching destinations, line locking across threads, the console destination
 * and the global trace built and torn down by the run-time init.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/startup.h"
#include "core/platform/status.h"
#include "core/platform/trace.h"
#include "host/kal/kal_control.h"

using nVEXAK000::nQOAPAL000::iTraceable;
using nVEXAK000::nQOAPAL000::tTrace;
using nVEXAK000::nQOAPAL000::tTraceDestination;
using nVEXAK000::nQOAPAL000::tTraceScope;

namespace {

// Keeps every piece the stream hands over.
class RecordingDestination : public tTraceDestination {
  public:
    // writeLine and write each append exactly one piece, so the piece count shows how many
    // handovers the stream made. accept answers with the fixed flag, and detach only counts calls.
    explicit RecordingDestination(const char* name = "recorder", bool accepting = true)
        : name_(name), accepting_(accepting) {}
    void writeLine(const char* text) override { pieces.emplace_back(text); }
    void write(const char* text, u64 length) override { pieces.emplace_back(text, length); }
    void flush() override {}
    char* describe(char* buffer, u64, u64*) override { return buffer; }
    bool accept(bool) override { return accepting_; }
    void detach() override { ++detached; }
    const char* name() override { return name_; }

    std::string joined() const {
        std::string all;
        for (const auto& piece : pieces) all += piece;
        return all;
    }

    std::vector<std::string> pieces;
    int detached = 0;

  private:
    const char* name_;
    bool accepting_;
};

class Point : public iTraceable {
  public:
    // Streaming a Point writes "(3,4)" through the stream's own operators. ValuesAndNumbers uses
    // it to check that iTraceable objects are written this way.
    tTrace& writeTo(tTrace& trace) const override { return trace << "(" << 3 << "," << 4 << ")"; }
};

class TraceStream : public ::testing::Test {
  protected:
    RecordingDestination destination;
    tTrace trace{&destination};
};

// Pads the fields with '-' to 49 characters and adds "] ", making the 51-character default header.
// For "[vexak--7--file" (15 characters) that is 34 dashes. fields must be at most 49 characters
// long.
std::string defaultHeader(const std::string& fields) {
    return fields + std::string(49 - fields.size(), '-') + "] ";
}

// Packs major from bit 24, minor from bit 20, update from bit 16, phase in bits 14 and 15, and
// build in the low bits. In the header, phase 3 prints as "f" and phase 1 as "a".
constexpr u32 version(u32 major, u32 minor, u32 update, u32 phase, u32 build) {
    return major << 24 | minor << 20 | update << 16 | phase << 14 | build;
}

}  // namespace

// The default header shows the component, the number 7 and only the last path element of the file,
// joined by "--".
TEST_F(TraceStream, DefaultHeader) {
    trace.writeHeader("vexak", 0, 7, "core/platform/file", 0, tTrace::kPlain);
    trace << "text";
    trace.endLine();
    ASSERT_EQ(destination.pieces.size(), 1u);
    EXPECT_EQ(destination.pieces[0], defaultHeader("[vexak--7--file") + "text\n");
}

// Each case builds a fresh recorder and stream, so switches never carry over. With fixed width on,
// the fields are padded or cut to the width. Clearing fixed width prints them whole. Width 0 drops
// the header entirely.
TEST_F(TraceStream, HeaderSwitches) {
    struct Case {
        const char* what;
        void (*configure)(tTrace&);
        std::string expected;
    };
    const Case cases[] = {
        {"all off",
         [](tTrace& t) {
             t.clearShowComponent();
             t.clearShowNumber();
             t.clearShowFile();
         },
         std::string(49, ' ') + " "},
        {"version f",
         [](tTrace& t) {
             t.setShowVersion();
             t.clearShowNumber();
             t.clearShowFile();
         },
         defaultHeader("[vexak--3.1.2f10")},
        {"full path, tag",
         [](tTrace& t) {
             t.setFullPath();
             t.setShowTag();
             t.clearShowNumber();
         },
         defaultHeader("[vexak--core/platform/file--105")},
        {"cut to width", [](tTrace& t) { t.setWidth(10); }, "[vexak--7] "},
        {"not fixed: no cut",
         [](tTrace& t) {
             t.setWidth(10);
             t.clearFixedWidth();
         },
         "[vexak--7--file] "},
        {"fixed width 0: no fields, no bracket", [](tTrace& t) { t.setWidth(0); }, ""},
    };
    for (const Case& c : cases) {
        RecordingDestination recorder;
        tTrace stream(&recorder);
        c.configure(stream);
        stream.writeHeader("vexak", version(3, 1, 2, 3, 10), 7, "core/platform/file", 105, tTrace::kPlain);
        stream.endLine();
        EXPECT_EQ(recorder.joined(), c.expected + "\n") << c.what;
    }
    // Phase 1 is "a".
    trace.setShowVersion();
    trace.clearShowComponent();
    trace.clearShowNumber();
    trace.clearShowFile();
    trace.writeHeader("vexak", version(3, 1, 2, 1, 10), 0, "", 0, tTrace::kPlain);
    trace.endLine();
    EXPECT_EQ(destination.joined(), defaultHeader("[3.1.2a10") + "\n");
}

// 300 characters reach the destination as one 253-character piece as soon as the buffer fills. The
// other 47 go with the newline at endLine.
TEST_F(TraceStream, LongTextReachesTheDestinationInPiecesOf253) {
    trace << std::string(300, 'a').c_str();
    ASSERT_EQ(destination.pieces.size(), 1u);
    EXPECT_EQ(destination.pieces[0], std::string(253, 'a'));
    trace.endLine();
    ASSERT_EQ(destination.pieces.size(), 2u);
    EXPECT_EQ(destination.pieces[1], std::string(47, 'a') + "\n");
}

// A write that contains a newline hands over the whole buffered text at once. Text without one
// stays buffered until endLine.
TEST_F(TraceStream, NewlineHandsOverTheWholeWrite) {
    trace << "ab\ncd";
    ASSERT_EQ(destination.pieces.size(), 1u);
    EXPECT_EQ(destination.pieces[0], "ab\ncd");
    trace << "ef";
    EXPECT_EQ(destination.pieces.size(), 1u);
}

TEST_F(TraceStream, LimitedWrites) {
    u64 count = 0;
    // count carries across calls and caps the total written. Here the limit 4 keeps "abcd".
    trace.write("abcdef", 4, &count);
    EXPECT_EQ(count, 4u);
    trace.write("gh", 4, &count);  // limit already reached: nothing
    EXPECT_EQ(count, 4u);
    trace.writeBytes("xyz\0w", 5, 10, nullptr);
    trace.writeBytes("12345", 3);
    trace.endLine();
    EXPECT_EQ(destination.joined(), "abcdxyz");  // the NUL written ends the text handed over
}

// Bools print as word and digit, and single chars as characters. Wide strings print as L"..." with
// each code unit cut to its low byte, so 0x1E9 becomes 0xE9. Base 16 uses a 0x prefix and other
// bases use "base#". A null C string writes nothing.
TEST_F(TraceStream, ValuesAndNumbers) {
    const wchar_t wide[] = {L'h', static_cast<wchar_t>(0x1E9), L'!', 0};
    trace << true << " " << false << " " << 'c' << static_cast<signed char>('s')
          << static_cast<unsigned char>('u') << " " << u16{65535} << " " << i32{-5} << " " << INT64_MIN << " "
          << u64{18446744073709551615u} << " " << wide << " ";
    trace.writeWide(wide, 1) << " ";
    trace.writeUnsigned(255, 16) << " ";
    trace.writeUnsigned(5, 2) << " ";
    trace.writeSigned(-255, 16) << " ";
    trace.writeHex(0xABCDEF) << " " << Point() << static_cast<const char*>(nullptr);
    trace.endLine();
    EXPECT_EQ(
        destination.joined(),
        "true(1) false(0) csu 65535 -5 -9223372036854775808 18446744073709551615 L\"h\xE9!\" L\"h\" 0xFF "
        "2#101 -0xFF 0xABCDEF (3,4)\n");
}

// A status streams as its own dump text, newline and tab included, without any endLine.
TEST_F(TraceStream, StatusIsWrittenAsItsDump) {
    nQOAPALS100::tStatus status;
    QO_SET_STATUS(status, -52005);
    trace << status;
    EXPECT_EQ(destination.joined(), "\ntStatus contents:\n\tcode = -52005\n");
}

// Output longer than the line limit is replaced by a warning followed by only the first 255
// characters.
TEST_F(TraceStream, PrintfOverflow) {
    trace.printf("%d-%s", 12, "ab");
    trace.endLine();
    EXPECT_EQ(destination.joined(), "12-ab\n");
    destination.pieces.clear();

    const std::string longText(300, 'z');
    trace.printf("%s", longText.c_str());
    trace.endLine();
    EXPECT_EQ(destination.joined(),
              "!!Formatted string exceeds kMaxTraceLine characters!!" + std::string(255, 'z') + "\n");
}

// Each line covers 16 bytes. Groups print as little-endian values, so 'A','B','C','D' reads
// 44434241, and missing bytes print as XX. Bytes outside space to '~' show as '.' in the text
// column.
TEST_F(TraceStream, HexDump) {
    struct Case {
        std::vector<uint8_t> bytes;
        u64 group;
        std::vector<std::string> lines;  // without the address column
    };
    const Case cases[] = {
        {{'A', 'B', 'C', 'D', 'E'}, 4, {"44434241 45XXXXXX XXXXXXXX XXXXXXXX : ABCDE\n"}},
        {{'A', 'B', 'C'}, 2, {"4241 43XX XXXX XXXX XXXX XXXX XXXX XXXX : ABC\n"}},
        {{'A', 'B'}, 8, {"4241 XXXX XXXX XXXX XXXX XXXX XXXX XXXX : AB\n"}},  // group 2 = min(8, 16, length)
        {{0, 'x', 0x7F, 0x80, 'y', ' ', '~', 0x1F, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'},
         1,
         {"00 78 7F 80 79 20 7E 1F 61 62 63 64 65 66 67 68 : .x..y ~.abcdefgh\n",
          "69 6A XX XX XX XX XX XX XX XX XX XX XX XX XX XX : ij\n"}},
        {{1, 2, 3}, 0, {"01 02 03 XX XX XX XX XX XX XX XX XX XX XX XX XX : ...\n"}},  // group 0 reads as 1
        {std::vector<uint8_t>(6, 'q'), 3, {"717171 717171 XXXXXX XXXXXX XXXXXX : qqqqqq\n"}},
    };
    for (const Case& c : cases) {
        RecordingDestination recorder;
        tTrace stream(&recorder);
        const std::vector<uint8_t>& bytes = c.bytes;
        stream.hexDump(bytes.data(), bytes.size(), c.group);
        ASSERT_EQ(recorder.pieces.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            char address[16];
            // The address column is the low 32 bits of each 16-byte row's address, as 8 hex digits
            // followed by ": ".
            std::snprintf(
                address, sizeof address, "%08X: ",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes.data() + 16 * i) & 0xFFFFFFFFu));
            EXPECT_EQ(recorder.pieces[i], address + c.lines[i]);
        }
    }
    // Null data or zero length write nothing at all.
    trace.hexDump(nullptr, 4, 1);
    trace.hexDump("abc", 0, 1);
    EXPECT_TRUE(destination.pieces.empty());
}

// Each scope writes a "{" line on entry and a "}" line when destroyed, and every level indents the
// text two spaces. A status is shown on both lines, so the outer leave line reports -52006, set
// after entry. An object pointer shows as "this=".
TEST_F(TraceStream, NestedScopesIndentAndMirror) {
    nQOAPALS100::tStatus status;
    const int object = 0;
    {
        tTraceScope outer("vexak", 0, 1, "dir/outer", 0, "outer", nullptr, &status, trace);
        {
            tTraceScope inner("vexak", 0, 2, "dir/inner", 0, "inner", &object, nullptr, trace);
            trace.writeHeader("vexak", 0, 3, "dir/body", 0, tTrace::kPlain);
            trace << "body";
            trace.endLine();
        }
        QO_SET_STATUS(status, -52006);
    }
    char address[32];
    std::snprintf(address, sizeof address, "0x%lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&object)));
    const std::vector<std::string> expected = {
        defaultHeader("[vexak--1--outer") + "outer; tStatus code=0 {\n",
        defaultHeader("[vexak--2--inner") + "  inner; this=" + address + "; {\n",
        defaultHeader("[vexak--3--body") + "    body\n",
        defaultHeader("[vexak--2--inner") + "  } inner\n",
        defaultHeader("[vexak--1--outer") + "} tStatus code=-52006; outer\n",
    };
    EXPECT_EQ(destination.pieces, expected);
    EXPECT_EQ(trace.getLevel(), 0);
    // A stray leave never takes the level below 0.
    trace.writeHeader("vexak", 0, 0, "", 0, tTrace::kLeaveScope);
    trace.endLine();
    EXPECT_EQ(trace.getLevel(), 0);
}

// While disabled, writes, printf, hex dumps and an enter-scope header neither reach the
// destination nor change the level. Text buffered before clearEnabled survives and goes out at the
// next endLine.
TEST_F(TraceStream, DisabledStreamWritesNothing) {
    trace << "ab";
    trace.clearEnabled();
    const int object = 0;
    trace << "zzz" << 12u << true;
    trace.printf("%s", "zzz");
    trace.hexDump(&object, sizeof object, 4);
    trace.writeHeader("vexak", 0, 1, "f", 0, tTrace::kEnterScope);
    trace.endLine();
    EXPECT_EQ(trace.getLevel(), 0);
    EXPECT_TRUE(destination.pieces.empty());
    trace.setEnabled();
    trace.endLine();
    EXPECT_EQ(destination.joined(), "ab\n");
}

// setDestination announces the switch on the current destination, then asks the new one to accept.
// Only an accepted switch detaches the old one. It always returns the destination in place before
// the call, and a null or refused one leaves that destination in use.
TEST_F(TraceStream, SwitchingDestinations) {
    RecordingDestination next("next");
    EXPECT_EQ(trace.setDestination(&next), &destination);
    EXPECT_EQ(trace.getDestination(), &next);
    EXPECT_EQ(destination.joined(), "Switching trace destination to next\n");
    EXPECT_EQ(destination.detached, 1);

    RecordingDestination refusing("refusing", false);
    EXPECT_EQ(trace.setDestination(&refusing), &next);
    EXPECT_EQ(trace.getDestination(), &next);
    EXPECT_EQ(next.detached, 0);
    EXPECT_EQ(next.joined(), "Switching trace destination to refusing\n");

    EXPECT_EQ(trace.setDestination(&next), &next);  // the same one: announced, nothing detached
    EXPECT_EQ(next.detached, 0);
    EXPECT_EQ(trace.setDestination(nullptr), &next);
    EXPECT_EQ(trace.getDestination(), &next);
}

// With locking on, one thread holds the stream from writeHeader to endLine, so each piece is one
// whole line from a single writer. substr(51) strips the default header.
TEST_F(TraceStream, LockingSerialisesWholeLines) {
    EXPECT_FALSE(trace.getLocking());
    trace.setLocking();
    ASSERT_TRUE(trace.getLocking());
    constexpr int kLines = 200;
    auto writer = [this](const char* tag) {
        for (int i = 0; i < kLines; ++i) {
            trace.writeHeader("vexak", 0, 0, "f", 0, tTrace::kPlain);
            trace << tag << tag << tag;
            trace.endLine();
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    ASSERT_EQ(destination.pieces.size(), 2u * kLines);
    for (const auto& piece : destination.pieces) {
        const std::string body = piece.substr(51);
        EXPECT_TRUE(body == "aaa\n" || body == "bbb\n") << piece;
    }
    // An endLine without a header of this thread releases nothing.
    trace.endLine();
    trace.clearLocking();
    EXPECT_FALSE(trace.getLocking());
}

// Console writes go to the host debug printer one line per call, cut to 255 characters.
TEST(ConsoleTraceDestination, WritesThroughTheDebugPrinter) {
    nVEXAK000::nQOAPAL000::tConsoleTraceDestination console;
    hostkal::clearPrintedLines();
    console.writeLine("line\n");
    console.write("abcdef", 3);
    console.write(std::string(400, 'w').c_str(), 400);
    const auto lines = hostkal::takePrintedLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "line\n");
    EXPECT_EQ(lines[1], "abc");
    EXPECT_EQ(lines[2], std::string(255, 'w'));

    char buffer[8];
    u64 length = 0;
    // With an 8-byte buffer, only " --dest" and its NUL fit. The return value points at that NUL,
    // and length is set to 19. A size of 0 returns the buffer untouched.
    char* end = console.describe(buffer, sizeof buffer, &length);
    EXPECT_STREQ(buffer, " --dest");
    EXPECT_EQ(end, buffer + 7);
    EXPECT_EQ(length, 19u);
    EXPECT_EQ(console.describe(buffer, 0, nullptr), buffer);
    EXPECT_STREQ(console.name(), "qosdbg_printf");
    EXPECT_TRUE(console.accept(true));
}

// initializeRunTime builds the global trace on the console destination, enabled and 50 wide.
// uninitializeRunTime disables it, clears locking and frees every block it allocated, so the live
// block count returns to its earlier value.
TEST(GlobalTrace, BuiltByTheInitTableAndTornDownAtUnload) {
    const u64 liveBefore = hostkal::allocationStats().liveBlocks;
    nQOAPALS100::initializeRunTime();
    tTrace& trace = nVEXAK000::nQOAPAL000::getTrace();
    EXPECT_EQ(trace.getDestination(), &nVEXAK000::nQOAPAL000::getConsoleTraceDestination());
    EXPECT_TRUE(trace.getEnabled());
    EXPECT_EQ(trace.getWidth(), 50u);
    hostkal::clearPrintedLines();
    trace.writeHeader("vexak", 0, 7, "a/file", 0, tTrace::kPlain);
    trace << "through the console";
    trace.endLine();
    EXPECT_EQ(hostkal::takePrintedLines(),
              std::vector<std::string>{defaultHeader("[vexak--7--file") + "through the console\n"});
    trace.setLocking();
    nQOAPALS100::uninitializeRunTime();
    EXPECT_FALSE(trace.getEnabled());
    EXPECT_FALSE(trace.getLocking());
    EXPECT_EQ(hostkal::allocationStats().liveBlocks, liveBefore);
}

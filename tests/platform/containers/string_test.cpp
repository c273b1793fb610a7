/*
 * Checks qohtl::String and the platform's tBasicString. qohtl::String reports capacity without the
 * terminator byte, allocates at least 127 and on append grows to one and a half times its capacity
 * unless the need is larger, while assign sizes the buffer to the new length. Its allocating calls
 * take a tStatus, change nothing while it holds an error, and on failure leave the old buffer and
 * text in place. tBasicString allocates exactly the length it needs and records failure in its own
 * flag as well. make builds a string and expects success.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/containers/platform_containers.h"
#include "core/platform/containers/string.h"
#include "host/kal/kal_control.h"
#include "tests/platform/containers/heap_probe.h"

using containers_test::allocationsSoFar;
using containers_test::liveBlocks;
using nQOAPALS100::kStatusMemoryFull;
using nQOAPALS100::tStatus;
using qohtl::String;

namespace {

std::string text(const String& s) {
    // Copies exactly length() characters, so contents are compared without relying on the
    // terminator.
    return std::string(s.c_str(), s.length());
}

String make(const char* t) {
    tStatus status;
    String s(t, status);
    EXPECT_EQ(status.getCode(), 0);
    return s;
}

}  // namespace

TEST(String, EmptyTextAllocatesMinimumCapacity) {
    const auto before = hostkal::allocationStats();
    tStatus status;
    String s("", status);
    EXPECT_EQ(status.getCode(), 0);
    // Capacity excludes the terminator: 127 usable characters in a 128-byte block.
    EXPECT_EQ(s.capacity(), 127u);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_STREQ(s.c_str(), "");
    const auto after = hostkal::allocationStats();
    EXPECT_EQ(after.liveBlocks - before.liveBlocks, 1u);
    EXPECT_EQ(after.liveBytes - before.liveBytes, 128u);
}

TEST(String, DefaultStringHasNoBuffer) {
    String s;
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(s.capacity(), 0u);
    // With no buffer c_str still gives an empty string rather than null.
    EXPECT_STREQ(s.c_str(), "");
}

TEST(String, AppendGrowsByHalfFromMinimum) {
    tStatus status;
    String s("", status);
    std::vector<std::pair<size_t, uint64_t>> growths;  // length before the append, capacity after
    uint64_t capacity = s.capacity();
    for (int i = 0; i < 300; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        const size_t length = s.length();
        s.append(&c, &c + 1, status);
        if (s.capacity() != capacity) {
            growths.emplace_back(length + 1, s.capacity());
            capacity = s.capacity();
        }
    }
    EXPECT_EQ(status.getCode(), 0);
    // Growth happens when the new length passes capacity, to capacity * 3 / 2 rounded down: the
    // 128th character grows 127 to 190, the 191st grows 190 to 285 and the 286th grows 285 to 427.
    const std::vector<std::pair<size_t, uint64_t>> expected = {{128, 190}, {191, 285}, {286, 427}};
    EXPECT_EQ(growths, expected);
    EXPECT_EQ(s.length(), 300u);
    EXPECT_EQ(s.c_str()[300], '\0');
}

TEST(String, ReserveRules) {
    tStatus status;
    String unbuffered;
    const auto calls = allocationsSoFar();
    // Reserving on a string with no buffer allocates the minimum, even for 0.
    unbuffered.reserve(0, status);
    EXPECT_EQ(unbuffered.capacity(), 127u);
    EXPECT_EQ(allocationsSoFar() - calls, 1u);

    // 10 already fits in 127, so nothing is allocated.
    unbuffered.reserve(10, status);
    EXPECT_EQ(unbuffered.capacity(), 127u);
    EXPECT_EQ(allocationsSoFar() - calls, 1u);

    unbuffered.reserve(1000, status);  // the need beats x1.5
    // One and a half times 127 is 190, below the 1000 asked for, so the request is used exactly.
    EXPECT_EQ(unbuffered.capacity(), 1000u);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(String, ImpossibleReserveFailsWithoutAllocating) {
    String s = make("keep");
    tStatus status;
    const auto calls = allocationsSoFar();
    // A request this large is refused before any allocation, and the old text stays.
    s.reserve(~uint64_t{0}, status);
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    EXPECT_EQ(allocationsSoFar(), calls);
    EXPECT_EQ(text(s), "keep");
}

TEST(String, EraseCases) {
    struct Case {
        const char* source;
        uint64_t position;
        uint64_t count;
        const char* expected;
    };
    // A count past the end stops at the end, a position at or past the length removes nothing,
    // npos removes the rest and a zero count changes nothing.
    const Case cases[] = {
        {"abcdef", 2, 100, "ab"},   {"abcdef", 0, 1, "bcdef"},  {"abcdef", 1, 2, "adef"},
        {"abcdef", 6, 1, "abcdef"}, {"abcdef", 9, 1, "abcdef"}, {"abcdef", 0, String::npos, ""},
        {"abcdef", 3, 0, "abcdef"},
    };
    for (const Case& c : cases) {
        String s = make(c.source);
        s.erase(c.position, c.count);
        EXPECT_EQ(text(s), c.expected) << c.source << " " << c.position << " " << c.count;
        // Every erase keeps the terminator right after the last character.
        EXPECT_EQ(s.c_str()[s.length()], '\0');
    }
}

TEST(String, CompareCases) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Results are -1, 0 or 1, a proper prefix compares less, and characters compare as signed, so
    // 0x80 is negative and below 'a'.
    const Case cases[] = {
        {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"abc", "abc", 0},  {"", "", 0},       {"", "a", -1},     {"\x80", "a", -1},  // signed chars
    };
    for (const Case& c : cases) {
        String a = make(c.a);
        String b = make(c.b);
        EXPECT_EQ(a.compare(b), c.expected) << c.a << " vs " << c.b;
    }
    String s = make("xabcx");
    EXPECT_EQ(s.compare(s), 0);
    String abc = make("abc");
    // Compares the three characters of s from position 1, "abc", with all of abc.
    EXPECT_EQ(s.compare(1, 3, abc, 0, 3), 0);
    // Counts past the end stop at each string's end, and of two strings equal up to the shorter
    // length the longer is greater.
    EXPECT_EQ(s.compare(1, 100, abc, 0, 100), 1);  // "abcx" against "abc"
    EXPECT_EQ(s.compare(9, 3, abc, 9, 3), 0);      // positions past the end are empty
}

TEST(String, AppendItselfDoubles) {
    for (const char* source : {"abc", ""}) {
        tStatus status;
        String s(source, status);
        // Appending a string to itself must work for the empty string as well as a non-empty one.
        s.append(s, status);
        EXPECT_EQ(text(s), std::string(source) + source);
    }
    // Across a reallocation: the source range moves with the buffer.
    tStatus status;
    String s(std::string(100, 'x').c_str(), status);
    // 100 + 90 = 190 exceeds the 127 capacity, so this append reallocates while its source lies in
    // the old buffer.
    s.append(s.c_str() + 10, s.c_str() + 100, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_GT(s.capacity(), 127u);
    EXPECT_EQ(text(s), std::string(190, 'x'));
}

TEST(String, AssignInPlaceAndReplacing) {
    tStatus status;
    String s = make("abc");
    const char* buffer = s.data();
    s.assign("xyz12", status);
    EXPECT_EQ(text(s), "xyz12");
    EXPECT_EQ(s.data(), buffer);  // fits: copied in place
    const std::string longText(300, 'q');
    s.assign(longText.c_str(), status);
    EXPECT_EQ(text(s), longText);
    EXPECT_EQ(s.capacity(), 300u);  // exactly the new length
    s.assign("", status);
    EXPECT_EQ(text(s), "");
    // Assigning an empty range taken from the string's own buffer must not report an error.
    s.assign(s.c_str(), 0, status);
    EXPECT_EQ(status.getCode(), 0);
}

TEST(String, ResizeCases) {
    tStatus status;
    String s = make("abcdef");
    s.resize(3, 'z', status);
    EXPECT_EQ(text(s), "abc");
    // Resizing to the current length changes nothing.
    s.resize(3, 'z', status);
    EXPECT_EQ(text(s), "abc");
    s.resize(6, 'z', status);
    EXPECT_EQ(text(s), "abczzz");
    // 200 passes the 127 capacity, so this grows the buffer and fills 194 characters.
    s.resize(200, '.', status);
    EXPECT_EQ(text(s), "abczzz" + std::string(194, '.'));
    EXPECT_EQ(status.getCode(), 0);
}

// Every operation that allocates: on exhausted memory -52000 and the string as it was (the
// constructors leave the new string empty).
TEST(String, FailedAllocationLeavesStringAsItWas) {
    const std::string longText(200, 'L');
    struct Op {
        const char* name;
        void (*run)(String& s, tStatus& status, const std::string& longText);
    };
    // Each operation needs more than 127 characters (500, 208, 200 and 400), so each must allocate
    // and the injected failure hits that allocation.
    const Op ops[] = {
        {"reserve", [](String& s, tStatus& st, const std::string&) { s.reserve(500, st); }},
        {"append", [](String& s, tStatus& st, const std::string& l) { s.append(l.c_str(), st); }},
        {"assign", [](String& s, tStatus& st, const std::string& l) { s.assign(l.c_str(), st); }},
        {"resize", [](String& s, tStatus& st, const std::string&) { s.resize(400, '-', st); }},
    };
    for (const Op& op : ops) {
        String s = make("old text");
        const char* buffer = s.data();
        const uint64_t blocks = liveBlocks();
        tStatus status;
        hostkal::failAllocationAt(1);
        op.run(s, status, longText);
        hostkal::clearAllocationFailures();
        EXPECT_EQ(status.getCode(), kStatusMemoryFull) << op.name;
        EXPECT_EQ(text(s), "old text") << op.name;
        // The old buffer is kept, not freed, and its capacity stays 127.
        EXPECT_EQ(s.data(), buffer) << op.name;
        EXPECT_EQ(s.capacity(), 127u) << op.name;
        EXPECT_EQ(liveBlocks(), blocks) << op.name;
    }
    for (int which = 0; which < 3; ++which) {
        tStatus status;
        String source = make("src");
        hostkal::failAllocationAt(1);
        // All three constructors must leave the new string without a buffer when their only
        // allocation fails.
        String fresh = which == 0   ? String("abc", status)
                       : which == 1 ? String("abc", 3, status)
                                    : String(source, status);
        hostkal::clearAllocationFailures();
        EXPECT_EQ(status.getCode(), kStatusMemoryFull) << which;
        EXPECT_EQ(fresh.data(), nullptr);
        EXPECT_EQ(fresh.capacity(), 0u);
        EXPECT_EQ(fresh.length(), 0u);
    }
}

TEST(String, HeldErrorChangesNothing) {
    String s = make("abc");
    tStatus status;
    QO_SET_STATUS(status, -52006);
    const auto calls = allocationsSoFar();
    // None of these calls allocates or changes the text, and the status keeps its original code.
    s.append("defg", status);
    s.assign(std::string(500, 'x').c_str(), status);
    s.resize(1000, 'x', status);
    s.reserve(1000, status);
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(allocationsSoFar(), calls);
    EXPECT_EQ(status.getCode(), -52006);
}

TEST(String, CopyIsSeparate) {
    String a = make("hello");
    tStatus status;
    String b(a, status);
    EXPECT_NE(a.data(), b.data());
    b.append("!", status);
    EXPECT_EQ(text(a), "hello");
    EXPECT_EQ(text(b), "hello!");
    // The copy gets the minimum capacity rather than one sized to the source.
    EXPECT_EQ(b.capacity(), 127u);
}

// The platform layer's string allocates exactly what it needs and reports through its failed flag.
TEST(PlatformString, ExactGrowthAndFailure) {
    using nVEXAK000::nQOAPAL000::tBasicString;
    tStatus status;
    tBasicString s;
    // Capacity equals the length exactly, so 7 characters give 7.
    s.assign("0000:00", status);
    EXPECT_EQ(s.capacity(), 7u);
    s.append(":19", status);
    EXPECT_STREQ(s.c_str(), "0000:00:19");
    EXPECT_EQ(s.capacity(), 10u);
    // Appends ":00:19" from offset 4 of its own buffer, growing exactly to 16.
    s.append(s.c_str() + 4, status);  // from its own buffer
    EXPECT_STREQ(s.c_str(), "0000:00:19:00:19");
    s.assign("short", status);
    EXPECT_EQ(s.capacity(), 16u);  // fits: no new buffer
    EXPECT_EQ(status.getCode(), 0);

    hostkal::failAllocationAt(1);
    // 40 more characters do not fit in 16, so the append must allocate, and that allocation fails.
    s.append(std::string(40, 'z').c_str(), status);
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    // Besides the status, the string keeps its own failed flag.
    EXPECT_TRUE(s.failed());
    EXPECT_STREQ(s.c_str(), "short");

    tStatus again;
    hostkal::failAllocationAt(1);
    // A fresh status sees the same failure on assign, with the text unchanged.
    s.assign(std::string(40, 'z').c_str(), again);
    EXPECT_EQ(again.getCode(), kStatusMemoryFull);
    EXPECT_STREQ(s.c_str(), "short");

    tStatus fresh;
    // The empty text needs no more than the current capacity, and this assign succeeds with no
    // error.
    s.assign("", fresh);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(fresh.getCode(), 0);
}

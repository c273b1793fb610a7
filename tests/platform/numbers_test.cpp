/*
 * Checks the qort text helpers. The writers put an unsigned value as text in a base, at a fixed
 * width or with a base prefix, and the parsers read it back with or without a prefix. Other
 * helpers copy a string tail with zero padding, and count and split a command line into words with
 * quotes. Each test runs a table of cases through one loop, checking the expected text or value.
 * For the writers the loop also checks the returned end pointer, which points at the terminating
 * zero.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/numbers.h"

// Digits run from 0-9 then A-Z, so 35 in base 36 is Z. The 64 binary ones of 2^64-1 plus the
// terminator must fit in kNumberTextSize. Bases outside 2..36 fall back to base 10.
TEST(Numbers, UnsignedToString) {
    struct Case {
        u64 value;
        u64 base;
        const char* expected;
    };
    const Case cases[] = {
        {0, 10, "0"},
        {255, 16, "FF"},
        {~u64{0}, 10, "18446744073709551615"},
        {~u64{0}, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {35, 36, "Z"},
        {42, 0, "42"},  // no digits in base 0 or 1: written in base 10
        {42, 1, "42"},
        {42, 37, "42"},
    };
    for (const Case& c : cases) {
        char buffer[qort::kNumberTextSize];
        char* end = qort::unsignedToString(buffer, c.value, c.base);
        EXPECT_STREQ(buffer, c.expected) << c.value << " base " << c.base;
        // The returned pointer is the terminator's address, so end minus buffer is the text
        // length.
        EXPECT_EQ(end, buffer + std::strlen(c.expected));
    }
}

// Writes exactly width digits, zero-padding on the left and dropping high digits, so 0x1234 at
// width 2 gives 34.
TEST(Numbers, UnsignedToStringWidth) {
    struct Case {
        u64 value;
        u64 width;
        u64 base;
        const char* expected;
    };
    const Case cases[] = {
        {0x1234, 2, 16, "34"},  // digits above the width are dropped
        {0xAB, 8, 16, "000000AB"},
        {7, 3, 10, "007"},
        {7, 0, 10, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The Z fill makes STREQ prove that a terminator is written right after the width digits,
        // even at width 0.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(qort::unsignedToStringWidth(buffer, c.value, c.width, c.base), buffer + c.width);
        EXPECT_STREQ(buffer, c.expected);
    }
}

// The prefix depends on the base: base 16 gets 0x, base 10 gets none, and other bases get the base
// in decimal and #, as in 2#101 and 8#100. parseBasedUnsigned reads every form back to the value.
TEST(Numbers, BasedStringRoundTrip) {
    struct Case {
        u64 value;
        u64 base;
        const char* expected;
    };
    const Case cases[] = {
        {255, 16, "0xFF"}, {255, 10, "255"}, {5, 2, "2#101"},
        {0, 16, "0x0"},    {64, 8, "8#100"}, {~u64{0}, 16, "0xFFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        char buffer[qort::kNumberTextSize];
        char* end = qort::unsignedToBasedString(buffer, c.value, c.base);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(end, buffer + std::strlen(c.expected));
        EXPECT_EQ(static_cast<u64>(qort::parseBasedUnsigned(buffer)), c.value) << c.expected;
    }
}

TEST(Numbers, ParseBasedUnsigned) {
    struct Case {
        const char* text;
        i64 expected;
    };
    // Whitespace is skipped and 0X works in either case. 12# with no digits gives 0. 2#1012 reads
    // ((1*2+0)*2+1)*2+2 = 12. Parsing stops at the first non-digit, so 42abc is 42. Empty and null
    // give 0.
    const Case cases[] = {
        {" \t0XfF", 255}, {"12#", 0},   {"2#1012", 12},  // digits are not checked against the base
        {"16#ff", 255},   {"36#zz", 0},                  // letters are digits in base 16 only
        {"42abc", 42},    {"", 0},      {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qort::parseBasedUnsigned(c.text), c.expected) << (c.text ? c.text : "null");
}

TEST(Numbers, ParseUnsigned) {
    struct Case {
        const char* text;
        u64 base;
        u64 expected;
    };
    // The 0x prefix is skipped in base 10 too, so 0x12 reads 12. 19 in base 8 is 1*8+9 = 17. 12ab
    // stops at a in base 10 but is 0x12AB in base 16. A bare 0X and null give 0.
    const Case cases[] = {
        {"  0x1F", 16, 31},      {"0x12", 10, 12}, {"12ab", 10, 12}, {"12ab", 16, 0x12AB},
        {"\n\v\f\r 99", 10, 99}, {"19", 8, 17},  // digits are not checked against the base
        {nullptr, 10, 0},        {"0X", 16, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qort::parseUnsigned(c.text, c.base), c.expected) << (c.text ? c.text : "null");
}

// copyStringTail writes the last n characters of the source and a terminator, then returns buffer
// + n, so abcdef with 3 gives def. A shorter source is zero-padded through byte n: ab with 4 fills
// five bytes and the sixth keeps Z. A null source writes n+1 zeros, and a null destination returns
// null.
TEST(Numbers, CopyStringTail) {
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(qort::copyStringTail(buffer, "abcdef", 3), buffer + 3);
    EXPECT_EQ(std::string(buffer, 4), std::string("def\0", 4));

    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(qort::copyStringTail(buffer, "ab", 4), buffer + 4);
    EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0Z", 6));

    std::memset(buffer, 'Z', sizeof buffer);
    qort::copyStringTail(buffer, nullptr, 2);
    EXPECT_EQ(std::string(buffer, 4), std::string("\0\0\0Z", 4));
    EXPECT_EQ(qort::copyStringTail(nullptr, "abc", 2), nullptr);
}

// countArguments and splitArguments must agree on every case. Words split on whitespace, and a
// quote that opens a word groups text up to the closing quote or the end. A quote inside a word
// stays part of it, and a closing quote ends a word even with no space after it, as in "ab"cd.
TEST(Numbers, CountAndSplitArguments) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\n", {}},
        {"one two\tthree", {"one", "two", "three"}},
        {"  lead \"quoted words\" tail ", {"lead", "quoted words", "tail"}},
        {"\"\" x", {"", "x"}},
        {"a\"b c", {"a\"b", "c"}},  // a quote inside a word is part of it
        {"x \"unterminated rest", {"x", "unterminated rest"}},
        {"\"ab\"cd", {"ab", "cd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qort::countArguments(c.text), c.words.size()) << c.text;
        // Splitting writes into the text, so each case works on its own copy.
        std::string text = c.text;
        // One slot more than the word count, to hold the null that must follow the last word.
        std::vector<char*> pointers(c.words.size() + 1, nullptr);
        int context = 0;
        qort::splitArguments(&context, text.data(), pointers.data());
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_STREQ(pointers[i], c.words[i].c_str()) << c.text;
        EXPECT_EQ(pointers[c.words.size()], nullptr);
    }
    EXPECT_EQ(qort::countArguments(nullptr), 0u);

    char text[] = "a b";
    char* pointers[2] = {nullptr, nullptr};
    qort::splitArguments(nullptr, text, pointers);  // any null argument: nothing happens
    EXPECT_EQ(pointers[0], nullptr);
    EXPECT_STREQ(text, "a b");
}

/*
 * Checks the CRC-32 routines against known check values, against zlib's crc32 loaded at run time,
 * and against each other. The forms compared are the table-driven crc32, the bitwise form, and
 * crc32Update, which continues from an earlier result. reverseBits32 is checked in both
 * directions.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <random>
#include <vector>

#include "core/platform/crc32.h"

namespace {

using tZlibCrc = unsigned long (*)(unsigned long, const unsigned char*, unsigned int);

// zlib's crc32, found at run time so the suite needs no extra link dependency.
tZlibCrc zlibCrc() {
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; the handle is not
    // closed, so the returned function pointer stays usable.
    void* library = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    return library == nullptr ? nullptr : reinterpret_cast<tZlibCrc>(dlsym(library, "crc32"));
}

}  // namespace

TEST(Crc32, CheckValues) {
    const char* check = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for "123456789", and both forms must produce
    // it.
    EXPECT_EQ(qort::crc32(check, 9), 0xCBF43926u);
    EXPECT_EQ(qort::crc32Bitwise(check, 9), 0xCBF43926u);
    EXPECT_EQ(qort::crc32("a", 1), 0xE8B7BE43u);
    EXPECT_EQ(qort::crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    // Empty input gives 0 and reads nothing.
    EXPECT_EQ(qort::crc32(nullptr, 0), 0u);
    EXPECT_EQ(qort::crc32Bitwise(nullptr, 0), 0u);
}

TEST(Crc32, ReverseBits) {
    const std::pair<u32, u32> cases[] = {
        {1, 0x80000000u},           {0x0F, 0xF0000000u},        {0, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x04C11DB7u, 0xEDB88320u}, {0x12345678u, 0x1E6A2C48u},
    };
    for (const auto& [in, out] : cases) {
        // Each pair is checked both ways because reversal is its own inverse; 0x04C11DB7 and
        // 0xEDB88320 are the CRC-32 polynomial in normal and reflected form.
        EXPECT_EQ(qort::reverseBits32(in), out);
        EXPECT_EQ(qort::reverseBits32(out), in);
    }
}

TEST(Crc32, AgreesWithZlibAndTheBitwiseFormOverLengthsAndAlignments) {
    const tZlibCrc reference = zlibCrc();
    if (reference == nullptr) GTEST_SKIP() << "libz.so.1 is not available";
    std::mt19937_64 random(20261212);
    std::vector<unsigned char> data(200000);
    for (auto& b : data) b = static_cast<unsigned char>(random());
    // Every length around the block edges of the folded form, then random lengths and offsets.
    std::vector<std::pair<size_t, size_t>> cases;
    // Lengths 0 to 299 with offset length % 8 cover every start alignment modulo 8 at every short
    // length.
    for (size_t length = 0; length < 300; ++length) cases.emplace_back(length % 8, length);
    // Offsets are below 64 and lengths below size − 64, so offset + length stays inside the
    // buffer.
    for (int i = 0; i < 400; ++i) cases.emplace_back(random() % 64, random() % (data.size() - 64));
    for (const auto& [offset, length] : cases) {
        const unsigned char* start = data.data() + offset;
        const u32 expected = static_cast<u32>(reference(0, start, static_cast<unsigned>(length)));
        ASSERT_EQ(qort::crc32(start, length), expected) << "offset " << offset << " length " << length;
        // The bitwise form is compared only on lengths under 5000.
        if (length < 5000) ASSERT_EQ(qort::crc32Bitwise(start, length), expected) << length;
    }
}

TEST(Crc32, RunningFormJoinsPieces) {
    std::vector<unsigned char> data(10000);
    std::mt19937 random(7);
    for (auto& b : data) b = static_cast<unsigned char>(random());
    const u32 whole = qort::crc32(data.data(), data.size());
    for (size_t split : {size_t{0}, size_t{1}, size_t{161}, size_t{4999}, data.size()}) {
        // Starting from 0 matches crc32, and feeding the rest continues it; splits at 0 and at the
        // full size cover an empty piece at either end.
        const u32 first = qort::crc32Update(0, data.data(), split);
        EXPECT_EQ(qort::crc32Update(first, data.data() + split, data.size() - split), whole) << split;
    }
}

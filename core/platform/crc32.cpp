#include "core/platform/crc32.h"

namespace qort {

namespace {

constexpr u32 kPolynomial = 0x04C11DB7u;
constexpr u32 kReflectedPolynomial = reverseBits32(kPolynomial);  // 0xEDB88320
// Words of 8 bytes are dealt round-robin to kLanes independent states, so that kLanes chains of
// look-ups run side by side over one sequential stream.
constexpr u64 kLanes = 4;
constexpr u64 kWord = 8;
constexpr u64 kRound = kLanes * kWord;
constexpr u64 kZeroTables = kRound;  // slice[m] for m < kRound

struct tTables {
    // slice[m][b]: the state after byte b followed by m zero bytes (slice[0] is the byte table).
    u32 slice[16][256];
    // lane[7 - k][b]: byte b at position k of a word, followed by the rest of the word and the
    // (kLanes - 1) words of the other lanes before the lane's next word.
    u32 lane[kWord][256];
};

constexpr tTables makeTables() {
    tTables tables{};
    u32 zero[kZeroTables][256] = {};
    for (u32 b = 0; b < 256; ++b) {
        u32 crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
        zero[0][b] = crc;
    }
    for (u64 m = 1; m < kZeroTables; ++m) {
        for (u32 b = 0; b < 256; ++b) zero[m][b] = (zero[m - 1][b] >> 8) ^ zero[0][zero[m - 1][b] & 0xFFu];
    }
    for (u64 m = 0; m < 16; ++m) {
        for (u32 b = 0; b < 256; ++b) tables.slice[m][b] = zero[m][b];
    }
    for (u64 k = 0; k < kWord; ++k) {
        for (u32 b = 0; b < 256; ++b) tables.lane[k][b] = zero[k + kWord * (kLanes - 1)][b];
    }
    return tables;
}

constexpr tTables kTables = makeTables();

inline u64 load64(const u8* bytes) {
    u64 word;
    __builtin_memcpy(&word, bytes, sizeof word);
    return word;
}

// One word through tables t, where t[7 - k] serves byte k of the word.
inline u32 foldWord(const u32 (*t)[256], u64 word) {
    const u32 low = static_cast<u32>(word);
    const u32 high = static_cast<u32>(word >> 32);
    return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
           t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
}

inline u32 fold16(u32 state, const u8* bytes) {
    const auto& t = kTables.slice;
    const u64 low = load64(bytes) ^ state;
    const u64 high = load64(bytes + 8);
    return t[15][low & 0xFF] ^ t[14][(low >> 8) & 0xFF] ^ t[13][(low >> 16) & 0xFF] ^
           t[12][(low >> 24) & 0xFF] ^ t[11][(low >> 32) & 0xFF] ^ t[10][(low >> 40) & 0xFF] ^
           t[9][(low >> 48) & 0xFF] ^ t[8][low >> 56] ^ t[7][high & 0xFF] ^ t[6][(high >> 8) & 0xFF] ^
           t[5][(high >> 16) & 0xFF] ^ t[4][(high >> 24) & 0xFF] ^ t[3][(high >> 32) & 0xFF] ^
           t[2][(high >> 40) & 0xFF] ^ t[1][(high >> 48) & 0xFF] ^ t[0][high >> 56];
}

// Whole rounds of kLanes words. The lane tables carry each word's effect to the lane's next word; the
// last round runs word by word, each word taking its lane's state, which joins the lanes.
inline u32 foldRounds(u32 state, const u8* bytes, u64 rounds) {
    u32 lanes[kLanes] = {};
    lanes[0] = state;
    for (u64 r = 1; r < rounds; ++r, bytes += kRound) {
#pragma GCC unroll 8
        for (u64 l = 0; l < kLanes; ++l) {
            lanes[l] = foldWord(kTables.lane, load64(bytes + l * kWord) ^ lanes[l]);
        }
    }
    u32 joined = 0;
#pragma GCC unroll 8
    for (u64 l = 0; l < kLanes; ++l) {
        joined = foldWord(kTables.slice, load64(bytes + l * kWord) ^ lanes[l] ^ joined);
    }
    return joined;
}

}  // namespace

u32 crc32Update(u32 crc, const void* data, u64 length) {
    if (length == 0) return crc;
    const u8* bytes = static_cast<const u8*>(data);
    u32 state = ~crc;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (length >= 2 * kRound) {
        const u64 rounds = length / kRound;
        state = foldRounds(state, bytes, rounds);
        bytes += rounds * kRound;
        length -= rounds * kRound;
    }
    for (; length >= 16; bytes += 16, length -= 16) state = fold16(state, bytes);
#endif
    while (length-- != 0) state = (state >> 8) ^ kTables.slice[0][(state ^ *bytes++) & 0xFFu];
    return ~state;
}

u32 crc32(const void* data, u64 length) {
    return crc32Update(0, data, length);
}

u32 crc32Bitwise(const void* data, u64 length) {
    if (length == 0) return 0;
    const u8* bytes = static_cast<const u8*>(data);
    u32 crc = 0xFFFFFFFFu;
    for (u64 i = 0; i < length; ++i) {
        u32 b = reverseBits32(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc ^ b) & 0x80000000u) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
            b <<= 1;
        }
    }
    return reverseBits32(~crc);
}

}  // namespace qort

// The 504-byte LO settings block: layout as user space sees it, byte-for-byte round trip, power-on
// defaults, agreement, staged-set sameness and the hash.
#include <cstring>

#include "core/reservation/lo_settings.h"
#include "core/reservation/shared_policy.h"
#include "tests/reservation/support.h"

namespace {

using namespace restest;
using namespace brannicLo;

u32 wordAt(const u8* bytes, size_t offset) {
    u32 v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

// Copies a synthetic 504-byte image into the block and back out, and checks that every field lands
// at the byte offset user space expects.
TEST(LoSettingsBlock, RoundTripsByteForByte) {
    u8 user[sizeof(LoSettingsBlock)];
    // Fills the buffer with (i * 37 + 11) truncated to a byte, so nearby bytes differ and a
    // misplaced field reads the wrong value. For example, i = 7 gives 270, which is stored as 14.
    for (size_t i = 0; i < sizeof(user); ++i) user[i] = static_cast<u8>(i * 37 + 11);
    LoSettingsBlock block;
    std::memcpy(&block, user, sizeof(block));
    u8 back[sizeof(LoSettingsBlock)];
    std::memcpy(back, &block, sizeof(block));
    EXPECT_EQ(std::memcmp(user, back, sizeof(user)), 0);

    // The fields sit where user space put them (little-endian words).
    struct Field {
        const char* what;
        u32 value;
        size_t offset;
    };
    // Offsets are built from part bases: LO1B starts at 112, LO2Tx at 224 and LO2Rx at 340. Inside
    // a synth part, the settings image starts at +4 and synthIndex sits at +68. So the LO2Rx
    // synthControlFlag is at 340 + 4 + 56 = 400.
    const Field fields[] = {
        {"LO1A synth referenceDoubler", block.lo1A.synth.synthSettings.referenceDoubler, 4},
        {"LO1A synthIndex", block.lo1A.synth.synthIndex, 68},
        {"LO1A bridge term", block.lo1A.bridge.termSelect, 80},
        {"LO1A gate-lag attenOut", block.lo1A.gateLagPath.attenOut, 108},
        {"LO1B path attenIn", block.lo1B.path.attenIn, 112 + 88},
        {"LO2Tx synthIndex", block.lo2Tx.synth.synthIndex, 224 + 68},
        {"LO2Tx path ifLoDestSwitch", block.lo2Tx.path.ifLoDestSwitch, 224 + 84 + 28},
        {"LO2Rx synth synthControlFlag", block.lo2Rx.synth.synthSettings.synthControlFlag, 340 + 4 + 56},
        {"LO1 common switch", block.lo1CommonPath.switchSettings.comSel, 460},
        {"LO1 common output", block.lo1CommonPath.outputSettings.atten, 468},
        {"LO2 common switch", block.lo2CommonPath.switchSettings.comSel, 476},
        {"LO2 common output", block.lo2CommonPath.outputSettings.atten, 484},
        {"external LO value 2", block.lorvaneLo.value2, 496},
        {"reference clock word", block.lorvaneLoReferenceClockSource, 500},
    };
    // Each field must equal the 4-byte word read from the source image at its listed offset; a
    // failure message names the field.
    for (const Field& f : fields) EXPECT_EQ(f.value, wordAt(user, f.offset)) << f.what;
    // The flags are single bytes at the head of a part: isSuggestion is the first byte (340) and
    // isImmediate the second (488 + 1).
    EXPECT_EQ(block.lo2Rx.synth.isSuggestion, user[340]);
    EXPECT_EQ(block.lorvaneLo.isImmediate, user[489]);
    // The 16-bit nDivider sits at part offset 64, so the expected value is built low byte first
    // from bytes 176 and 177. outputDivider is the byte at 179.
    EXPECT_EQ(block.lo1B.synth.synthSettings.nDivider, static_cast<u16>(user[112 + 64] | user[112 + 65] << 8));
    EXPECT_EQ(block.lo1B.synth.synthSettings.outputDivider, user[112 + 67]);
}

// The record is poisoned with 0xEE so any byte the defaults leave unwritten shows up. The client
// is set to 42 so the test can see it being cleared to null.
TEST(LoSettingsBlock, Defaults) {
    LoSettings record;
    std::memset(&record, 0xEE, sizeof(record));
    record.client = ReservationClientID(42);
    setLoSettingsDefaults(record);
    EXPECT_TRUE(record.client.isNull());
    const u8* b = reinterpret_cast<const u8*>(&record.settings);
    // The settle-after-lock entries after the block are the caller's.
    const u8* tail = reinterpret_cast<const u8*>(&record) + 508;
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(tail[i], 0xEE) << i;

    // Every part: a suggestion, not immediate, zero padding.
    const size_t parts[] = {0,   72,  84,  96,  112, 184, 196, 208, 224, 296, 308,
                            340, 412, 424, 456, 464, 472, 480, 488};
    // Each offset is a part head. Byte 0 (isSuggestion) must be 1, byte 1 (isImmediate) must be 0,
    // and the two padding bytes must be 0.
    for (size_t p : parts) {
        EXPECT_EQ(b[p], 1) << p;
        EXPECT_EQ(b[p + 1], 0) << p;
        EXPECT_EQ(b[p + 2], 0) << p;
        EXPECT_EQ(b[p + 3], 0) << p;
    }
    // These are the expected fifteen words of the settings image, read from part + 4 onward. After
    // them come the 16-bit value 25 at +64, the byte 5 at +66, outputDivider 1 at +67 and
    // synthIndex at +68.
    const u32 synthWords[15] = {0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0};
    struct Synth {
        size_t at;
        u32 index;
    };
    // Only LO1B (at 112) expects synthIndex 1; the other three synth parts expect 0.
    for (const Synth s : {Synth{0, 0}, Synth{112, 1}, Synth{224, 0}, Synth{340, 0}}) {
        for (int i = 0; i < 15; ++i) EXPECT_EQ(wordAt(b, s.at + 4 + 4 * i), synthWords[i]) << s.at << " word " << i;
        EXPECT_EQ(b[s.at + 64] | b[s.at + 65] << 8, 25) << s.at;
        EXPECT_EQ(b[s.at + 66], 5) << s.at;
        EXPECT_EQ(b[s.at + 67], 1) << s.at;
        EXPECT_EQ(wordAt(b, s.at + 68), s.index) << s.at;
    }
    struct Words {
        const char* what;
        size_t at;
        std::vector<u32> values;
    };
    // Each start offset skips the 4-byte flag head of its part. For example, the LO2Tx path part
    // heads at 308, so its words start at 312. The common entries give absolute offsets, such as
    // 460 = 456 + 4.
    const Words words[] = {
        {"LO1A bridge", 72 + 4, {0, 0}},
        {"LO1B bridge", 184 + 4, {0, 0}},
        {"LO2Tx bridge", 296 + 4, {0, 1}},
        {"LO2Rx bridge", 412 + 4, {0, 1}},
        {"LO1A path", 84 + 4, {127, 0}},
        {"LO1B path", 196 + 4, {127, 0}},
        {"LO1A gate-lag", 96 + 4, {0, 0, 31}},
        {"LO1B gate-lag", 208 + 4, {0, 0, 31}},
        {"LO2Tx path", 308 + 4, {4, 0, 4, 0, 63, 63, 2}},
        {"LO2Rx path", 424 + 4, {4, 0, 4, 0, 63, 63, 2}},
        {"LO1 common switch", 460, {2}},
        {"LO1 common output", 468, {127}},
        {"LO2 common switch", 476, {1}},
        {"LO2 common output", 484, {63}},
        {"external LO and reference clock", 492, {0, 0, 0}},
    };
    // Compares consecutive 4-byte words starting at each offset, one per listed value.
    for (const Words& w : words) {
        for (size_t i = 0; i < w.values.size(); ++i) EXPECT_EQ(wordAt(b, w.at + 4 * i), w.values[i]) << w.what << " " << i;
    }
}

TEST(LoSettings, AgreementSamenessAndHash) {
    LoCommonBridgeSwitches a{}, b{};
    a.filterSourceSelect = b.filterSourceSelect = 3;
    // The padding bytes are set to nonzero values, yet agreement, == and the hash must all still
    // match.
    b.padding[0] = 0x5A;  // padding never counts
    b.padding[1] = 0xA5;
    EXPECT_TRUE(settingsAgree(a, b));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(qohtl::hasher<LoCommonBridgeSwitches>()(a), qohtl::hasher<LoCommonBridgeSwitches>()(b));
    // isSuggestion is left out of settingsAgree but counts for == and the hash. So one flag byte
    // splits agreement from sameness.
    b.isSuggestion = 1;  // flags: not in agreement, but in the staged sameness and the hash
    EXPECT_TRUE(settingsAgree(a, b));
    EXPECT_FALSE(a == b);
    EXPECT_NE(qohtl::hasher<LoCommonBridgeSwitches>()(a), qohtl::hasher<LoCommonBridgeSwitches>()(b));

    LoSynthSubsystemSettings s1{}, s2{};
    s2.synthIndex = 1;
    // For the synth part, synthIndex and the image fields count toward agreement, but isImmediate
    // does not.
    EXPECT_FALSE(settingsAgree(s1, s2));
    s2.synthIndex = 0;
    s2.synthSettings.outputDivider = 1;
    EXPECT_FALSE(settingsAgree(s1, s2));
    s2.synthSettings.outputDivider = 0;
    s2.isImmediate = 1;
    EXPECT_TRUE(settingsAgree(s1, s2));
    // Synth hash: flags, synthIndex, then the 64-byte image.
    u8 sequence[2 + 4 + 64] = {};
    s1.synthIndex = 7;
    // Sets a nonzero multiplier so the copied image carries real data and the image bytes visibly
    // feed the hash.
    s1.synthSettings.multiplier = 0x01020304;
    sequence[2] = 7;
    std::memcpy(sequence + 6, &s1.synthSettings, 64);
    EXPECT_EQ(qohtl::hasher<LoSynthSubsystemSettings>()(s1), qohtl::fnv1a(sequence, sizeof(sequence)));

    tLorvaneLoSettings x{}, y{};
    const u8 zeros[10] = {};
    // A zero-initialised external LO setting hashes the same as 10 zero bytes.
    EXPECT_EQ(qohtl::hasher<tLorvaneLoSettings>()(x), qohtl::fnv1a(zeros, 10));
    y.isSuggestion = 1;
    EXPECT_TRUE(settingsAgree(x, y));  // isSuggestion never takes part
    y.isSuggestion = 0;
    y.isImmediate = 1;
    EXPECT_FALSE(settingsAgree(x, y));  // isImmediate does, for the external LO

    // A staged set keeps a definite setting and its suggestion twin apart.
    tStatus status;
    // Sameness includes isSuggestion, so the definite setting and its twin both insert. Inserting
    // the twin a second time is a duplicate, which leaves 2 entries.
    rfvrdreserve_impl::StagedSettings<Lo1PathSettings> staged(status);
    Lo1PathSettings definite{}, twin{};
    definite.attenIn = twin.attenIn = 5;
    twin.isSuggestion = 1;
    EXPECT_TRUE(staged.insert(definite, status).inserted);
    EXPECT_TRUE(staged.insert(twin, status).inserted);
    EXPECT_FALSE(staged.insert(twin, status).inserted);
    EXPECT_EQ(staged.size(), 2u);
}


// The synthesizer image is equal only when every field is: each of the fifteen words, both bytes of the
// 16-bit field at 60 (the reserved byte 61 included) and the two trailing bytes.
TEST(LoSynthSettings, EqualityCoversEveryField) {
    // Starts from the LO1A chain defaults so the base image is not all zero.
    LoSynthSettings base{};
    Lo1Settings chain{};
    setLo1ASynthDefaults(chain);
    base = chain.synth.synthSettings;
    EXPECT_TRUE(base == chain.synth.synthSettings);
    EXPECT_FALSE(base != chain.synth.synthSettings);
    // Flips the top bit of one byte at a time. Every single-byte change, reserved byte included,
    // must break == and set !=.
    for (size_t offset = 0; offset < sizeof(LoSynthSettings); ++offset) {
        LoSynthSettings other = base;
        reinterpret_cast<u8*>(&other)[offset] ^= 0x80;
        EXPECT_FALSE(base == other) << "byte " << offset;
        EXPECT_TRUE(base != other) << "byte " << offset;
    }
    LoSynthSettings high = base;
    high.nDivider = static_cast<u16>(base.nDivider | 0x100);  // byte 61 only
    EXPECT_FALSE(base == high);
    // nDividerByte() gives the same value for both even though == fails, so equality sees more
    // than that accessor returns.
    EXPECT_EQ(high.nDividerByte(), base.nDividerByte());
}

// LoSettings layout: the client word at 0, the block at 4 to 507, then four 12-byte entries from
// 508. Each entry is lockSettleDisabled, lockSettleTime and slot, so LO2Tx (i = 2) reads its words
// at 532, 536 and 540.
TEST(LoSettings, LayoutDefaultConstructionAndChainDefaults) {
    u8 user[sizeof(LoSettings)];
    for (size_t i = 0; i < sizeof(user); ++i) user[i] = static_cast<u8>(i * 13 + 5);
    LoSettings record;
    std::memcpy(&record, user, sizeof(record));
    EXPECT_EQ(record.client.value, wordAt(user, 0));
    EXPECT_EQ(record.settings.lo1B.synth.synthIndex, wordAt(user, 4 + 112 + 68));
    const char* names[] = {"LO1A", "LO1B", "LO2Tx", "LO2Rx"};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(record.settleAfterLock[i].lockSettleDisabled, wordAt(user, 508 + 12 * i)) << names[i];
        EXPECT_EQ(record.settleAfterLock[i].lockSettleTime, wordAt(user, 512 + 12 * i)) << names[i];
        EXPECT_EQ(record.settleAfterLock[i].slot, wordAt(user, 516 + 12 * i)) << names[i];
    }

    // Default construction: client 0, a zero block, every entry zero with slot selector 1.
    LoSettings fresh;
    const u8* b = reinterpret_cast<const u8*>(&fresh);
    // Uses ASSERT so a nonzero byte stops the test instead of reporting up to 508 failures.
    for (size_t i = 0; i < 508; ++i) ASSERT_EQ(b[i], 0) << i;
    for (const LoSettleAfterLockEntry& e : fresh.settleAfterLock) {
        EXPECT_EQ(e.lockSettleDisabled, 0u);
        EXPECT_EQ(e.lockSettleTime, 0u);
        EXPECT_EQ(e.slot, 1u);
    }

    // The LO1A and LO1B chains differ only in vcoDestSelect; the LO2 chains are alike.
    Lo1Settings a, bChain;
    // The two chains are filled with different patterns, so the byte compare below passes only if
    // each defaults call writes every byte, padding included.
    std::memset(&a, 0xEE, sizeof(a));
    std::memset(&bChain, 0x11, sizeof(bChain));
    setLo1ASynthDefaults(a);
    setLo1BSynthDefaults(bChain);
    EXPECT_EQ(a.synth.synthIndex, 0u);
    EXPECT_EQ(bChain.synth.synthIndex, 1u);
    // Once synthIndex is zeroed, the chains match byte for byte, so synthIndex is the only
    // difference the code shows between the LO1A and LO1B defaults.
    bChain.synth.synthIndex = 0;
    EXPECT_EQ(std::memcmp(&a, &bChain, sizeof(a)), 0);
    Lo2Settings tx, rx;
    std::memset(&tx, 0xEE, sizeof(tx));
    std::memset(&rx, 0x11, sizeof(rx));
    setLo2SynthDefaults(tx);
    setLo2SynthDefaults(rx);
    EXPECT_EQ(std::memcmp(&tx, &rx, sizeof(tx)), 0);
    // termSelect 1 matches the {0, 1} bridge words expected for both LO2 chains in the defaults
    // test.
    EXPECT_EQ(tx.bridge.termSelect, 1u);
}

}  // namespace

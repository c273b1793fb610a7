// Personality records read byte-exact from the caller's buffers: the 48-byte common buffer, the packed
// 37-byte FIFO records, the pinned bitfile; short, long, malformed and unsafe buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/fpga/personality/personality_records.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_dma.h"
#include "fpga/fifo/fifo_fixture.h"

namespace {

using fifotest::UserMemory;
using nQOAPALS100::tStatus;
using qokova::ConfigurePersonalityCommonDeserializer;
using qokova::FifoInfo;
namespace dma = hostkal::dma;

// Stores value little-endian at byte at, low byte first, so 0xA0030013 at 12 becomes 13 00 03 A0;
// no alignment is needed, which the packed records rely on.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Twelve distinct words, the high bytes set so that byte order shows.
std::vector<uint8_t> commonBuffer(size_t length) {
    // The buffer starts at least 64 bytes long so that all twelve words fit even when length is
    // shorter; the resize then cuts it to length, so 44 drops word 11, 0 leaves nothing, and 60
    // keeps twelve bytes of 0xEE after word 11.
    std::vector<uint8_t> bytes(length < 64 ? 64 : length, 0xEE);
    // Word w is 0xA0000000 | w<<16 | (0x10 + w), e.g. w = 3 gives 0xA0030013, so a word read from
    // the wrong slot or in the wrong byte order cannot match.
    for (uint32_t w = 0; w < 12; ++w) put32(bytes, 4 * w, 0xA0000000u | (w << 16) | (0x10 + w));
    bytes.resize(length);
    return bytes;
}

// One FIFO record's fields in the order fifoRecord packs them; the single-byte fields are what
// make the 37-byte record unaligned.
struct RecordFields {
    uint8_t version, kind, byte0;
    int32_t word1, word2;
    uint8_t byte3;
    int32_t word4, channel, registerOffset, word6;
    uint8_t createFlag;
    int32_t peerWord, word8;
};

// Packs with no padding: bytes at 0, 1, 2, 11 and 28, words at 3, 7, 12, 16, 20, 24, 29 and 33,
// the last ending at byte 36, so words at 3, 7, 29 and 33 sit off a 4-byte boundary.
std::vector<uint8_t> fifoRecord(const RecordFields& f) {
    std::vector<uint8_t> r(37);
    r[0] = f.version;
    r[1] = f.kind;
    r[2] = f.byte0;
    put32(r, 3, static_cast<uint32_t>(f.word1));
    put32(r, 7, static_cast<uint32_t>(f.word2));
    r[11] = f.byte3;
    put32(r, 12, static_cast<uint32_t>(f.word4));
    put32(r, 16, static_cast<uint32_t>(f.channel));
    put32(r, 20, static_cast<uint32_t>(f.registerOffset));
    put32(r, 24, static_cast<uint32_t>(f.word6));
    r[28] = f.createFlag;
    put32(r, 29, static_cast<uint32_t>(f.peerWord));
    put32(r, 33, static_cast<uint32_t>(f.word8));
    return r;
}

// Kind, word4, channel and register offset vary with n, so records read out of order show; n = 2
// gives kind 0, word4 0x0BADF00B, channel 2, offset 0x300. The create flag is always 1 and the
// peer word -1.
RecordFields sampleRecord(int32_t n) {
    return {1,
            static_cast<uint8_t>(n & 1),
            0x7B,
            -2,
            0x12345678,
            0xC3,
            0x0BADF00D - n,
            n,
            0x100 * (n + 1),
            0x55AA55AA,
            1,
            -1,
            0x0F0F0F0F};
}

// Each test reads through registered user memory, so the deserializer copies in from the caller's
// addresses as it would from a client.
class PersonalityRecords : public ::testing::Test {
  protected:
    // Places bytes in registered user memory and reads them as the FIFO (or common) buffer.
    std::unique_ptr<ConfigurePersonalityCommonDeserializer> read(const std::vector<uint8_t>& common,
                                                                 const std::vector<uint8_t>& fifos,
                                                                 tStatus& status) {
        // An empty vector copies nothing and passes length 0, so the buffer is absent rather than
        // empty-but-present.
        if (!common.empty()) std::memcpy(commonMemory.data(), common.data(), common.size());
        if (!fifos.empty()) std::memcpy(fifoMemory.data(), fifos.data(), fifos.size());
        // The object comes back even when status reports a failure, so tests can inspect what was
        // kept before the refusal.
        return std::unique_ptr<ConfigurePersonalityCommonDeserializer>(
            new (status, true) ConfigurePersonalityCommonDeserializer(
                nullptr, commonMemory.address(), static_cast<uint32_t>(common.size()), fifoMemory.address(),
                static_cast<uint32_t>(fifos.size()), status));
    }

    // Eight pages hold the FIFO buffer, room for the nine-record case (333 bytes) with the
    // trailing partial bytes.
    UserMemory commonMemory{fifotest::kPage};
    UserMemory fifoMemory{8 * fifotest::kPage};
};

TEST_F(PersonalityRecords, CommonBufferReadByteExact) {
    const struct {
        size_t length;
        int64_t code;
        unsigned wordsRead;
    } cases[] = {{48, 0, 12}, {60, 0, 12}, {44, nQOAPALS100::kStatusInvalidParameter, 11}, {0, -52003, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        tStatus status;
        hostkal::resetUserCopyCounters();
        auto request = read(commonBuffer(c.length), {}, status);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(status.getCode(), c.code);
        // Never more than the 48 bytes of the format are copied in.
        EXPECT_LE(hostkal::userCopyCounters().inboundBytes, 48u);
        // The value word w should hold: its pattern if it lies within the bytes read, else 0, so
        // with 44 bytes the signature's last word (word 11) is 0.
        auto word = [&](unsigned w) -> uint32_t {
            return w < c.wordsRead ? 0xA0000000u | (w << 16) | (0x10 + w) : 0;
        };
        // Words 0 to 4 are the registers, 5 to 7 the reserved word, attribute flags and in-use
        // status, and 8 to 11 the four signature words.
        EXPECT_EQ(static_cast<uint32_t>(request->controlRegister), word(0));
        EXPECT_EQ(static_cast<uint32_t>(request->resetRegister), word(1));
        EXPECT_EQ(static_cast<uint32_t>(request->irqRegister), word(2));
        EXPECT_EQ(static_cast<uint32_t>(request->signatureRegister), word(3));
        EXPECT_EQ(static_cast<uint32_t>(request->hmbRegister), word(4));
        EXPECT_EQ(static_cast<uint32_t>(request->getReservedWord()), word(5));
        EXPECT_EQ(static_cast<uint32_t>(request->getAttributeFlags()), word(6));
        EXPECT_EQ(static_cast<uint32_t>(request->getInUseStatus()), word(7));
        EXPECT_EQ(request->getSignatureCount(), 4u);
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(request->getSignature()[i], word(8 + i)) << i;
        EXPECT_TRUE(request->getFifoRecords().empty());
    }
}

// A default register set holds -1 everywhere; an HMB register word of all ones, here written at
// byte 16 (word 4), means no host memory buffer.
TEST_F(PersonalityRecords, FreshRegisterSetIsAllOnesAndNoHostMemoryBufferIsRecognised) {
    qokova::CommonRegisterSet set;
    EXPECT_EQ(set.controlRegister, -1);
    EXPECT_EQ(set.hmbRegister, -1);
    EXPECT_FALSE(set.hasHostMemoryBuffer());
    std::vector<uint8_t> common = commonBuffer(48);
    put32(common, 16, 0xFFFFFFFF);
    tStatus status;
    auto request = read(common, {}, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(request->hasHostMemoryBuffer());
}

TEST_F(PersonalityRecords, FifoRecordsReadByteExactInBufferOrder) {
    const struct {
        size_t records;
        size_t extra;  // bytes of a trailing partial record
        int64_t code;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, -52003}, {5, 36, -52003}, {9, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << "+" << c.extra);
        std::vector<uint8_t> buffer;
        for (size_t i = 0; i < c.records; ++i) {
            const auto r = fifoRecord(sampleRecord(static_cast<int32_t>(i)));
            buffer.insert(buffer.end(), r.begin(), r.end());
        }
        // The trailing bytes are 0x01, a valid version, so only the missing length can refuse
        // them.
        buffer.resize(buffer.size() + c.extra, 0x01);
        tStatus status;
        auto request = read(commonBuffer(48), buffer, status);
        EXPECT_EQ(status.getCode(), c.code);
        const auto& records = request->getFifoRecords();
        ASSERT_EQ(records.size(), c.records);
        for (size_t i = 0; i < c.records; ++i) {
            const RecordFields f = sampleRecord(static_cast<int32_t>(i));
            const FifoInfo& r = records[i];
            const auto& d = r.getDescriptor();
            EXPECT_EQ(r.getVersion(), 1);
            EXPECT_EQ(r.getKind(), f.kind);
            EXPECT_EQ(d.type.byte0, f.byte0);
            EXPECT_EQ(d.type.word1, f.word1);
            EXPECT_EQ(d.type.word2, f.word2);
            EXPECT_EQ(d.type.byte3, f.byte3);
            EXPECT_EQ(d.type.word4, f.word4);
            EXPECT_EQ(r.getChannel(), f.channel);
            EXPECT_EQ(r.getRegisterOffset(), f.registerOffset);
            EXPECT_EQ(r.getWord6(), f.word6);
            EXPECT_TRUE(r.getCreateFlag());
            EXPECT_EQ(r.getPeerWord(), f.peerWord);
            EXPECT_EQ(r.getWord8(), f.word8);
            EXPECT_TRUE(r.hasWord8());
        }
    }
}

// The good record before the bad one is kept, which is why one record remains below.
TEST_F(PersonalityRecords, MalformedFifoBuffersRefused) {
    // A record whose version is not 1: -52005, nothing kept of it.
    RecordFields bad = sampleRecord(0);
    bad.version = 2;
    std::vector<uint8_t> buffer = fifoRecord(sampleRecord(0));
    const auto second = fifoRecord(bad);
    buffer.insert(buffer.end(), second.begin(), second.end());
    tStatus status;
    auto request = read(commonBuffer(48), buffer, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(request->getFifoRecords().size(), 1u);

    // The fields after the version check read 0 once the status failed.
    qokova::RecordCursor cursor(second.data(), second.size());
    FifoInfo info;
    tStatus scratch;
    info.read(cursor, scratch);
    EXPECT_EQ(scratch.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(info.getDescriptor().type.word4, bad.word4);
    EXPECT_EQ(info.getChannel(), 0);
    EXPECT_EQ(info.getRegisterOffset(), 0);
    EXPECT_EQ(info.getWord8(), 0);

    // A FIFO buffer longer than any personality can need is refused before it is copied.
    const uint32_t tooLong = qokova::personality::kMaxFifoBufferLength + 1;
    hostkal::resetUserCopyCounters();
    tStatus longStatus;
    ConfigurePersonalityCommonDeserializer huge(nullptr, commonMemory.address(), 48, fifoMemory.address(),
                                                tooLong, longStatus);
    EXPECT_EQ(longStatus.getCode(), nQOAPALS100::kStatusBadSize);
    EXPECT_EQ(hostkal::userCopyCounters().inboundBytes, 48u);
    EXPECT_TRUE(huge.getFifoRecords().empty());

    // A buffer the caller does not own: the copy failure is the layer's code, translated.
    tStatus copyStatus;
    // Address 0x10 is not registered user memory, so the 37-byte copy fails and no record is
    // built.
    ConfigurePersonalityCommonDeserializer foreign(nullptr, commonMemory.address(), 48, 0x10, 37, copyStatus);
    EXPECT_TRUE(copyStatus.isFatal());
    EXPECT_TRUE(foreign.getFifoRecords().empty());
}

// With a 4096-byte page, 5000 bytes starting 100 into the buffer end at byte 5099, inside the
// second page: two pages, pinned from the buffer's start, with offset 100 kept apart.
TEST_F(PersonalityRecords, BitfilePinnedByPageWithItsOffset) {
    UserMemory bitfile(3 * fifotest::kPage);
    const std::vector<uint8_t> common = commonBuffer(48);
    std::memcpy(commonMemory.data(), common.data(), common.size());
    {
        tStatus status;
        ConfigurePersonalityCommonDeserializer request(nullptr, commonMemory.address(), 48, 0, 0,
                                                       bitfile.address() + 100, 5000, status, true);
        ASSERT_TRUE(status.isSuccess());
        const qokova::BitfilePageList& pinned = request.getBitfile();
        EXPECT_EQ(pinned.size, 5000u);
        EXPECT_EQ(pinned.offset, 100u);
        ASSERT_NE(pinned.handle, nullptr);
        EXPECT_EQ(nQOKAL220_tPageList_getPageCount(pinned.handle), 2u);
        EXPECT_EQ(dma::pageListMemory(pinned.handle), bitfile.data());
        // The test destroys the page list it was handed, so the live count checked at the end can
        // reach zero.
        nQOKAL220_tPageList_destroy(pinned.handle);
    }
    const struct {
        uint64_t address;
        uint32_t length;
        bool failPin;
        int64_t code;
    } refusals[] = {
        {bitfile.address(), 0, false, nQOAPALS100::kStatusInvalidParameter},       // required but empty
        {bitfile.address(), 4096, true, nQOAPALS100::kStatusResourceUnavailable},  // pages not pinned
        {~uint64_t{0} - 10, 4096, false, nQOAPALS100::kStatusBadSize},             // range wraps
    };
    // Each row must be refused with no page list left behind: empty when required, a pin that
    // fails, and an address whose range wraps past the top of memory.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.code);
        if (r.failPin) dma::failAt(dma::Operation::kPageListFromUser, 1);
        tStatus status;
        ConfigurePersonalityCommonDeserializer request(nullptr, commonMemory.address(), 48, 0, 0, r.address,
                                                       r.length, status, true);
        EXPECT_EQ(status.getCode(), r.code);
        EXPECT_EQ(request.getBitfile().handle, nullptr);
        // Cleared every row so an injected pin failure cannot leak into the next row.
        dma::clearFailures();
    }
    // Every page list made in this test, refused ones included, is gone.
    EXPECT_EQ(dma::counters().livePageLists, 0u);
}

// Records are checked against a 4-channel table (0 to 3) and a 0x1000-byte window; since a block
// fits at 0xFF4 but not at 0xFF8, a register block needs more than 8 and at most 12 bytes.
TEST(PersonalityRecordChecks, RecordsCheckedBeforeAnythingIsBuilt) {
    auto record = [](uint8_t kind, int32_t channel, int32_t offset, uint8_t create) {
        RecordFields f = sampleRecord(0);
        f.kind = kind;
        f.channel = channel;
        f.registerOffset = offset;
        f.createFlag = create;
        const auto bytes = fifoRecord(f);
        qokova::RecordCursor cursor(bytes.data(), bytes.size());
        FifoInfo info;
        tStatus status;
        info.read(cursor, status);
        return info;
    };
    // The last row shows that a kind-2 record and a record whose create flag is 0 are skipped, so
    // channel 9 and offset -1 pass in them.
    const struct {
        const char* what;
        std::vector<FifoInfo> records;
        int64_t code;
    } cases[] = {
        {"two good FIFOs", {record(1, 0, 0x100, 1), record(0, 1, 0x200, 1)}, 0},
        {"channel beyond the table", {record(1, 0, 0x100, 1), record(0, 4, 0x200, 1)}, -52005},
        {"negative channel", {record(1, -1, 0x100, 1)}, -52005},
        {"channel twice", {record(1, 1, 0x100, 1), record(0, 1, 0x200, 1)}, -52005},
        {"block past the window end", {record(1, 0, 0x1000 - 8, 1)}, -52005},
        {"no register block", {record(1, 0, -1, 1)}, -52005},
        {"block at the window end", {record(1, 0, 0x1000 - 12, 1)}, 0},
        {"records that are not built are not checked",
         {record(2, 9, -1, 1), record(1, 9, -1, 0), record(0, 0, 0x10, 1)},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qokova::FifoInfoVector records;
        tStatus status;
        for (const FifoInfo& r : c.records) records.push_back(r, status);
        qokova::validateFifoRecords(records, 4, 0x1000, status);
        EXPECT_EQ(status.getCode(), c.code);
    }
}

// A record is complete with a register offset set; kind 2 also needs a peer word other than -1,
// and an offset of -1 makes any record incomplete.
TEST(PersonalityRecordChecks, CompletenessSerializationAndMapIds) {
    FifoInfo info;
    info.setRegisterOffset(0x40);
    EXPECT_TRUE(info.isComplete());
    info.getDescriptor().kind = 2;
    info.setPeerWord(-1);
    EXPECT_FALSE(info.isComplete());
    info.setPeerWord(3);
    EXPECT_TRUE(info.isComplete());
    info.setRegisterOffset(-1);
    EXPECT_FALSE(info.isComplete());

    qokova::Serializer serializer;
    tStatus status;
    info.serialize(serializer, status);
    // Records are read-only here: serializing is refused and writes no byte.
    EXPECT_EQ(status.getCode(), qokova::personality::kStatusNotSupported);
    EXPECT_TRUE(serializer.empty());

    // An id's value is kind * 0x1000 + index: the host memory buffer kind with index 0xFFE gives
    // 0x2FFE, and 0x4005 splits into kind 4, index 5.
    const qokova::MemoryMapId id(qokova::MemoryMapId::kHostMemoryBuffer, 0xFFE);
    EXPECT_EQ(id.getValue(), 0x2FFE);
    EXPECT_EQ(qokova::MemoryMapId(0x4005).getKind(), 4);
    EXPECT_EQ(qokova::MemoryMapId(0x4005).getIndex(), 5);
}

}  // namespace

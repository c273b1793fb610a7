// The basecard property record: typed properties, carried unknown ones, CRC, and distrusted streams.
#include "core/storage/property_record.h"
#include "host/hw/storage/provisioning.h"
#include "tests/storage/storage_support.h"

namespace storage_test {
namespace {

using nVEXAK000::tByteWriter;
using Record = nVEXAK000::tTessorTBFlashDeviceCapabilities;

// Appends v as width bytes, lowest byte first. For example, append(b, 0x1234, 2) pushes 0x34 and
// then 0x12. Every caller here uses width 4.
void append(Bytes& b, uint32_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Properties as given, then the CRC property over them.
Bytes stream(const std::vector<std::pair<uint32_t, Bytes>>& properties, bool crcLast = true) {
    // Each property is laid out as a 4-byte id, a 4-byte length and then the value, with no
    // padding. A single property {1, two bytes} therefore takes 10 bytes.
    Bytes s;
    for (const auto& [id, value] : properties) {
        append(s, id, 4);
        append(s, static_cast<uint32_t>(value.size()), 4);
        s.insert(s.end(), value.begin(), value.end());
    }
    if (crcLast) {
        // The CRC covers every byte before the CRC property. The CRC property's own header and
        // value are not included.
        const uint32_t crc = qort::crc32(s.data(), s.size());
        // Property 23 with a 4-byte value holds the CRC and adds 12 bytes. The 10-byte example
        // above becomes 22 bytes in all.
        append(s, 23, 4);
        append(s, 4, 4);
        append(s, crc, 4);
    }
    return s;
}

// The writer's output starts with a 4-byte length followed by the property stream; the tests below
// split the two at offset 4.
Bytes serialized(Record& record) {
    tByteWriter writer;
    nQOAPALS100::tStatus status;
    record.serialize(writer, status);
    EXPECT_TRUE(status.isSuccess());
    // Copies the writer's bytes into a Bytes so that tests can compare whole streams with ==.
    return Bytes(writer.bytes.data(), writer.bytes.data() + writer.bytes.size());
}

TEST(PropertyRecord, RoundTripKeepsEveryFieldAndUnknownProperties) {
    Record record;
    nQOAPALS100::tStatus status;
    // An empty override list gives the stream that provisioning writes for a factory basecard.
    const Bytes factory = hosthw::storage::propertyStream({});
    record.deserialize(factory.data(), factory.size(), status);
    ASSERT_TRUE(record.isValid());
    EXPECT_EQ(record.getFlashRevision(), 1);
    EXPECT_EQ(record.getBasecardRevision(), 2);
    EXPECT_EQ(record.getDaughtercardRevision(), 3);
    EXPECT_EQ(record.getFirmwareRevision(0), 0x0205C000u);
    EXPECT_EQ(record.getPartNumber(1), 1u);
    // The 4 bytes are the length prefix ahead of the 254-byte stream.
    EXPECT_EQ(serialized(record).size(), 4u + 254u);  // the stream the system writes: 254 bytes

    // Unknown ids, 0 included, are carried in stream order.
    std::vector<std::pair<uint32_t, Bytes>> props;
    // Ids 1 to 22 each get a value of the size the record expects, filled with the id's low byte,
    // so every known field parses and the values differ per field.
    for (uint32_t id = 1; id <= 22; ++id) props.push_back({id, Bytes(Record::propertySize(id), uint8_t(id))});
    // Ids 0, 77 (with an empty value) and 1000 are the three unknown properties the record must
    // carry.
    props.push_back({0, Bytes{9, 8, 7}});
    props.push_back({77, Bytes{}});
    props.push_back({1000, Bytes(5, 0xEE)});
    const Bytes input = stream(props);
    Record first;
    first.deserialize(input.data(), input.size(), status);
    ASSERT_TRUE(first.isValid());
    ASSERT_EQ(first.unrecognized().size(), 3u);
    EXPECT_EQ(first.unrecognized()[0].id, 0u);
    const Bytes out = serialized(first);
    // The prefix equals the length of everything after it.
    EXPECT_EQ(get32(out.data()), out.size() - 4);
    // Known properties keep their positions and unknown ones keep stream order, so the recomputed
    // CRC is identical and the output matches the input byte for byte.
    EXPECT_EQ(Bytes(out.begin() + 4, out.end()), input);
    Record second;
    // The prefix is skipped because deserialize takes the bare property stream.
    second.deserialize(out.data() + 4, out.size() - 4, status);
    EXPECT_TRUE(second == first);
    // A second read of the same stream does not double the carried properties.
    second.deserialize(out.data() + 4, out.size() - 4, status);
    EXPECT_EQ(second.unrecognized().size(), 3u);
    EXPECT_TRUE(second == first);
    EXPECT_EQ(serialized(second), out);
}

TEST(PropertyRecord, MalformedStreamsLeaveTheRecordZeroedAndInvalid) {
    const Bytes good = hosthw::storage::propertyStream({});
    // The CRC in this stream is correct, so the only fault is the size given to property 8.
    Bytes wrongSize = stream({{1, Bytes(2, 1)}, {8, Bytes(4, 2)}});
    Bytes badCrc = good;
    // Flipping one bit at byte 20 keeps every header intact, so only the CRC check can catch it.
    badCrc[20] ^= 1;
    Bytes crcNotLast = stream({{1, Bytes(2, 1)}}, false);
    {
        // The CRC is computed over the single property, and the CRC property is then put in front
        // of it. The CRC value matches, but the property is not last.
        const uint32_t crc = qort::crc32(crcNotLast.data(), crcNotLast.size());
        Bytes tail;
        append(tail, 23, 4);
        append(tail, 4, 4);
        append(tail, crc, 4);
        crcNotLast.insert(crcNotLast.begin(), tail.begin(), tail.end());
    }
    Bytes hugeDeclared = stream({{1, Bytes(2, 1)}});
    {
        // Unknown id 500, with a length far past the end, is put ahead of an otherwise valid
        // stream. The parse has to refuse that length rather than read beyond the buffer.
        Bytes head;
        append(head, 500, 4);
        append(head, 0xFFFFFFF0u, 4);  // declared far beyond the bytes left
        hugeDeclared.insert(hugeDeclared.begin(), head.begin(), head.end());
    }
    // The short case is 10 bytes: one 8-byte header plus 2 value bytes, fewer than the 12 bytes a
    // CRC property alone takes.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"property 8 with size 4", wrongSize},
        {"CRC mismatch", badCrc},
        {"CRC property not last", crcNotLast},
        {"declared size beyond the stream", hugeDeclared},
        {"shorter than the CRC property", Bytes{1, 0, 0, 0, 2, 0, 0, 0, 5, 0}},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        nQOAPALS100::tStatus status;
        // Each case starts from a valid record. This shows that a bad stream clears fields read
        // earlier instead of leaving them in place.
        record.deserialize(good.data(), good.size(), status);
        ASSERT_TRUE(record.isValid());
        record.deserialize(c.bytes.data(), c.bytes.size(), status);
        EXPECT_TRUE(status.isSuccess());  // the caller's status is not touched
        EXPECT_FALSE(record.isValid());
        EXPECT_EQ(record.getFirmwareRevision(0), 0u);
        EXPECT_EQ(record.getBasecardRevision(), 0);
        tByteWriter writer;
        record.serialize(writer, status);
        // An invalid record refuses to serialize. It reports -52003 and writes no byte, not even
        // the prefix.
        EXPECT_EQ(status.getCode(), -52003);
        EXPECT_EQ(writer.bytes.size(), 0u);
    }
}

TEST(PropertyRecord, CrcFailureGivesMinus52003) {
    Record record;
    Bytes s = hosthw::storage::propertyStream({});
    nQOAPALS100::tStatus status;
    record.deserialize(s.data(), s.size(), status);
    // The bit flip comes after the record has read the stream. verifyCrc checks the bytes it is
    // passed, not the record's state.
    s[0] ^= 0x40;
    record.verifyCrc(s.data(), s.size(), status);
    EXPECT_EQ(status.getCode(), -52003);
    status.clear();
    // 11 bytes are one short of a CRC property, which fails with the same code.
    record.verifyCrc(s.data(), 11, status);
    EXPECT_EQ(status.getCode(), -52003);
}

TEST(PropertyRecord, AStreamCutInsideAPropertyIsDecidedByTheCrc) {
    // The last property is cut short: the parse stops with a warning; the CRC test then fails.
    Bytes s = stream({{1, Bytes(2, 1)}, {40, Bytes(8, 3)}});
    // The full stream is 10 + 16 + 12 = 38 bytes. Removing 14 bytes drops the CRC property and the
    // last 2 bytes of property 40's 8-byte value, leaving 24 bytes.
    s.resize(s.size() - 14);
    Record record;
    nQOAPALS100::tStatus status;
    record.deserialize(s.data(), s.size(), status);
    EXPECT_FALSE(record.isValid());
    // The cut property is not kept as a carried unknown property either.
    EXPECT_EQ(record.unrecognized().size(), 0u);
}

}  // namespace
}  // namespace storage_test

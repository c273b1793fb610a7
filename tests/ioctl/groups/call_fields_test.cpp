// The records vexak-sim call builds from JSON fields and prints back, checked against the generated
// record structures.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ioctl/ioctl_records.h"
#include "tools/vexak-sim/ioctl_call.h"

namespace {

namespace rec = nVEXAK000::nIoctl;

TEST(CallFields, JsonFieldsLandWhereTheRecordHasThem) {
    const auto code = ioctlcall::findCode("rfplat_writePartition");
    ASSERT_TRUE(code.has_value());
    ioctlcall::JsonFields fields;
    std::string error;
    ASSERT_TRUE(fields.parse(R"({"partitionId": 7, "size": "0x10", "flag": 1,
                                 "flashId": {"productCode": 0x7A7A, "port": 2}, "flashId.upstreamPort": 0xFF,
                                 "sequence": 4294967295, "status": -2147483648, "buffer": "buffer:16"})",
                             error))
        << error;
    ioctlcall::Built built;
    ASSERT_TRUE(ioctlcall::build(*code, fields.values(), built, error)) << error;
    rec::tIn_rfplat_writePartition in;
    ASSERT_EQ(built.in.size(), sizeof in);
    std::memcpy(&in, built.in.data(), sizeof in);
    EXPECT_EQ(in.partitionId, 7u);
    EXPECT_EQ(in.size, 16u);
    EXPECT_EQ(in.flag, 1);
    EXPECT_EQ(in.flashId.productCode, 0x7A7Au);
    EXPECT_EQ(in.flashId.port, 2);
    EXPECT_EQ(in.flashId.upstreamPort, 0xFF);
    EXPECT_EQ(in.sequence, 0xFFFFFFFFu);
    EXPECT_EQ(in.status, INT32_MIN);
    ASSERT_EQ(built.buffers.size(), 1u);
    EXPECT_EQ(in.buffer, reinterpret_cast<uintptr_t>(built.buffers[0].second->data()));
}

TEST(CallFields, RefusalsNameWhatIsWrong) {
    const auto code = ioctlcall::findCode("RFConfigV1_setGains");
    ASSERT_TRUE(code.has_value());
    EXPECT_FALSE(ioctlcall::findCode("RFConfigV1_noSuchCode").has_value());
    for (const char* text : {R"({"count": })", R"({"count": "x"})", R"({"count": 1} x)", R"({"nope": 1})",
                             R"({"count": "buffer:4"})"}) {
        ioctlcall::JsonFields fields;
        std::string error;
        ioctlcall::Built built;
        const bool ok = fields.parse(text, error) && ioctlcall::build(*code, fields.values(), built, error);
        EXPECT_FALSE(ok) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// A value that does not fit its field, or is no decimal or 0x hexadecimal integer, is refused, never cut
// to the field's width or read some other way.
TEST(CallFields, ValuesAreIntegersThatFitTheirField) {
    const auto code = ioctlcall::findCode("rfplat_writePartition");
    ASSERT_TRUE(code.has_value());
    const struct {
        const char* text;
        const char* reason;  // null: taken
    } rows[] = {
        {R"({"flashId.port": 255})", nullptr},
        {R"({"flashId.port": 256})", "'flashId.port' is an 8-bit unsigned field: 256 is out of its range, 0 to 255"},
        {R"({"flashId.port": 0x100})", "0 to 255"},
        {R"({"status": 2147483647})", nullptr},
        {R"({"status": 2147483648})", "-2147483648 to 2147483647"},
        {R"({"status": -2147483649})", "-2147483648 to 2147483647"},
        {R"({"sequence": -1})", "-1 is out of its range, 0 to 4294967295"},
        {R"({"sequence": 4294967296})", "0 to 4294967295"},
        {R"({"flashId.productCode": 18446744073709551615})", nullptr},
        {R"({"flashId.productCode": 18446744073709551616})", "does not fit in 64 bits"},
        {R"({"flashId.productCode": 0x10000000000000000})", "does not fit in 64 bits"},
        {R"({"sequence": 010})", "octal is not read"},
        {R"({"sequence": 0})", nullptr},
        {R"({"sequence": -0})", nullptr},
        {R"({"sequence": true})", "'true' is not an integer"},
        {R"({"sequence": 1.5})", "'1.5' is not an integer"},
        {R"({"sequence": 1e3})", "'1e3' is not an integer"},
        {R"({"sequence": "0x"})", "'0x' is not an integer"},
        {R"({"sequence": +1})", "'+1' is not an integer"},
        {R"({"buffer": "buffer:16777216"})", nullptr},
        {R"({"buffer": "buffer:16777217"})", "a buffer's size is 0 to 16777216 bytes"},
        {R"({"buffer": "buffer:-1"})", "a buffer's size is 0 to 16777216 bytes"},
        {R"({"buffer": "buffer:010"})", "a buffer's size is 0 to 16777216 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ioctlcall::JsonFields fields;
        std::string error;
        ioctlcall::Built built;
        const bool ok = fields.parse(row.text, error) && ioctlcall::build(*code, fields.values(), built, error);
        EXPECT_EQ(ok, row.reason == nullptr) << error;
        if (row.reason != nullptr) EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
}

TEST(CallFields, TheReplyPrintsSignedStatusesAndArrays) {
    const auto code = ioctlcall::findCode("rfplat_getTemperature");
    ASSERT_TRUE(code.has_value());
    rec::tOut_rfplat_getTemperature out{};
    out.value0 = 25;
    out.value1 = 1;
    out.status = -52006;
    std::vector<uint8_t> bytes(sizeof out);
    std::memcpy(bytes.data(), &out, sizeof out);
    EXPECT_EQ(ioctlcall::describe(code->fields->out, code->fields->outCount, bytes, true),
              R"({"value0":25,"value1":1,"status":-52006})");
    EXPECT_EQ(ioctlcall::describe(code->fields->out, code->fields->outCount, bytes, false),
              "  value0 = 25\n  value1 = 1\n  status = -52006\n");
}

}  // namespace

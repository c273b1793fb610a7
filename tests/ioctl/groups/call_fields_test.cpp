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
    ASSERT_TRUE(fields.parse(R"({"partitionId": 7, "size": "0x10", "flag": true,
                                 "flashId": {"productCode": 31354, "port": 2}, "flashId.upstreamPort": 3,
                                 "sequence": -1, "buffer": "buffer:16"})",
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
    EXPECT_EQ(in.flashId.productCode, 31354u);
    EXPECT_EQ(in.flashId.port, 2);
    EXPECT_EQ(in.flashId.upstreamPort, 3);
    EXPECT_EQ(in.sequence, 0xFFFFFFFFu);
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

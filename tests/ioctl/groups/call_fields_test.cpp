// The records vexak-sim call builds from JSON fields and prints back, checked against the generated
// record structures.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "tools/vexak-sim/ioctl_call.h"
#include "tools/vexak-sim/status_meaning.h"

namespace {

namespace rec = nVEXAK000::nIoctl;

TEST(CallFields, JsonFieldsLandWhereTheRecordHasThem) {
    const auto code = ioctlcall::findCode("rfplat_writePartition");
    ASSERT_TRUE(code.has_value());
    ioctlcall::JsonFields fields;
    std::string error;
    ASSERT_TRUE(fields.parse(R"({"partitionId": 7, "size": 0x10, "flag": 1,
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

// The code's input record built from text: taken when reason is null, else refused with reason in the
// error.
void expectTakenOrRefused(const ioctlcall::CodeRecord& code, const char* text, const char* reason) {
    ioctlcall::JsonFields fields;
    std::string error;
    ioctlcall::Built built;
    const bool ok = fields.parse(text, error) && ioctlcall::build(code, fields.values(), built, error);
    EXPECT_EQ(ok, reason == nullptr) << error;
    if (reason != nullptr) EXPECT_NE(error.find(reason), std::string::npos) << error;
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
        {R"({"sequence": 0x})", "'0x' is not an integer"},
        {R"({"sequence": +1})", "'+1' is not an integer"},
        {R"({"buffer": "buffer:16777216"})", nullptr},
        {R"({"buffer": "buffer:16777217"})", "a buffer's size is 0 to 16777216 bytes"},
        {R"({"buffer": "buffer:-1"})", "a buffer's size is 0 to 16777216 bytes"},
        {R"({"buffer": "buffer:010"})", "a buffer's size is 0 to 16777216 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        expectTakenOrRefused(*code, row.text, row.reason);
    }
}

// A number field takes a bare number, an array field a list of numbers, an address a number or a
// buffer, and each field is given once: no other kind of value is read as a number.
TEST(CallFields, EachFieldTakesItsOwnKindOfValueOnce) {
    const struct {
        const char* code;
        const char* text;
        const char* reason;  // null: taken
    } rows[] = {
        {"rfplat_getTemperature", R"({"sensor": 10})", nullptr},
        {"rfplat_getTemperature", R"({"sensor": "10"})", "'sensor' takes a number, not a string (\"10\")"},
        {"rfplat_getTemperature", R"({"sensor": [10]})", "'sensor' takes one number, not a list"},
        {"rfplat_getTemperature", R"({"sensor": []})", "'sensor' takes one number, not a list"},
        {"rfplat_getTemperature", R"({"sensor": 10, "argument": 1, "sensor": 12})", "'sensor' is given twice"},
        {"rfplat_getSerialNumber", R"({"flashId": {"port": 1}, "flashId.port": 2})", "'flashId.port' is given twice"},
        {"LOConfigV1_setSynthOutputEnable", R"({"notInterpreted": [1, 2, 3]})", nullptr},
        // A list gives every element: a short one is refused as a long one is.
        {"LOConfigV1_setSynthOutputEnable", R"({"notInterpreted": []})", "'notInterpreted' holds 3 elements, not 0"},
        {"LOConfigV1_setSynthOutputEnable", R"({"notInterpreted": [1, 2]})", "'notInterpreted' holds 3 elements, not 2"},
        {"LOConfigV1_setSynthOutputEnable", R"({"notInterpreted": [1, 2, 3, 4]})",
         "'notInterpreted' holds 3 elements, not 4"},
        {"LOConfigV1_setSynthOutputEnable", R"({"notInterpreted": 1})",
         "'notInterpreted' holds 3 elements: give them as a list"},
        {"LOConfigV1_setSynthOutputEnable", R"({"notInterpreted": [1, "2"]})", "'notInterpreted' is a list of numbers"},
        {"rfplat_writePartition", R"({"buffer": 4096})", nullptr},
        {"rfplat_writePartition", R"({"buffer": "4096"})", "'buffer' takes a number, not a string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.text);
        const auto code = ioctlcall::findCode(row.code);
        ASSERT_TRUE(code.has_value());
        expectTakenOrRefused(*code, row.text, row.reason);
    }
}

// call list names every code a program can call by name, each with the input fields call takes for it as
// listed.
TEST(CallFields, CallListNamesEveryCodeWithTheFieldsCallTakes) {
    const std::vector<ioctlcall::CodeRecord> codes = ioctlcall::allCodes();
    EXPECT_EQ(codes.size(), std::size(rec::kCodes_vexak) + std::size(rec::kCodes_atomickovaddkwqt));
    EXPECT_EQ(codes.size(), 186u);
    const std::string listing = ioctlcall::listing();
    for (const ioctlcall::CodeRecord& code : codes) {
        SCOPED_TRACE(code.info->name);
        EXPECT_NE(listing.find(std::string("\n  ") + code.info->name + ": " + ioctlcall::inputFields(code) + "\n"),
                  std::string::npos);
        std::map<std::string, ioctlcall::Value> values;
        for (uint32_t f = 0; f < code.fields->inCount; ++f) {
            ioctlcall::Value value;
            if (code.fields->in[f].count > 1) {
                value.kind = ioctlcall::Value::kList;
                value.list.resize(code.fields->in[f].count);
            }
            values[code.fields->in[f].name] = value;
        }
        ioctlcall::Built built;
        std::string error;
        EXPECT_TRUE(ioctlcall::build(code, values, built, error)) << error;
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
    EXPECT_EQ(ioctlcall::describeJson(code->fields->out, code->fields->outCount, bytes).dump(),
              R"({"value0":25,"value1":1,"status":-52006})");
    EXPECT_EQ(ioctlcall::describe(code->fields->out, code->fields->outCount, bytes),
              "  value0 = 25\n  value1 = 1\n  status = -52006 (" + std::string(simstatus::meaning(-52006)) + ")\n");
}

// Nesting, however deep, is refused before anything is parsed, on a thread with a small stack of its own:
// deep text cannot exhaust the stack. Brackets within strings are no nesting; a record nests a few levels.
TEST(CallFields, DeepNestingIsRefusedBeforeItIsParsedOnASmallStack) {
    const auto deep = [](size_t levels, bool closed) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += R"({"a":)";
        text += "1";
        if (closed) text += std::string(levels, '}');
        return text;
    };
    const struct {
        std::string text;
        bool nestsTooDeep;
    } rows[] = {
        {deep(20000, false), true},
        {deep(20000, true), true},
        {R"({"sensor":)" + std::string(100000, '['), true},
        {deep(ioctlcall::kMaxDepth + 1, true), true},
        // As deep as a record may nest: read, its one field named by every level.
        {deep(ioctlcall::kMaxDepth, true), false},
        {R"({"sensor":")" + std::string(100000, '{') + R"("})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        bool parsed = true;
        std::string error;
        std::map<std::string, ioctlcall::Value> values;
        // The parse on a thread whose stack is 256 KiB.
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
        struct Call {
            const std::string* text;
            bool* parsed;
            std::string* error;
            std::map<std::string, ioctlcall::Value>* values;
        } call{&row.text, &parsed, &error, &values};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attributes,
                      [](void* argument) -> void* {
                          auto* c = static_cast<Call*>(argument);
                          ioctlcall::JsonFields fields;
                          *c->parsed = fields.parse(*c->text, *c->error);
                          *c->values = fields.values();
                          return nullptr;
                      },
                      &call),
                  0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        EXPECT_EQ(parsed, !row.nestsTooDeep) << error;
        EXPECT_EQ(error.find("nests deeper than 32 levels") != std::string::npos, row.nestsTooDeep) << error;
        if (parsed) EXPECT_EQ(values.size(), 1u);
    }
}

// Strings are JSON strings: escapes are decoded, in names and in values, and what a message echoes of them
// is shown escaped.
TEST(CallFields, EscapesInStringsAreDecoded) {
    const auto temperature = ioctlcall::findCode("rfplat_getTemperature");
    const auto partition = ioctlcall::findCode("rfplat_writePartition");
    ASSERT_TRUE(temperature && partition);
    expectTakenOrRefused(*temperature, R"({"sen\u0073or":10})", nullptr);
    expectTakenOrRefused(*temperature, R"({"sensor":10,"sen\u0073or":11})", "'sensor' is given twice");
    expectTakenOrRefused(*partition, R"({"flashId":{"p\u006Frt":2}})", nullptr);
    expectTakenOrRefused(*partition, R"({"buffer":"\u0062uffer:16"})", nullptr);
    expectTakenOrRefused(*temperature, R"({"a\"b":1})", R"(has no field 'a"b')");
    expectTakenOrRefused(*temperature, R"({"se\nsor":1})", R"(has no field 'se\nsor')");
    expectTakenOrRefused(*temperature, R"({"\u00e9t\u00e9":1})", "has no field '\xC3\xA9t\xC3\xA9'");
    expectTakenOrRefused(*temperature, R"({"sensor":"\u0001"})", R"(not a string ("\x01"))");
    // A raw control character or a byte that is not UTF-8 is no JSON string.
    expectTakenOrRefused(*temperature, "{\"sen\x01sor\":1}", "control character");
    expectTakenOrRefused(*temperature, "{\"\xff\":1}", "ill-formed UTF-8");

    ioctlcall::JsonFields fields;
    std::string error;
    ASSERT_TRUE(fields.parse(R"({"sen\u0073or":10})", error)) << error;
    ASSERT_EQ(fields.values().count("sensor"), 1u);
    EXPECT_EQ(fields.values().at("sensor").number.magnitude, 10u);
}

}  // namespace

// The code table against what the driver answers: every code of both interfaces, called through the
// harness on a started card with an all-zero record, reaches an implementation. The only ones that
// answer "not supported" (-52002) are those whose interface defines them that way.
#include "tests/ioctl/calibration/calibration_rig.h"

#include <set>

namespace calibration_test {
namespace {

constexpr int32_t kNotSupported = -52002;

// The codes whose answer is "not supported" by definition.
const std::set<std::string>& definedUnsupported() {
    static const std::set<std::string> names = {
        "rfplat_getDriverAttributeU32",
        "RFConfigV1_readPowerMeterValue",
        "LOConfigV1_readPowerMeterValue",
    };
    return names;
}

using CodeTable = Instrument;

TEST_F(CodeTable, EveryCodeIsImplementedAndOnlyTheDefinedOnesAnswerNotSupported) {
    start();
    int32_t openCode = 0;
    auto kova = harness.open("brannic_atomickovaddkwqt", 0, &openCode);
    ASSERT_TRUE(kova.has_value()) << openCode;
    struct Table {
        const rec::tCodeInfo* codes;
        size_t count;
        const hostharness::File* file;
    };
    const Table tables[] = {{rec::kCodes_vexak, rec::kCodeCount_vexak, &file},
                            {rec::kCodes_atomickovaddkwqt, rec::kCodeCount_atomickovaddkwqt, &*kova}};
    std::set<std::string> unsupported;
    size_t called = 0;
    for (const Table& table : tables) {
        for (size_t i = 0; i < table.count; ++i) {
            const rec::tCodeInfo& info = table.codes[i];
            if (info.outStatusOffset == rec::kNoStatus) continue;  // nothing to read an answer from
            std::vector<uint8_t> in(info.inSize, 0), out(info.outSize, 0);
            const auto result = harness.ioctl(*table.file, info.code, in.data(), info.inSize, out.data(), info.outSize);
            ++called;
            int32_t status = 0;
            std::memcpy(&status, out.data() + info.outStatusOffset, 4);
            if (result.code == 0 && status == kNotSupported) unsupported.insert(info.name);
        }
    }
    harness.close(*kova);
    EXPECT_GT(called, 0u);
    EXPECT_EQ(unsupported, definedUnsupported());
}

}  // namespace
}  // namespace calibration_test

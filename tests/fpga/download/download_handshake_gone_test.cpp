// One handshake register of a download reads all ones while the rest of the card answers: the programming
// engine's status (no "ready" or "finished"), or the configuration port's command (no "read done"). The
// poll ends at its first such read and the configure fails with -52018; once the register answers again
// the configure downloads.
#include "tests/fpga/e2e_fixture.h"
#include "tests/hw/reads_all_ones.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace download_handshake_gone {
namespace {

constexpr int32_t kHardwareCheckFailed = -52018;
constexpr std::array<uint32_t, 4> kOtherSignature = {0xB1, 0xB2, 0xB3, 0xB4};

struct HandshakeCase {
    const char* name;
    uint64_t offset;  // in the bridge's window
};
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class DownloadHandshakeGone : public FpgaEndToEnd, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(DownloadHandshakeGone, TheConfigureFailsAtTheFirstReadOfAllOnes) {
    const uint64_t offset = GetParam().offset;
    card->injectFault(hwtest::readsAllOnes(offset));
    auto& file = open();
    card->log().clear();
    bool downloaded = true;
    EXPECT_EQ(configure(file, kOtherSignature, &downloaded), kHardwareCheckFailed);
    EXPECT_FALSE(downloaded);
    size_t reads = 0;
    for (const hosthw::Access& access : card->log().take()) {
        if (access.bar == 0 && access.offset == offset && !access.write) ++reads;
    }
    EXPECT_EQ(reads, 1u) << "the poll went on after a read of all ones";

    card->clearFaults();
    EXPECT_EQ(configure(file, kOtherSignature, &downloaded), 0);
    EXPECT_TRUE(downloaded);
}

INSTANTIATE_TEST_SUITE_P(Registers, DownloadHandshakeGone,
                         ::testing::Values(HandshakeCase{"ProgrammingStatus", 0x448},
                                           HandshakeCase{"ConfigurationCommand", 0x688}),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace download_handshake_gone
}  // namespace fpgadevicetest

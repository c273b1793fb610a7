// A configure whose personality names a reset register the FPGA window does not hold (4-aligned, so it
// passes the alignment check) is refused before its image is programmed: the image the FPGA holds stays.
#include <cstring>
#include <string>
#include <vector>

#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_personality_registers {
namespace {

constexpr unsigned kResetWord = 1;  // of the personality record

using ResetRegisterPastTheWindow = StuckChannel;

TEST_F(ResetRegisterPastTheWindow, RefusesTheConfigureBeforeItProgramsTheImage) {
    auto& a = open();
    auto& b = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    releasePersonality(a, 0, false);

    std::vector<uint8_t> common = hosthw::VirtualBasecard::commonBuffer(kSignatureB, 0xFFFFFFFF);
    const uint32_t past = 0x7FFFFFF0;
    std::memcpy(common.data() + 4 * kResetWord, &past, sizeof past);
    UserMemory record(kPage);
    std::memcpy(record.data(), common.data(), common.size());

    const uint64_t before = fpga->counters().starts;
    const int32_t code = configure(b, kSignatureB, &downloaded, 0xFFFFFFFF,
                                   [&](ConfigureIn& in) { in.personality = record.address(); });
    EXPECT_LT(code, 0);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(fpga->counters().starts, before)
        << "the refused configure (answered " << code << ") programmed";
    const auto loaded = fpga->personality();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->signature, kSignatureA) << "the refused configure replaced the image";
    // A's image is still driven at its own registers: A configures it again without a download.
    EXPECT_EQ(configure(a, kSignatureA, &downloaded), 0);
    EXPECT_FALSE(downloaded);
    expectCleanUnload();
}

}  // namespace
}  // namespace fpga_step_personality_registers
}  // namespace fpgadevicetest

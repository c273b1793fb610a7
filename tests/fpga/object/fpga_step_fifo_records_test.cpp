// A configure whose FIFO records cannot be built (a register past the window, two records on one
// channel) is refused before its image is programmed: the image the FPGA holds stays, with everything
// that runs on it. A configure of the image that runs, whose FIFO table is still to be built, is refused
// before it touches the handler.
#include <cstring>
#include <string>
#include <vector>

#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_fifo_records {
namespace {

struct BadRecords {
    const char* name;
    int32_t rxChannel;
    int32_t rxRegister;
};

class UnbuildableFifoRecords : public StuckChannel, public ::testing::WithParamInterface<BadRecords> {
  protected:
    // file's configure of the image with signature, with the case's records (the transmit FIFO's, then
    // the unbuildable one).
    int32_t configureWithBadRecords(const hostharness::File& file, const std::array<uint32_t, 4>& signature,
                                    bool* downloaded) {
        std::vector<uint8_t> records =
            hosthw::VirtualBasecard::fifoRecord(1, 0, hosthw::VirtualBasecard::kTxOffset);
        const auto rx = hosthw::VirtualBasecard::fifoRecord(0, GetParam().rxChannel, GetParam().rxRegister);
        records.insert(records.end(), rx.begin(), rx.end());
        UserMemory list(kPage);
        std::memcpy(list.data(), records.data(), records.size());
        return configure(file, signature, downloaded, 0xFFFFFFFF, [&](ConfigureIn& in) {
            in.fifoList = list.address();
            in.fifoListSize = static_cast<uint32_t>(records.size());
        });
    }
};

TEST_P(UnbuildableFifoRecords, RefuseTheConfigureBeforeItProgramsTheImage) {
    auto& a = open();
    auto& b = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    releasePersonality(a, 0, false);

    const uint64_t before = fpga->counters().starts;
    const int32_t code = configureWithBadRecords(b, kSignatureB, &downloaded);
    EXPECT_LT(code, 0);
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(fpga->counters().starts, before)
        << "the refused configure (answered " << code << ") programmed";
    const auto loaded = fpga->personality();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->signature, kSignatureA) << "the refused configure replaced the image";
    expectCleanUnload();
}

// The same records in the first configure of the image the card came up with (no download, no FIFO
// table yet): refused before the handler is turned on (no write to its enable register).
TEST_P(UnbuildableFifoRecords, RefuseTheConfigureOfTheRunningImageBeforeTheHandlerIsTouched) {
    auto& b = open();
    const auto running = fpga->personality();
    ASSERT_TRUE(running.has_value());
    card->log().clear();
    bool downloaded = true;
    const int32_t code = configureWithBadRecords(b, running->signature, &downloaded);
    EXPECT_LT(code, 0);
    EXPECT_FALSE(downloaded);
    const size_t enableWrites = irqEnableWrites();
    EXPECT_EQ(enableWrites, 0u) << "the refused configure (answered " << code << ") turned the handler on and off";
    EXPECT_FALSE(personality->irqEnabled());
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnbuildableFifoRecords,
    ::testing::Values(BadRecords{"RegisterPastTheWindow", 1, 0x7FFFFFF0},
                      BadRecords{"TwoRecordsOnOneChannel", 0, int32_t{hosthw::VirtualBasecard::kRxOffset}}),
    [](const ::testing::TestParamInfo<BadRecords>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fpga_step_fifo_records
}  // namespace fpgadevicetest

// On a bridge with more channels than the virtual card's usual 8 (1024), a personality's FIFO table is as
// long as its records, up to the 512 the configure takes. A call that replaces the image stops every FIFO
// of the table whatever its index: C's receive FIFO at the last index, 511, is stopped and said to be,
// like any other. A configure whose records reach index 512 is refused (-52005) before any act: the
// running FIFO runs on and nothing is programmed.
#include <memory>
#include <string>

#include "host/hw/fifo/fifo_block.h"
#include "tests/fpga/fifo/stuck_channel_fixture.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_wide_table {
namespace {

constexpr uint32_t kWideFifo = 511;  // the last index of the longest table
constexpr uint32_t kWideOffset = 0x300;
constexpr unsigned kChannelLog2 = 10;  // 1024 channels

class WideTable : public StuckChannel, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        plugCard(
            [&](hosthw::VirtualBasecard& made) {
                wide_ = std::make_unique<hosthw::fifo::FifoBlock>(made.bridge(), made.function().bar0(), kWideFifo,
                                                                  false);
                ASSERT_TRUE(made.fpga().addBlock(kWideOffset, hosthw::fifo::FifoBlock::kSize, wide_.get()));
            },
            [](hosthw::VirtualBasecard::Options& options) { options.bridgeChannelLog2 = kChannelLog2; });
    }
    void TearDown() override {
        closeAndUnload();
        card = nullptr;
        if (virtualCard != nullptr) virtualCard->fpga().removeBlock(kWideOffset);
        wide_.reset();
        StuckChannel::TearDown();
    }
    // The loopback pair, records without a FIFO up to index last, and a receive FIFO there.
    int32_t configureWide(const hostharness::File& file, uint32_t last = kWideFifo) {
        auto records = hosthw::VirtualBasecard::deployment(kSignatureA).fifoRecords;
        for (uint32_t channel = 2; channel < last; ++channel) {
            const auto none = hosthw::VirtualBasecard::fifoRecord(2, static_cast<int32_t>(channel), -1);
            records.insert(records.end(), none.begin(), none.end());
        }
        const auto wide = hosthw::VirtualBasecard::fifoRecord(0, static_cast<int32_t>(last), kWideOffset);
        records.insert(records.end(), wide.begin(), wide.end());
        UserMemory list(records.size());
        std::memcpy(list.data(), records.data(), records.size());
        bool downloaded = false;
        return configure(file, kSignatureA, &downloaded, 0xFFFFFFFF, [&](ConfigureIn& in) {
            in.fifoList = list.address();
            in.fifoListSize = static_cast<uint32_t>(records.size());
        });
    }

    // C's receive FIFO at the last index, started over ring_.
    void startWide(const hostharness::File& c) {
        ASSERT_EQ(deploy(c, kOwnerC, kWideFifo, ring_, kRing), 0);
        ASSERT_EQ(fifoCall(c, kStartFifo, kOwnerC, kWideFifo), 0);
        ASSERT_TRUE(bridge().channelState(kWideFifo).running);
    }

    std::unique_ptr<hosthw::fifo::FifoBlock> wide_;
    UserMemory ring_{kRing};
};

TEST_P(WideTable, TheStepStopsTheFifoAtTheLastIndex) {
    auto& a = open();
    auto& c = open();
    ASSERT_EQ(configureWide(a), 0);
    startWide(c);
    ASSERT_FALSE(HasFatalFailure());

    if (GetParam()) {
        EXPECT_EQ(requestDownload(a, kSignatureA), 0);
    } else {
        tStatus status;  // no client reaches it: the device's shutdown handling does
        device->reloadFixedPersonality(status);
        EXPECT_EQ(status.getCode(), 0);
    }
    expectStoppedAndSaid(c, kOwnerC, kWideFifo);
    expectCleanUnload();
}

class WideTableBound : public WideTable {};

TEST_F(WideTableBound, AConfigurePastItIsRefusedBeforeAnyAct) {
    auto& a = open();
    auto& b = open();
    auto& c = open();
    ASSERT_EQ(configureWide(a), 0);
    startWide(c);
    ASSERT_FALSE(HasFatalFailure());
    releasePersonality(a, 0, false);

    const uint64_t before = fpga->counters().starts;
    EXPECT_EQ(configureWide(b, kWideFifo + 1), -52005);
    EXPECT_EQ(fpga->counters().starts, before);
    EXPECT_TRUE(bridge().channelState(kWideFifo).running) << "the refused configure stopped C's FIFO";
    EXPECT_EQ(acquire(c, kOwnerC, kWideFifo, 0, 0), 0);
    EXPECT_EQ(fifoCall(c, kStopFifo, kOwnerC, kWideFifo), 0);
    expectCleanUnload();
}

INSTANTIATE_TEST_SUITE_P(Table, WideTable, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "RequestedDownload" : "BoardImageReload");
});

}  // namespace
}  // namespace fpga_step_wide_table
}  // namespace fpgadevicetest

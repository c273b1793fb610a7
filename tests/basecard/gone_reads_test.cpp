// Reads whose all ones a card gone from the bus answers, through the ioctls of a running card with a
// Grovan head and a Morvex switch behind it: the card's and the heads' temperatures, the power detectors
// of the card and of the head, and the reference clock's settle query. Each answers while the card is
// there, is no answer (-52018) while it is gone, and answers again once it is back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "host/hw/fpga/fixed_logic.h"
#include "host/hw/fpga/host_fpga.h"
#include "host/kal/kal_control.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/head_poll_calls.h"
#include "tests/basecard/head_wait_card.h"
#include "tests/hw/reads_all_ones.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace gone_reads_test {
namespace {

using hosthw::heads::AutoHwMode;

constexpr int32_t kHardwareCheckFailed = -52018;

class GoneReads : public basecard_test::HeadWaitCard<basecard_test::GrovanHeadCard> {
  protected:
    void SetUp() override {
        plugHead(AutoHwMode::kRunning, {}, true);
        if (HasFatalFailure()) return;
        ASSERT_NE(morvex(), nullptr);
        openClient();
    }
    void TearDown() override {
        if (card) card->returnToBus();
        HeadWaitCard::TearDown();
    }
    // The settle query of the reference clock: its status, and the time it answered.
    int32_t timeSettled(uint32_t* time) {
        namespace rec = nVEXAK000::nIoctl;
        rec::tIn_BasecardConfigV1_getTimeSettled in{};
        in.primitiveId = 0;
        in.timeSettled = 25;
        rec::tOut_BasecardConfigV1_getTimeSettled out{};
        const auto r = ioctlclient::Caller(harness, file_)
                           .call(nVEXAK000::nIoctl::nCodes::BasecardConfigV1_getTimeSettled, in, out);
        *time = out.timeSettled;
        return r.ioctl != 0 ? r.ioctl : r.status;
    }
};

TEST_F(GoneReads, EachReadIsNoAnswerWhileTheCardIsGoneAndAnswersOnceItIsBack) {
    struct Row {
        const char* what;
        std::function<int32_t()> call;
    } const rows[] = {
        {"card temperature 10", [this] { return basecard_test::callGetTemperature(harness, file_, 10); }},
        {"head temperature 46", [this] { return basecard_test::callGetTemperature(harness, file_, 46); }},
        {"head temperature 18", [this] { return basecard_test::callGetTemperature(harness, file_, 18); }},
        {"switch temperature 20", [this] { return basecard_test::callGetTemperature(harness, file_, 20); }},
        {"card detector 241", [this] { return basecard_test::callGetSamples(harness, file_, {1024, 241, 0}); }},
        {"head detector 213", [this] { return basecard_test::callGetSamples(harness, file_, {1024, 213, 0}); }},
        {"settle query", [this] {
             uint32_t time = 0;
             const int32_t code = timeSettled(&time);
             EXPECT_EQ(time, 25u);  // settled (the time asked), or no answer (the seed)
             return code;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(), 0);
        card->leaveBus();
        EXPECT_EQ(row.call(), kHardwareCheckFailed);
        card->returnToBus();
        EXPECT_EQ(row.call(), 0);
    }
}

// The card's transmit IF detector (component 241) reads all ones while the card answers: bits 31:16 of
// the register may be set, so that is a reading of 0xFFFF, not a card gone from the bus. Once the card
// is gone, the same word is no answer.
TEST_F(GoneReads, ACardDetectorOfAllOnesIsAReadingWhileTheCardAnswers) {
    constexpr uint64_t kTransmitIfDetector = hosthw::fpga::FixedLogic::kTreeOffset + 0x2A24;
    card->function().injectFault(hwtest::readsAllOnes(kTransmitIfDetector));
    auto samples = [this](uint32_t* out) {
        namespace rec = nVEXAK000::nIoctl;
        hostkal::UserRange user(out, 4 * sizeof(uint32_t));
        rec::tIn_RFConfigV1_getSamples in{};
        in.component = {1024, 241, 0};
        in.samples = ioctlclient::userAddress(out);
        in.sampleCount = 4;
        rec::tOut_RFConfigV1_getSamples out_{};
        const auto r = ioctlclient::Caller(harness, file_).call(nVEXAK000::nIoctl::nCodes::RFConfigV1_getSamples,
                                                               in, out_);
        return r.ioctl != 0 ? r.ioctl : r.status;
    };
    uint32_t values[4] = {};
    EXPECT_EQ(samples(values), 0);
    for (const uint32_t value : values) EXPECT_EQ(value, 0xFFFFu);
    card->leaveBus();
    EXPECT_EQ(samples(values), kHardwareCheckFailed);
    card->returnToBus();
    card->function().clearFaults();
}

// The card's detector and the settle status live in the FPGA's logic: once the FPGA lost its image they
// read all ones while the card and its bridge still answer. The bridge's done bits, saying no image is
// loaded, make that word no answer; with the image there, the same word is a reading.
TEST_F(GoneReads, AWordOfAllOnesFromAnFpgaThatLostItsImageIsNoAnswer) {
    constexpr uint64_t kTree = hosthw::fpga::FixedLogic::kTreeOffset;
    struct Row {
        const char* what;
        uint64_t offset;
        std::function<int32_t()> call;
    } const rows[] = {
        {"card detector 241", kTree + 0x2A24,
         [this] { return basecard_test::callGetSamples(harness, file_, {1024, 241, 0}); }},
        {"settle query", kTree + 0x3228, [this] {
             uint32_t time = 0;
             return timeSettled(&time);
         }},
    };
    hosthw::FaultRule unloaded = hwtest::readsAllOnes(hosthw::fpga::HostFpga::kDoneBits);
    unloaded.readValue = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        card->function().injectFault(hwtest::readsAllOnes(row.offset));
        EXPECT_EQ(row.call(), 0);
        card->function().injectFault(unloaded);
        EXPECT_EQ(row.call(), kHardwareCheckFailed);
        card->function().clearFaults();
        EXPECT_EQ(row.call(), 0);
    }
}

}  // namespace
}  // namespace gone_reads_test

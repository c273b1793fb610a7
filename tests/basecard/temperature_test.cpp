// Temperature requests end to end on a running card with a Grovan head on DIO aux port 0: the request's
// count adds up that many readings of a basecard sensor or of the head's sensor (0 reads nothing and
// gives divisor 0; 65,536 is the cap, one above it -52005 with the presets kept), a head index with no
// head behind it reports nothing (the presets 0 and 1 stay), and a removal ends a client's long count.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/codes/platform_codes.h"
#include "host/hw/bringup/temperature_monitors.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tests/basecard/head_wait_card.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace temperature_test {
namespace {

using hosthw::bringup::Sensor;
using hosthw::heads::AutoHwMode;

constexpr uint32_t kBasecardSensor = 10;  // the transmit IF LO monitor
constexpr uint32_t kHeadSensor = 46;      // the head on port 0
constexpr uint32_t kNoHeadSensor = 47;    // port 1: nothing is cabled there
constexpr uint32_t kCap = 65536;
constexpr int32_t kBadSize = static_cast<int32_t>(nQOAPALS100::kStatusBadSize);
constexpr int32_t kNotAcceptingIO = static_cast<int32_t>(nQOAPALS100::kStatusNotAcceptingIO);
constexpr int32_t kWouldWait = static_cast<int32_t>(nQOAPALS100::kStatusWouldWait);

struct Answer {
    int32_t status;  // the ioctl's code when the ioctl itself failed
    uint32_t sum;
    uint32_t divisor;
};

class Temperatures : public basecard_test::HeadWaitCard<basecard_test::GrovanHeadCard> {
  protected:
    void plugAndOpen() {
        plugHead(AutoHwMode::kRunning);
        if (HasFatalFailure()) return;
        ASSERT_EQ(headCount(), 1u);
        openClient();
    }
    Answer temperature(uint32_t sensor, uint32_t count) {
        namespace rec = nVEXAK000::nIoctl;
        rec::tIn_rfplat_getTemperature in{};
        in.sensor = sensor;
        in.argument = count;
        rec::tOut_rfplat_getTemperature out{};
        const auto r = ioctlclient::Caller(harness, file_)
                           .call(nVEXAK000::nIoctl::nCodes::rfplat_getTemperature, in, out);
        return {r.ioctl != 0 ? r.ioctl : r.status, out.value0, out.value1};
    }
    size_t headReadings() { return head().writesTo(hosthw::heads::GrovanHead::kAdcMailbox).size() / 2; }
};

TEST_F(Temperatures, TheCountAddsUpThatManyReadingsUpToTheCap) {
    plugAndOpen();
    if (HasFatalFailure()) return;
    card->boards().monitors().setReading(Sensor::kTransmitIfLo, 0x550);  // 85 degrees in 1/16
    head().setAdcReading(7, 100);
    struct Row {
        uint32_t sensor;
        uint32_t count;
        int32_t status;
        uint32_t sum;
        uint32_t divisor;
    } const rows[] = {
        {kBasecardSensor, 0, 0, 0, 0},
        {kBasecardSensor, 1, 0, 1360, 16},
        {kBasecardSensor, 4, 0, 5440, 64},
        {kBasecardSensor, kCap, 0, kCap * 1360, kCap * 16},
        {kBasecardSensor, kCap + 1, kBadSize, 0, 1},
        {kHeadSensor, 0, 0, 0, 0},
        {kHeadSensor, 1, 0, 100, 1},
        {kHeadSensor, 4, 0, 400, 4},
        {kHeadSensor, kCap, 0, kCap * 100, kCap},
        {kHeadSensor, kCap + 1, kBadSize, 0, 1},
        {kNoHeadSensor, 0, 0, 0, 1},
        {kNoHeadSensor, 1, 0, 0, 1},
        {kNoHeadSensor, 4, 0, 0, 1},
        {kNoHeadSensor, kCap, 0, 0, 1},
        {kNoHeadSensor, kCap + 1, kBadSize, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "sensor " << row.sensor << " count " << row.count);
        const uint64_t basecardBefore = card->boards().monitors().reads(Sensor::kTransmitIfLo);
        const size_t headBefore = headReadings();
        const Answer answer = temperature(row.sensor, row.count);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.sum, row.sum);
        EXPECT_EQ(answer.divisor, row.divisor);
        // Exactly count readings of the sensor asked, none of any other, none above the cap.
        const bool reads = row.status == 0;
        EXPECT_EQ(card->boards().monitors().reads(Sensor::kTransmitIfLo) - basecardBefore,
                  reads && row.sensor == kBasecardSensor ? row.count : 0u);
        EXPECT_EQ(headReadings() - headBefore, reads && row.sensor == kHeadSensor ? row.count : 0u);
    }
}

// The head's conversions wait for their acknowledge: a removal while a client is deep in a long count
// ends the call at once, not after the rest of the count.
TEST_F(Temperatures, ARemovalEndsAClientsLongCount) {
    plugAndOpen();
    if (HasFatalFailure()) return;
    head().setAdcAckAfterReads(3);
    startStalledCall([this] { return temperature(kHeadSensor, kCap).status; },
                     [this] { return headReadings() > 100; });
    if (HasFatalFailure()) return;
    unplugCard();
    const int32_t code = joinClient();
    EXPECT_TRUE(code == kNotAcceptingIO || code == kWouldWait) << code;
    EXPECT_LT(headReadings(), size_t{kCap});
}

}  // namespace
}  // namespace temperature_test

// The Sulmar head with its board predicates off (the default build): power-up and power-down touch only
// the power-control board, in the order and with the waits its steps prescribe; the links do nothing;
// the board steps' own failures (rails, fan, power-down read-back) and the fan-failure mends.
#include <functional>

#include "tests/accessories/sulmar/sulmar_head_fixture.h"

namespace sulmartest {
namespace {

class SulmarPowerControlOnly : public SulmarHead {
  protected:
    void SetUp() override {
        if (anyHeadPredicate()) GTEST_SKIP() << "head predicates are on in this build";
        build();
    }
};

// The writes of a power-up of a board whose rails were off, as head offsets and values.
std::vector<std::pair<uint32_t, uint32_t>> powerUpWrites() {
    return {
        {0x210, 0x80080137}, {0x210, 0x801F0137}, {0x660, 0},    {0x610, 0xF8}, {0x610, 0xB8}, {0x60C, 0x00},
        {0x690, 0x72},       {0x694, 0x72},       {0x640, 0x83}, {0x650, 0x83}, {0x644, 0x03}, {0x654, 0x03},
        {0x64C, 0xA3},       {0x65C, 0xA3},       {0x698, 0x3C}, {0x69C, 0x00}, {0x610, 0x38}, {0x660, 1},
        {0x210, 0x801F0337}, {0x69C, 0x10},       {0x69C, 0x20}, {0x69C, 0x30}, {0x69C, 0x3C}, {0x688, 0x84},
        {0x68C, 0x84},       {0x184, 1},
    };
}

TEST_F(SulmarPowerControlOnly, TheBusTraceOfALifeTouchesOnlyThePowerControlBoard) {
    tStatus status;
    link->linkBiasBoards(status);
    EXPECT_TRUE(bus.log().empty());
    tStatus links;
    link->checkBiasBoardLinks(links);
    EXPECT_EQ(links.getCode(), 0);

    hostkal::clearPrintedLines();
    const uint64_t start = hostkal::virtualNow();
    power->powerUp(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_GE(hostkal::virtualNow() - start, 5000 * kMs);  // the fan programme's fixed waits
    EXPECT_EQ(writes(), powerUpWrites());
    EXPECT_EQ(countPrinted("feature toggle not enabled  -- skipping"), 3u);
    EXPECT_TRUE(printed("ZR1 link lo bias feature toggle not enabled  -- skipping lo bias power on"));
    EXPECT_TRUE(printed("ZR1 link dual bias feature toggle not enabled  -- skipping dual bias power on"));
    EXPECT_TRUE(printed("ZR1 link l2 bias feature toggle not enabled  -- skipping l2 bias power on"));
    EXPECT_TRUE(printed("readFanPwrEnable: 1"));

    bus.clearLog();
    hostkal::clearPrintedLines();
    power->powerDown(status);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> down = {{0x184, 3}, {0x210, 0}};
    EXPECT_EQ(writes(), down);
    EXPECT_EQ(bus.log().back().address, kHead + 0x210);
    EXPECT_EQ(countPrinted("power down"), 3u);

    bus.clearLog();
    link->unlinkBiasBoards();
    const std::vector<std::pair<uint32_t, uint32_t>> unlink = {{0x3F0, 0x200}, {0x3E8, 0x200}, {0x3E0, 0x200},
                                                               {0x3F8, 0x200}};
    EXPECT_EQ(writes(), unlink);
    EXPECT_LT(highestOffset(), 0x800u);

    tStatus check;
    power->checkPowerStatus(check);
    EXPECT_EQ(check.getCode(), 0);
}

TEST_F(SulmarPowerControlOnly, RailsAlreadyOnAreLeftAloneAndTheFanProgrammeRunsAgain) {
    tStatus status;
    power->powerUp(status);
    ASSERT_EQ(status.getCode(), 0);
    bus.clearLog();
    power->powerUp(status);  // rails on: no rail write, the fan programme again
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(writesTo(0x210).size(), 2u);  // the two fan-enable writes only
}

TEST_F(SulmarPowerControlOnly, EachBoardStepFailureIsReportedWhereItBelongs) {
    struct Case {
        const char* what;
        std::function<void(SulmarRig&)> inject;
        i64 up;                // powerUp's status
        bool railsLeftOn;      // the rails after the failed power-up
        const char* message;
    };
    const Case cases[] = {
        {"a rail never good", [](SulmarRig& t) { t.pnc().holdRailDown(17, true); }, -52018, true,
         "PnC power on. Current power status: 0x801D0000, Expected power status: 0x801F0000"},
        {"fan power error", [](SulmarRig& t) { t.pnc().setFanError(true); }, -52018, false,
         "PnC fan power on. FanPwrError; 1, FanPwrEnable:1"},
        {"fan interface stays busy", [](SulmarRig& t) { t.pnc().setState(0x664, 0); }, -52018, false,
         "PnC fan power on. FanPwrError; 0, FanPwrEnable:0"},
        {"fan interface error during the ramp",
         [](SulmarRig& t) { t.bus.failAt(kHead + 0x69C, -52005); }, -52005, false,
         "PnC fan power on."},
        {"fan register unreachable after the fan was enabled",
         [](SulmarRig& t) { t.bus.failAt(kHead + 0x688, -52005); }, -52005, false, "PnC fan power on."},
        {"rail register unreachable", [](SulmarRig& t) { t.bus.failAt(kHead + 0x210, -52005); }, -52005,
         false, "PnC power on."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SulmarRig t;
        t.build();
        c.inject(t);
        hostkal::clearPrintedLines();
        const uint64_t start = hostkal::virtualNow();
        tStatus status;
        t.power->powerUp(status);
        EXPECT_EQ(status.getCode(), c.up);
        EXPECT_TRUE(printed(c.message)) << c.message;
        if (std::string(c.what).rfind("fan", 0) == 0) EXPECT_GE(hostkal::virtualNow() - start, 5000 * kMs);
        EXPECT_TRUE(t.writesTo(0x184).empty());  // the head never shows itself powered
        tStatus check;
        t.power->checkPowerStatus(check);
        EXPECT_EQ(check.getCode(), c.up);  // the group keeps the failure, also when the cached bits look fine
        EXPECT_TRUE(printed("Sulmar PnC power failure"));
        t.bus.clearFailures();
        EXPECT_EQ((t.pnc().suppliesWritten() & 0x137) != 0, c.railsLeftOn);
    }
}

TEST_F(SulmarPowerControlOnly, PowerDownRunsWhateverTheStatusHoldsAndChecksTheReadBack) {
    tStatus status;
    power->powerUp(status);
    QO_SET_STATUS(status, -52010);
    bus.clearLog();
    power->powerDown(status);
    EXPECT_EQ(status.getCode(), -52010);
    EXPECT_EQ(writesTo(0x210), std::vector<uint32_t>{0});

    // Rails that stay on: one read, the message with the whole word, no retry.
    power->powerUp(status = tStatus());
    pnc().setState(0x210, 0);
    bus.failAt(kHead + 0x210, -52005, false);  // reads fail: the cached 0 stands, which is not the off word
    tStatus down;
    bus.clearLog();
    power->powerDown(down);
    EXPECT_EQ(down.getCode(), -52005);
    bus.clearFailures();
}

}  // namespace
}  // namespace sulmartest

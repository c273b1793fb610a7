// The ZR1 heads' waits: a poll ends when its condition holds, at its time-out, on a register error, and
// at once with the abort's code once the device's read resources are aborted (before it starts or while
// it runs), and runs to its time-out again after they are resumed.
#include "core/accessories/common/head_waits.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/kal/clock_control.h"
#include "host/kal/kal_control.h"

namespace accessories_test {
namespace {

using namespace nVEXAK000;
using nQOAPALS100::tStatus;

constexpr i64 kAbort = nQOAPALS100::kStatusNotAcceptingIO;
constexpr u64 kMs = 1'000'000;

// A register whose reads are counted; onRead runs before each and may change the value.
struct FakeRegister {
    u32 value = 0;
    unsigned reads = 0;
    i64 failWith = 0;
    std::function<void(FakeRegister&)> onRead;
    void refresh(tStatus& status) {
        ++reads;
        if (onRead) onRead(*this);
        if (failWith != 0) QO_SET_STATUS(status, failWith);
    }
};

class HeadWaits : public ::testing::Test {
  protected:
    HeadWaits() : resources(made) {}
    u64 elapsedMs(const std::function<void()>& step) {
        const u64 start = hostkal::virtualNow();
        step();
        return (hostkal::virtualNow() - start) / kMs;
    }
    tStatus made;
    listmodek::ListModeRegisterReadResources resources;
};

TEST_F(HeadWaits, ReadyBitPollEndsOnReadyTimeOutErrorOrAbort) {
    struct Case {
        const char* name;
        unsigned readyAt;    // the read from which bit 31 is set (0: never)
        unsigned abortAt;    // the read at which the resources are aborted (0: never)
        bool abortedBefore;  // aborted before the wait starts
        i64 failWith;
        i64 code;
        unsigned reads;    // 0: not checked
        bool fullTimeOut;  // the 20 ms time-out passed
        bool allOnes = false;  // from readyAt the register reads all ones (a card gone from the bus)
    };
    const Case cases[] = {
        {"ready at once", 1, 0, false, 0, 0, 1, false},
        {"ready at the fourth read", 4, 0, false, 0, 0, 4, false},
        {"never ready", 0, 0, false, 0, nQOAPALS100::kStatusHardwareCheckFailed, 0, true},
        {"a read error", 0, 0, false, -50150, -50150, 1, false},
        {"aborted before", 0, 0, true, 0, kAbort, 1, false},
        {"aborted while waiting", 0, 3, false, 0, kAbort, 3, false},
        // The condition read wins over an abort that comes with it.
        {"ready as it is aborted", 3, 3, false, 0, 0, 3, false},
        // All ones sets bit 31 too, but no register polled here reads all ones while it answers.
        {"all ones", 2, 0, false, 0, nQOAPALS100::kStatusHardwareCheckFailed, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resources.resumeWaits();
        if (c.abortedBefore) resources.abortWaits(kAbort);
        FakeRegister reg;
        reg.failWith = c.failWith;
        reg.onRead = [&](FakeRegister& r) {
            if (c.abortAt != 0 && r.reads == c.abortAt) resources.abortWaits(kAbort);
            if (c.readyAt != 0 && r.reads >= c.readyAt) r.value = c.allOnes ? 0xFFFFFFFF : 1u << 31;
        };
        tStatus s;
        const u64 ms = elapsedMs([&] { nHeadWaits::waitReadyBit(reg, 20'000, 100, s, &resources); });
        EXPECT_EQ(s.getCode(), c.code);
        if (c.reads != 0) EXPECT_EQ(reg.reads, c.reads);
        if (c.fullTimeOut) {
            EXPECT_GE(ms, 20u);
        } else {
            EXPECT_LT(ms, 20u);
        }
    }
    // Resumed, a wait runs to its time-out again; without resources nothing ends it early.
    resources.resumeWaits();
    const nHeadWaits::tAborts* const sources[] = {&resources, nullptr};
    for (const nHeadWaits::tAborts* aborts : sources) {
        FakeRegister reg;
        tStatus s;
        EXPECT_GE(elapsedMs([&] { nHeadWaits::waitReadyBit(reg, 20'000, 100, s, aborts); }), 20u);
        EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    }
    // A status that holds an error reads nothing.
    FakeRegister reg;
    tStatus failed;
    QO_SET_STATUS(failed, -50150);
    nHeadWaits::waitReadyBit(reg, 20'000, 100, failed, &resources);
    EXPECT_EQ(reg.reads, 0u);
}

// A pause longer than what is left is cut to the deadline: the poll reads once more after the deadline
// and ends timed out a few readings' steps after it, not a pause later. At 3 ms a reading the deadline
// falls between two readings.
TEST_F(HeadWaits, APauseIsCutToTheDeadline) {
    for (const u64 step : {u64{10'000}, 3 * kMs}) {
        SCOPED_TRACE(step);
        hostkal::setVirtualReadSteps(step, 100'000);
        FakeRegister reg;
        tStatus s;
        const u64 start = hostkal::virtualNow();
        nHeadWaits::waitReadyBit(reg, 10'000, 30'000, s, &resources);
        const u64 elapsed = hostkal::virtualNow() - start;
        EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
        EXPECT_GE(elapsed, 10 * kMs);
        EXPECT_LE(elapsed, 10 * kMs + 4 * step);
        EXPECT_GE(reg.reads, 2u);
    }
}

TEST_F(HeadWaits, SpuriousAlertReadsEndOnAnAbortWithoutTheAlertMessage) {
    struct Case {
        const char* name;
        unsigned abortAt;  // 0: never
        i64 code;
        unsigned reads;
        bool message;
    };
    const Case cases[] = {
        {"an alert that stays", 0, 0, 250, true},
        {"aborted at the fifth read", 5, kAbort, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resources.resumeWaits();
        hostkal::clearPrintedLines();
        FakeRegister reg;
        reg.value = 1;
        reg.onRead = [&](FakeRegister& r) {
            if (r.reads == c.abortAt) resources.abortWaits(kAbort);
        };
        tStatus s;
        nHeadWaits::waitUntilNoSpuriousAlerts(reg, 250, 25, s, &resources);
        EXPECT_EQ(s.getCode(), c.code);
        EXPECT_EQ(reg.reads, c.reads);
        bool printed = false;
        for (const auto& line : hostkal::printedLines())
            printed |= line.find("Thermal alert detected before IRQ is enabled") != std::string::npos;
        EXPECT_EQ(printed, c.message);
    }
}

}  // namespace
}  // namespace accessories_test

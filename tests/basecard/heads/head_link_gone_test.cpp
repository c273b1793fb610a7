// A card that leaves the bus while the basecard links a head during a reset: the port's link-up poll, the
// head's signature and its revisions then read all ones. None of them is a link that is up or a head that
// is not supported: the reset answers -52018, and so do the stored statuses the initialization check
// reads; once the card is back a reset serves the head again. Each head family on RF port 0, a Sulmar
// behind a Sulmar on RF port 1, and a Morvex switch behind a Grovan, whose link to it reads the switch
// port's status. The ZR1 rows run where the heads are built in.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/features.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/kal/kal_control.h"
#include "tests/basecard/head_cable.h"
#include "tests/basecard/head_poll_calls.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace head_link_gone_test {
namespace {

using basecard_test::HeadCable;
using hosthw::bringup::QuillonFabric;

constexpr int32_t kHardwareCheck = -52018;
constexpr uint32_t kDioMasterStatus = QuillonFabric::kEndpointBase[3] + 0x0C;
constexpr uint32_t kSignature = 0x00;
constexpr uint32_t kOldestRevision = 0x08;
constexpr uint32_t kSlaveSetup = 0x10;

// Where in a link the card leaves: the first read of the register after the port's enable pulse.
struct Point {
    const char* name;
    bool master;      // the Dio master's status, else a register at offset in the port's window
    uint32_t offset;
};
const std::vector<Point> kPortLink = {
    {"link-up poll", true, 0},
    {"signature", false, kSignature},
    {"revisions", false, kOldestRevision},
};

struct Head {
    const char* name;
    bool zr1;
    std::function<void(HeadCable&)> plug;
    int port;                  // the port whose link the card leaves
    std::vector<Point> points;
    u32 accessories;           // what a reset serves
    uint32_t sensor;           // a head temperature the client reads (0: none)
};

const Head kHeads[] = {
    {"Grovan", false, [](HeadCable& c) { c.plugGrovan(0).setAccessoryPresent(0, false); }, 0, kPortLink, 1, 46},
    // The switch's port status, read by the head's link to it.
    {"Morvex behind a Grovan", false,
     [](HeadCable& c) {
         c.plugGrovan(0);
         c.plugMorvex(0);
     },
     0, {{"switch port status", false, hosthw::heads::GrovanHead::kAccMaster[0]}}, 2, 46},
    {"Sulmar", true, [](HeadCable& c) { c.plugSulmar(0); }, 0, kPortLink, 1, 0},
    {"Drevik", true, [](HeadCable& c) { c.plugDrevik(0); }, 0, kPortLink, 1, 46},
    {"Sulmar behind a Sulmar", true,
     [](HeadCable& c) {
         c.plugSulmar(0);
         c.plugSulmarBehind();
     },
     1, kPortLink, 2, 0},
};

class HeadLinkGone : public basecard_test::CabledCard {
  protected:
    // One call through a file of its own (a reset makes every earlier open stale): its status.
    template <typename In, typename Out>
    int32_t call(uint32_t code, In in = {}) {
        auto opened = harness.open("brannic_vexak");
        EXPECT_TRUE(opened.has_value());
        if (!opened) return 1;
        hostharness::File file = *opened;
        Out out{};
        const auto r = ioctlclient::Caller(harness, file).call(code, in, out);
        harness.close(file);
        return r.ioctl != 0 ? r.ioctl : r.status;
    }
    int32_t reset() {
        namespace rec = nVEXAK000::nIoctl;
        return call<rec::tIn_rfplat_resetDevice, rec::tOut_rfplat_resetDevice>(
            nVEXAK000::nIoctl::nCodes::rfplat_resetDevice);
    }
    int32_t initialization(uint32_t type) {
        namespace rec = nVEXAK000::nIoctl;
        rec::tIn_rfplat_checkInitializationStatus in{};
        in.type = type;
        return call<rec::tIn_rfplat_checkInitializationStatus, rec::tOut_rfplat_checkInitializationStatus>(
            nVEXAK000::nIoctl::nCodes::rfplat_checkInitializationStatus, in);
    }
    int32_t temperature(uint32_t sensor) {
        auto opened = harness.open("brannic_vexak");
        EXPECT_TRUE(opened.has_value());
        if (!opened) return 1;
        hostharness::File file = *opened;
        const int32_t code = basecard_test::callGetTemperature(harness, file, sensor);
        harness.close(file);
        return code;
    }
    // The card leaves at the point of the port's next link.
    void leaveAt(int port, const Point& point) {
        const uint32_t slave = QuillonFabric::kDioAuxBase[port];
        const uint32_t target = point.master ? kDioMasterStatus : slave + point.offset;
        cable_->setAccessHook([this, slave, target, enabled = false](uint32_t at, bool write, uint32_t value) mutable {
            if (card->isGone()) return false;
            if (write && at == slave + kSlaveSetup && value == 1) enabled = true;
            if (write || !enabled || at != target) return false;
            card->leaveBus();
            return true;
        });
    }
    size_t accessoryCount() { return device->getAccessoryFactory()->getAccessories().size(); }
    static bool printed(const char* text) {
        for (const std::string& line : hostkal::printedLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(HeadLinkGone, AHeadWhoseCardLeavesAtItsLinkIsNoHeadNotSupportedAndTheResetFails) {
    for (const Head& head : kHeads) {
        if (head.zr1 && !featureToggleZR1HeadsSupported()) continue;
        for (const Point& point : head.points) {
            SCOPED_TRACE(std::string(head.name) + ", " + point.name);
            plugWith("tessor", head.plug);
            if (HasFatalFailure()) return;
            ASSERT_EQ(accessoryCount(), head.accessories);

            leaveAt(head.port, point);
            hostkal::clearPrintedLines();
            EXPECT_EQ(reset(), kHardwareCheck);
            cable_->setAccessHook({});
            EXPECT_TRUE(card->isGone()) << "the card never reached the point";
            for (uint32_t type : {0u, 1u, 2u}) EXPECT_EQ(initialization(type), kHardwareCheck) << "type " << type;
            if (head.sensor != 0) EXPECT_EQ(temperature(head.sensor), kHardwareCheck);
            EXPECT_FALSE(printed("is not supported"));
            EXPECT_FALSE(printed("CPLD version error"));

            card->returnToBus();
            EXPECT_EQ(reset(), 0);
            EXPECT_EQ(accessoryCount(), head.accessories);
            for (uint32_t type : {0u, 1u, 2u}) EXPECT_EQ(initialization(type), 0) << "type " << type;
            if (head.sensor != 0) EXPECT_EQ(temperature(head.sensor), 0);
            unplugAll();
        }
    }
}

// The card leaves at any access of a reset to the heads: the reset answers -52018, or answers success
// with every head served; no head is ever taken for one not supported; once the card is back a reset
// serves them all again. The Grovan rows: a ZR1 reset makes thousands of head accesses, too many to
// sweep in one run. Each row resets the card twice for each of its hundreds of accesses: each runs as
// a test of its own (tests/CMakeLists.txt), so that two cores share them.
class HeadLinkGoneSweep : public HeadLinkGone, public ::testing::WithParamInterface<const Head*> {};

TEST_P(HeadLinkGoneSweep, AResetWhoseCardLeavesAtAnyHeadAccessServesEveryHeadOrFails) {
    const Head& head = *GetParam();
    plugWith("tessor", head.plug);
    if (HasFatalFailure()) return;
    ASSERT_EQ(accessoryCount(), head.accessories);
    uint32_t accesses = 0;
    cable_->setAccessHook([&accesses](uint32_t, bool, uint32_t) {
        ++accesses;
        return false;
    });
    ASSERT_EQ(reset(), 0);
    const uint32_t healthy = accesses;
    ASSERT_GT(healthy, 0u);
    for (uint32_t k = 0; k < healthy; ++k) {
        SCOPED_TRACE("leaves at head access " + std::to_string(k));
        uint32_t seen = 0;
        cable_->setAccessHook([this, &seen, k](uint32_t, bool, uint32_t) {
            if (card->isGone() || seen++ != k) return false;
            card->leaveBus();
            return true;
        });
        hostkal::clearPrintedLines();
        const int32_t gone = reset();
        cable_->setAccessHook({});
        EXPECT_TRUE(gone == 0 || gone == kHardwareCheck) << gone;
        if (gone == 0) EXPECT_EQ(accessoryCount(), head.accessories);
        EXPECT_FALSE(printed("is not supported"));
        EXPECT_FALSE(printed("CPLD version error"));
        card->returnToBus();
        EXPECT_EQ(reset(), 0);
        EXPECT_EQ(accessoryCount(), head.accessories);
        if (HasFailure()) break;
    }
    unplugAll();
}

INSTANTIATE_TEST_SUITE_P(Rows, HeadLinkGoneSweep, ::testing::Values(&kHeads[0], &kHeads[1]),
                         [](const ::testing::TestParamInfo<const Head*>& info) {
                             return std::string(info.param == &kHeads[0] ? "Grovan" : "MorvexBehindAGrovan");
                         });

}  // namespace
}  // namespace head_link_gone_test

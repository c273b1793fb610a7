// Register access by name on a running card that leaves the bus, through the "arm" ioctls as user space
// calls them. A read of all ones, of a register or of one of its fields, is an answer only while the
// card answers; a refresh on a card gone keeps what the cache held, so the driver's later writes, built
// from the cache, carry no bit of all ones once the card is back. A register that reads all ones while
// the card answers is read as such.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/fpga/fixed_logic.h"
#include "host/hw/virtual_basecard.h"
#include "tests/hw/reads_all_ones.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/rf_client.h"

namespace arm_gone_test {
namespace {

using hosthw::VirtualBasecard;

constexpr int32_t kHardwareCheckFailed = -52018;

// The IF setup map's debug LED register (tree 0x6B10): its whole-register view and its one-bit field.
const std::string kIfSetup = "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap";
constexpr uint32_t kDebugLed = 0x80003674;
constexpr uint32_t kDebugLedBit = 0x00003674;
constexpr uint32_t kDebugLedTree = 0x6B10;
// The IF receive attenuator (tree 0x4B04): three 6-bit stages, which the RF-in gain commit writes.
const std::string kIfRx = "If_IfReceiveRegMap_IfRxWin_IfRxRegMap";
constexpr uint32_t kAttenuator = 0x80E95C1E;
constexpr uint32_t kAttenuatorTree = 0x4B04;
constexpr uint32_t kAttenuatorFields = 0x003F3F3F;
constexpr uint32_t kRfInGainTarget = 4;

class ArmGone : public ::testing::Test {
  protected:
    void SetUp() override {
        card = VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message;
        auto opened = harness.open("brannic_vexak");
        ASSERT_TRUE(opened.has_value());
        file = *opened;
    }
    void TearDown() override {
        card->returnToBus();
        card->function().clearFaults();
        if (file.session != nullptr) harness.close(file);
        EXPECT_TRUE(harness.unplug(card->function()));
        const auto unload = harness.unload();
        for (const auto& p : unload.problems) ADD_FAILURE() << p;
    }

    armclient::Client arm() { return armclient::Client(harness, file); }
    static int32_t code(const armclient::Result& r) { return r.ioctl != 0 ? r.ioctl : r.status; }
    // The writes of one register of the fixed logic's tree since the last call.
    std::vector<uint32_t> treeWrites(uint32_t treeOffset) {
        std::vector<uint32_t> out;
        for (const auto& [offset, value] : card->fixedLogic().takeTreeWrites())
            if (offset == treeOffset) out.push_back(value);
        return out;
    }

    std::unique_ptr<VirtualBasecard> card;
    hostharness::Harness harness;
    hostharness::File file;
};

TEST_F(ArmGone, AReadOfAllOnesIsNoAnswerFromACardGone) {
    struct Row {
        const char* what;
        std::function<int32_t(uint64_t&)> read;
    } const rows[] = {
        {"register", [this](uint64_t& v) {
             uint32_t value = 0;
             const int32_t r = code(arm().read(kIfSetup, kDebugLed, value));
             v = value;
             return r;
         }},
        {"field", [this](uint64_t& v) {
             uint32_t value = 0;
             const int32_t r = code(arm().read(kIfSetup, kDebugLedBit, value));
             v = value;
             return r;
         }},
        {"register, extended", [this](uint64_t& v) { return code(arm().readEx(kIfSetup, kDebugLed, 0, v)); }},
        {"field, extended", [this](uint64_t& v) { return code(arm().readEx(kIfSetup, kDebugLedBit, 0, v)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        uint64_t value = 7;
        EXPECT_EQ(row.read(value), 0);
        EXPECT_EQ(value, 0u);
        card->leaveBus();
        value = 7;
        EXPECT_EQ(row.read(value), kHardwareCheckFailed);
        EXPECT_EQ(value, 0u);
        card->returnToBus();
        EXPECT_EQ(row.read(value), 0);
        EXPECT_EQ(value, 0u);
    }
}

// All ones from a card that answers is the register's word, and its field reads 1.
TEST_F(ArmGone, AReadOfAllOnesFromACardThatAnswersIsTheRegistersWord) {
    card->function().injectFault(
        hwtest::readsAllOnes(hosthw::fpga::FixedLogic::kTreeOffset + kDebugLedTree));
    uint32_t value = 0;
    EXPECT_EQ(code(arm().read(kIfSetup, kDebugLed, value)), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(code(arm().read(kIfSetup, kDebugLedBit, value)), 0);
    EXPECT_EQ(value, 1u);
    uint64_t wide = 0;
    EXPECT_EQ(code(arm().readEx(kIfSetup, kDebugLed, 0, wide)), 0);
    EXPECT_EQ(wide, 0xFFFFFFFFu);
    EXPECT_EQ(code(arm().refresh(kIfSetup, kDebugLed)), 0);
    EXPECT_EQ(code(arm().get(kIfSetup, kDebugLed, value)), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

// A refresh on a card gone answers -52018 and leaves the cache as it held; once the card is back, the
// RF-in gain commit builds its attenuator write from that cache: only the stages' bits.
TEST_F(ArmGone, ARefreshOnACardGoneKeepsTheCacheTheDriversWritesAreBuiltFrom) {
    uint32_t held = 0;
    ASSERT_EQ(code(arm().get(kIfRx, kAttenuator, held)), 0);
    EXPECT_EQ(held & ~kAttenuatorFields, 0u);
    card->leaveBus();
    EXPECT_EQ(code(arm().refresh(kIfRx, kAttenuator)), kHardwareCheckFailed);
    card->returnToBus();
    uint32_t cached = 0;
    EXPECT_EQ(code(arm().get(kIfRx, kAttenuator, cached)), 0);
    EXPECT_EQ(cached, held);

    treeWrites(kAttenuatorTree);
    rfclient::Client rf(harness, file);
    ASSERT_EQ(code(rf.setGain({10, rfclient::uid(rfclient::kGainGroup, 220)})), 0);
    ASSERT_EQ(code(rf.commit(kRfInGainTarget)), 0);
    const std::vector<uint32_t> writes = treeWrites(kAttenuatorTree);
    ASSERT_FALSE(writes.empty());
    for (const uint32_t value : writes) EXPECT_EQ(value & ~kAttenuatorFields, 0u) << std::hex << value;
    EXPECT_EQ(writes.back() & 0x3Fu, 10u);
}

// The card leaves at any access of a call by name, or of the driver's read-modify-write behind the RF-in
// gain commit (an injected fault that answers every access from that one on, configuration space too):
// each answers -52018 or what a healthy call answers. Once the card is back the call answers as before
// and the commit's attenuator writes carry only the stages' bits. A healthy call reads no configuration
// space.
TEST_F(ArmGone, ACallWhoseCardLeavesAtAnyAccessAnswersOrFailsAndTheWritesStayClean) {
    rfclient::Client rf(harness, file);
    auto commit = [&](uint32_t gain = 10) {
        const int32_t set = code(rf.setGain({gain, rfclient::uid(rfclient::kGainGroup, 220)}));
        return set != 0 ? set : code(rf.commit(kRfInGainTarget));
    };
    struct Row {
        const char* what;
        std::function<int32_t(uint64_t&)> call;
    } const rows[] = {
        {"read", [this](uint64_t& v) {
             uint32_t value = 0;
             const int32_t r = code(arm().read(kIfSetup, kDebugLed, value));
             v = value;
             return r;
         }},
        {"field read", [this](uint64_t& v) {
             uint32_t value = 0;
             const int32_t r = code(arm().read(kIfSetup, kDebugLedBit, value));
             v = value;
             return r;
         }},
        {"extended read", [this](uint64_t& v) { return code(arm().readEx(kIfSetup, kDebugLed, 0, v)); }},
        {"refresh", [this](uint64_t& v) {
             const int32_t r = code(arm().refresh(kIfRx, kAttenuator));
             uint32_t value = 0;
             (void)arm().get(kIfRx, kAttenuator, value);
             v = value;
             return r;
         }},
        // From the gain the checks below leave (10), so that the commit writes.
        {"RF-in gain commit", [&](uint64_t& v) {
             v = 0;
             return commit(20);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(commit(), 0);
        card->log().clear();
        uint64_t healthy = 0;
        ASSERT_EQ(row.call(healthy), 0);
        const std::vector<hosthw::Access> accesses = card->log().entries();
        size_t configReads = 0;
        for (const hosthw::Access& a : accesses) configReads += a.space == hosthw::Space::kConfig ? 1 : 0;
        EXPECT_EQ(configReads, 0u);
        for (uint64_t k = 0; k <= accesses.size(); ++k) {
            SCOPED_TRACE("leaves at access " + std::to_string(k));
            hosthw::FaultRule gone;
            gone.skip = k;
            card->function().injectFault(gone);
            uint64_t value = 0;
            const int32_t answered = row.call(value);
            card->function().clearFaults();
            if (answered == 0)
                EXPECT_EQ(value, healthy);
            else
                EXPECT_EQ(answered, kHardwareCheckFailed);
            EXPECT_EQ(row.call(value), 0);
            EXPECT_EQ(value, healthy);
            treeWrites(kAttenuatorTree);
            ASSERT_EQ(commit(), 0);
            for (const uint32_t write : treeWrites(kAttenuatorTree))
                EXPECT_EQ(write & ~kAttenuatorFields, 0u) << std::hex << write;
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace arm_gone_test

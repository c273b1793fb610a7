// The LO group's request bodies over the LO subsystem: id lists capped before anything is copied or
// allocated, output sizes checked, results and zeroed contexts copied out, the deploy record read whole,
// the session word passed on, and a device without an LO subsystem.
#include <cstring>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/primitives/lo/lo_ioctl_impl.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tests/primitives/lo/lo_subsystem_rig.h"

namespace lo_ioctl_test {
namespace {

using nQOAPALS100::tStatus;

// The collection only keeps the device's address; nothing here reaches the device.
alignas(nVEXAK000::tTessorDevice) unsigned char gDeviceStorage[sizeof(nVEXAK000::tTessorDevice)];

// The test implementation returns whichever subsystem the test sets, where null stands for a
// device without one. It also returns fixed client 5 and a deploy gate for that client.
class TestImpl final : public brannicLo::brannicLoIoctlImpl {
  public:
    nVEXAK000::tLoPrimitives* lo = nullptr;
    rfvrdreserve::ReservationClientID client{5};

  protected:
    nVEXAK000::tLoPrimitives* getLoPrimitives(nVEXAK000::IoctlCollection*, const brannicLo::tEventDescriptor&) override {
        return lo;
    }
    rfvrdreserve::ReservationClientID getClientId(nVEXAK000::IoctlCollection*,
                                                  const brannicLo::tEventDescriptor&) override {
        return client;
    }
    nVEXAK000::tDeployGate getDeployGate(nVEXAK000::IoctlCollection*, const brannicLo::tEventDescriptor&) override {
        return nVEXAK000::tDeployGate(client);
    }
};

class LoIoctl : public lotest::LoSubsystemRig {
  protected:
    void SetUp() override {
        ASSERT_EQ(init(), 0);
        impl.lo = lo.get();
        clearLog();
        // Only the fixture's arrays and its record are registered as caller memory. A copy from
        // any other address fails.
        for (const auto& [ptr, size] : ranges) hostkal::registerUserRange(ptr, size);
    }
    void TearDown() override {
        for (const auto& range : ranges) hostkal::unregisterUserRange(range.first);
    }
    static u64 addr(const void* p) { return reinterpret_cast<u64>(p); }
    // Sizes are given in bytes, 4 per result and 24 per context. The flag chooses between the
    // variant with contexts and the one without.
    i64 check(u32 count, u32 resultSize, u32 contextSize, bool withContext = true) {
        tStatus status;
        if (withContext) {
            impl.brannicLo_checkStatusWithContext(&collection, event, addr(ids), count, addr(results), resultSize,
                                                  addr(contexts), contextSize, 1, status);
        } else {
            impl.brannicLo_checkStatus(&collection, event, addr(ids), count, addr(results), resultSize, 1, status);
        }
        return status.getCode();
    }

    TestImpl impl;
    nVEXAK000::IoctlCollection collection{*reinterpret_cast<nVEXAK000::tTessorDevice*>(gDeviceStorage)};
    nVEXAK000::nQOAPAL000::tEventDescriptor event{nullptr};
    // Each array has 65 slots, one past the 64-id cap. That spare slot holds an over-long list and
    // shows any write beyond the caller's count.
    u32 ids[65] = {};
    i32 results[65] = {};
    ConfigV1ki::CheckStatusContext contexts[65];
    brannicLo::LoSettings record;
    std::vector<std::pair<const void*, u64>> ranges = {
        {ids, sizeof(ids)}, {results, sizeof(results)}, {contexts, sizeof(contexts)}, {&record, sizeof(record)}};
};

// A count above 64 gives -52005 before anything is copied. The address 0x10 is not registered, so
// any copy attempt would have failed with a different code. The allocation count and the bus
// record prove that nothing was allocated or written.
TEST_F(LoIoctl, ListsLongerThan64AreRefusedBeforeAnyCopyOrAllocation) {
    const u64 allocations = hostkal::allocationStats().totalAllocations;
    tStatus status;
    // An address no caller owns: any copy would fail with the copy code instead.
    const u64 nowhere = 0x10;
    impl.brannicLo_sendMessage(&collection, event, nowhere, 65, 0, 1, status);
    EXPECT_EQ(status.getCode(), -52005);
    status.clear();
    // A count of 0xFFFFFFFF is refused by the same cap, whatever sizes come with it.
    impl.brannicLo_checkStatusWithContext(&collection, event, nowhere, 0xFFFFFFFFu, nowhere, 0xFFFFFFFFu, nowhere,
                                          0xFFFFFFFFu, 1, status);
    EXPECT_EQ(status.getCode(), -52005);
    status.clear();
    u8 settled = 9;
    impl.brannicLo_waitUntilSettled(&collection, event, nowhere, 65, 10, &settled, status);
    EXPECT_EQ(status.getCode(), -52005);
    // The settled flag is zeroed even when the request is refused.
    EXPECT_EQ(settled, 0u);
    EXPECT_EQ(hostkal::allocationStats().totalAllocations, allocations);
    EXPECT_TRUE(bus.log().empty());
}

// The cap is inclusive: 64 ids with 256 and 1536 bytes are served.
TEST_F(LoIoctl, SixtyFourIdsAreServed) {
    std::memset(results, 0x55, sizeof(results));
    EXPECT_EQ(check(64, 64 * 4, 64 * 24), 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(results[i], 0);
    EXPECT_EQ(results[64], 0x55555555);  // never past the caller's count
}

TEST_F(LoIoctl, OutputArraysTooSmallAreRefusedWithNothingCopied) {
    ids[0] = 0;
    ids[1] = 1;
    std::memset(results, 0x55, sizeof(results));
    // Two ids need 8 bytes of results and 48 of contexts. One byte short on either side gives
    // -52019, and so does a short result array without contexts. A count of 0 with zero sizes
    // succeeds.
    EXPECT_EQ(check(2, 8, 47), -52019);
    EXPECT_EQ(check(2, 7, 48), -52019);
    EXPECT_EQ(check(2, 7, 0, false), -52019);
    EXPECT_EQ(results[0], 0x55555555);
    EXPECT_EQ(check(0, 0, 0), 0);
}

TEST_F(LoIoctl, ResultsAndZeroedContextsAreCopiedOut) {
    ids[0] = 0;
    ids[1] = 3;
    std::memset(results, 0x55, sizeof(results));
    std::memset(contexts, 0xEE, sizeof(contexts));
    // Ids 0 and 3 both answer 0. Exactly 2 × 24 = 48 context bytes are zeroed, and byte 48 keeps
    // its fill.
    EXPECT_EQ(check(2, 8, 48), 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    const auto* bytes = reinterpret_cast<const u8*>(contexts);
    for (size_t i = 0; i < 48; ++i) EXPECT_EQ(bytes[i], 0u) << i;
    EXPECT_EQ(bytes[48], 0xEEu);
    // A part's error: nothing is written back.
    ids[1] = 2;
    std::memset(results, 0x55, sizeof(results));
    EXPECT_EQ(check(2, 8, 48), -52005);
    EXPECT_EQ(results[0], 0x55555555);
}

TEST_F(LoIoctl, TheSessionWordIsTheMessagesSecondWord) {
    ids[0] = 0;
    tStatus status;
    // Arming with value 2 arms subsystem 2 of the LO1A synthesizer, and only that subsystem.
    impl.brannicLo_sendMessage(&collection, event, addr(ids), 1, nVEXAK000::kLoMessageArmLockDetection, 2, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_TRUE(lo->lo1SynthA.isArmed(2));
    EXPECT_FALSE(lo->lo1SynthA.isArmed(1));
}

TEST_F(LoIoctl, DeployReadsTheWholeRecord) {
    record = configuration(5);
    // The last entry of the record proves that the whole record was copied.
    record.settleAfterLock[3] = {0, 777, 1};  // the last word of the record
    tStatus status;
    impl.brannicLo_deploy(&collection, event, addr(&record), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(lo->getSettleAfterLock(3, 0).lockSettleTime, 777u);
    // One byte short of a record in the caller's memory: a copy failure, nothing deployed.
    hostkal::unregisterUserRange(&record);
    // The registered range is now one byte short of the record, so the copy fails and the earlier
    // 777 remains.
    hostkal::registerUserRange(&record, sizeof(record) - 1);
    record.settleAfterLock[3] = {0, 888, 1};
    impl.brannicLo_deploy(&collection, event, addr(&record), status);
    EXPECT_NE(status.getCode(), 0);
    EXPECT_EQ(lo->getSettleAfterLock(3, 0).lockSettleTime, 777u);
}

TEST_F(LoIoctl, DeployRefusesARecordUnderAnIdTheCallerMayNotName) {
    // Configuration 6 is refused for client 5 with -1074097800, and nothing is deployed, so the
    // value stays 0.
    record = configuration(6);
    record.settleAfterLock[3] = {0, 777, 1};
    tStatus status;
    impl.brannicLo_deploy(&collection, event, addr(&record), status);
    EXPECT_EQ(status.getCode(), -1074097800);
    EXPECT_EQ(lo->getSettleAfterLock(3, 0).lockSettleTime, 0u);
}

TEST_F(LoIoctl, WithoutAnLoSubsystemEveryRequestSucceedsDoingNothing) {
    impl.lo = nullptr;
    tStatus status;
    // The same status runs through all three calls, so a failure in any of them would show in the
    // check below. The settled flag is still zeroed and the results stay untouched.
    impl.brannicLo_sendMessage(&collection, event, addr(ids), 1, 0, 1, status);
    impl.brannicLo_deploy(&collection, event, addr(&record), status);
    u8 settled = 9;
    impl.brannicLo_waitUntilSettled(&collection, event, addr(ids), 1, 10, &settled, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(settled, 0u);
    std::memset(results, 0x55, sizeof(results));
    EXPECT_EQ(check(1, 4, 24), 0);
    EXPECT_EQ(results[0], 0x55555555);
}

TEST_F(LoIoctl, WaitUntilSettledAnswersThroughTheRecord) {
    ids[0] = 0;
    ids[1] = 4;
    tStatus status;
    u8 settled = 0;
    // Ids 0 and 4 settle within 10, which sets the flag. Id 7 gives -52005 and clears the flag.
    impl.brannicLo_waitUntilSettled(&collection, event, addr(ids), 2, 10, &settled, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(settled, 1u);
    ids[1] = 7;
    impl.brannicLo_waitUntilSettled(&collection, event, addr(ids), 2, 10, &settled, status);
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_EQ(settled, 0u);
}

}  // namespace
}  // namespace lo_ioctl_test

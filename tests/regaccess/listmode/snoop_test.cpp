// Commit snooping pieces on their own: the redirecting targets, the recording target and its listener,
// the accessor that makes instructions of map addresses, and the snooping manager with its map
// snoopers over a generated composite map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regaccess/listmode/listmode_codes.h"
#include "core/regaccess/snoop/redirection.h"
#include "core/regaccess/snoop/snooping_manager.h"
#include "core/regmaps/basecard/if_common_regmap.h"

namespace snoop_test {
namespace {

using nQOAPALS100::tStatus;
using qoifw::ReadInstruction;
using qoifw::WriteInstruction;

// Records what reaches it; fails the write whose index is failAt.
class RecordingTarget final : public qoifw::InstructionTarget {
  public:
    void read(const ReadInstruction& i, u64* value, tStatus& status, i32) override {
        if (status.isFatal()) return;
        reads.push_back(i.address);
        *value = 0x1122334455667788ull;
    }
    void readBlock(const ReadInstruction*, u64 count, u64*, tStatus&, i32) override { blockCalls.push_back(count); }
    void write(const WriteInstruction& i, bool, tStatus& status, i32) override {
        if (status.isFatal()) return;
        writes.push_back({i.subsystemId, i.address, i.data});
    }
    void writeBlock(const WriteInstruction*, u64 count, bool, tStatus&, i32) override { blockCalls.push_back(count); }
    void synchronize(tStatus&) override { ++syncs; }
    struct W {
        u8 subsystem;
        u64 address;
        u64 data;
        bool operator==(const W&) const = default;
    };
    std::vector<u64> reads;
    std::vector<W> writes;
    std::vector<u64> blockCalls;
    int syncs = 0;
};

class RecordingInserter final : public listmodek::iListInstructionInserter {
  public:
    void insertWrite(u8 subsystem, u32 address, u64 value, tStatus& status) override {
        if (status.isFatal()) return;
        writes.push_back({subsystem, address, value});
        if (static_cast<int>(writes.size()) == failAt) QO_SET_STATUS(status, -4242);
    }
    u64 insertRead(u8, u32 address, tStatus& status) override {
        ++readCalls;
        if (status.isFatal()) return 0;
        reads.push_back(address);
        return 7;
    }
    std::vector<RecordingTarget::W> writes;
    std::vector<u32> reads;
    int readCalls = 0;
    int failAt = -1;
};

class FakeContext final : public qoifw::ContextInterface {
  public:
    FakeContext(u8 s, u64 b) : subsystem(s), base(b) {}
    ReadInstruction contextualizeRead(u64 offset, tStatus&) const override { return {subsystem, base + offset}; }
    WriteInstruction contextualizeWrite(u64 offset, u64 data, tStatus&) const override {
        return {subsystem, base + offset, data};
    }
    u8 subsystem;
    u64 base;
};

// The current target takes each write until redirect() swaps it. Zero-count readBlock and
// writeBlock calls leave other.blockCalls empty, so empty blocks reach no target at all.
TEST(Redirection, ForwardsToTheCurrentTargetAndBlocksOfNothingGoNowhere) {
    RecordingTarget port, other;
    nVEXAK000::InstructionTargetWithRedirection redirect(&port);
    tStatus status;
    redirect.write({1, 0x10, 5}, false, status, 1000);
    redirect.redirect(&other);
    redirect.write({1, 0x14, 6}, false, status, 1000);
    redirect.readBlock(nullptr, 0, nullptr, status, 1000);
    redirect.writeBlock(nullptr, 0, false, status, 1000);
    EXPECT_TRUE(other.blockCalls.empty());
    redirect.synchronize(status);
    // While the redirection points at other, synchronize reports kStatusNotSupported. Port's sync
    // count stays at zero until the original target is back.
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotSupported);
    // Redirecting to nullptr does not leave the redirection without a target: it falls back to the
    // target given at construction.
    redirect.redirect(nullptr);
    EXPECT_EQ(redirect.getCurrentTarget(), &port);
    // A new status is used because the old one already carries the not-supported code from the
    // synchronize above.
    tStatus fresh;
    redirect.synchronize(fresh);
    EXPECT_EQ(fresh.getCode(), 0);
    EXPECT_EQ(port.syncs, 1);
    EXPECT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(other.writes.size(), 1u);
}

// Writes are routed by each instruction's subsystem: subsystem 2 goes to two once it is set, and
// every other subsystem goes to port.
TEST(Redirection, PerSubsystemTargetsAndTheirSynchronize) {
    RecordingTarget port, two;
    nVEXAK000::InstructionTargetWithSubsystemRedirection redirect(&port);
    tStatus status;
    // With no per-subsystem target set, synchronize succeeds.
    redirect.synchronize(status);
    EXPECT_EQ(status.getCode(), 0);
    redirect.setTarget(2, &two);
    redirect.write({1, 0x10, 1}, false, status, 1000);
    redirect.write({2, 0x20, 2}, false, status, 1000);
    const WriteInstruction block[] = {{2, 0x30, 3}, {1, 0x40, 4}};
    redirect.writeBlock(block, 2, false, status, 1000);
    EXPECT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(two.writes.size(), 1u);
    // Two got the whole two-instruction block as one call of count 2, even though the block's
    // second instruction is of subsystem 1.
    EXPECT_EQ(two.blockCalls, (std::vector<u64>{2}));
    redirect.synchronize(status);
    // Once a subsystem target is set, synchronize reports kStatusNotSupported. Clearing that
    // target with nullptr below makes it succeed again.
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotSupported);
    redirect.setTarget(2, nullptr);
    tStatus fresh;
    redirect.synchronize(fresh);
    EXPECT_EQ(fresh.getCode(), 0);
}

// The snooper turns each read and write into an inserter call. It needs an inserter and an address
// that fits the inserter's u32 parameter. Otherwise the status gets the listed code.
TEST(Snooper, RecordsOnlyWhileItHasAnInserter) {
    nVEXAK000::InstructionTargetSnooper snooper;
    RecordingInserter inserter;
    struct Case {
        const char* what;
        bool withInserter;
        u64 address;
        i64 code;
    };
    // Cases run in order on one snooper and one inserter. Only the recording case may add to
    // inserter.writes.
    for (const Case c : {Case{"idle", false, 0x10, -52010}, Case{"wide address", true, 0x100000000ull, -52002},
                         Case{"recording", true, 0x10, 0}}) {
        // The inserter is set or cleared per case, so the idle case really runs without one.
        snooper.setInserter(c.withInserter ? &inserter : nullptr);
        tStatus w, r;
        snooper.write({3, c.address, 9}, true, w, 5);
        u64 value = 0;
        snooper.read({3, c.address}, &value, r, 5);
        EXPECT_EQ(w.getCode(), c.code) << c.what;
        EXPECT_EQ(r.getCode(), c.code) << c.what;
        // A successful read returns the inserter's value, 7, not anything from a port.
        if (c.code == 0) EXPECT_EQ(value, 7u);
    }
    // The idle and wide-address writes were refused before reaching the inserter, so only the
    // recording write is there.
    EXPECT_EQ(inserter.writes, (std::vector<RecordingTarget::W>{{3, 0x10, 9}}));
    tStatus sync;
    snooper.synchronize(sync);
    EXPECT_EQ(sync.getCode(), nQOAPALS100::kStatusNotSupported);

    // A failed status records no write; a read still reaches the inserter, which returns at once.
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    snooper.write({3, 0x20, 1}, false, failed, 5);
    u64 value = 0;
    // The count is taken first because the loop above already made reads.
    const int before = inserter.readCalls;
    snooper.read({3, 0x20}, &value, failed, 5);
    EXPECT_EQ(inserter.writes.size(), 1u);
    EXPECT_EQ(inserter.readCalls, before + 1);

    // Three writes, the second fails: only the first two reached the inserter, the third never did.
    RecordingInserter failing;
    // failAt 2 makes the second write record itself and then set -4242. WriteBlock stops there, so
    // the third write is never sent and the block status carries the inserter's code.
    failing.failAt = 2;
    snooper.setInserter(&failing);
    const WriteInstruction three[] = {{1, 1, 1}, {1, 2, 2}, {1, 3, 3}};
    tStatus block;
    snooper.writeBlock(three, 3, true, block, 5);
    EXPECT_EQ(block.getCode(), -4242);
    EXPECT_EQ(failing.writes.size(), 2u);
}

TEST(Snooper, TheListenerRedirectsForOneCommit) {
    RecordingTarget port;
    nVEXAK000::InstructionTargetWithRedirection redirect(&port);
    nVEXAK000::InstructionTargetSnooper snooper;
    // The listener ties a snooper to a redirection. Starting a commit points the redirection at
    // the snooper with the given inserter, and stopping restores the original target.
    nVEXAK000::SnoopingListenerForInstructionTarget listener(&snooper, &redirect);
    RecordingInserter inserter;
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    // A start on a failed status changes nothing: the redirection still points at port.
    listener.onStartCommitSnooping(&inserter, failed);
    EXPECT_EQ(redirect.getCurrentTarget(), &port);
    tStatus status;
    listener.onStartCommitSnooping(&inserter, status);
    EXPECT_EQ(redirect.getCurrentTarget(), &snooper);
    // While snooping, writes through the redirection become inserter writes and never reach port.
    redirect.write({1, 0x44, 4}, true, status, 1000);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(inserter.writes.size(), 1u);
    listener.onStopCommitSnooping(failed);  // runs whatever the status holds
    EXPECT_EQ(redirect.getCurrentTarget(), &port);
    // Stopping also clears the snooper's inserter, so later writes through it are refused, not
    // recorded.
    EXPECT_EQ(snooper.getInserter(), nullptr);
}

TEST(ContextualizingAccessor, MakesInstructionsOfMapAddresses) {
    RecordingTarget target;
    FakeContext context(4, 0x1000);
    // The third and fourth arguments act as base and shift. toOffset subtracts 0x100, then shifts
    // right by 2: 0x10C - 0x100 = 0xC, and 0xC >> 2 = 3.
    nVEXAK000::IoAccessorWithContextualize shifted(&target, &context, 0x100, 2);
    EXPECT_EQ(shifted.toOffset(0x10C), 3u);
    EXPECT_EQ(shifted.toOffset(0xFC), 0x3FFFFFFFu);  // below base: wraps modulo 2^32, then the shift
    // With base 0 and no shift, addresses pass unchanged to the context, which adds its base
    // 0x1000 and stamps subsystem 4.
    nVEXAK000::IoAccessorWithContextualize plain(&target, &context, 0);
    tStatus status;
    plain.write8(0x20, 0xAB, status);
    plain.write32(0x24, 0xDEADBEEF, status);
    EXPECT_EQ(target.writes, (std::vector<RecordingTarget::W>{{4, 0x1020, 0xAB}, {4, 0x1024, 0xDEADBEEF}}));
    // Narrow reads return the low bytes of the target's fixed pattern: 0x88 for 8 bits and 0x7788
    // for 16 bits.
    EXPECT_EQ(plain.read8(0x28, status), 0x88);
    EXPECT_EQ(plain.read16(0x28, status), 0x7788);
    EXPECT_EQ(plain.read64(0x28, status), 0x1122334455667788ull);
    EXPECT_EQ(status.getCode(), 0);
    u8 buffer[8];
    // Block reads are not supported through this accessor; the status becomes kStatusNotSupported.
    plain.readBlock(0, buffer, 8, 4, 4, status);
    EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusNotSupported);
    EXPECT_EQ(plain.getSize(), 0u);
    EXPECT_FALSE(plain.isUserMappable());
}

// A session stand-in: the manager only asks for the subsystem and adds snooping listeners.
class Manager : public ::testing::Test {
  protected:
    RecordingTarget port;
    tStatus status;
    // The manager takes port as the target that instructions reach. Its constructor reports
    // through status, which every test checks after its own calls.
    SnoopingManager::SnoopingManager manager{&port, status};
    // Both contexts share subsystem 1 but differ in base, so the address in a recorded write shows
    // which context made it.
    FakeContext context{1, 0x1300};
    FakeContext otherContext{1, 0x2300};
    nIfCommonRegMap::tIfCommonRegMap map{nullptr, arm::tWindow{0, 0, 0x1000}};
    nIfCommonRegMap::tIfCommonRegMap second{nullptr, arm::tWindow{0, 0, 0x1000}};
    RecordingInserter inserter;

    // Collects the accessor pointer of every slot in the map's tree. Tests compare these lists to
    // see whether snooping swapped the accessors and put them back.
    std::vector<qokova::kernel::IIoAccessor*> slots(nIfCommonRegMap::tIfCommonRegMap& m) {
        std::vector<qokova::kernel::IIoAccessor*> out;
        m.forEachAccessorSlot([&](auto& slot) { out.push_back(slot); });
        return out;
    }
};

// While a commit is being snooped, every slot of the map holds one shared accessor. Stopping puts
// each original accessor back.
TEST_F(Manager, AMapSnooperSwitchesEveryAccessorOfItsTreeForOneCommit) {
    const auto own = slots(map);
    ASSERT_EQ(own.size(), nIfCommonRegMap::tIfCommonRegMap::kAccessorSlotCount);
    auto handle = manager.addSnoopableRegMap(map, context, 0, 0, nullptr, status);
    ASSERT_TRUE(handle.listener);
    ASSERT_EQ(status.getCode(), 0);
    // A stop without a start leaves the map untouched.
    handle.listener->onStopCommitSnooping(status);
    EXPECT_EQ(slots(map), own);
    handle.listener->onStartCommitSnooping(&inserter, status);
    const auto switched = slots(map);
    for (auto* slot : switched) {
        EXPECT_NE(slot, nullptr);
        // Every slot points at the same accessor as the first one.
        EXPECT_EQ(slot, switched.front());
    }
    // Started twice without a stop: refused, the map keeps its current accessor.
    tStatus twice;
    handle.listener->onStartCommitSnooping(&inserter, twice);
    EXPECT_EQ(twice.getCode(), listmodek::kStatusEngineNotPresent);
    EXPECT_EQ(slots(map), switched);
    // A write through the switched map goes to the manager as an instruction of the context.
    tStatus w;
    // Offset 0x30C becomes a write instruction of context subsystem 1 at 0x1300 + 0x30C, which
    // reaches port.
    switched.front()->write32(0x30C, 5, w);
    EXPECT_EQ(port.writes, (std::vector<RecordingTarget::W>{{1, 0x1300 + 0x30C, 5}}));
    tStatus failed;
    QO_SET_STATUS(failed, -1);
    // Stop restores the slots even when handed a failed status.
    handle.listener->onStopCommitSnooping(failed);
    EXPECT_EQ(slots(map), own);
}

// Maps added with the same subsystem id share one subsystem snooper. Each map adds one listener to
// it, and removal goes by the handle returned from the add.
TEST_F(Manager, OneSubsystemSnooperPerIdAndRemovalByHandle) {
    auto first = manager.addSnoopableRegMap(map, context, 0, 0, nullptr, status);
    auto again = manager.addSnoopableRegMap(second, context, 0, 0, &otherContext, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(first.subsystem.get(), again.subsystem.get());
    EXPECT_EQ(first.subsystem->getListenerCount(), 2u);
    tStatus lookup;
    // A missing id returns false and leaves the status at 0, so a lookup miss is not an error.
    EXPECT_FALSE(manager.findSubsystemSnooper(9, lookup));
    EXPECT_EQ(lookup.getCode(), 0);
    EXPECT_TRUE(manager.findSubsystemSnooper(1, lookup));

    // The address context chooses the addresses of the second map.
    again.listener->onStartCommitSnooping(&inserter, status);
    std::vector<qokova::kernel::IIoAccessor*> s = slots(second);
    // The second map was added with otherContext, so offset 0x10 lands at 0x2300 + 0x10 = 0x2310,
    // not 0x1310.
    s.front()->write32(0x10, 1, status);
    again.listener->onStopCommitSnooping(status);
    EXPECT_EQ(port.writes.back().address, 0x2310u);

    // Removing an empty handle changes nothing; the count stays at 2.
    manager.removeSnoopableRegMap(SnoopingManager::SnoopingListenerAndSubsystem{});
    EXPECT_EQ(first.subsystem->getListenerCount(), 2u);
    manager.removeSnoopableRegMap(first);
    EXPECT_EQ(first.subsystem->getListenerCount(), 1u);

    tStatus failed;
    QO_SET_STATUS(failed, -1);
    // An add on a failed status returns a handle with no listener.
    EXPECT_FALSE(manager.addSnoopableRegMap(map, context, 0, 0, nullptr, failed).listener);
}

}  // namespace
}  // namespace snoop_test

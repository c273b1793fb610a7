// Calibration flash managers, the basecard and head stacks, and the flash router: load, checkLoaded and
// reset; the flash-access bit around the basecard load and around bracketed calls; the router's choice
// by FlashId; partitions written and read back through the router on the basecard and on a head.
#include "tests/storage/calflash_support.h"

namespace calflash_test {
namespace {

using hosthw::storage::HeadKind;
using nVEXAK000::CalFlashManagerRouter;
using nVEXAK000::iCalFlashAccessory;
using nVEXAK000::iCalFlashAccessoryList;
using nVEXAK000::tFlashAccessRegister;
using nVEXAK000::tTessorCalFlashStack;

// Code that checkTessorCalFlash reports after a basecard flash has failed to load.
constexpr int64_t kCorrupt = -1074097804;
// Bus address of the flash-access register; accessWrites keeps only the logged writes to this
// address.
constexpr uint32_t kAccessRegister = 0x1010;

// Value-initialising zeroes every other field, so ids built here differ only in product, port and
// flag. flag defaults to 1.
rfplatki::FlashId flashId(u64 product, u8 port, u8 flag = 1) {
    rfplatki::FlashId id{};
    id.productCode = product;
    id.port = port;
    id.flag = flag;
    return id;
}

// The basecard flash is blank apart from partition tables provisioned at the two given addresses,
// which is enough for a load to succeed.
std::shared_ptr<Medium> basecardMedium() {
    auto medium = SerialFlash::blankMedium();
    hosthw::storage::provisionPartitionTables(*medium, 0x3FF0000, 0x3FE0000);
    return medium;
}

// A head as the router sees it: identity, state level 1 = its calibration flash loaded.
class Head final : public iCalFlashAccessory {
  public:
    // Members are built in declaration order: identity_, then board, then stack. stack is given
    // board's window and bus and &identity_, so reordering the fields would hand it unbuilt
    // objects.
    Head(const rfplatki::FlashId& identity, std::shared_ptr<Medium> medium)
        : identity_(identity), board(std::move(medium)), stack(&board.common.CalFlashWin, &board.bus, &identity_) {}
    rfplatki::FlashId getIdentity() override { return identity_; }
    void ensureStateLevel(i32 level, tStatus& status) override {
        // Levels below 1 need nothing. At level 1 or above, the head's calibration flash is
        // checked, and any failure is left in status for the router.
        if (level >= 1) stack.checkCalFlash(status);
    }
    wqtk::iFlashPartitionManager* getCalFlashManager() override { return stack.getCalFlashManager(); }

    rfplatki::FlashId identity_;
    Board board;
    HeadStack stack;
};

class Accessories final : public iCalFlashAccessoryList {
  public:
    u64 accessoryCount() override { return list.size(); }
    // accessoryAt does no bounds check, and entries may be null; one test puts nullptr first.
    iCalFlashAccessory* accessoryAt(u64 index) override { return list[index]; }
    std::vector<iCalFlashAccessory*> list;
};

class Router : public CalFlashTest {
  protected:
    // access takes accessRecord and basecard.bus, and stack takes access, so the field order
    // basecardId, basecard, accessRecord, access, stack must hold. access is given only
    // accessRecord's address, so reset can run in the body afterwards.
    Router()
        : basecard(basecardMedium()),
          access(&accessRecord, &basecard.bus),
          stack(&basecard.common.CalFlashWin, &basecard.bus, &basecardId, &access) {
        accessRecord.reset(arm::tWindow{0x1000, 0, 0x100}, 0x10, 0x1000, false);
    }

    // Returns, in bus order, the values written to the access register. Reads and other addresses
    // are left out.
    std::vector<uint32_t> accessWrites() {
        std::vector<uint32_t> values;
        for (const BusAccess& a : basecard.bus.log())
            if (a.write && a.address == kAccessRegister) values.push_back(a.value);
        return values;
    }
    // Returns only the status code. size is zeroed first, so a failed call shows 0, as the router
    // cases expect.
    int64_t deviceInfo(wqtk::iFlashPartitionManager& m, const rfplatki::FlashId& id, u32& size) {
        tStatus status;
        u32 sector = 0, alignment = 0;
        size = 0;
        m.getFlashDeviceInfo(size, sector, alignment, id, status);
        return status.getCode();
    }

    rfplatki::FlashId basecardId = flashId(0x7411, 0, 1);
    Board basecard;
    arm::tCachedRecord<u32> accessRecord{};
    tFlashAccessRegister access;
    tTessorCalFlashStack stack;
};

TEST_F(Router, ManagerLoadCheckAndReset) {
    tStatus status;
    stack.checkTessorCalFlash(status);
    // Before any load, a check gives kNoManager, which differs from the kCorrupt of a load that
    // failed.
    EXPECT_EQ(status.getCode(), kNoManager) << "not loaded yet";
    // A blank flash fails to load: the caller's status stays clean, checkLoaded reports the error.
    Board blank;
    // A blank board, given no access register, so its load has nothing to bracket.
    tTessorCalFlashStack blankStack(&blank.common.CalFlashWin, &blank.bus, &basecardId, nullptr);
    tStatus load;
    blankStack.loadTessorCalFlash(load);
    // A failed load keeps the caller's status at 0 and leaves no manager. The error only shows up
    // at the next check, as kCorrupt.
    EXPECT_EQ(load.getCode(), 0);
    EXPECT_EQ(blankStack.getTessorCalPartitionManager(), nullptr);
    tStatus check;
    blankStack.checkTessorCalFlash(check);
    EXPECT_EQ(check.getCode(), kCorrupt);

    tStatus good;
    stack.loadTessorCalFlash(good);
    ASSERT_EQ(good.getCode(), 0);
    ASSERT_NE(stack.getTessorCalPartitionManager(), nullptr);
    tStatus loaded;
    stack.checkTessorCalFlash(loaded);
    EXPECT_EQ(loaded.getCode(), 0);
    // Reset drops the manager, and the check goes back to kNoManager, the same as before any load.
    stack.resetTessorCalFlash();
    EXPECT_EQ(stack.getTessorCalPartitionManager(), nullptr);
    tStatus afterReset;
    stack.checkTessorCalFlash(afterReset);
    EXPECT_EQ(afterReset.getCode(), kNoManager);
}

TEST_F(Router, TheBasecardLoadSetsTheFlashAccessBitAroundIt) {
    tStatus status;
    stack.loadTessorCalFlash(status);
    ASSERT_EQ(status.getCode(), 0);
    // The load writes 0x1004, setting bits 12 and 2, and afterwards writes 0. The router's bracket
    // further down sets only bit 2 (0x4).
    EXPECT_EQ(accessWrites(), (std::vector<uint32_t>{0x1004, 0x0000}));
    EXPECT_EQ(accessRecord.value, 0u) << "bit 12 leaves the cache after a write";
    // A register outside its window: -52006, nothing loaded.
    accessRecord.inWindow = false;
    // The earlier manager is reset first, so the null manager afterwards shows that this load made
    // none.
    stack.resetTessorCalFlash();
    tStatus outside;
    stack.loadTessorCalFlash(outside);
    EXPECT_EQ(outside.getCode(), -52006);
    EXPECT_EQ(stack.getTessorCalPartitionManager(), nullptr);
}

// A stand-in accessory whose state is fine but which has no partition manager.
class EmptyAccessory final : public iCalFlashAccessory {
  public:
    explicit EmptyAccessory(const rfplatki::FlashId& id) : id_(id) {}
    rfplatki::FlashId getIdentity() override { return id_; }
    // Counts the calls so the router test can show that this accessory was asked for a level
    // exactly once.
    void ensureStateLevel(i32, tStatus&) override { ++levelCalls; }
    wqtk::iFlashPartitionManager* getCalFlashManager() override { return nullptr; }
    rfplatki::FlashId id_;
    int levelCalls = 0;
};

TEST_F(Router, SelectsTheManagerByFlashId) {
    tStatus status;
    stack.loadTessorCalFlash(status);
    const rfplatki::FlashId headId = flashId(0x7A31, 1, 1);
    auto headMedium = SerialFlash::blankMedium();
    hosthw::storage::provisionHeadFlash(*headMedium, HeadKind::kMorvex,
                                        hosthw::storage::factoryHeadPairs(HeadKind::kMorvex));
    Head head(headId, headMedium);
    head.stack.loadCalFlash(status);
    ASSERT_EQ(status.getCode(), 0);
    const rfplatki::FlashId twinId = flashId(0x7A52, 0, 1);
    EmptyAccessory emptyTwin(twinId);
    Head fullTwin(twinId, headMedium);
    Accessories accessories;
    // The null first entry checks that empty slots are skipped. emptyTwin comes before fullTwin,
    // which shares its identity and a loaded medium.
    accessories.list = {nullptr, &head, &emptyTwin, &fullTwin};
    // The last argument is false, so no bracket is placed around calls. The bracketing tests pass
    // true and see register writes.
    CalFlashManagerRouter router(&basecardId, stack.getTessorCalPartitionManager(), &access, &accessories, false);

    rfplatki::FlashId byte10 = basecardId;
    byte10.pad0[0] = 0x5A;  // not a compared field
    rfplatki::FlashId otherUpstream = headId;
    // Product and port match the head, but the upstream port differs, so the id matches no
    // accessory.
    otherUpstream.upstreamPort = 1;
    struct Case {
        const char* name;
        rfplatki::FlashId id;
        int64_t code;
        u32 size;
    };
    // Each size is the one reported by the manager the id selects. The twin case gives kNoManager:
    // the router stops at emptyTwin, the first matching identity, and does not go on to fullTwin.
    for (const Case& c : {Case{"basecard", basecardId, 0, 0x4000000}, Case{"basecard, byte 10 differs", byte10, 0, 0x4000000},
                          Case{"head", headId, 0, 0x3D40000}, Case{"head, other upstream port", otherUpstream, kNoManager, 0},
                          Case{"first of two equal identities has no manager", twinId, kNoManager, 0},
                          Case{"nobody", flashId(1, 2, 3), kNoManager, 0}}) {
        SCOPED_TRACE(c.name);
        u32 size = 0;
        EXPECT_EQ(deviceInfo(router, c.id, size), c.code);
        EXPECT_EQ(size, c.size);
    }
    // Only the twin case reaches emptyTwin, and it asks for a level once before finding no
    // manager.
    EXPECT_EQ(emptyTwin.levelCalls, 1);
    // The router answers for no flash of its own.
    EXPECT_TRUE(router.getFlashId() == rfplatki::defaultFlashId());
    EXPECT_FALSE(router.getFlashId() == basecardId);
    // A head that cannot reach level 1 (its flash not loaded) reports its own error.
    Head unloaded(flashId(0x7A31, 0, 1), headMedium);
    accessories.list = {&unloaded};
    u32 size = 0;
    EXPECT_EQ(deviceInfo(router, unloaded.identity_, size), kNoManager);
    // Without a basecard manager every basecard call fails.
    CalFlashManagerRouter without(&basecardId, nullptr, &access, &accessories, false);
    // With a null basecard manager, a basecard id gets kNoManager even though it matches the
    // router's own basecard id.
    EXPECT_EQ(deviceInfo(without, basecardId, size), kNoManager);
}

TEST_F(Router, BracketingSetsAndClearsTheFlashAccessBit) {
    tStatus status;
    stack.loadTessorCalFlash(status);
    Accessories none;
    CalFlashManagerRouter router(&basecardId, stack.getTessorCalPartitionManager(), &access, &none, true);
    // The log is cleared after the load, so only the bracket's writes remain.
    basecard.bus.clearLog();
    u32 size = 0;
    EXPECT_EQ(deviceInfo(router, basecardId, size), 0);
    // The bracket writes 0x4 before the manager call and 0 after it. accessFlagSet staying false
    // shows the bracket closed.
    EXPECT_EQ(accessWrites(), (std::vector<uint32_t>{0x4, 0x0}));
    EXPECT_FALSE(router.accessFlagSet());
    basecard.bus.clearLog();
    // An id that matches nobody never reaches the basecard, so nothing is written to the register.
    EXPECT_EQ(deviceInfo(router, flashId(9, 9), size), kNoManager);
    EXPECT_TRUE(accessWrites().empty()) << "no basecard call, no bracket";
}

// The access register is shared with the LO endpoint, whose next write sends the cached value: a
// bracket whose write fails leaves the cache as it was and no bracket open.
TEST_F(Router, AFailedBracketLeavesTheAccessRegisterAsItWas) {
    tStatus status;
    stack.loadTessorCalFlash(status);
    Accessories none;
    CalFlashManagerRouter router(&basecardId, stack.getTessorCalPartitionManager(), &access, &none, true);
    const uint32_t cached = accessRecord.value;
    // Every write to the access register now fails with kHardware.
    basecard.bus.failAt(kAccessRegister, kHardware);
    u32 size = 0;
    // The bus error becomes the call's result, and the cached value stays as it was, so the LO
    // endpoint's next write sends the old value.
    EXPECT_EQ(deviceInfo(router, basecardId, size), kHardware);
    EXPECT_EQ(accessRecord.value, cached);
    EXPECT_FALSE(router.accessFlagSet());
    basecard.bus.clearFailures();
    basecard.bus.clearLog();
    // After the failures are cleared, the same router brackets normally, so the failed bracket
    // left nothing behind.
    EXPECT_EQ(deviceInfo(router, basecardId, size), 0);
    EXPECT_EQ(accessWrites(), (std::vector<uint32_t>{0x4, 0x0}));
}

TEST_F(Router, PartitionsRoundTripThroughTheRouterOnBothBoards) {
    tStatus status;
    stack.loadTessorCalFlash(status);
    const rfplatki::FlashId headId = flashId(0x7A52, 1, 1);
    auto headMedium = SerialFlash::blankMedium();
    hosthw::storage::provisionHeadFlash(*headMedium, HeadKind::kSulmar,
                                        hosthw::storage::factoryHeadPairs(HeadKind::kSulmar));
    Head head(headId, headMedium);
    head.stack.loadCalFlash(status);
    ASSERT_EQ(status.getCode(), 0);
    Accessories accessories;
    accessories.list = {&head};
    CalFlashManagerRouter router(&basecardId, stack.getTessorCalPartitionManager(), &access, &accessories, false);

    for (const rfplatki::FlashId& id : {basecardId, headId}) {
        // The pattern seed is the product code's low byte: 0x11 for the basecard and 0x52 for the
        // head, so the two boards hold different data.
        const Bytes data = pattern(70000, static_cast<uint8_t>(id.productCode));
        u32 sequence = 0;
        tStatus s;
        // A never-written partition 81 still reads with status 0, and this read sets sequence for
        // the write.
        router.readPartition(81, userBuffer(nullptr, 0), id, sequence, s);
        ASSERT_EQ(s.getCode(), 0);
        router.writePartition(81, userBuffer(data.data(), data.size()), 1, id, sequence, s);
        ASSERT_EQ(s.getCode(), 0);
        Bytes back(data.size());
        // readPartition returns the partition's stored size, which here must be the full 70000
        // bytes.
        const u32 size = router.readPartition(81, userBuffer(back.data(), back.size()), id, sequence, s);
        ASSERT_EQ(s.getCode(), 0);
        EXPECT_EQ(size, data.size());
        EXPECT_EQ(back, data);
    }
    // The head's partitions live in its window, above its tables and records: a fresh stack reads them.
    Head restarted(headId, headMedium);
    tStatus load;
    restarted.stack.loadCalFlash(load);
    ASSERT_EQ(load.getCode(), 0);
    u32 sequence = 0;
    tStatus s;
    // A read with a null buffer returns the stored size, 70000, read from the medium.
    EXPECT_EQ(restarted.stack.getCalFlashManager()->readPartition(81, userBuffer(nullptr, 0), headId, sequence, s),
              70000u);
    // Record 1's first word still holds the length of the factory Sulmar record (its serialized
    // size minus the 4-byte prefix), so the 70000-byte partition left the record untouched.
    EXPECT_EQ(headMedium->read32(hosthw::storage::HeadFlashLayout::kRecord1),
              hosthw::storage::capabilityRecord(hosthw::storage::factoryHeadPairs(HeadKind::kSulmar), 44).size() - 4);
}

}  // namespace
}  // namespace calflash_test

// The device queries that answer for accessories, on the virtual basecard with scripted accessories
// behind the factory: device lists, identities, revisions, part numbers, firmware revisions,
// temperatures of heads and the self-test of an accessory.
#include "tests/basecard/accessory_queries_fixture.h"

namespace {

using namespace basecard_test::accessory_queries;

TEST_F(AccessoryQueries, DeviceListsCountAndWriteTheDevicesThatQualify) {
    tStatus status;
    // A null buffer of size 0 asks only for the count; head 1 is left out because it does not
    // connect.
    EXPECT_EQ(device->getFlashDevices(buffer(nullptr, 0), status), 2u);  // the basecard and head 0
    EXPECT_EQ(device->getConnectedDevices(buffer(nullptr, 0), status), 3u);  // the basecard, head 0, switch
    EXPECT_EQ(status.getCode(), 0);

    std::vector<rfplatki::FlashId> ids(3);
    hostkal::UserRange user(ids.data(), ids.size() * sizeof ids[0]);
    struct Row {
        bool flash;
        u64 size;
        i64 code;
        u32 count;
    } rows[] = {{true, 32, -52003, 0}, {true, 96, -52003, 0}, {true, 64, 0, 2}, {false, 64, -52003, 0},
                {false, 96, 0, 3}};
    for (const Row& row : rows) {
        tStatus s;
        const u32 count = row.flash ? device->getFlashDevices(buffer(ids.data(), row.size), s)
                                    : device->getConnectedDevices(buffer(ids.data(), row.size), s);
        EXPECT_EQ(s.getCode(), row.code) << row.flash << " " << row.size;
        EXPECT_EQ(count, row.count) << row.flash << " " << row.size;
    }
    // The last row wrote the connected list: the basecard, then head 0, then the switch.
    EXPECT_EQ(ids[0], device->getFlashId());
    EXPECT_EQ(ids[1], FakeWorld::get().scripts[1].identity);
    EXPECT_EQ(ids[2], FakeWorld::get().scripts[3].identity);
}

TEST_F(AccessoryQueries, IdentitiesFindTheirAccessory) {
    const rfplatki::FlashId& head = FakeWorld::get().scripts[1].identity;
    tStatus read;
    EXPECT_EQ(device->getSerialNumber(head, read), 0x1234'0000'0100u);
    // The prefix is the serial's top 16 bits, 0x1234 for 0x1234'0000'0100. The basecard's own
    // identity gives 0, and an unknown identity gives serial 0 with a clean status.
    EXPECT_EQ(device->getSerialNumberPrefix(head, read), 0x1234u);
    EXPECT_EQ(device->getSerialNumberPrefix(device->getFlashId(), read), 0u);
    EXPECT_EQ(device->getSerialNumber(identityOf(0x4444, 0), read), 0u);
    EXPECT_EQ(read.getCode(), 0);

    // Firmware revisions: read, program and read back; an unknown identity is refused.
    device->getDeviceLock().acquire();
    tStatus status;
    // Programming with selector 1 commits through the head at base 1 only, which is the one log
    // entry.
    device->programFirmwareRevisions(1, head, 0x0102C000, 0x0101C000, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(FakeWorld::get().log, std::vector<std::string>{"1 commitCapabilities"});
    u32 current = 9, oldest = 9;
    device->getFirmwareRevisions(1, head, current, oldest, status);
    EXPECT_EQ(current, 0x0102C000u);
    EXPECT_EQ(oldest, 0x0101C000u);
    // An unknown identity reads back zeros in both revisions.
    device->getFirmwareRevisions(1, identityOf(0x4444, 0), current, oldest, status);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(oldest, 0u);
    tStatus unknown;
    device->programFirmwareRevisions(0, identityOf(0x4444, 0), 1, 1, unknown);
    EXPECT_EQ(unknown.getCode(), -52005);
    tStatus basecardSelector;
    // The basecard's own identity is refused like an unknown one, since programming applies only
    // to accessories.
    device->programFirmwareRevisions(1, device->getFlashId(), 1, 1, basecardSelector);
    EXPECT_EQ(basecardSelector.getCode(), -52005);
    device->getDeviceLock().release();
}

TEST_F(AccessoryQueries, ModuleRevisionsAndPartNumbersByAccessoryIndex) {
    struct Row {
        i32 module;
        u32 revision;  // the fake answers 0x40 + its base
        i64 code;
    } rows[] = {
        {3, 0x41, 0},                 // head on RF port 0
        {4, 0xFFFFFFFF, 0},           // head on RF port 1 does not reach level 1
        {5, 0xFFFFFFFF, 0},           // no switch on port 0 behind head 0
        {6, 0x43, 0},                 // switch on port 1 behind head 0
        {8, 0xFFFFFFFF, 0},           // nothing behind head 1
        {9, 0xFFFFFFFF, -52005},
        {-1, 0xFFFFFFFF, -52005},
    };
    for (const Row& row : rows) {
        tStatus status;
        EXPECT_EQ(device->getModuleRev(row.module, status), row.revision) << row.module;
        EXPECT_EQ(status.getCode(), row.code) << row.module;
    }
    struct PartRow {
        i32 module;
        u32 index;
        u32 part;
        i64 code;
    } parts[] = {
        {3, 0, 0x1001, 0}, {3, 1, 0x2001, 0}, {3, 2, 0xFFFFFFFF, -52005}, {4, 0, 0xFFFFFFFF, -52018},
        {5, 0, 0xFFFFFFFF, 0}, {2, 0, 0xFFFFFFFF, -52005}, {0, 2, 0xFFFFFFFF, -52005},
    };
    for (const PartRow& row : parts) {
        tStatus status;
        EXPECT_EQ(device->getModulePartNumber(row.module, row.index, status), row.part) << row.module << "/" << row.index;
        EXPECT_EQ(status.getCode(), row.code) << row.module << "/" << row.index;
    }
    tStatus tooHigh;
    // Asking module 6 for level 1 returns no accessory and fails with -52006.
    EXPECT_EQ(device->ensureAccessoryLevel(6, 1, tooHigh), nullptr);
    EXPECT_EQ(tooHigh.getCode(), -52006);
}

TEST_F(AccessoryQueries, HeadTemperaturesGoToTheHeadOfTheirPort) {
    struct Row {
        u32 sensor;
        bool head;
        const char* asked;  // the accessory brought to level 3, if any
        i64 code;
    } rows[] = {
        {46, true, "1 ensureStateLevel 3", 0}, {18, true, "1 ensureStateLevel 3", 0},
        {47, true, "5 ensureStateLevel 3", -52018}, {20, true, nullptr, 0},
        {23, true, nullptr, 0}, {72, false, nullptr, 0}, {10, false, nullptr, 0},
    };
    for (const Row& row : rows) {
        FakeWorld::get().log.clear();
        tStatus status;
        i32 reading = 7, limit = 7;
        EXPECT_EQ(device->getAccessoryTemperature(row.sensor, 1, &reading, &limit, status), row.head) << row.sensor;
        EXPECT_EQ(status.getCode(), row.code) << row.sensor;
        // The fakes have no primitive manager: nothing is reported.
        EXPECT_EQ(reading, 7);
        if (row.asked != nullptr) {
            EXPECT_EQ(FakeWorld::get().log, std::vector<std::string>{row.asked}) << row.sensor;
        } else {
            EXPECT_TRUE(FakeWorld::get().log.empty()) << row.sensor;
        }
    }
}

TEST_F(AccessoryQueries, SelfTestOfAnAccessoryVerifiesIt) {
    struct Row {
        rfplatki::FlashId id;
        i64 code;
        const char* logged;
    } rows[] = {
        {FakeWorld::get().scripts[1].identity, 0, "1 reinitializeAndVerify"},
        {FakeWorld::get().scripts[5].identity, -52018, "5 reinitializeAndVerify"},
        {identityOf(0x4444, 0), -52005, nullptr},
    };
    for (const Row& row : rows) {
        FakeWorld::get().log.clear();
        tStatus status;
        // The self-test finds the accessory by its identity and returns the status of its
        // reinitializeAndVerify; an unknown identity fails with -52005 before any accessory is
        // called.
        device->selfTest(row.id, status);
        EXPECT_EQ(status.getCode(), row.code);
        if (row.logged != nullptr) EXPECT_EQ(FakeWorld::get().log, std::vector<std::string>{row.logged});
    }
}

}  // namespace

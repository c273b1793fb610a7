// Configure with the compatibility check asked for: the personality's version pair against the card's
// flash revisions (properties 1 and 2 of the device-specific capability), through the harness.
#include <cstring>
#include <deque>

#include "core/basecard/tessor_device.h"
#include "core/platform/crc32.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/fpga/fixed_logic.h"
#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {
namespace {

constexpr int32_t kFlashTooOld = -1074100382;
constexpr int32_t kPersonalityTooOld = -1074100381;
constexpr uint32_t kGetModuleRev = 0x00204201;
constexpr int32_t kFlashNotLoaded = -52010;  // the level-1 gate without a loaded calibration flash

void put(std::vector<uint8_t>& stream, uint32_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) stream.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A property stream with the flash revision pair, a carried property and the closing CRC.
std::vector<uint8_t> propertyStream(uint16_t flashCurrent, uint16_t flashOldest, bool goodCrc = true) {
    std::vector<uint8_t> stream;
    put(stream, 1, 4), put(stream, 2, 4), put(stream, flashCurrent, 2);
    put(stream, 2, 4), put(stream, 2, 4), put(stream, flashOldest, 2);
    put(stream, 77, 4), put(stream, 3, 4), put(stream, 0xABCDEF, 3);  // unknown to the driver: carried
    const uint32_t crc = qort::crc32(stream.data(), stream.size());
    put(stream, 23, 4), put(stream, 4, 4), put(stream, goodCrc ? crc : crc ^ 1, 4);
    return stream;
}

class CompatibilityEndToEnd : public FpgaEndToEnd {
  protected:
    void SetUp() override {}  // each test starts the card with its own capability
    void start(const std::vector<uint8_t>& deviceSpecific) {
        plugCard([&](hosthw::VirtualBasecard& made) {
            ASSERT_NE(made.identity(), nullptr);
            hosthw::BridgeIdentityModel::Identity identity;
            identity.deviceSpecific = deviceSpecific;
            made.identity()->setIdentity(identity);
        });
    }

    int32_t configure(const hostharness::File& file, uint32_t current, uint32_t oldest, uint8_t check) {
        bool downloaded = false;
        return FpgaEndToEnd::configure(file, kSignatureA, &downloaded, hosthw::VirtualBasecard::kNoHmb,
                                       [&](ConfigureIn& in) {
                                           in.current = current;
                                           in.oldest = oldest;
                                           in.compat2 = 0xDEAD;
                                           in.compat3 = 0xBEEF;
                                           in.check = check;
                                       });
    }
};

TEST_F(CompatibilityEndToEnd, PersonalityPairAgainstTheFlashRevisions) {
    start(propertyStream(0x0200, 0x0100));
    struct Case {
        uint32_t current, oldest;
        uint8_t check;
        int32_t code;
    };
    const Case cases[] = {
        {0x0300, 0x0300, 0, 0},                     // no check asked for: configured
        {0x0300, 0x0300, 1, kFlashTooOld},          // the personality needs a newer flash
        {0x0050, 0x0050, 1, kPersonalityTooOld},    // the flash needs a newer personality
        {0x0100, 0x0200, 1, -52018},                // the personality's pair is inverted
        {0x0200, 0x0100, 1, 0},
        {0x0250, 0x0150, 1, 0},
    };
    for (const Case& c : cases) {
        auto& file = open();
        const int32_t before = device->getFpgaContext()->personalityCount;
        EXPECT_EQ(configure(file, c.current, c.oldest, c.check), c.code) << c.current << " " << c.oldest;
        // A refused personality is not configured.
        EXPECT_EQ(device->getFpgaContext()->personalityCount, before + (c.code == 0 ? 1 : 0));
    }
}

TEST_F(CompatibilityEndToEnd, UnreadableFlashRevisionsCountAsZero) {
    start(propertyStream(0x0200, 0x0100, false));
    auto& file = open();
    EXPECT_EQ(configure(file, 0x0200, 0x0100, 1), kFlashTooOld);
    EXPECT_EQ(configure(file, 0x0200, 0, 1), 0);
}

// A record without a flash revision: the load derives it from the LO1, IF and modem setup statuses, the
// card reports it as module 0 (rfplat_getModuleRev) and checks personalities against it; a record that
// carries one keeps it whatever the boards read. A modem board that reads 0 has no calibration flash
// loaded, so the level-1 call is refused; the device answers the same revision underneath.
TEST_F(CompatibilityEndToEnd, AFlashRevisionOfZeroIsDerivedFromTheSetupStatuses) {
    using Board = hosthw::fpga::FixedLogic::Board;
    struct Case {
        uint16_t recorded;
        uint8_t lo1, ifBoard, modem;
        uint32_t revision;
    };
    const Case cases[] = {
        {0, 1, 1, 1, 12},     {0, 5, 2, 15, 12},  // all three non-zero
        {0, 1, 0, 1, 62},     {0, 1, 1, 0, 62},   {0, 1, 0, 0, 62},  // else LO1 reads 1
        {0, 2, 0, 1, 11},     {0, 0, 1, 1, 11},   {0, 0, 0, 0, 11},  {0, 15, 1, 0, 11},
        {0x0200, 1, 1, 1, 0x0200},  // the record's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recorded << " " << int{c.lo1} << " " << int{c.ifBoard} << " "
                                        << int{c.modem});
        closeAndUnload();
        plugCard([&](hosthw::VirtualBasecard& made) {
            hosthw::BridgeIdentityModel::Identity identity;
            identity.deviceSpecific = propertyStream(c.recorded, 0);
            made.identity()->setIdentity(identity);
            made.fixedLogic().setSetupStatus(Board::kLo1, c.lo1);
            made.fixedLogic().setSetupStatus(Board::kIf, c.ifBoard);
            made.fixedLogic().setSetupStatus(Board::kModem, c.modem);
        });
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(device->getFpgaLoadStatus().isSuccess()) << device->getFpgaLoadStatus().getCode();

        auto platform = harness.open("brannic_vexak");
        ASSERT_TRUE(platform);
        const uint32_t in[2] = {0, 0};
        U32Status out{};
        ASSERT_EQ(harness.ioctl(*platform, kGetModuleRev, in, sizeof in, &out, sizeof out).code, 0);
        const bool flashLoaded = c.modem != 0;
        EXPECT_EQ(out.status, flashLoaded ? 0 : kFlashNotLoaded);
        if (flashLoaded) EXPECT_EQ(out.value, c.revision);
        harness.close(*platform);
        tStatus direct;
        EXPECT_EQ(device->getModuleRev(0, direct), c.revision);

        auto& file = open();
        EXPECT_EQ(configure(file, c.revision + 1, c.revision + 1, 1), kFlashTooOld);
        EXPECT_EQ(configure(file, c.revision, c.revision, 1), 0);
    }
}

TEST_F(CompatibilityEndToEnd, CollectionHandsOutTheDevicesFpgaIoctlObject) {
    start(propertyStream(0x0200, 0x0100));
    auto& collection = device->getKovaInterface().getCollection();
    EXPECT_EQ(collection.getAtomicKovaInterface(), device->getAtomicKovaInterface());
    EXPECT_EQ(collection.getDevice(), device);
    // The check itself goes to the device with the first two words.
    tStatus status;
    collection.checkPersonalityCompatibility(0x0300, 0x0300, 1, 2, status);
    EXPECT_EQ(status.getCode(), kFlashTooOld);
}

}  // namespace
}  // namespace fpgadevicetest

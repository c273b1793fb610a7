// A head's capability record written while the flash stops taking programs and erases after each single
// operation: what the record answers afterwards is what the next start reads from the flash, the old
// record when the write was refused, the new one when it stands (success or a warning).
#include "host/kal/kal_control.h"
#include "tests/storage/calflash_support.h"

namespace calflash_test {
namespace {

using hosthw::storage::HeadKind;
using nVEXAK000::tMorvexDeviceCapabilities;

class RecordRefusal : public CalFlashTest {};

std::shared_ptr<Medium> morvexFlash() {
    auto medium = SerialFlash::blankMedium();
    hosthw::storage::provisionHeadFlash(*medium, HeadKind::kMorvex,
                                        hosthw::storage::factoryHeadPairs(HeadKind::kMorvex));
    return medium;
}

std::pair<u32, u32> revisions(tMorvexDeviceCapabilities& record) {
    u32 first = 0, second = 0;
    record.firmwareRevisions(first, second);
    return {first, second};
}

// The flash the engine reads through, its reads garbled while the medium's power is off: a cut and
// every read after it failing, the read-back of the write and the reads that settle it alike.
class ReadsFailAfterACut final : public hosthw::flash::FlashMedium {
  public:
    explicit ReadsFailAfterACut(SerialFlash& flash) : flash_(flash) {}
    uint64_t size() const override { return flash_.size(); }
    uint8_t readByte(uint64_t address) override {
        const uint8_t byte = flash_.readByte(address);
        return flash_.medium().powered() ? byte : static_cast<uint8_t>(byte ^ 0x5A);
    }
    void programByte(uint64_t address, uint8_t value) override { flash_.programByte(address, value); }
    void programBytes(uint64_t address, const uint8_t* bytes, uint64_t length) override {
        flash_.programBytes(address, bytes, length);
    }
    void eraseSector(uint64_t sectorStart) override { flash_.eraseSector(sectorStart); }
    bool requiresWriteEnable() const override { return true; }

  private:
    SerialFlash& flash_;
};

// The power is cut after each operation of the write; alone, or with every read after the cut failing
// too, so the write cannot read back what it left. Alone the record answers as the next start reads.
// With the reads failing the answer claims no more than the next start reads: standing only with the
// new revisions there, refused (other than -1074097804, which also says in doubt) only with the old,
// and the record answers the next start's revisions unless its own status says it cannot read them.
TEST_F(RecordRefusal, AWriteThatFailsPartWayAnswersAsTheNextStartReads) {
    auto medium = morvexFlash();
    const Bytes image = headSectors(*medium);
    const auto program = [](tMorvexDeviceCapabilities& record, tStatus& status) {
        record.readCapabilities();
        ASSERT_EQ(record.ownStatus().getCode(), 0);
        record.setFirmwareRevisions(0, 0x0301C000, 0x0100C000, status);
        record.writeCapabilities(status);
    };
    std::pair<u32, u32> before;
    uint64_t total = 0;
    {
        Board b(medium);
        tMorvexDeviceCapabilities record(&b.serialFlash);
        record.readCapabilities();
        before = revisions(record);
        ASSERT_NE(before, std::make_pair(0x0301C000u, 0x0100C000u));
        tStatus status;
        const uint64_t first = medium->operations();
        program(record, status);
        ASSERT_EQ(status.getCode(), 0);
        total = medium->operations() - first;
    }
    ASSERT_GT(total, 2u);
    const std::pair<u32, u32> written{0x0301C000u, 0x0100C000u};
    uint64_t refused = 0, stood = 0;
    for (const bool readsFail : {false, true})
    for (uint64_t cut = 0; cut < total; ++cut) {
        SCOPED_TRACE(testing::Message() << "the flash fails after " << cut << " of " << total << " operations"
                                        << (readsFail ? ", and every read after it" : ""));
        putBackHeadSectors(*medium, image);
        Board b(medium);
        ReadsFailAfterACut failing(b.flash);
        if (readsFail) b.engine().setMedium(&failing);
        tMorvexDeviceCapabilities record(&b.serialFlash);
        tStatus status;
        medium->cutPowerAfter(cut);
        program(record, status);
        medium->restorePower();
        b.engine().setMedium(&b.flash);
        tMorvexDeviceCapabilities next(&b.serialFlash);
        next.readCapabilities();
        if (!readsFail) {
            const auto expected = status.isFatal() ? before : written;
            EXPECT_EQ(revisions(record), expected) << "answered " << status.getCode();
            EXPECT_EQ(revisions(next), expected) << "answered " << status.getCode();
            ++(status.isFatal() ? refused : stood);
            continue;
        }
        if (status.isNotFatal()) EXPECT_EQ(revisions(next), written) << "answered " << status.getCode();
        else if (status.getCode() != -1074097804) EXPECT_EQ(revisions(next), before) << "answered " << status.getCode();
        if (record.ownStatus().isNotFatal())
            EXPECT_EQ(revisions(record), revisions(next)) << "answered " << status.getCode();
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(stood, 0u);
}

// The fields a caller set go with a refused write, also one refused before it reaches the flash: out
// of memory at each allocation in turn, the record answers what the flash holds, and the flash took no
// erase or program.
TEST_F(RecordRefusal, AWriteOutOfMemoryLeavesTheFieldsAsTheFlashHoldsThem) {
    Board b(morvexFlash());
    tMorvexDeviceCapabilities record(&b.serialFlash);
    record.readCapabilities();
    ASSERT_EQ(record.ownStatus().getCode(), 0);
    const auto before = revisions(record);
    uint64_t refused = 0;
    for (uint64_t nth = 1; nth < 64; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
        tStatus status;
        record.setFirmwareRevisions(0, 0x0301C000, 0x0100C000, status);
        const uint64_t operations = b.medium().operations();
        hostkal::failAllocationAt(nth);
        record.writeCapabilities(status);
        hostkal::clearAllocationFailures();
        if (status.isNotFatal()) break;
        ++refused;
        // Everything the write needs, the buffer its read-back reads into included, is taken before
        // its first erase: refused for memory, it erased and programmed nothing.
        if (status.getCode() == -52000)
            EXPECT_EQ(b.medium().operations(), operations) << "refused for memory after writing";
        tMorvexDeviceCapabilities next(&b.serialFlash);
        next.readCapabilities();
        EXPECT_EQ(revisions(record), before) << "answered " << status.getCode();
        EXPECT_EQ(revisions(next), before) << "answered " << status.getCode();
    }
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace calflash_test

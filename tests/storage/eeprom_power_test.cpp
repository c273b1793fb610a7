// Power cuts during the EEPROM's guarded updates. The update runs once on the NOR model while every
// program and erase is recorded; the recording is then replayed one operation at a time, and after
// each single operation the image is read as the next power-on would read it: the select flag picks a
// copy (by bit 0, the rule of every reader), and that copy must hold the whole old or the whole new
// content, which the system's own readers then parse. Every cut point is checked, not a sample.
#include "core/platform/driver/select_flag.h"
#include "tests/storage/eeprom_support.h"

namespace storage_test {
namespace {

using hosthw::storage::MediumOperation;

struct CopyTracker {
    uint64_t address;
    int64_t diffOld = 0;
    int64_t diffNew = 0;
};

class Replay {
  public:
    Replay(Bytes oldImage, Bytes newImage, std::vector<uint64_t> copies)
        : image_(std::move(oldImage)), old_(image_), new_(std::move(newImage)) {
        for (uint64_t c : copies) {
            copies_.push_back({c});
            recount(copies_.back());
        }
    }
    void apply(const MediumOperation& op) {
        if (op.kind == MediumOperation::kErase) {
            hosthw::storage::applyOperation(image_, kSector, op);
            for (auto& c : copies_)
                if (c.address == op.address) recount(c);
            return;
        }
        for (size_t i = 0; i < op.data.size(); ++i) {
            const uint64_t at = op.address + i;
            const uint8_t before = image_[at];
            const uint8_t after = before & op.data[i];
            image_[at] = after;
            for (auto& c : copies_) {
                if (at < c.address || at >= c.address + kSector) continue;
                c.diffOld += (after != old_[at]) - (before != old_[at]);
                c.diffNew += (after != new_[at]) - (before != new_[at]);
            }
        }
    }
    // The tracked copy at address holds the whole old (1) or the whole new (2) content; 0: a mix.
    int state(uint64_t address) const {
        for (const auto& c : copies_) {
            if (c.address != address) continue;
            if (c.diffOld == 0) return 1;
            if (c.diffNew == 0) return 2;
        }
        return 0;
    }
    const Bytes& image() const { return image_; }

  private:
    static constexpr uint32_t kSector = 0x10000;
    void recount(CopyTracker& c) {
        c.diffOld = c.diffNew = 0;
        for (uint64_t i = c.address; i < c.address + kSector; ++i) {
            c.diffOld += image_[i] != old_[i];
            c.diffNew += image_[i] != new_[i];
        }
    }
    Bytes image_;
    const Bytes old_;
    const Bytes new_;
    std::vector<CopyTracker> copies_;
};

// Runs the update once, recording its operations, and checks that nothing outside the given sectors
// was touched.
std::vector<MediumOperation> recordUpdate(EepromBench& bench, const std::function<void(nQOAPALS100::tStatus&)>& update,
                                    const std::vector<uint64_t>& allowedSectors, Bytes& oldImage, Bytes& newImage) {
    std::vector<MediumOperation> ops;
    oldImage = bench.medium().snapshot();
    bench.medium().setObserver([&](const MediumOperation& op) { ops.push_back(op); });
    nQOAPALS100::tStatus status;
    update(status);
    bench.medium().setObserver(nullptr);
    EXPECT_TRUE(status.isSuccess());
    newImage = bench.medium().snapshot();
    for (const auto& op : ops) {
        const uint64_t sector = op.address & ~uint64_t{0xFFFF};
        EXPECT_NE(std::find(allowedSectors.begin(), allowedSectors.end(), sector), allowedSectors.end())
            << "operation outside the update's sectors at " << std::hex << op.address;
    }
    return ops;
}

uint32_t word(const Bytes& image, uint64_t at) {
    return get32(image.data() + at);
}

TEST_F(StorageTest, PowerCutDuringProgramSubsystemIdLeavesOldOrNew) {
    EepromBench bench;
    Bytes oldImage, newImage;
    const auto ops = recordUpdate(
        bench, [&](nQOAPALS100::tStatus& s) { bench.controller->programSubsystemId(0x7A01, s); },
        {EepromLayout::kPoscFlag, EepromLayout::kPoscCopyA, EepromLayout::kPoscCopyB}, oldImage, newImage);
    ASSERT_EQ(ops.size(), 2u * (1 + 0x8000) + 2u * (1 + 2));
    Replay replay(oldImage, newImage, {EepromLayout::kPoscCopyA, EepromLayout::kPoscCopyB});
    uint64_t sawNew = 0;
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
        if (cut > 0) replay.apply(ops[cut - 1]);
        const Bytes& image = replay.image();
        const uint32_t flag = word(image, EepromLayout::kPoscFlag);
        const uint64_t active =
            nVEXAK000::selectFlagNamesCopyB(flag) ? EepromLayout::kPoscCopyB : EepromLayout::kPoscCopyA;
        const int state = replay.state(active);
        ASSERT_NE(state, 0) << "mixed POSC copy selected after operation " << cut << " of " << ops.size();
        const uint16_t id = static_cast<uint16_t>(image[active + 14] | (image[active + 15] << 8));
        ASSERT_EQ(id, state == 1 ? nVEXAK000::board::kSubsystemTessor : nVEXAK000::board::kSubsystemVarnel);
        sawNew += state == 2;
    }
    EXPECT_GT(sawNew, 0u);
}

struct CapabilityCase {
    const char* name;
    uint32_t flag;  // the list flag before the update
};

class CapabilityPowerCut : public StorageTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(CapabilityPowerCut, LeavesOldOrNewForBothReaders) {
    EepromBench bench;
    bench.medium().poke32(EepromLayout::kCapListFlag, GetParam().flag);
    // The new record: the firmware revisions programmed, as the device does.
    const Bytes record = firmwareRecordStream(0x0301C000, 0x0200C000);
    Bytes oldImage, newImage;
    const auto ops = recordUpdate(
        bench,
        [&](nQOAPALS100::tStatus& s) {
            bench.controller->writeDeviceSpecificCapability(record.data(), static_cast<uint32_t>(record.size()), s);
        },
        {EepromLayout::kCapListFlag, EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB}, oldImage, newImage);
    ASSERT_EQ(ops.size(), 4u * (1 + 0x8000));
    Replay replay(oldImage, newImage, {EepromLayout::kCapListCopyA, EepromLayout::kCapListCopyB});
    uint64_t sawNew = 0;
    for (size_t cut = 0; cut <= ops.size(); ++cut) {
        if (cut > 0) replay.apply(ops[cut - 1]);
        const Bytes& image = replay.image();
        ASSERT_EQ(word(image, 12), EepromLayout::kCapListFlag);  // the header is never touched
        const uint32_t flag = word(image, EepromLayout::kCapListFlag);
        for (uint64_t active :
             {nVEXAK000::selectFlagNamesCopyB(flag) ? EepromLayout::kCapListCopyB : EepromLayout::kCapListCopyA}) {
            const int state = replay.state(active);
            ASSERT_NE(state, 0) << "mixed list copy selected after operation " << cut << " of " << ops.size();
            // Read it as the system does: find DeviceSpecific, parse the record.
            nQOAPALS100::tStatus s;
            const uint32_t at = bench.controller->_findCapability(image.data() + active, 0x10000, 1, s);
            ASSERT_TRUE(s.isSuccess());
            nVEXAK000::tTessorTBFlashDeviceCapabilities back;
            back.deserialize(image.data() + active + at + 8, word(image, active + at + 4), s);
            ASSERT_TRUE(back.isValid()) << "after operation " << cut;
            ASSERT_EQ(back.getFirmwareRevision(0), state == 1 ? 0x0205C000u : 0x0301C000u);
            sawNew += state == 2;
        }
    }
    EXPECT_GT(sawNew, 0u);
}

INSTANTIATE_TEST_SUITE_P(Flags, CapabilityPowerCut,
                         ::testing::Values(CapabilityCase{"copy A active", 0}, CapabilityCase{"copy B active", 1},
                                           CapabilityCase{"erased", 0xFFFFFFFF}),
                         [](const auto& info) {
                             return info.param.flag == 0 ? std::string("CopyA")
                                    : info.param.flag == 1 ? std::string("CopyB")
                                                           : std::string("Erased");
                         });

}  // namespace
}  // namespace storage_test

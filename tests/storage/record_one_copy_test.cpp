// A head whose second table copy fails its CRC names one capability record. A write of that record,
// cut after any of its operations or with any one of them lost, must never leave the flash without it:
// the next start reads the record it read before (refused) or the one written (standing), and the
// record answers what that start reads. Every head family whose record shares the two-copy scheme.
#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/storage/storage_codes.h"
#include "tests/storage/calflash_support.h"

namespace calflash_test {
namespace {

using hosthw::storage::HeadFlashLayout;
using hosthw::storage::HeadKind;

class RecordOneCopy : public CalFlashTest {};

// Every field and unknown pair a record reads as, and its own status.
struct Seen {
    std::vector<u32> fields;
    int64_t code;
    bool operator==(const Seen&) const = default;
};

template <typename TRecord>
Seen seen(TRecord& record) {
    Seen out{{}, record.ownStatus().getCode()};
    for (u32 key = 1; key <= 44; ++key) out.fields.push_back(record.field(key));
    for (const auto& pair : record.unknownPairs()) {
        out.fields.push_back(pair.key);
        out.fields.push_back(pair.value);
    }
    return out;
}

template <typename TRecord>
Seen atNextStart(const std::shared_ptr<Medium>& medium) {
    Board b(medium);
    TRecord record(&b.serialFlash);
    record.readCapabilities();
    return seen(record);
}

enum class Fault { kCut, kDropped };

template <typename TRecord>
void sweep(HeadKind kind, u32 key) {
    auto medium = SerialFlash::blankMedium();
    hosthw::storage::provisionHeadFlash(*medium, kind, hosthw::storage::factoryHeadPairs(kind));
    medium->poke32(HeadFlashLayout::kTable2 + 8, 0x5A5A5A5A);  // copy 2's CRC no longer matches
    const Bytes image = headSectors(*medium);
    const Seen before = atNextStart<TRecord>(medium);
    ASSERT_EQ(before.code, 0);
    const auto write = [&](tStatus& status) {
        Board b(medium);
        TRecord record(&b.serialFlash);
        record.readCapabilities();
        record.setField(key, 0x0301C000);
        record.writeCapabilities(status);
        return seen(record);
    };
    // The operations of a write without a fault.
    uint64_t total = 0;
    {
        tStatus status;
        const uint64_t first = medium->operations();
        write(status);
        total = medium->operations() - first;
        putBackHeadSectors(*medium, image);
    }
    for (Fault fault : {Fault::kCut, Fault::kDropped}) {
        for (uint64_t at = 0; at <= total; ++at) {
            if (fault == Fault::kDropped && at == total) break;
            SCOPED_TRACE(testing::Message() << (fault == Fault::kCut ? "power cut after " : "dropped after ") << at
                                            << " of " << total << " operations");
            putBackHeadSectors(*medium, image);
            if (fault == Fault::kCut) {
                medium->cutPowerAfter(at);
            } else {
                medium->dropOperationAfter(at);
            }
            tStatus status;
            const Seen answered = write(status);
            medium->restorePower();
            const Seen next = atNextStart<TRecord>(medium);
            EXPECT_EQ(answered.fields, next.fields) << "answered " << status.getCode();
            EXPECT_EQ(next.code, 0) << "answered " << status.getCode();
            if (status.isFatal()) EXPECT_EQ(next, before) << "answered " << status.getCode();
            if (status.isNotFatal()) EXPECT_EQ(next.fields[key - 1], 0x0301C000u);
        }
    }
}

TEST_F(RecordOneCopy, AWriteNeverLeavesTheOnlyRecordHalfWritten) {
    {
        SCOPED_TRACE("Morvex");
        sweep<nVEXAK000::tMorvexDeviceCapabilities>(HeadKind::kMorvex, 16);
    }
    {
        SCOPED_TRACE("Sulmar");
        sweep<nVEXAK000::tSulmarDeviceCapabilities>(HeadKind::kSulmar, 9);
    }
    {
        SCOPED_TRACE("Grovan");
        sweep<nVEXAK000::tGrovanDeviceCapabilities>(HeadKind::kGrovan, 14);
    }
}

}  // namespace
}  // namespace calflash_test

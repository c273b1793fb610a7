// The firmware revisions of the rig's Grovan head live in its capability record, stored twice behind the
// selector of the head's flash table. A write through "brannic_vexak" whose flash loses one selector
// operation without a word and then loses the power: what the card answers, in the same session and
// after a restart, is what the next start reads, the head comes up again, and a second write in the
// same session that the power stops goes over no record the flash still names.
#include "tests/ioctl/calibration/calibration_rig.h"

namespace calibration_test {
namespace {

using hosthw::storage::MediumOperation;

class HeadRecord : public Instrument {};

TEST_F(HeadRecord, AWriteThatLosesASelectorOperationAndThenThePowerAnswersAsTheNextStartReads) {
    Medium& medium = *headMedium();
    const std::pair<u32, u32> written{0x0301C000, 0x0100C000};
    start(true);
    ASSERT_FALSE(headUnreachable()) << "load status " << device->getFpgaLoadStatus().getCode();
    const std::pair<u32, u32> before = revisions(headId());
    ASSERT_NE(before, written);
    stop();
    const std::vector<uint8_t> image = medium.snapshot();

    // The whole write, to find the erases of the selector's sector among its operations.
    std::vector<uint64_t> selectorErases;
    uint64_t total = 0;
    start(true);
    medium.setObserver([&](const MediumOperation& op) {
        if (op.kind == MediumOperation::kErase && op.address < medium.sectorSize()) selectorErases.push_back(total);
        ++total;
    });
    ASSERT_EQ(programRevisions(headId(), written.first, written.second), 0);
    medium.setObserver({});
    stop();
    ASSERT_EQ(selectorErases.size(), 2u) << "a toggle to the new copy and one back";

    uint64_t refused = 0, stood = 0;
    for (uint64_t lost : selectorErases) {
        for (uint64_t cut = lost; cut < total; ++cut) {
            SCOPED_TRACE(testing::Message() << "operation " << lost << " of " << total << " lost, the power cut once "
                                            << cut << " took effect");
            medium.restore(image);
            start(true);
            medium.dropOperationAfter(lost);
            medium.cutPowerAfter(cut);
            const int32_t code = programRevisions(headId(), written.first, written.second);
            medium.restorePower();
            const std::pair<u32, u32> expected = code < 0 ? before : written;
            EXPECT_EQ(revisions(headId()), expected) << "answered " << code;
            // The same record object writes again, the power cut after its first erase.
            medium.cutPowerAfter(1);
            const int32_t second = programRevisions(headId(), 0x0402C000, 0x0100C000);
            medium.restorePower();
            EXPECT_LT(second, 0);
            EXPECT_EQ(revisions(headId()), expected) << "answered " << code << ", then " << second;
            restart(true);
            ++(code < 0 ? refused : stood);
            if (headUnreachable()) {
                ADD_FAILURE() << "answered " << code << ", then " << second << "; the head's record is lost";
                stop();
                continue;
            }
            EXPECT_EQ(revisions(headId()), expected) << "answered " << code << ", then " << second;
            stop();
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(stood, 0u);
}

}  // namespace
}  // namespace calibration_test

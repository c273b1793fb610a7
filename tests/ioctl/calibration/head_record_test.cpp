// The firmware revisions of the rig's Grovan head live in its capability record, stored twice behind the
// selector of the head's flash table. Writes through "brannic_vexak" that the flash or the card stops
// part way: what the card answers, in the same session and after a restart, is what the next start
// reads, the head comes up again, and a later write in the same session goes over no record the flash
// still names.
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

// A write during which the card leaves the bus: the record cannot be read again to settle it, and the
// head's record is left unread. While the card is gone its revisions are no answer; once it is back the
// next query reads the record again and answers what the next start reads, and a write in the same
// session reads it first and stands. The card leaves after the first page of the new copy (the selector
// still names the old record) or after the selector's program (it names the new one).
TEST_F(HeadRecord, AWriteTheCardLeavesIsReadAgainByTheNextQueryOnceTheCardIsBack) {
    Medium& medium = *headMedium();
    const std::pair<u32, u32> written{0x0301C000, 0x0100C000}, third{0x0402C000, 0x0100C000};
    start(true);
    ASSERT_FALSE(headUnreachable()) << "load status " << device->getFpgaLoadStatus().getCode();
    const std::pair<u32, u32> before = revisions(headId());
    stop();
    const std::vector<uint8_t> image = medium.snapshot();
    // Starts over the image and writes with the card leaving after the given operation of the write.
    const auto writeWhileTheCardLeaves = [&](uint64_t leaveAfter) {
        medium.restore(image);
        start(true);
        uint64_t done = 0;
        medium.setObserver([&](const MediumOperation&) {
            if (done++ == leaveAfter) card->leaveBus();
        });
        const int32_t code = programRevisions(headId(), written.first, written.second);
        medium.setObserver({});
        int32_t gone = 0;
        revisions(headId(), &gone);
        EXPECT_LT(gone, 0) << "an answer while the card is gone";
        card->returnToBus();
        return code;
    };
    for (uint64_t leaveAfter : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "the card leaves after operation " << leaveAfter);
        const int32_t code = writeWhileTheCardLeaves(leaveAfter);
        EXPECT_LT(code, 0);
        int32_t back = 0;
        const std::pair<u32, u32> answered = revisions(headId(), &back);
        EXPECT_EQ(back, 0);
        EXPECT_EQ(answered, leaveAfter == 1 ? before : written) << "answered " << code;
        restart(true);
        EXPECT_EQ(revisions(headId()), answered) << "answered " << code;
        stop();
    }
    SCOPED_TRACE("a write in the same session once the card is back");
    writeWhileTheCardLeaves(4);
    EXPECT_EQ(programRevisions(headId(), third.first, third.second), 0);
    EXPECT_EQ(revisions(headId()), third);
    restart(true);
    EXPECT_EQ(revisions(headId()), third);
}

}  // namespace
}  // namespace calibration_test

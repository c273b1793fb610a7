// A partition write through "brannic_vexak" with the power cut after every single program or erase of
// the flash: after a restart of the driver over the same state, the partition reads as it was before the
// write or as the write left it, never as anything else, and the flash still loads.
#include "tests/ioctl/calibration/calibration_rig.h"

namespace calibration_test {
namespace {

class PowerCut : public Instrument {
  protected:
    // What user space reads of the partition after a restart; the load of the flash must succeed.
    Bytes readAfterRestart(bool head, uint32_t id) {
        restart(head);
        nQOAPALS100::tStatus level;
        device->checkCalFlash(level);
        EXPECT_EQ(level.getCode(), 0) << "the flash no longer loads";
        Bytes data;
        const int32_t code = read(id, head ? headId() : basecardId(), data);
        EXPECT_EQ(code, 0);
        return data;
    }

    void run(bool head) {
        constexpr uint32_t kId = 21;
        const Bytes before = pattern(300, 1), after = pattern(1200, 2);
        start(head);
        if (head) ASSERT_FALSE(headUnreachable()) << "the head's bring-up did not complete: load status "
            << device->getFpgaLoadStatus().getCode();
        Medium& medium = head ? *headMedium() : basecardMedium();
        ASSERT_EQ(write(kId, before, head ? headId() : basecardId()), 0);
        stop();
        const std::vector<uint8_t> oldImage = medium.snapshot();

        // The whole write, to count its medium operations.
        start(head);
        const uint64_t first = medium.operations();
        ASSERT_EQ(write(kId, after, head ? headId() : basecardId()), 0);
        const uint64_t total = medium.operations() - first;
        ASSERT_GT(total, 1u);
        ASSERT_EQ(readAfterRestart(head, kId), after);
        stop();

        uint64_t sawOld = 0, sawNew = 0;
        for (uint64_t cut = 0; cut < total; ++cut) {
            SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(total) + " operations");
            medium.restore(oldImage);
            start(head);
            medium.cutPowerAfter(cut);
            write(kId, after, head ? headId() : basecardId());  // whatever it reports: the power went
            stop();
            medium.restorePower();
            const Bytes seen = readAfterRestart(head, kId);
            stop();
            if (seen == before) {
                ++sawOld;
            } else {
                EXPECT_EQ(seen, after) << "neither the old nor the new content";
                ++sawNew;
            }
        }
        EXPECT_GT(sawOld, 0u);
    }
};

TEST_F(PowerCut, AtEveryOperationOfABasecardWriteLeavesOldOrNew) { run(false); }
TEST_F(PowerCut, AtEveryOperationOfAHeadWriteLeavesOldOrNew) { run(true); }

}  // namespace
}  // namespace calibration_test

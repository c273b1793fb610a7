// A step that replaces the image saves I/O port 2's setting and target words before it turns the port
// off, and its undo writes them back. A card that leaves the bus at the save and is back before the next
// write gets no word of all ones: the save is refused (-52018), nothing is recorded to put back, and the
// port keeps the words it had.
#include "hw/leave_until_write.h"
#include "tests/fpga/object/fpga_step_paths.h"

namespace fpgadevicetest {
// Named: this file shares a translation unit with other FPGA tests in a unity build.
namespace fpga_step_port_save_gone {
namespace {

namespace v = qokova::nVyx3;

using PortSaveGone = StepPaths;

TEST_P(PortSaveGone, NoPortWordOfAllOnesIsWrittenBack) {
    auto& a = open();
    bool downloaded = false;
    ASSERT_EQ(configure(a, kSignatureA, &downloaded), 0);
    if (GetParam() == StepPath::kConfigure) releasePersonality(a, 0, false);
    const uint32_t setting = card->bar0().load(v::kIoPort2Setting, 4);
    const uint32_t target = card->bar0().load(v::kIoPort2TargetWord, 4);
    card->log().clear();
    {
        hwtest::LeaveUntilWrite cut(*card, v::kIoPort2Setting, 1, [this](bool gone) {
            if (gone) virtualCard->leaveBus();
            else virtualCard->returnToBus();
        });
        EXPECT_EQ(runStepPath(a, a), -52018);
        EXPECT_TRUE(cut.progress().left);
    }
    virtualCard->returnToBus();
    for (const hosthw::Access& access : card->log().take()) {
        if (!access.write) continue;
        EXPECT_NE(access.offset, v::kIoPort2Setting) << std::hex << access.value;
        EXPECT_NE(access.offset, v::kIoPort2TargetWord) << std::hex << access.value;
    }
    EXPECT_EQ(card->bar0().load(v::kIoPort2Setting, 4), setting);
    EXPECT_EQ(card->bar0().load(v::kIoPort2TargetWord, 4), target);
}

INSTANTIATE_TEST_SUITE_P(Table, PortSaveGone, replacingPaths(), stepPathName);

}  // namespace
}  // namespace fpga_step_port_save_gone
}  // namespace fpgadevicetest

// An IRQ status of all ones is every IRQ raised only when the block's enable register confirms that the
// block answers. An enable register that cannot be read confirms nothing: the look fails, no IRQ.
#include <gtest/gtest.h>

#include "core/fpga/interrupt/interrupt_manager.h"
#include "core/fpga/irq/irq_handler.h"
#include "host/hw/lo1/board_bus.h"

namespace {

constexpr uint32_t kBlock = 0x100;
constexpr uint32_t kEnable = kBlock + 0;
constexpr uint32_t kStatus = kBlock + 12;

// A manager with no card interrupt behind it: the handler only needs its slot to enable.
class QuietManager final : public qokova::InterruptManagerBase {
  public:
    QuietManager() : InterruptManagerBase(nullptr) {}
    void registerIsr(nQOAPALS100::tStatus&) override {}
    void configureInterruptEnables(bool, bool, bool, bool, nQOAPALS100::tStatus&) override {}
};

TEST(IrqStatusUnconfirmed, AnEnableRegisterThatCannotBeReadConfirmsNoIrq) {
    hosthw::boards::BoardBus bus;
    nQOAPALS100::tStatus made;
    QuietManager manager;
    qokova::IrqHandler handler(&bus, &manager, made);
    handler.setRegisterOffset(kBlock);
    handler.enable(made);
    ASSERT_TRUE(made.isSuccess());
    bus.failAt(kStatus, 0);  // all ones, read without a failure
    struct Case {
        const char* what;
        int64_t enableCode;  // 0: the enable register answers all ones; else its read fails so
    } const cases[] = {{"enable reads all ones", 0}, {"enable read fails", -52005}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus.failAt(kEnable, c.enableCode);
        nQOAPALS100::tStatus status;
        bool timedOut = false;
        EXPECT_EQ(handler.waitOnIrqs(0x30, 0, &timedOut, status), 0u);
        EXPECT_TRUE(status.isFatal());
    }
    nQOAPALS100::tStatus off;
    handler.disable(off);
}

}  // namespace

// The virtual Drevik head's LO bias board: its supply enables and switch controls read back exactly what
// was written, so the power sequencing's readback checks see what it switched.
#include <gtest/gtest.h>

#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/lo1/board_bus.h"

namespace {

using hosthw::boards::BoardBus;
using hosthw::heads::zr1::Zr1Head;
using hosthw::heads::zr1::Zr1HeadConfig;
using nQOAPALS100::tStatus;

TEST(Zr1DrevikLoBoard, SupplyAndSwitchWordsReadBackAsWritten) {
    constexpr uint32_t kBase = 0x4000;
    Zr1Head head{kBase, Zr1HeadConfig::drevik()};
    BoardBus bus{0x10000};
    for (auto* model : head.models()) bus.attach(model);
    for (uint32_t offset : {0xC60u, 0xCC8u, 0xC98u, 0xCD8u}) {
        SCOPED_TRACE(offset);
        for (uint32_t value : {0x70FFFu, 0x3u, 0u}) {
            tStatus s;
            bus.write32(kBase + offset, value, s);
            EXPECT_EQ(bus.read32(kBase + offset, s), value);
            EXPECT_EQ(s.getCode(), 0);
        }
    }
}

}  // namespace

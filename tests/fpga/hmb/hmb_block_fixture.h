// A card whose personality carries a host-memory-buffer block, over bus-contiguous pages (a buffer is
// handed to the block as one bus address), for the end-to-end fixture Base.
#pragma once

#include "tests/fpga/e2e_fixture.h"

namespace fpgadevicetest {

template <typename Base>
class WithHmbBlock : public Base {
  protected:
    static constexpr uint32_t kHmbOffset = 0x10000;
    static constexpr uint16_t kFirstBuffer = 0x2000;   // kind 2, index 0
    static constexpr uint16_t kSecondBuffer = 0x2FFF;  // kind 2, the second buffer

    void SetUp() override { this->plugCardWithHmb(kHmbOffset); }
    void TearDown() override { expectCleanUnloadWithBlock(); }

    // The unload comes first, then the block, then the card it sits on; the unload leaves nothing behind.
    void expectCleanUnloadWithBlock() {
        const hostharness::UnloadReport report = this->closeAndUnload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems.front());
        this->dropHmbBlock();
        this->virtualCard.reset();
    }
};

}  // namespace fpgadevicetest

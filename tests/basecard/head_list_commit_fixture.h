// A running virtual basecard with a Grovan head and a Morvex switch behind it, and a client of
// "brannic_vexak" with a list-mode commit open on it: the head's maps are snooped by every commit
// opened on the card. The board interrupt changes the accessories under the commit.
#pragma once

#include <cstdint>
#include <vector>

#include "core/regaccess/listmode/listmode_codes.h"
#include "tests/basecard/grovan_head_fixture.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/listmode.h"

namespace basecard_test {

class HeadListCommit : public GrovanHeadCard {
  protected:
    // The basecard's snooped IF setup map: its debug LED register at offset 0x10, which a snooped
    // commit addresses in the acquisition engine's data-path block.
    static constexpr const char* kMap = "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap";
    static constexpr uint32_t kDebugLed = 0x003674;
    static constexpr uint64_t kDebugLedInBlock = 0x1300 + 0x10;

    // The card with the head and the switch, the client's open, and its commit opened at step 0.
    void openCommit() {
        plugHead(hosthw::heads::AutoHwMode::kRunning, {}, true);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_NE(grovan(), nullptr);
        ASSERT_NE(morvex(), nullptr);
        ASSERT_NE(grovan()->snoopingHandleCount(), 0u);
        ASSERT_NE(morvex()->snoopingHandleCount(), 0u);
        auto opened = harness.open("brannic_vexak");
        ASSERT_TRUE(opened.has_value());
        file_ = *opened;
        ASSERT_EQ(lm().setContext(listmodeclient::enginePath()).status, 0);
        ASSERT_EQ(lm().startCommit().status, 0);
        ASSERT_EQ(lm().step(0).status, 0);
    }
    void closeClient() {
        if (file_.session != nullptr) harness.close(file_);
        file_ = hostharness::File{};
    }
    void TearDown() override {
        closeClient();
        GrovanHeadCard::TearDown();
    }
    listmodeclient::Client lm() { return listmodeclient::Client(harness, file_); }
    armclient::Client regs() { return armclient::Client(harness, file_); }

    // Raises the sources with the accessory events enabled and runs the board handler as the
    // interrupt thread would.
    void interrupt(uint32_t bits) {
        auto& control = board()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        nQOAPALS100::tStatus status;
        control.store(nVEXAK000::tTessorInterruptHandler::kAttachEnable |
                      nVEXAK000::tTessorInterruptHandler::kRemoveEnable |
                      nVEXAK000::tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        ASSERT_EQ(status.getCode(), 0);
        card->fixedLogic().raise(bits);
        device->getBoardSupport()->getInterruptHandler().handle();
    }
    // The write addresses of the instructions in the client's compiled list.
    static std::vector<uint64_t> writeAddresses(const std::vector<uint64_t>& words) {
        std::vector<uint64_t> out;
        for (size_t i = 0; i + 1 < words.size(); i += 2) {
            const uint64_t control = words[i + 1];
            if (static_cast<uint8_t>(control >> 48) == listmodek::pcode::kOpWrite)
                out.push_back(static_cast<uint32_t>(control));
        }
        return out;
    }

    hostharness::File file_{};
};

}  // namespace basecard_test

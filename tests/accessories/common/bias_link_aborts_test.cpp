// The bias-board link of a ZR1 head waits up to 5 ms for its master to report the link up; once the
// device aborts its list read resources (removal, stop, reset) the wait ends at once with the abort's
// code, and the board's stored link result holds it. The Sulmar links its boards only where the link
// predicates are built in; the Drevik's board link is driven directly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/accessories/drevik/drevik_capabilities.h"
#include "core/accessories/drevik/drevik_quillon_bus.h"
#include "core/accessories/drevik/drevik_regmap_support.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/accessories/sulmar/zr1_quillon_bus.h"
#include "core/platform/features.h"
#include "host/hw/heads/zr1/zr1_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/kal/clock_control.h"
#include "tests/accessories/common/abort_tap.h"

namespace {

using hosthw::heads::zr1::Zr1Head;
using hosthw::heads::zr1::Zr1HeadConfig;
using nQOAPALS100::tStatus;

constexpr i64 kAbort = nQOAPALS100::kStatusNotAcceptingIO;
constexpr u32 kBase = 0x8000;
constexpr u64 kMs = 1'000'000;

// A head whose bias boards never report their link up within the driver's 5 ms.
Zr1HeadConfig slowLinking(Zr1HeadConfig config) {
    config.timings.linkNs = 1'000'000'000;
    return config;
}

struct LinkCase {
    const char* name;
    Zr1HeadConfig config;
    u32 master;  // the power-control master of the first board linked
    bool built;  // the link runs in this build
    // Links over the head on the bus with the given aborts; the first board's stored result.
    std::function<i64(hosthw::boards::BoardBus&, armki::ARMDispatcher&, const nVEXAK000::nHeadWaits::tAborts*,
                      tStatus&)>
        link;
};

TEST(Zr1BiasLinkAborts, TheLinkUpWaitEndsWithTheAbortsCode) {
    const LinkCase cases[] = {
        {"Drevik Tx board", slowLinking(Zr1HeadConfig::drevik()), 0x3E0, true,
         [](hosthw::boards::BoardBus& bus, armki::ARMDispatcher& dispatcher,
            const nVEXAK000::nHeadWaits::tAborts* aborts, tStatus& status) {
             tStatus built;
             nVEXAK000::tDrevikRegMapSupport maps({&bus, kBase, 0, 0x1200}, dispatcher, 0, built);
             nVEXAK000::tDrevikDeviceCapabilities capabilities;
             nVEXAK000::ZR1BQuillonBus link(nullptr, 0, &maps, &capabilities);
             link.setWaitAborts(aborts);
             tStatus result;
             link._linkDaughterBiasBoard(maps.pwrCtrl()->BoardControlRegMapWin.TxBiasBusExpWin, *maps.txBias(),
                                         nVEXAK000::ZR1BQuillonBus::kTxBoardId,
                                         nVEXAK000::ZR1BQuillonBus::kDriverVersion,
                                         nVEXAK000::ZR1BQuillonBus::kDualOldest, result, status);
             return result.getCode();
         }},
        {"Sulmar's first board", slowLinking(Zr1HeadConfig::sulmar()),
         featureToggleZR1LinkLoBias() ? 0x3F0u : 0x3E8u,
         featureToggleZR1LinkLoBias() || featureToggleZR1LinkDualBias(),
         [](hosthw::boards::BoardBus& bus, armki::ARMDispatcher& dispatcher,
            const nVEXAK000::nHeadWaits::tAborts* aborts, tStatus& status) {
             tStatus built;
             nVEXAK000::tSulmarRegMapSupport maps({&bus, kBase + 0x80, 0x80, 0xF80}, dispatcher, 0, built);
             nVEXAK000::ZR1QuillonBus link(nullptr, 0, &maps, nullptr);
             link.setWaitAborts(aborts);
             link.linkBiasBoards(status);
             return (featureToggleZR1LinkLoBias() ? link.loLinkStatus() : link.rxLinkStatus()).getCode();
         }},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.built) continue;
        hosthw::boards::BoardBus bus{0x10000};
        Zr1Head head(kBase, c.config);
        for (auto* model : head.models()) bus.attach(model);
        armki::ARMDispatcher dispatcher;
        tStatus made;
        listmodek::ListModeRegisterReadResources aborts{made};
        // Aborted while the link waits: the reset, the training and the first polls have read the
        // master by then.
        accessories_test::AbortTap tap(bus, head.models(), kBase + c.master, aborts, kAbort, 6);
        tStatus status;
        const u64 start = hostkal::virtualNow();
        const i64 stored = c.link(bus, dispatcher, &aborts, status);
        const u64 took = hostkal::virtualNow() - start;
        EXPECT_EQ(status.getCode(), kAbort);
        EXPECT_EQ(stored, kAbort);
        EXPECT_GE(tap.reads(), 6u);
        // The 2 ms before the LO board's link is a sleep of its own.
        EXPECT_LT(took, 4 * kMs);
        for (auto* model : head.models()) bus.detach(model);
    }
}

}  // namespace

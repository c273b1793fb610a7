// The waits a client can start on a Sulmar head end with the abort's code once the device aborts its
// list read resources (removal, reset, close): the temperature conversions, a detector sample, an
// attenuator's ready wait in a commit and the spurious-alert reads of the arming. The manager hands the
// resources of the shared timers it is given to every primitive that waits.
#include "core/accessories/grovan/grovan_identity.h"
#include "core/accessories/sulmar/primitives/sulmar_primitive_manager.h"
#include "core/primitives/framework/shared_timer_manager.h"
#include "tests/accessories/common/abort_tap.h"
#include "tests/accessories/sulmar/sulmar_head_fixture.h"
#include "tests/accessories/common/head_services.h"

namespace sulmartest {
namespace {

using namespace nVEXAK000;
using accessories_test::AbortTap;

constexpr i64 kAbort = nQOAPALS100::kStatusNotAcceptingIO;
constexpr u32 kTxBoard = kHead + 0x800;

class SulmarWaitAborts : public SulmarHead {
  protected:
    SulmarWaitAborts() {
        boardsReady();
        build(0);
        identity[0] = kSulmarProductCode;
        tStatus s;
        policies = std::make_unique<tSulmarReservationPolicies>(0, services.registry(), s);
        manager.reset(new (s, true) tNorwyndPrimitiveManager(identity, maps.get(), policies.get(), nullptr, nullptr,
                                                             &timers, power.get(), s));
        manager->createPrimitives(s);
        EXPECT_EQ(s.getCode(), 0);
    }
    ~SulmarWaitAborts() override {
        manager.reset();
        policies.reset();
    }
    u64 elapsedMs(const std::function<void()>& step) {
        const u64 start = hostkal::virtualNow();
        step();
        return (hostkal::virtualNow() - start) / kMs;
    }

    // The shared timers on a bus of their own: only their list read resources matter here.
    accessories_test::HeadServices services;
    SharedTimerManager& timers = services.timers;
    listmodek::ListModeRegisterReadResources& readResources = services.readResources;
    std::unique_ptr<tSulmarReservationPolicies> policies;
    std::unique_ptr<tNorwyndPrimitiveManager> manager;
};

TEST_F(SulmarWaitAborts, EachClientWaitEndsWithTheAbortsCode) {
    if (!featureToggleZR1LinkDualBias()) GTEST_SKIP() << "the Tx bias board's waits need its link";
    struct Case {
        const char* name;
        u32 address;        // the register that never becomes ready
        u32 stuck;          // what it reads
        u64 timeOutMs;      // what the wait would otherwise take
        std::function<void(tNorwyndPrimitiveManager&, tStatus&)> wait;
    };
    const ConfigV1ki::SessionInformation session{};
    const Case cases[] = {
        {"power-control temperature", kHead + 0x220, 0, 10,
         [](tNorwyndPrimitiveManager& m, tStatus& s) {
             i32 sum = 0, divisor = 0;
             m.getTemperature(46, 4, &sum, &divisor, s);
         }},
        {"Tx bias temperature", kTxBoard + 0x60, 0, 10,
         [](tNorwyndPrimitiveManager& m, tStatus& s) {
             i32 sum = 0, divisor = 0;
             m.getTemperature(54, 4, &sum, &divisor, s);
         }},
        {"detector sample", kTxBoard + 0x1E0, 0, 1000,
         [](tNorwyndPrimitiveManager& m, tStatus& s) {
             u32 samples[4] = {};
             m.getSamples(0, 0, ConfigV1ki::ComponentUID{1024, 120, 0}, samples, 4, s);
         }},
        {"attenuator ready in a commit", kTxBoard + 0x70, 0, 10,
         [&session](tNorwyndPrimitiveManager& m, tStatus& s) { m.rfOutGain()->impl().commit(4, 1, session, s, true); }},
        {"spurious-alert reads", kTxBoard + 0x98, 1, 250,
         [](tNorwyndPrimitiveManager& m, tStatus& s) {
             m.irq()->enableTemperatureAlertInterrupt(s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readResources.resumeWaits();
        if (c.address >= kTxBoard) {
            head.board(0xB2)->setState(c.address - kTxBoard, c.stuck);
        } else {
            pnc().setTmp122Stuck(true);
        }
        AbortTap tap(bus, head.models(), c.address, readResources, kAbort, 3);
        tStatus s;
        const u64 ms = elapsedMs([&] { c.wait(*manager, s); });
        EXPECT_EQ(s.getCode(), kAbort);
        EXPECT_GE(tap.reads(), 3u);
        EXPECT_LT(ms, c.timeOutMs);
        boardsReady();
        pnc().setTmp122Stuck(false);
    }
}

}  // namespace
}  // namespace sulmartest

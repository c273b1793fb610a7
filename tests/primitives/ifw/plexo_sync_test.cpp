// Plexo clock synchronisation over a directory with both engines' Plexo blocks: discovery, the clock
// configuration that repeats for free, coarse adjustment with its bounded wait on the virtual clock,
// medium adjustment, trigger synchronisation (indices past the sync-master register refused), sync
// pulses and time measurement.
#include <memory>

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/plexo_sync.h"
#include "core/regaccess/ifw/subsystem_map.h"
#include "host/kal/clock_control.h"
#include "primitives/ifw/ifw_model.h"

namespace ifwprimtest {
namespace {

using wqtifwprim::ContextPath;
using wqtifwprim::PlexoSyncControl;

// The two engines' bases in subsystem 1, and the offsets of each Plexo block and the engine map
// within a base.
constexpr uint64_t kGen = 0x1000, kAcq = 0x2000;
constexpr uint64_t kGenerator = 0x200, kSyncPulse = 0x300, kTrigger0 = 0x400, kTrigger3 = 0x500, kTdc = 0x600,
                   kEngineMap = 0x800;

// Builds one subsystem entry: a root context, then for each engine its engine context (2400 at
// kGen, 2401 at kAcq) with its children. The two 704 contexts sit at kTrigger0 and kTrigger3, the
// only trigger indices that find a synchroniser. generatorOldest goes only into the generator
// contexts.
hosthw::ifw::DirectoryData plexoDirectory(uint64_t generatorOldest) {
    hosthw::ifw::DirectoryData data;
    hosthw::ifw::DirectoryEntry entry;
    entry.subsystemId = 1;
    entry.contexts.push_back({1, 1, 1, 0, 2, 0});
    for (uint64_t base : {kGen, kAcq}) {
        entry.contexts.push_back({base == kGen ? 2400u : 2401u, 1, 1, 0, 1, base});
        entry.contexts.push_back({700, 1, 0, 0, 5, base + 0x100});
        entry.contexts.push_back({701, 1, generatorOldest, 0, 0, base + kGenerator});
        entry.contexts.push_back({702, 1, 0, 0, 0, base + kSyncPulse});
        entry.contexts.push_back({704, 1, 0, 0, 0, base + kTrigger0});
        entry.contexts.push_back({704, 1, 0, 3, 0, base + kTrigger3});
        entry.contexts.push_back({108, 1, 0, 0, 0, base + kTdc});
    }
    data.entries = {entry};
    return data;
}

class PlexoTest : public IfwModel {
  protected:
    void build(bool withoutTimeMeasurement = false, uint64_t generatorOldest = 0) {
        // Starts from an empty space, so build can set up a different directory each time.
        space.clearBlocks();
        space.setDirectory(plexoDirectory(generatorOldest));
        for (uint64_t base : {kGen, kAcq}) {
            for (uint64_t block : {kGenerator, kSyncPulse, kTrigger0, kTrigger3, kEngineMap})
                space.addBlock(1, base + block, 0x100, std::make_unique<hosthw::ifw::RegisterFile>());
            hosthw::ifw::TimeMeasurementEngine::Options options;
            options.capabilities[0] = 0x0000000100000024;
            options.capabilities[3] = 0x10;
            // tdc[0] is the generation engine's time-measurement block and tdc[1] the acquisition
            // engine's.
            tdc[base == kGen ? 0 : 1] =
                space.add(1, base + kTdc, 0x100, std::make_unique<hosthw::ifw::TimeMeasurementEngine>(options));
        }
        tStatus status;
        // The subsystem map is built from the directory installed above; context 0 is the root the
        // factory searches.
        map.reset(new (status, true) qoifw::SubsystemMap(&target, status));
        ASSERT_EQ(status.getCode(), 0);
        root = map->getContext(0, status);
        // The engine contexts sit on kEngineMap, so engine-register writes show up at base +
        // kEngineMap.
        genContext.initialize(1, kGen + kEngineMap, 2402, 0, 2, 2, nullptr, 0);
        acqContext.initialize(1, kAcq + kEngineMap, 2403, 0, 2, 2, nullptr, 0);
        wqtifwprim::PlexoSyncResourcesFactory factory(&genMap, &acqMap);
        resources.reset(factory.createResources(&target, root, withoutTimeMeasurement, status));
        ASSERT_EQ(status.getCode(), 0);
        // Drops the discovery traffic, so tests see only their own accesses.
        dropLog();
    }
    // A path of just the engine context. The caller owns the session, which is null when creation
    // fails.
    std::unique_ptr<PlexoSyncControl> session(u16 engineUid, tStatus& status) {
        ContextPath p;
        p.push_back({engineUid, 0}, status);
        return std::unique_ptr<PlexoSyncControl>(resources->createPlexoSyncSession(p, status));
    }
    // Subsystem 1 writes within 0x100 of base.
    std::vector<Write> writesAt(uint64_t base) { return takeWrites(1, base); }
    hosthw::ifw::RegisterFile& block(uint64_t engine, uint64_t offset) {
        auto* file = registerFiles[engine + offset];
        return *file;
    }

    std::unique_ptr<qoifw::SubsystemMap> map;
    const qoifw::ContextInterface* root = nullptr;
    qoifw::Context genContext, acqContext;
    qoifw::InstructionTargetMXRM genAccess{&target, &genContext, true};
    qoifw::InstructionTargetMXRM acqAccess{&target, &acqContext, true};
    nWQTGenerationRegisters::tWQTGenerationRegisters genMap{&genAccess, 0, 0, 0xFFFFFFFF};
    nWQTAcquisitionRegisters::tWQTAcquisitionRegisters acqMap{&acqAccess, 0, 0, 0xFFFFFFFF};
    std::unique_ptr<wqtifwprim::PlexoSyncResources> resources;
    hosthw::ifw::TimeMeasurementEngine* tdc[2] = {};
    std::map<uint64_t, hosthw::ifw::RegisterFile*> registerFiles;
};

TEST_F(PlexoTest, ConfigureClockOnceAndAgainForFree) {
    build();
    tStatus status;
    auto s = session(2400, status);
    ASSERT_NE(s, nullptr);
    // The value written to register 2 packs the first argument into the high half and the second
    // into the low half: 0x11 and 0x22 give 0x0000001100000022.
    s->configureClock(0x11, 0x22, status);
    EXPECT_EQ(writesAt(kGen + kGenerator),
              (std::vector<Write>{{0, 0}, {1, 1}, {2, 0x0000001100000022}, {0, 1}}));  // the map starts dirty
    s->configureClock(0x11, 0x22, status);
    // An identical second call makes no reads and no writes.
    EXPECT_TRUE(space.takeLog().empty());
    s->configureClock(0x11, 0x23, status);
    EXPECT_EQ(writesAt(kGen + kGenerator), (std::vector<Write>{{0, 0}, {1, 1}, {2, 0x0000001100000023}, {0, 1}}));
    EXPECT_EQ(status.getCode(), 0);

    // A failed configuration reprograms fully next time.
    space.injectError(1, kGen + kGenerator + 2, 1);
    tStatus failed;
    // The sequence stops at the failed write to register 2, so the final write of 1 to register 0
    // never happens.
    s->configureClock(0x11, 0x24, failed);
    EXPECT_EQ(failed.getCode(), qoifw::kStatusInstructionFailed);
    EXPECT_EQ(writesAt(kGen + kGenerator), (std::vector<Write>{{0, 0}, {1, 1}, {2, 0x0000001100000024}}));
    s->configureClock(0x11, 0x24, status);
    // The leading 0 to register 0 had already gone through, so it is skipped and the rest of the
    // sequence is written.
    EXPECT_EQ(writesAt(kGen + kGenerator), (std::vector<Write>{{1, 1}, {2, 0x0000001100000024}, {0, 1}}));
}

TEST_F(PlexoTest, CoarseAdjustWaitsBoundedOnTheVirtualClock) {
    build();
    tStatus status;
    auto s = session(2401, status);
    const uint64_t tickUs = hostkal::timerInterval();
    struct Case {
        const char* name;
        i32 timeoutMs;
        uint64_t expectedUs;  // the limit before the tick
    };
    // A limit of -1, or any limit above 10 s, waits 10 s. 2'147'484 ms is 2'147'484'000 us, just
    // past the largest signed 32-bit value (2'147'483'647), and is also capped to 10 s.
    const Case cases[] = {
        {"5 ms", 5, 5000},
        {"no limit waits 10 s", -1, 10'000'000},
        {"above 10 s waits 10 s", 3'000'000, 10'000'000},
        {"past the 32-bit microsecond range", 2'147'484, 10'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t sleeps = hostkal::clockStats().sleeps;
        const uint64_t start = hostkal::virtualNow();
        tStatus s1;
        // The done bit is never set, so each case runs to its limit.
        s->coarseAdjust(7, c.timeoutMs, s1);
        const uint64_t elapsedUs = (hostkal::virtualNow() - start) / 1000;
        EXPECT_EQ(s1.getCode(), -52007);
        EXPECT_GE(elapsedUs, c.expectedUs);
        // Two ticks plus 500 us of slack.
        EXPECT_LE(elapsedUs, c.expectedUs + 2 * tickUs + 500);
        EXPECT_EQ(hostkal::clockStats().sleeps, sleeps);
    }
    // Register 3 takes 7 only once because the value never changes, while register 4 takes 1 on
    // each of the four calls.
    EXPECT_EQ(writesAt(kAcq + kGenerator), (std::vector<Write>{{3, 7}, {4, 1}, {4, 1}, {4, 1}, {4, 1}}));

    tStatus below;
    s->coarseAdjust(7, -2, below);
    // -1 is the only negative limit accepted.
    EXPECT_EQ(below.getCode(), cbak::kPrimitiveMissing);
    tStatus zero;
    // A step of zero returns success without touching the space.
    s->coarseAdjust(0, 5, zero);
    EXPECT_EQ(zero.getCode(), 0);
    EXPECT_TRUE(space.takeLog().empty());
}

TEST_F(PlexoTest, CoarseAdjustEndsWhenDone) {
    build();
    tStatus status;
    auto s = session(2401, status);
    // The done bit is there: no limit still returns at once.
    tStatus setStatus;
    // Writes straight through the target, past the map's cache: subsystem 1, register 5 of the
    // acquisition generator, value 1.
    target.write({1, kAcq + kGenerator + 5, 1}, true, setStatus, 0);
    s->coarseAdjust(9, -1, status);
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(PlexoTest, MediumAdjustmentAndTriggerSynchronization) {
    build();
    tStatus status;
    auto s = session(2400, status);
    // 255 is the largest adjustment accepted.
    s->applyMediumAdjustment(256, status);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
    tStatus ok;
    s->applyMediumAdjustment(255, ok);
    s->applyMediumAdjustment(255, ok);
    // The repeated 255 matches the cached value, so only one write is made.
    EXPECT_EQ(writesAt(kGen + kEngineMap), (std::vector<Write>{{0x51, 255}}));

    struct Row {
        const char* name;
        u32 index;
        plexosync_TriggerConfiguration config;
        std::vector<Write> synchroniser;
        std::vector<Write> engine;
        i64 code = 0;
    };
    // Index 3 "on" writes 0x2 and then 0x3 to the synchroniser and sets bit 3 (0x8) in engine
    // register 0x50. "off" clears that bit without touching the synchroniser. Mode 2, an index
    // with no synchroniser, and indices past 63 are refused before any write.
    const Row rows[] = {
        {"trigger 3 on", 3, {1, 0, 1, 1}, {{0, 0x2}, {0, 0x3}}, {{0x50, 0x8}}},
        {"trigger 3 off", 3, {1, 0, 1, 0}, {}, {{0x50, 0x0}}},
        {"bad mode", 3, {1, 2, 0, 1}, {}, {}, cbak::kPrimitiveMissing},
        {"no synchroniser", 2, {1, 0, 0, 1}, {}, {}, cbak::kPrimitiveMissing},
        // 67 would be bit 3 of the 64-bit register: refused before any write.
        {"index 67", 67, {1, 0, 0, 1}, {}, {}, cbak::kPrimitiveMissing},
        {"index 255", 255, {1, 0, 0, 1}, {}, {}, cbak::kPrimitiveMissing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tStatus s1;
        s->configureTriggerSynchronization(row.index, row.config, s1);
        EXPECT_EQ(s1.getCode(), row.code);
        // Writes are taken after each row, so every row's expectations cover only that row.
        EXPECT_EQ(writesAt(kGen + kTrigger3), row.synchroniser);
        EXPECT_EQ(writesAt(kGen + kEngineMap), row.engine);
    }
    tStatus zero;
    s->configureTriggerSynchronization(0, {0, 1, 1, 0}, zero);  // the map's registers start dirty
    EXPECT_EQ(writesAt(kGen + kTrigger0), (std::vector<Write>{{0, 0}}));
    EXPECT_EQ(zero.getCode(), 0);
}

TEST_F(PlexoTest, SyncPulseAndTimeMeasurement) {
    build();
    tStatus status;
    auto s = session(2401, status);
    // Each pulse writes register 0 even when the value is unchanged.
    s->generateSyncPulse(status);
    s->generateSyncPulse(status);
    EXPECT_EQ(writesAt(kAcq + kSyncPulse), (std::vector<Write>{{0, 1}, {0, 1}}));

    // Values for the acquisition engine's measurement block, since the session is for 2401.
    tdc[1]->options().first = 0x10;
    tdc[1]->options().second = 0x20;
    tdc[1]->options().third = 0x30;
    s->triggerTimeMeasurement(status);
    qofxptype::Number first, second;
    u64 third = 0;
    s->readTimeMeasurement(100, first, second, third, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(first.getRawBits(), 0x10u);
    EXPECT_EQ(third, 0x30u);
    // The caller fills in the size and the struct version; the call reports version 1.
    qoftdc::CommandControlTraits traits{};
    traits.size = 48;
    traits.structVersion = 1;
    s->getTimeMeasurementTraits(&traits, status);
    EXPECT_EQ(traits.version, 1u);
    tStatus negative;
    // A negative timeout is refused.
    s->readTimeMeasurement(-1, first, second, third, negative);
    EXPECT_EQ(negative.getCode(), cbak::kPrimitiveMissing);
    // With an error already in the status the state reads 4; with a clear status it reads 0.
    EXPECT_EQ(s->getState(negative), 4u);
    EXPECT_EQ(s->getState(status), 0u);
    tStatus unsupported;
    // Returns 0 and leaves kPrimitiveNotSupported.
    EXPECT_EQ(s->unsupportedOperation2(unsupported), 0u);
    EXPECT_EQ(unsupported.getCode(), cbak::kPrimitiveNotSupported);
}

TEST_F(PlexoTest, WithoutTimeMeasurementEveryMeasurementFails) {
    // Resources built without time measurement.
    build(true);
    tStatus status;
    auto s = session(2400, status);
    ASSERT_NE(s, nullptr);
    qofxptype::Number first, second;
    u64 third = 0;
    qoftdc::CommandControlTraits traits{};
    using Op = void (*)(PlexoSyncControl&, tStatus&, qofxptype::Number&, qofxptype::Number&, u64&,
                        qoftdc::CommandControlTraits&);
    // Captureless lambdas turned into one function-pointer type, so all four operations run in a
    // single loop.
    const Op ops[] = {
        [](auto& c, auto& s, auto&, auto&, auto&, auto&) { c.triggerTimeMeasurement(s); },
        [](auto& c, auto& s, auto&, auto&, auto&, auto&) { c.clearTimeMeasurement(s); },
        [](auto& c, auto& s, auto& a, auto& b, auto& t, auto&) { c.readTimeMeasurement(10, a, b, t, s); },
        [](auto& c, auto& s, auto&, auto&, auto&, auto& tr) { c.getTimeMeasurementTraits(&tr, s); },
    };
    for (Op op : ops) {
        // A fresh status for each operation, so every one must fail with kStatusNoSession on its
        // own.
        tStatus s1;
        op(*s, s1, first, second, third, traits);
        EXPECT_EQ(s1.getCode(), nQOAPALS100::kStatusNoSession);
    }
}

TEST_F(PlexoTest, SessionLookups) {
    build();
    tStatus status;
    ContextPath empty;
    // An empty path finds no engine.
    EXPECT_EQ(resources->createPlexoSyncSession(empty, status), nullptr);
    EXPECT_EQ(status.getCode(), cbak::kPrimitiveMissing);
    tStatus notEngine;
    ContextPath p;
    p.push_back({2400, 0}, notEngine);
    p.push_back({700, 0}, notEngine);
    // A path that ends at a 700 child rather than an engine context is refused.
    EXPECT_EQ(resources->createPlexoSyncSession(p, notEngine), nullptr);
    EXPECT_EQ(notEngine.getCode(), cbak::kPrimitiveMissing);
}

TEST_F(PlexoTest, AFailedSubsystemIsReportedByEverySession) {
    // Generator contexts whose oldest accepted version is 1 make resource creation fail with
    // kStatusRequesterTooOld.
    build(false, 1);  // the generators no longer accept a requester of version 0
    EXPECT_EQ(resources->creationStatus().getCode(), qoifw::kStatusRequesterTooOld);
    for (u16 engine : {2400, 2401}) {
        tStatus status;
        // Every session creation, for either engine, returns null and reports the stored creation
        // code.
        EXPECT_EQ(session(engine, status), nullptr);
        EXPECT_EQ(status.getCode(), qoifw::kStatusRequesterTooOld);
    }
}

}  // namespace
}  // namespace ifwprimtest

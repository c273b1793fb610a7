// Primitive framework dispatch: a settings-group command through the composite manager (offered to the
// basecard's manager, which does not understand it, then to a head's manager, which hands it to its
// primitive) against calling the same primitive's operation directly; and one gain setting routed by
// identifier through the composite, the head's registry and the override check against the primitive's
// own ConfigV1_setGains.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/primitives/framework/composite_primitive_manager.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/primitives/framework/primitive_manager_common.h"

namespace {

using nQOAPALS100::tStatus;

// A head's primitive that takes commands as messages and records gains.
class CommandPrimitive final : public cbak::iPrimitive {
  public:
    using cbak::iPrimitive::ConfigV1_sendMessage;
    using cbak::iPrimitive::ConfigV1_setGains;
    // This method does nothing once status is fatal. Otherwise it adds instance + id + type to
    // handled so the call has an observable effect; through the head manager, id 12 and type 1 add
    // 13.
    void ConfigV1_sendMessage(u32 instance, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation&, tStatus& status) override {
        if (status.isFatal()) return;
        handled += instance + id + type;
    }
    // Reads settings[0] without checking count, so callers must pass at least one setting; it adds
    // that setting's value plus count.
    void ConfigV1_setGains(u32, const ConfigV1ki::GainSetting* settings, u32 count,
                           rfvrdreserve::ReservationClientID, tStatus& status) override {
        if (status.isFatal()) return;
        handled += settings[0].value + count;
    }
    u64 handled = 0;
};

// Answers only the component query from its own registry, which is constructed with this manager
// as its owner.
class BasecardManager final : public nVEXAK000::iBasecardPrimitiveManager {
  public:
    BasecardManager() : registry(this) {}
    const ComponentUIDs& getComponentUIDs(tStatus&) override { return registry.getComponentUIDs(); }
    nVEXAK000::PrimitiveManagerCommon registry;
};

// Gains go to the registry, which routes them by identifier to the primitives added to it.
// Commands go to the single primitive, one message per identifier with instance 0, while the
// payload and response buffers are ignored.
class HeadManager final : public nVEXAK000::iPrimitiveManager {
  public:
    explicit HeadManager(CommandPrimitive* p) : registry(this), primitive(p) {}
    const ComponentUIDs& getComponentUIDs(tStatus&) override { return registry.getComponentUIDs(); }
    void setGains(const ConfigV1ki::GainSetting* s, u32 count, rfvrdreserve::ReservationClientID client,
                  tStatus& status) override {
        registry.setGains(s, count, client, status);
    }
    void executeCommand(const u32* ids, u32 idCount, ConfigV1_MessageType type, const void*, u32, void*, u32,
                        tStatus& status) override {
        if (status.isFatal()) return;
        for (u32 i = 0; i < idCount; ++i) {
            primitive->ConfigV1_sendMessage(0, ids[i], type, ConfigV1ki::SessionInformation::none(), status);
        }
    }
    nVEXAK000::PrimitiveManagerCommon registry;
    CommandPrimitive* primitive;
};

// Members are constructed in declaration order, so primitive exists before head stores a pointer
// to it; composite starts with a null argument and is wired up in the constructor body.
struct Rig {
    Rig() : head(&primitive), composite(nullptr) {
        tStatus status;
        nVEXAK000::PrimitiveManagerCommon::ListenerEntries entries;
        // One listener entry whose identifier triplet {1, 40, 0} matches the one in the gain
        // settings below, which is what lets setGains reach this primitive.
        entries.push_back({{1, 40, 0}, 0, 0, 0}, status);
        head.registry.addPrimitive(&primitive, entries, status);
        // The basecard manager is set before the head is added. The one status runs through all
        // four set-up calls, so ok is false if any of them failed.
        composite.setBasecardManager(&basecard, status);
        composite.addManager(&head, status);
        ok = status.isSuccess();
    }
    CommandPrimitive primitive;
    BasecardManager basecard;
    HeadManager head;
    nVEXAK000::CompositePrimitiveManager composite;
    bool ok = false;
};

// Each benchmark builds its own Rig, so handled counts start at zero and no state is shared
// between figures.
void commandSystem(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) state.SkipWithError("set-up failed");
    const u32 id = 12;
    for (auto _ : state) {
        tStatus status;
        // One identifier, message type 1, no payload and no response buffer.
        rig.composite.executeCommand(&id, 1, 1, nullptr, 0, nullptr, 0, status);
        if (status.isFatal()) state.SkipWithError("command failed");
    }
    // Reading handled after the loop keeps the primitive's work from being discarded.
    benchmark::DoNotOptimize(rig.primitive.handled);
}

void commandBaseline(benchmark::State& state) {
    Rig rig;
    // The call goes through the base pointer, and the pointer is passed to DoNotOptimize, so the
    // call stays virtual and cannot be resolved at compile time.
    cbak::iPrimitive* primitive = &rig.primitive;
    benchmark::DoNotOptimize(primitive);
    const u32 id = 12;
    const ConfigV1_MessageType type = 1;
    for (auto _ : state) {
        tStatus status;
        primitive->ConfigV1_sendMessage(0, id, type, ConfigV1ki::SessionInformation::none(), status);
        benchmark::DoNotOptimize(status);
    }
    benchmark::DoNotOptimize(rig.primitive.handled);
}

void gainSystem(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) state.SkipWithError("set-up failed");
    const ConfigV1ki::GainSetting setting{3, {1, 40, 0}};
    for (auto _ : state) {
        tStatus status;
        // Client 2 is passed to the registry's override check; the baseline passes the same client
        // straight to the primitive.
        rig.composite.setGains(&setting, 1, rfvrdreserve::ReservationClientID(2), status);
        if (status.isFatal()) state.SkipWithError("gain failed");
    }
    benchmark::DoNotOptimize(rig.primitive.handled);
}

void gainBaseline(benchmark::State& state) {
    Rig rig;
    cbak::iPrimitive* primitive = &rig.primitive;
    benchmark::DoNotOptimize(primitive);
    const ConfigV1ki::GainSetting setting{3, {1, 40, 0}};
    for (auto _ : state) {
        tStatus status;
        primitive->ConfigV1_setGains(0, &setting, 1, rfvrdreserve::ReservationClientID(2), status);
        benchmark::DoNotOptimize(status);
    }
    benchmark::DoNotOptimize(rig.primitive.handled);
}

}  // namespace

// Each figure registers a "/system" and a "/baseline" benchmark under one name, before Initialize
// so that command-line filters apply to them.
int main(int argc, char** argv) {
    const std::vector<
        std::pair<std::string, std::pair<void (*)(benchmark::State&), void (*)(benchmark::State&)>>>
        figures = {
            {"execute_command", {commandSystem, commandBaseline}},
            {"set_one_gain", {gainSystem, gainBaseline}},
        };
    for (const auto& f : figures) {
        benchmark::RegisterBenchmark((f.first + "/system").c_str(), f.second.first);
        benchmark::RegisterBenchmark((f.first + "/baseline").c_str(), f.second.second);
    }
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& f : figures) {
        const double system = reporter.get(f.first + "/system");
        const double baseline = reporter.get(f.first + "/baseline");
        // A figure is skipped when either time is zero, which also avoids dividing by zero.
        if (system == 0.0 || baseline == 0.0) continue;
        std::printf("ratio %s system/baseline: %.2f\n", f.first.c_str(), system / baseline);
    }
    benchmark::Shutdown();
    return 0;
}

// One route calculation on the full reference topography (264 terminals, 6,816 edges): the routing
// resources' two-pass calculation with its filing and destruction, against a reference binary-heap
// Dijkstra over the same generated tables that also walks the path back.
#include <cstdio>
#include <queue>
#include <vector>

#include "bench/bench_support.h"
#include "core/routing/routing_resources.h"
#include "core/routing/topography_tb3.h"

namespace {

using nQOAPALS100::tStatus;
using qoark::RouteCalculationSeedBase;

class NullProgrammer final : public qoark::RouteProgrammerInterface {
  public:
    void beginProgramming(tStatus&) override {}
    void writeRoutingRegister(u32, u32, u32, tStatus&) override {}
    void endProgramming(tStatus&) override {}
};

const RouteCalculationSeedBase kSeeds[] = {{22, 0, 0, {}}, {77, 0, 0, {}}, {148, 0, 0, {}}};
const u32 kDestinations[] = {250, 218, 140, 45};

void calculateSystem(benchmark::State& state) {
    NullProgrammer programmer;
    tStatus status;
    auto* resources = new (status, true)
        topTB3ReferenceFpga::RoutingResources(&programmer, status, nVEXAK000::routingHeapResizeFn, nullptr);
    qoark::RoutePossibilityBase results[16];
    for (auto _ : state) {
        tStatus s;
        qoark::RoutePossibilityBase* array = results;
        u32 count = 16;
        resources->calculateRoute(1, kSeeds, 3, kDestinations, 4, 0, &array, &count, s);
        for (u32 i = 0; i < count; ++i) resources->destroyRoute(array[i].routeId);
        if (s.isFatal() || count != 4) state.SkipWithError("calculation failed");
    }
    delete resources;
}

void calculateReference(benchmark::State& state) {
    const qoark::TopographyInfo& info = topTB3ReferenceFpga::kTopography;
    std::vector<u64> dist(info.terminalCount);
    std::vector<u32> via(info.terminalCount);
    std::vector<bool> destination(info.terminalCount, false), source(info.terminalCount, false);
    for (u32 d : kDestinations) destination[d - 1] = true;
    for (const auto& s : kSeeds) source[s.terminalId - 1] = true;
    using Item = std::pair<u64, u32>;
    for (auto _ : state) {
        std::fill(dist.begin(), dist.end(), UINT64_MAX);
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        for (const auto& s : kSeeds) {
            dist[s.terminalId - 1] = s.initialCost;
            queue.push({s.initialCost, s.terminalId - 1});
        }
        u32 reached = 0;
        while (!queue.empty() && reached < 4) {
            auto [d, i] = queue.top();
            queue.pop();
            if (d != dist[i]) continue;
            if (destination[i]) ++reached;
            const auto& t = info.terminals[i];
            if ((t.flags & 1) && !source[i]) continue;
            for (u32 k = 0; k < t.outgoingCount; ++k) {
                const auto& e = info.edges[t.firstOutgoing + k];
                if ((info.terminals[e.to].flags & 1) && !destination[e.to]) continue;
                if (d + e.cost < dist[e.to]) {
                    dist[e.to] = d + e.cost;
                    via[e.to] = i;
                    queue.push({dist[e.to], e.to});
                }
            }
        }
        u32 hops = 0;
        for (u32 dId : kDestinations)
            for (u32 at = dId - 1; !source[at] && hops < 1000; at = via[at]) ++hops;
        benchmark::DoNotOptimize(hops);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("route_calculation/system", calculateSystem)->Repetitions(5);
    benchmark::RegisterBenchmark("route_calculation/baseline", calculateReference)->Repetitions(5);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto system = reporter.nanoseconds.find("route_calculation/system");
    auto baseline = reporter.nanoseconds.find("route_calculation/baseline");
    if (system != reporter.nanoseconds.end() && baseline != reporter.nanoseconds.end())
        std::printf("ratio route_calculation system/baseline: %.2f\n", system->second / baseline->second);
    benchmark::Shutdown();
    return 0;
}

// Route calculations on the full reference topography (264 terminals, 6,816 edges): a small request,
// one seed to all 128 bank terminals, and every terminal as seed and destination. Each runs the
// routing resources' two-pass calculation with its filing and the destruction of every route, against
// a plain binary-heap search that does the same work: both passes (seeds without, then with the
// inversion constraint), group completion of the destinations, the search with the same edge rules,
// and every reached destination's path walked back into a result.
#include <cstdio>
#include <queue>
#include <vector>

#include "bench/bench_support.h"
#include "core/routing/routing_resources.h"
#include "core/routing/topography_tb3.h"

namespace {

using nQOAPALS100::tStatus;
using qoark::RouteCalculationSeedBase;

// Accepts every programming call and does nothing, so the system figure holds the calculation,
// filing and destruction but no register writes.
class NullProgrammer final : public qoark::RouteProgrammerInterface {
  public:
    void beginProgramming(tStatus&) override {}
    void writeRoutingRegister(u32, u32, u32, tStatus&) override {}
    void endProgramming(tStatus&) override {}
};

struct Request {
    const char* name;
    std::vector<RouteCalculationSeedBase> seeds;
    std::vector<u32> destinations;
};

// Every field after the terminal ID is zeroed. The seed therefore has zero initial cost and no
// inversion constraint, and falls in the plain search's first pass.
RouteCalculationSeedBase seed(u32 id) { return {id, 0, 0, {}}; }

std::vector<Request> requests() {
    std::vector<Request> out;
    out.push_back({"small", {seed(22), seed(77), seed(148)}, {250, 218, 140, 45}});
    Request banks{"banks128", {seed(148)}, {}};
    // 32 + 32 + 64 IDs gives 128 destinations.
    for (u32 id = 45; id <= 76; ++id) banks.destinations.push_back(id);
    for (u32 id = 109; id <= 140; ++id) banks.destinations.push_back(id);
    for (u32 id = 187; id <= 250; ++id) banks.destinations.push_back(id);
    out.push_back(banks);
    Request all{"all264", {}, {}};
    // Terminal IDs are 1-based, as plainPass's id - 1 indexing expects.
    for (u32 id = 1; id <= 264; ++id) {
        all.seeds.push_back(seed(id));
        all.destinations.push_back(id);
    }
    out.push_back(all);
    return out;
}

void calculateSystem(benchmark::State& state, const Request& request) {
    NullProgrammer programmer;
    tStatus status;
    // Built once per benchmark run, outside the timed loop, with the routing heap resize function
    // handling the result array.
    auto* resources = new (status, true)
        topTB3ReferenceFpga::RoutingResources(&programmer, status, nVEXAK000::routingHeapResizeFn, nullptr);
    // array and capacity live across iterations. count goes in as the current capacity and comes
    // back as the route count, so the buffer is reused and capacity tracks the largest count seen.
    qoark::RoutePossibilityBase* array = nullptr;
    u32 capacity = 0;
    u64 results = 0;
    std::vector<u32> ids;
    for (auto _ : state) {
        tStatus s;
        u32 count = capacity;
        resources->calculateRoute(1, request.seeds.data(), static_cast<u32>(request.seeds.size()),
                                  request.destinations.data(), static_cast<u32>(request.destinations.size()), 0,
                                  &array, &count, s);
        if (count > capacity) capacity = count;
        // As a session gives back a calculation it cannot hand over: one bulk destroy.
        ids.resize(count);
        for (u32 i = 0; i < count; ++i) ids[i] = array[i].routeId;
        // Every route is destroyed each iteration, so the next calculation starts with no routes
        // filed.
        resources->destroyRoutes(ids.data(), count);
        if (s.isFatal() || count == 0) state.SkipWithError("calculation failed");
        results = count;
    }
    // Reports the last iteration's route count, for comparison with the baseline's routes counter.
    state.counters["routes"] = static_cast<double>(results);
    // Resizing to zero releases the buffer calculateRoute left in array.
    nVEXAK000::routingHeapResizeFn(array, 0, nullptr);
    delete resources;
}

// The plain search: a priority queue of (distance, terminal), the same rules for endpoint-only
// terminals, and paths walked back from the predecessors.
struct PlainResult {
    u32 destination;
    u32 cost;
    u32 start;
    u32 firstHop;  // into hops
    u32 hopCount;
};

void plainPass(const qoark::TopographyInfo& info, const Request& request, bool constrained,
               std::vector<PlainResult>& results, std::vector<u32>& hops) {
    const u32 n = info.terminalCount;
    std::vector<u64> dist(n, UINT64_MAX);
    std::vector<u32> viaEdge(n, UINT32_MAX), viaTerminal(n, UINT32_MAX);
    std::vector<bool> source(n, false), destination(n, false), done(n, false);
    bool anySeed = false;
    for (const auto& s : request.seeds) {
        // Each pass takes only the seeds whose constraint flag matches it. A pass with no such
        // seed returns without adding results.
        if ((s.inversionConstraint != 0) != constrained) continue;
        dist[s.terminalId - 1] = s.initialCost;
        source[s.terminalId - 1] = true;
        anySeed = true;
    }
    if (!anySeed) return;
    u32 toReach = 0;
    // Counts each destination once, even when it is listed twice or also reached through its
    // group.
    auto mark = [&](u32 index) {
        if (!destination[index]) ++toReach;
        destination[index] = true;
    };
    for (u32 id : request.destinations) {
        mark(id - 1);
        // Group 0 means no group. Otherwise group g sits at groups[g - 1], and its canonical
        // entries are already 0-based indices.
        const u32 g = info.terminals[id - 1].group;
        if (g == 0) continue;
        for (u32 m = 0; m < info.groups[g - 1].canonicalCount; ++m) mark(info.groups[g - 1].canonical[m]);
    }
    using Item = std::pair<u64, u32>;
    // Min-heap on distance, with ties going to the lower terminal index.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (u32 i = 0; i < n; ++i)
        if (source[i]) queue.push({dist[i], i});
    u32 reached = 0;
    while (!queue.empty() && reached < toReach) {
        auto [d, i] = queue.top();
        queue.pop();
        // Entries made stale by a later, shorter distance are skipped rather than removed.
        if (done[i] || d != dist[i]) continue;
        done[i] = true;
        // The search stops once the last destination settles, without expanding its edges.
        if (destination[i] && ++reached == toReach) break;
        const auto& t = info.terminals[i];
        // An endpoint-only terminal is never passed through unless it is a seed.
        if ((t.flags & qoark::kFlagEndpointOnly) && !source[i]) continue;
        for (u32 k = 0; k < t.outgoingCount; ++k) {
            const u32 e = t.firstOutgoing + k;
            const auto& edge = info.edges[e];
            // An endpoint-only terminal can be entered only as a destination.
            if ((info.terminals[edge.to].flags & qoark::kFlagEndpointOnly) && !destination[edge.to]) continue;
            if (d + edge.cost < dist[edge.to]) {
                dist[edge.to] = d + edge.cost;
                viaEdge[edge.to] = e;
                viaTerminal[edge.to] = i;
                queue.push({dist[edge.to], edge.to});
            }
        }
    }
    for (u32 i = 0; i < n; ++i) {
        // Results cover every reached destination, group members included. Unreached ones keep
        // UINT64_MAX and are skipped.
        if (!destination[i] || dist[i] == UINT64_MAX) continue;
        PlainResult r{i + 1, static_cast<u32>(dist[i]), i, static_cast<u32>(hops.size()), 0};
        // Walks back until reaching a seed. For S→A→D it pushes edge A→D and then S→A, giving
        // hopCount 2 and start S. A destination that is itself a seed gets zero hops.
        for (u32 at = i; !source[at]; at = viaTerminal[at]) {
            hops.push_back(viaEdge[at]);
            ++r.hopCount;
            r.start = viaTerminal[at];
        }
        results.push_back(r);
    }
}

void calculatePlain(benchmark::State& state, const Request& request) {
    const qoark::TopographyInfo& info = topTB3ReferenceFpga::kTopography;
    u64 routes = 0;
    for (auto _ : state) {
        // Fresh vectors each iteration, so their allocations are timed as the system's are. Both
        // passes append into the same pair.
        std::vector<PlainResult> results;
        std::vector<u32> hops;
        plainPass(info, request, false, results, hops);
        plainPass(info, request, true, results, hops);
        benchmark::DoNotOptimize(results.data());
        benchmark::DoNotOptimize(hops.data());
        routes = results.size();
    }
    state.counters["routes"] = static_cast<double>(routes);
}

}  // namespace

int main(int argc, char** argv) {
    // Static so the requests captured by reference in the lambdas stay alive while the benchmarks
    // run.
    static const std::vector<Request> all = requests();
    for (const Request& request : all) {
        benchmark::RegisterBenchmark((std::string("route_calculation/") + request.name + "/system").c_str(),
                                     [&request](benchmark::State& s) { calculateSystem(s, request); })
            ->Repetitions(5);
        benchmark::RegisterBenchmark((std::string("route_calculation/") + request.name + "/baseline").c_str(),
                                     [&request](benchmark::State& s) { calculatePlain(s, request); })
            ->Repetitions(5);
    }
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Above 1 means the system is slower. For example, 30000 ns over 12000 ns prints 2.50.
    for (const Request& request : all) {
        const std::string prefix = std::string("route_calculation/") + request.name;
        auto system = reporter.nanoseconds.find(prefix + "/system");
        auto baseline = reporter.nanoseconds.find(prefix + "/baseline");
        if (system != reporter.nanoseconds.end() && baseline != reporter.nanoseconds.end())
            std::printf("ratio route_calculation %s system/baseline: %.2f\n", request.name,
                        system->second / baseline->second);
    }
    benchmark::Shutdown();
    return 0;
}

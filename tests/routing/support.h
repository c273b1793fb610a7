// Routing resources over the reference topography with a programmer that records every register write,
// and a reference shortest-path search (a binary-heap Dijkstra) over the same generated tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

#include "core/routing/routing_resources.h"
#include "core/routing/topography_tb3.h"

namespace routingtest {

using nQOAPALS100::tStatus;
using qoark::RouteCalculationSeedBase;
using qoark::RoutePossibilityBase;
using qoark::RouteConflict;

// One recorded register write; the equality over all three fields lets whole vectors of writes be
// compared with EXPECT_EQ.
struct Written {
    u32 domain;
    u32 reg;
    u32 value;
    bool operator==(const Written& o) const { return domain == o.domain && reg == o.reg && value == o.value; }
};
// Prints the value in hex, then switches the stream back to decimal so later output on it is not
// left in hex.
inline std::ostream& operator<<(std::ostream& out, const Written& w) {
    return out << "(" << w.domain << ", " << w.reg << ", 0x" << std::hex << w.value << std::dec << ")";
}

class RecordingProgrammer final : public qoark::RouteProgrammerInterface {
  public:
    void beginProgramming(tStatus&) override { ++begins; }
    void writeRoutingRegister(u32 domain, u32 reg, u32 value, tStatus& status) override {
        // Because of the short-circuit, calls counts only writes made while failAt is nonzero.
        // With failAt 2, the first write is recorded, and the second sets status -50 and is
        // dropped. Later writes are recorded again, since calls keeps rising past failAt.
        if (failAt != 0 && ++calls == failAt) {
            QO_SET_STATUS(status, -50);
            return;
        }
        writes.push_back({domain, reg, value});
    }
    void endProgramming(tStatus&) override { ++ends; }
    // Swapping hands back the writes so far and leaves the member empty, so the next batch is
    // checked on its own.
    std::vector<Written> take() {
        std::vector<Written> out;
        out.swap(writes);
        return out;
    }
    std::vector<Written> writes;
    int begins = 0;
    int ends = 0;
    u64 failAt = 0;  // the nth write from now fails (0: none)
    u64 calls = 0;
};

template <typename T>
struct CoreDelete {
    void operator()(T* object) const { delete object; }
};
template <typename T>
using CorePtr = std::unique_ptr<T, CoreDelete<T>>;

// Builds the resources over the given programmer, with routingHeapResizeFn as their allocator. A
// nonzero status is recorded as a test failure, but the pointer is still returned.
inline CorePtr<topTB3ReferenceFpga::RoutingResources> makeResources(RecordingProgrammer& programmer) {
    tStatus status;
    CorePtr<topTB3ReferenceFpga::RoutingResources> r(new (status, true) topTB3ReferenceFpga::RoutingResources(
        &programmer, status, nVEXAK000::routingHeapResizeFn, nullptr));
    EXPECT_EQ(status.getCode(), 0);
    return r;
}

inline RouteCalculationSeedBase seed(u32 id, u32 cost = 0, u8 constraint = 0) {
    RouteCalculationSeedBase s{};
    s.terminalId = id;
    s.initialCost = cost;
    s.inversionConstraint = constraint;
    return s;
}

struct Calculated {
    bool none = false;
    i64 code = 0;
    std::vector<RoutePossibilityBase> results;
};

// The result array belongs to the caller. Its routes are copied out, then it is released through
// the same resize callback with size 0. The field none holds calculateRoute's return value and
// code holds its status.
inline Calculated calculate(qoark::RoutingResourcesInterface& r, const std::vector<RouteCalculationSeedBase>& seeds,
                            const std::vector<u32>& destinations, u32 flags = 0, u64 owner = 7) {
    Calculated out;
    RoutePossibilityBase* array = nullptr;
    u32 count = 0;
    tStatus status;
    out.none = r.calculateRoute(owner, seeds.data(), static_cast<u32>(seeds.size()), destinations.data(),
                                static_cast<u32>(destinations.size()), flags, &array, &count, status);
    out.code = status.getCode();
    if (array != nullptr) {
        out.results.assign(array, array + count);
        nVEXAK000::routingHeapResizeFn(array, 0, nullptr);
    }
    return out;
}

// The reference search: plain Dijkstra with a priority queue over the generated tables, the same edge
// rules (endpoint-only terminals, available edges), returning the distance of every terminal (index).
inline std::vector<u64> referenceDistances(const qoark::TopographyInfo& info,
                                           const std::vector<RouteCalculationSeedBase>& seeds,
                                           const std::vector<bool>& isDestination,
                                           const std::vector<bool>& available = {}) {
    const u64 inf = UINT64_MAX;
    std::vector<u64> dist(info.terminalCount, inf);
    std::vector<bool> isSource(info.terminalCount, false);
    using Item = std::pair<u64, u32>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (const auto& s : seeds) {
        // Terminal IDs are 1-based and the tables 0-based. A later seed on the same terminal
        // overwrites the earlier cost: seeds on 22 with costs 5 then 50 start it at 50, which
        // reaches 250 for 118.
        const u32 i = s.terminalId - 1;
        isSource[i] = true;
        dist[i] = s.initialCost;  // the later seed counts
    }
    // Sources are queued only after every seed is applied, so each one enters once with its final
    // cost.
    for (u32 i = 0; i < info.terminalCount; ++i)
        if (isSource[i]) queue.push({dist[i], i});
    std::vector<bool> done(info.terminalCount, false);
    while (!queue.empty()) {
        auto [d, i] = queue.top();
        queue.pop();
        // Entries left behind by a later, cheaper push are skipped instead of being removed from
        // the queue.
        if (done[i] || d != dist[i]) continue;
        done[i] = true;
        const auto& t = info.terminals[i];
        // A terminal with flag bit 0 is an endpoint: it is expanded only when it is a source.
        if ((t.flags & 1) && !isSource[i]) continue;
        for (u32 k = 0; k < t.outgoingCount; ++k) {
            const u32 e = t.firstOutgoing + k;
            // An empty mask makes every edge usable; otherwise it is indexed by edge number.
            if (!available.empty() && !available[e]) continue;
            const auto& edge = info.edges[e];
            // An endpoint terminal may be entered only when it is a destination.
            if ((info.terminals[edge.to].flags & 1) && !isDestination[edge.to]) continue;
            // Sums are in 64 bits, and a terminal never reached keeps UINT64_MAX.
            const u64 nd = d + edge.cost;
            if (nd < dist[edge.to]) {
                dist[edge.to] = nd;
                queue.push({nd, edge.to});
            }
        }
    }
    return dist;
}

}  // namespace routingtest

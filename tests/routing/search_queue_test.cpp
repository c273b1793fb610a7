// The route search's queue against a model of the order it must keep: a list in ascending distance in
// which a terminal goes before the first one at or above its distance. Cases by hand for the ties and
// moves, then random operations over few distances (long classes) and many (many classes, collisions in
// a table of the smallest size, classes emptied in the middle of the heap), and the table left empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/routing/search_queue.h"

namespace routingtest {
namespace {

using qoark::Terminal;

class QueueUnderTest {
  public:
    explicit QueueUnderTest(u32 count, u32 tableSlots)
        : terminals(count), classes(count), heap(count), table(tableSlots),
          queue(terminals.data(), count, {classes.data(), heap.data(), table.data(), tableSlots}) {
        queue.initialize();
        for (Terminal& t : terminals) t.queueClass = qoark::kNotQueued;
    }
    // Sets the distance and queues (or moves) the terminal, in the queue and in the model.
    void insert(u32 index, u32 distance) {
        terminals[index].distance = distance;
        queue.insert(&terminals[index]);
        model.erase(std::remove(model.begin(), model.end(), index), model.end());
        auto at = std::find_if(model.begin(), model.end(),
                               [&](u32 other) { return terminals[other].distance >= distance; });
        model.insert(at, index);
    }
    // Takes the head of both; false when they differ.
    bool popAgrees() {
        Terminal* head = queue.head();
        if (model.empty()) return head == nullptr;
        if (head != &terminals[model.front()]) return false;
        queue.popHead();
        model.erase(model.begin());
        return head->queueClass == qoark::kPopped;
    }
    // Restarts as a search does: the queue emptied, the terminals' own state reset.
    void restart() {
        queue.clear();
        model.clear();
        for (Terminal& t : terminals) t.queueClass = qoark::kNotQueued;
    }
    // Between searches the table holds nothing: every class that went gave its entry back.
    bool tableEmpty() const {
        return std::all_of(table.begin(), table.end(), [](const qoark::QueueSlot& e) { return e.queueClass == ~0u; });
    }
    std::vector<u32> drain() {
        std::vector<u32> order;
        while (Terminal* t = queue.head()) {
            order.push_back(static_cast<u32>(t - terminals.data()));
            queue.popHead();
        }
        model.clear();
        return order;
    }

    std::vector<Terminal> terminals;
    std::vector<qoark::QueueClass> classes;
    std::vector<qoark::QueueSlot> heap;
    std::vector<qoark::QueueSlot> table;
    qoark::SearchQueue queue;
    std::vector<u32> model;
};

TEST(SearchQueue, OrdersByDistanceThenLatestInsertionFirst) {
    struct Step {
        u32 terminal;
        u32 distance;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<u32> order;
    };
    const std::vector<Case> cases = {
        {"ties go to the latest", {{0, 5}, {1, 5}, {2, 5}}, {2, 1, 0}},
        {"ascending distance", {{0, 9}, {1, 3}, {2, 6}}, {1, 2, 0}},
        {"a move to a lower distance goes ahead of that distance", {{0, 4}, {1, 8}, {2, 4}, {1, 4}}, {1, 2, 0}},
        {"inserted again at its distance: to the front", {{0, 7}, {1, 7}, {0, 7}}, {0, 1}},
        {"a raised distance (a seed named twice)", {{0, 1}, {1, 2}, {0, 3}}, {1, 0}},
        {"the last of a class moves away and the class is gone", {{0, 2}, {1, 5}, {0, 9}, {2, 2}}, {2, 1, 0}},
        {"the unreached mark is one more distance", {{0, 0xFFFFFFFFu}, {1, 0}, {2, 0xFFFFFFFFu}}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        QueueUnderTest q(4, 8);
        for (const Step& s : c.steps) q.insert(s.terminal, s.distance);
        EXPECT_EQ(q.drain(), c.order) << c.name;
        EXPECT_TRUE(q.queue.empty()) << c.name;
        EXPECT_TRUE(q.tableEmpty()) << c.name;
    }
}

TEST(SearchQueue, AgreesWithTheListOrderOverRandomOperations) {
    struct Mix {
        const char* name;
        u32 terminals;
        u32 tableSlots;
        u32 distances;  // distinct distances drawn from
    };
    const std::vector<Mix> mixes = {
        {"few distances, long classes", 64, 128, 4},
        {"many distances, a table of the smallest size", 64, 128, 100000},
        {"every distance its own class, collisions", 16, 32, 1u << 31},
        {"a small table kept half full", 4, 8, 40},
        {"one terminal", 1, 2, 3},
    };
    for (const Mix& mix : mixes) {
        std::mt19937 random(41);
        QueueUnderTest q(mix.terminals, mix.tableSlots);
        for (int round = 0; round < 30; ++round) {
            q.restart();
            for (int op = 0; op < 400; ++op) {
                if (random() % 3 == 0) {
                    ASSERT_TRUE(q.popAgrees()) << mix.name << " round " << round << " op " << op;
                    continue;
                }
                const u32 index = random() % mix.terminals;
                // A popped terminal is never queued again by the search.
                if (q.terminals[index].queueClass == qoark::kPopped) continue;
                q.insert(index, static_cast<u32>(random() % mix.distances));
            }
            // Some rounds end with terminals left queued, as a search that reached everything does.
            if (round % 2 == 0) {
                while (!q.model.empty()) ASSERT_TRUE(q.popAgrees()) << mix.name << " round " << round;
                ASSERT_TRUE(q.tableEmpty()) << mix.name << " round " << round;
            }
        }
        q.restart();
        EXPECT_TRUE(q.tableEmpty()) << mix.name;
    }
}

}  // namespace
}  // namespace routingtest

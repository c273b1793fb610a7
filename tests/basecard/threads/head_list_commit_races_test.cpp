// A client compiling its open list-mode commit on one thread while the board interrupt drops and finds
// again the accessories whose maps the commit snoops: every call of the client succeeds and the list
// holds only the writes of the card's own map.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/basecard/head_list_commit_fixture.h"

namespace {

using basecard_test::HeadListCommit;
using nVEXAK000::tTessorInterruptHandler;

TEST_F(HeadListCommit, ClientCallsBesideAccessoryEventsReachOnlyLiveSnoopers) {
    openCommit();
    if (HasFatalFailure()) return;
    std::atomic<bool> eventsDone{false};
    std::atomic<int> failures{0};
    std::atomic<uint64_t> writes{0};
    std::thread client([&] {
        // A few calls more once the events are over: the last snoopers registered are reached too.
        for (int extra = 3; extra > 0;) {
            if (eventsDone.load()) --extra;
            if (lm().step(writes.load() + 1).status != 0) ++failures;
            if (regs().write(kMap, kDebugLed, writes.load() & 1, true).ok()) {
                ++writes;
            } else {
                ++failures;
            }
        }
    });
    for (int i = 0; i < 3; ++i) {
        interrupt(tTessorInterruptHandler::kAccessoryRemoved);
        interrupt(tTessorInterruptHandler::kAccessoryAttached);
    }
    eventsDone = true;
    client.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(grovan(), nullptr);
    EXPECT_EQ(lm().stopCommit().status, 0);
    std::vector<uint64_t> words;
    ASSERT_EQ(lm().fetch(words).status, 0);
    EXPECT_EQ(writeAddresses(words), std::vector<uint64_t>(writes.load(), kDebugLedInBlock));
}

}  // namespace

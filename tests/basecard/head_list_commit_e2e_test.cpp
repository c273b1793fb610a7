// A client's open list-mode commit while the board interrupt drops the accessories whose maps it snoops
// (a removal, a head reporting its switch gone, an attach that finds everything again): the client's
// next call, the end of its commit and its close reach only what still exists, and the commit keeps
// compiling the card's own maps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/basecard/head_list_commit_fixture.h"

namespace {

using basecard_test::HeadListCommit;
using nVEXAK000::tTessorInterruptHandler;

TEST_F(HeadListCommit, AccessoriesDroppedUnderAnOpenCommitLeaveItWhole) {
    struct Removal {
        const char* name;
        std::function<void()> run;
        bool morvexAfter;
    };
    const Removal removals[] = {
        {"the card reports the accessories removed",
         [this] { interrupt(tTessorInterruptHandler::kAccessoryRemoved); }, false},
        {"the head reports its switch gone",
         [this] {
             head().setIrqStatus((1u << 10) | (1u << 11), 0);
             interrupt(tTessorInterruptHandler::kHeadInterrupt);
             head().setIrqStatus(0, 0);
         },
         false},
        {"an attach finds the accessories again",
         [this] { interrupt(tTessorInterruptHandler::kAccessoryAttached); }, true},
    };
    enum class Next { kCompileAndStop, kStop, kClose };
    const std::pair<const char*, Next> nexts[] = {
        {"a step and a write, then the stop", Next::kCompileAndStop},
        {"the stop", Next::kStop},
        {"the close", Next::kClose},
    };
    for (const Removal& removal : removals) {
        for (const auto& [nextName, next] : nexts) {
            SCOPED_TRACE(std::string(removal.name) + ", then " + nextName);
            openCommit();
            if (HasFatalFailure()) return;

            removal.run();
            if (HasFatalFailure()) return;
            EXPECT_EQ(morvex() != nullptr, removal.morvexAfter);
            EXPECT_EQ(device->getStoredErrorCode(), 0);

            switch (next) {
                case Next::kCompileAndStop: {
                    EXPECT_EQ(lm().step(1).status, 0);
                    EXPECT_TRUE(regs().write(kMap, kDebugLed, 1, true).ok());
                    EXPECT_EQ(lm().stopCommit().status, 0);
                    std::vector<uint64_t> words;
                    ASSERT_EQ(lm().fetch(words).status, 0);
                    EXPECT_EQ(writeAddresses(words), std::vector<uint64_t>{kDebugLedInBlock});
                    break;
                }
                case Next::kStop:
                    EXPECT_EQ(lm().stopCommit().status, 0);
                    break;
                case Next::kClose:
                    break;
            }
            closeClient();
            unplugAll();
        }
    }
}

}  // namespace

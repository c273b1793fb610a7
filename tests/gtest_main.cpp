// The main of every test program: before each test the host's process-wide registries and switches
// are reset, so a program passes whether its tests run one per process, all in one, or shuffled.
#include <gtest/gtest.h>

#include "host/kal/kal_control.h"

namespace {

class FreshHost : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { hostkal::resetForNextTest(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHost);
    return RUN_ALL_TESTS();
}

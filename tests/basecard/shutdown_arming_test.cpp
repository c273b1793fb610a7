// Arming the shutdown interrupt after a load can fail (the interrupt manager's board-specific slot is
// taken): the failure is the basecard's and the daughter cards', as any failure after the board's own
// parts are built, so levels 2 and 3 refuse with it while the load itself stays up, and a reset answers
// it; nothing is left armed. The slot is taken by a test occupant from the card's programming hook,
// between the load's disarm and the arming, so the happy path carries no extra access.
#include <gtest/gtest.h>

#include <cstring>

#include "basecard_fixture.h"
#include "core/fpga/interrupt/interrupt_interfaces.h"
#include "core/platform/codes/platform_codes.h"
#include "tests/basecard/status_word.h"

namespace shutdownarming {

namespace pal = nVEXAK000::nQOAPAL000;

constexpr uint32_t kResetDevice = 0x0020420C;
constexpr uint32_t kGetPowerConsumption = 0x00204208;  // level 2
constexpr uint32_t kCheckInitialization = 0x00204209;  // type 2: level 3
constexpr uint32_t kGetSubSystemVersion = 0x0020420A;  // level 4
constexpr int64_t kSlotTaken = nQOAPALS100::kStatusBadSize;

struct Occupant : qokova::IBoardInterruptHandler {
    void handleBoardSpecificInterrupt() override {}
};

class ShutdownArming : public basecard_test::PluggedCard {
  protected:
    void SetUp() override { plug(); }
    // From the next programming on, until the test clears it: the slot is taken before the arming.
    void occupyAtTheNextLoad() {
        card->setProgrammedHook([this] {
            nQOAPALS100::tStatus taken;
            device->getBoardSupport()->getInterruptManager()->setBoardSpecificInterruptHandler(&occupant, taken);
            EXPECT_TRUE(taken.isSuccess());
        });
    }
    int32_t call(const hostharness::File& file, uint32_t code, const void* in, uint32_t inSize, uint32_t outSize) {
        return basecard_test::statusWordOf(harness, file, code, in, inSize, outSize);
    }
    void TearDown() override {
        if (card) card->setProgrammedHook(nullptr);
        PluggedCard::TearDown();
    }
    Occupant occupant;
};

TEST_F(ShutdownArming, AFailedArmingIsStoredForLevelsTwoAndThree) {
    enum class Path { kReset, kStart };
    for (Path path : {Path::kReset, Path::kStart}) {
        SCOPED_TRACE(path == Path::kReset ? "reset" : "start");
        ASSERT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
        occupyAtTheNextLoad();
        if (path == Path::kReset) {
            auto file = harness.open("brannic_vexak");
            ASSERT_TRUE(file);
            const int32_t none = 0;
            EXPECT_EQ(call(*file, kResetDevice, &none, 4, 4), kSlotTaken);
            harness.close(*file);
        } else {
            // The device core stops the device and starts it again.
            const pal::tEventDescriptor event{};
            device->suspendIO(event, 0, false);
            device->stop(event);
            nQOAPALS100::tStatus started;
            device->start(event, started);
            EXPECT_EQ(started.getCode(), 0);
        }
        card->setProgrammedHook(nullptr);

        EXPECT_FALSE(device->getBoardSupport()->isShutdownInterruptArmed());
        // The slot holds another handler: no board word reaches the basecard handler.
        EXPECT_FALSE(device->getBoardSupport()->isShutdownInterruptInPlace());
        EXPECT_EQ(device->getFlashStatus().getCode(), 0);
        EXPECT_EQ(device->getFpgaLoadStatus().getCode(), 0);
        EXPECT_EQ(device->getBasecardStatus().getCode(), kSlotTaken);
        EXPECT_EQ(device->getDaughtercardStatus().getCode(), kSlotTaken);
        auto file = harness.open("brannic_vexak");
        ASSERT_TRUE(file);
        const int32_t none = 0;
        const uint32_t type2[2] = {2, 0};
        const uint8_t version[16] = {};
        EXPECT_EQ(call(*file, kGetPowerConsumption, &none, 4, 8), kSlotTaken);
        EXPECT_EQ(call(*file, kCheckInitialization, type2, 8, 4), kSlotTaken);
        EXPECT_EQ(call(*file, kGetSubSystemVersion, version, 16, 8), 0);
        // A reset with the slot free arms again over clean statuses.
        EXPECT_EQ(call(*file, kResetDevice, &none, 4, 4), 0);
        harness.close(*file);
        EXPECT_TRUE(device->getBoardSupport()->isShutdownInterruptArmed());
        EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
        EXPECT_EQ(device->getDaughtercardStatus().getCode(), 0);
    }
}

}  // namespace shutdownarming

// A card that leaves the bus while a reset loads the basecard's own calibration flash. The load keeps its
// outcome in the partition manager's status, for the level-1 check; a card gone is no load that merely
// failed: the reset answers -52018, and so do the stored statuses the initialization check reads, also on
// the model without accessory ports, where no head link comes after the load to find the card gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/hw/basecard.h"
#include "host/hw/bringup/board_tree_models.h"
#include "host/hw/modem/modem_board.h"
#include "host/hw/storage/provisioning.h"
#include "tests/basecard/basecard_fixture.h"
#include "tests/basecard/rfplat_calls.h"

namespace calibration_load_gone_test {
namespace {

constexpr int32_t kHardwareCheck = -52018;
constexpr uint64_t kTree = hosthw::bringup::BoardTreeModels::kTreeOffset;
// The modem board's flash engine: setup and status at 0, the flash address at 4. A load starts with
// the command that reads the first partition-table copy.
constexpr uint64_t kEngine = kTree + hosthw::modem::ModemBoard::kFlashEngine;
constexpr uint64_t kEngineSpan = 0x0C;
constexpr uint32_t kTableCopyA = 0x3FF0000;

// In front of the card's board models: every access to the flash engine passes a hook first, which may
// make the card leave the bus there (the access then reads all ones or is dropped).
class EngineTap final : public hosthw::Bar0Handler {
  public:
    using Hook = std::function<bool(uint64_t at, bool write, uint32_t value)>;
    explicit EngineTap(hosthw::Bar0Handler* next) : next_(next) {}
    void setHook(Hook hook) { hook_ = std::move(hook); }
    uint32_t read(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width) override {
        if (hooked(offset, false, 0)) return 0xFFFFFFFF;
        return next_->read(bar0, offset, width);
    }
    void write(hosthw::MemoryRegion& bar0, uint64_t offset, unsigned width, uint32_t value) override {
        if (hooked(offset, true, value)) return;
        next_->write(bar0, offset, width, value);
    }

  private:
    bool hooked(uint64_t offset, bool write, uint32_t value) {
        return hook_ && offset >= kEngine && offset <= kEngine + kEngineSpan && hook_(offset, write, value);
    }
    hosthw::Bar0Handler* next_;
    Hook hook_;
};

bool startsLoad(uint64_t at, bool write, uint32_t value) { return write && at == kEngine + 4 && value == kTableCopyA; }

class CalibrationLoadGone : public basecard_test::PluggedCard {
  protected:
    void plugTapped(const char* model) {
        // The production values the factory stores, so that the part number the test asks for is one
        // the card can decode.
        plug(model, [](hosthw::VirtualBasecard& made) {
            hosthw::storage::Medium& eeprom = made.identity()->eeprom().medium();
            const auto subsystem = hosthw::storage::provisionedSubsystem(eeprom);
            ASSERT_TRUE(subsystem.has_value());
            made.identity()->setIdentity(hosthw::storage::factoryIdentity(*subsystem));
        });
        if (HasFatalFailure()) return;
        tap_ = std::make_unique<EngineTap>(&card->boards());
        card->fpga().setNext(tap_.get());
    }
    void TearDown() override {
        if (card) card->fpga().setNext(&card->boards());
        PluggedCard::TearDown();
    }
    // How many engine accesses a healthy reset's load makes (from its first command on).
    size_t loadLength() {
        bool started = false;
        size_t accesses = 0;
        tap_->setHook([&](uint64_t at, bool write, uint32_t value) {
            started = started || startsLoad(at, write, value);
            if (started) ++accesses;
            return false;
        });
        EXPECT_EQ(basecard_test::callResetDevice(harness), 0);
        tap_->setHook({});
        return accesses;
    }
    // The card leaves at the k-th engine access of the next reset's load; the reset's answer.
    int32_t resetLeavingInLoad(size_t k) {
        bool started = false;
        size_t seen = 0;
        tap_->setHook([&, this](uint64_t at, bool write, uint32_t value) {
            if (card->isGone()) return false;
            started = started || startsLoad(at, write, value);
            if (!started || seen++ != k) return false;
            card->leaveBus();
            return true;
        });
        const int32_t answer = basecard_test::callResetDevice(harness);
        tap_->setHook({});
        EXPECT_TRUE(card->isGone()) << "the card never reached the point";
        return answer;
    }
    void expectInitialization(int32_t code) { basecard_test::expectInitializationStatuses(harness, code); }

    std::unique_ptr<EngineTap> tap_;
};

// The card leaves at the load's first access and at its last (the read of the engine's status that
// ends it); the card back, the flash check says the load failed until a reset loads it again.
TEST_F(CalibrationLoadGone, AResetWhoseCardLeavesInTheBasecardsLoadAnswersIt) {
    for (const char* model : {"varnel", "tessor"}) {
        SCOPED_TRACE(model);
        plugTapped(model);
        if (HasFatalFailure()) return;
        const size_t length = loadLength();
        ASSERT_GT(length, 0u) << "no calibration load in a reset";
        for (size_t k : {size_t{0}, length - 1}) {
            SCOPED_TRACE("leaves at access " + std::to_string(k) + " of " + std::to_string(length));
            EXPECT_EQ(resetLeavingInLoad(k), kHardwareCheck);
            card->returnToBus();
            expectInitialization(kHardwareCheck);
            // Module 0 is the basecard's flash: the call passes the level-1 check first.
            EXPECT_EQ(basecard_test::callModulePartNumber(harness, 0), kHardwareCheck);
            EXPECT_EQ(basecard_test::callResetDevice(harness), 0);
            expectInitialization(0);
            EXPECT_EQ(basecard_test::callModulePartNumber(harness, 0), 0);
        }
        TearDown();
        card.reset();
        tap_.reset();
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace calibration_load_gone_test

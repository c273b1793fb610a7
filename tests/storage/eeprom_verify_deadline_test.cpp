// The calibration EEPROM's erase and word programming are confirmed by reading the word back, with a
// pause between reads, up to a time-out: the last pause is cut to the time-out, so an erase or a program
// that never completes fails at its time-out, not a pause later, whatever the clock's step between two
// readings.
#include "host/kal/clock_control.h"
#include "tests/hw/reads_all_ones.h"
#include "tests/storage/eeprom_support.h"

namespace storage_test {
namespace {

using nVEXAK000::TBCalEEPROMController;

constexpr uint64_t kMs = 1'000'000;
// The readings of the clock a wait may take past its time-out's own span: the one that fixes the
// deadline, the one that cuts the last pause, the pause's start and the one that finds the deadline
// passed.
constexpr uint64_t kReadings = 4;

TEST(EepromVerify, ASectorThatNeverErasesFailsAtTheTimeOut) {
    for (const uint64_t step : {uint64_t{100'000}, 3 * kMs, 7 * kMs, 41 * kMs, 97 * kMs}) {
        SCOPED_TRACE(step);
        hostkal::setVirtualReadSteps(step, step);
        EepromBench bench;
        // The sector's first word never reads erased.
        hosthw::FaultRule unerased = hwtest::readsAllOnes(EepromBench::kWindowPosition);
        unerased.readValue = 0;
        bench.card->injectFault(unerased);
        nQOAPALS100::tStatus status;
        const uint64_t start = hostkal::virtualNow();
        bench.controller->eraseSector(32, status);
        const uint64_t elapsed = hostkal::virtualNow() - start;
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
        EXPECT_GE(elapsed, TBCalEEPROMController::kEraseTimeoutMilliseconds * kMs);
        EXPECT_LE(elapsed, TBCalEEPROMController::kEraseTimeoutMilliseconds * kMs + kReadings * step + kMs);
    }
}

// The same for a word's programming, on its shorter time-out and pause.
TEST(EepromVerify, AWordThatNeverProgramsFailsAtTheTimeOut) {
    for (const uint64_t step : {uint64_t{10'000}, uint64_t{7'000}, uint64_t{41'000}}) {
        SCOPED_TRACE(step);
        hostkal::setVirtualReadSteps(step, step);
        EepromBench bench;
        bench.bridge.eeprom().failProgramsAt(0x200000);
        const uint8_t word[2] = {0x12, 0x34};
        nQOAPALS100::tStatus status;
        const uint64_t start = hostkal::virtualNow();
        bench.controller->writeRaw(word, 0, 2, status);
        const uint64_t elapsed = hostkal::virtualNow() - start;
        EXPECT_EQ(status.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
        EXPECT_GE(elapsed, TBCalEEPROMController::kProgramTimeoutMicroseconds * 1000);
        EXPECT_LE(elapsed, TBCalEEPROMController::kProgramTimeoutMicroseconds * 1000 + kReadings * step + 1000);
    }
}

}  // namespace
}  // namespace storage_test

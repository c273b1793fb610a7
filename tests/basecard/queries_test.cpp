// Firmware revision text and windows, the bridge window registers, and the board self-test on the
// virtual basecard with each of its checks made to fail.
#include <gtest/gtest.h>

#include "core/basecard/device_queries.h"
#include "core/platform/codes/platform_codes.h"
#include "tests/basecard/basecard_fixture.h"

namespace {

using nQOAPALS100::tStatus;
using namespace nVEXAK000;
using hosthw::fpga::FixedLogic;

TEST(FirmwareRevision, Parse) {
    struct Row {
        const char* text;
        u32 value;
        i64 code;
    };
    // The accepted rows show text after a complete revision is ignored and set the upper limits at
    // 255 for the first field, 15 for the second and third, and 16383 for the number after the
    // letter. The rejected rows cover a leading zero, any field over its limit, an x in the
    // letter's place, a missing field, a missing final number, and empty text.
    const Row rows[] = {
        {"1.0.1f0", 0x0101C000, 0},
        {"1.0.2f0", 0x0102C000, 0},
        {"0.0.0d0", 0, 0},
        {"1.0.2f0 trailing", 0x0102C000, 0},
        {"1.0.2f0x", 0x0102C000, 0},
        {"255.15.15b16383", 0xFFFFBFFF, 0},
        {"01.0.0d0", 0, kStatusMalformedRevision},
        {"1.0.16d0", 0, kStatusMalformedRevision},
        {"256.0.0d0", 0, kStatusMalformedRevision},
        {"1.0.0d16384", 0, kStatusMalformedRevision},
        {"1.0.0x0", 0, kStatusMalformedRevision},
        {"1.0d0", 0, kStatusMalformedRevision},
        {"1.0.0d", 0, kStatusMalformedRevision},
        {"", 0, kStatusMalformedRevision},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        tStatus status;
        EXPECT_EQ(parseFirmwareRevision(row.text, status), row.value);
        EXPECT_EQ(status.getCode(), row.code);
    }
    tStatus null;
    // A null string is treated like malformed text: the value is 0 and the status is set.
    EXPECT_EQ(parseFirmwareRevision(nullptr, null), 0u);
    EXPECT_EQ(null.getCode(), kStatusMalformedRevision);
}

TEST(FirmwareRevision, WindowTable) {
    struct Row {
        const char* what;
        u32 driverCurrent, driverOldest, firmwareCurrent, firmwareOldest;
        i64 code;
    };
    // A pair passes when each side's current revision is at least the other side's oldest. The
    // firmware's own pair with oldest above current fails as an invalid parameter, while the
    // driver's inverted pair fails as a hardware check.
    const Row rows[] = {
        {"the notes' example", 0x0102C000, 0x0101C000, 0x0102C000, 0x0101C000, 0},
        {"firmware older than the driver's oldest", 0x0102C000, 0x0101C000, 0x0100C000, 0x0100C000,
         kStatusFirmwareTooOld},
        {"driver older than the firmware's oldest", 0x0102C000, 0x0101C000, 0x0104C000, 0x0103C000,
         kStatusDriverTooOld},
        {"firmware pair inverted", 0x0102C000, 0x0101C000, 0x0102C000, 0x0102D000, nQOAPALS100::kStatusInvalidParameter},
        {"driver pair inverted", 0x0101C000, 0x0102C000, 0x0102C000, 0x0101C000,
         nQOAPALS100::kStatusHardwareCheckFailed},
        {"firmware too old and its pair inverted: the later wins", 0x0102C000, 0x0101C000, 0x0100C000, 0x0103C000,
         nQOAPALS100::kStatusInvalidParameter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tStatus status;
        checkFirmwareRevision(row.driverCurrent, row.driverOldest, row.firmwareCurrent, row.firmwareOldest, status);
        EXPECT_EQ(status.getCode(), row.code);
    }
    // The driver's revision pair is chosen per subsystem, so different subsystems can report
    // different current revisions.
    EXPECT_EQ(driverRevisionsFor(board::kSubsystemTessor).current, 0x0102C000u);
    EXPECT_EQ(driverRevisionsFor(board::kSubsystemVarnel).current, 0x0101C000u);
    EXPECT_EQ(driverRevisionsFor(board::kSubsystemPellin).oldest, 0x0101C000u);
}

TEST(BridgeWindow, DecodeAndCheckAgainstTheBar) {
    struct Row {
        u32 value;
        u64 barSize;
        u32 offset, size;
        i64 code;
    };
    const Row rows[] = {
        {0x00090090, 0x100000, 0x90000, 0x10000, 0},
        {0x00090010, 0x100000, 0, 0, nQOAPALS100::kStatusHardwareCheckFailed},  // no valid bit
        {0x000F009F, 0x100000, 0, 0, nQOAPALS100::kStatusHardwareCheckFailed},  // 2^31 past the BAR
        {0xFFFFFF9F, 0x100000, 0, 0, nQOAPALS100::kStatusHardwareCheckFailed},  // wraps in 32 bits
        {0x000FFF88, 0x100000, 0xFFF00, 0x100, 0},                              // ends at the BAR's end
        {0x000FFF89, 0x100000, 0, 0, nQOAPALS100::kStatusHardwareCheckFailed},
        {0xFFFFFFFF, u64{1} << 40, 0, 0, nQOAPALS100::kStatusHardwareCheckFailed},  // a card gone, any BAR
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        tStatus status;
        tBridgeWindow window{};
        // The physical and kernel bases differ, so the test can check that both come out as their
        // own base plus the decoded offset.
        decodeBridgeWindow(row.value, row.barSize, 0x1000000, 0x2000000, window, status);
        EXPECT_EQ(status.getCode(), row.code);
        // The window fields are compared only on success, since a failed decode makes no promise
        // about them.
        if (row.code == 0) {
            EXPECT_EQ(window.offset, row.offset);
            EXPECT_EQ(window.size, row.size);
            EXPECT_EQ(window.physicalBase, 0x1000000u + row.offset);
            EXPECT_EQ(window.kernelBase, 0x2000000u + row.offset);
        }
    }
}

class SelfTest : public basecard_test::PluggedCard {};

TEST_F(SelfTest, PassesOnTheModelAndFailsForEachWrongAnswer) {
    plug();
    tStatus pass;
    boardSelfTest(board(), pass);
    EXPECT_EQ(pass.getCode(), 0);

    tStatus none;
    boardSelfTest(nullptr, none);
    EXPECT_EQ(none.getCode(), nQOAPALS100::kStatusInvalidParameter);

    FixedLogic& logic = card->fixedLogic();
    // Each injected fault is undone before the next one, so every failing status comes from a
    // single wrong answer.
    logic.setCoreSignature(0x32004255);
    tStatus signature;
    boardSelfTest(board(), signature);
    EXPECT_EQ(signature.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    logic.setCoreSignature(FixedLogic::kSignature);

    for (auto which : {FixedLogic::Board::kModem, FixedLogic::Board::kIf, FixedLogic::Board::kLo1}) {
        for (int window = 0; window < 3; ++window) {
            // The trace value combines board and window as board times ten plus window, so a
            // failure names the exact slave.
            SCOPED_TRACE(static_cast<int>(which) * 10 + window);
            const uint16_t id = FixedLogic::kSlaveIds[static_cast<int>(which)];
            // An identifier one above the expected one is enough to fail; the identifier is
            // restored before the ready flag is cleared, so the two checks are tested separately.
            logic.setSlaveId(which, window, static_cast<uint16_t>(id + 1));
            tStatus wrongId;
            boardSelfTest(board(), wrongId);
            EXPECT_EQ(wrongId.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
            logic.setSlaveId(which, window, id);
            logic.setSlaveReady(which, window, false);
            tStatus notReady;
            boardSelfTest(board(), notReady);
            EXPECT_EQ(notReady.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
            logic.setSlaveReady(which, window, true);
        }
    }
    tStatus again;
    // Passing again shows the setters restored the model completely.
    boardSelfTest(board(), again);
    EXPECT_EQ(again.getCode(), 0);
}

TEST_F(SelfTest, TheClockChipMapReachesTheChipThroughTheAuxiliaryWindow) {
    plug();
    // Start configured the chip through the map (the register number is in bits 0-3 of each word): a
    // full flush writes the eight registers in order, each as the configuration last left it.
    std::vector<uint32_t> expected(8, 0u);
    // Keeps the last logged word for each register number 0 to 7 and ignores words with a higher
    // number. This is the state the configuration left behind.
    for (uint32_t word : card->configPorts().ports().clockChip().words())
        if ((word & 0xF) < 8) expected[word & 0xF] = word;
    // Guards against an empty log, which would make the comparison after the flush pass trivially.
    EXPECT_NE(expected, std::vector<uint32_t>(8, 0u));
    // The log is cleared so that only the words written by the flush are compared.
    card->configPorts().ports().clockChip().clearLog();
    tStatus status;
    device->getRegMapSupport()->getClockChipMap()->flushRegMap(true, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(card->configPorts().ports().clockChip().words(), expected);
    EXPECT_EQ(device->getBoardSupport()->getAuxWindow().offset, 0xD0000u);
    EXPECT_EQ(device->getBoardSupport()->getFlashWindow().offset, 0xC0000u);
}

}  // namespace

namespace {

TEST_F(SelfTest, DeviceSelfTestForTheBasecardAndOtherIdentities) {
    plug();
    tStatus pass;
    device->selfTest(device->getFlashId(), pass);
    EXPECT_EQ(pass.getCode(), 0);
    rfplatki::FlashId other = device->getFlashId();
    other.port = 1;
    tStatus unknown;
    device->selfTest(other, unknown);
    // An identity on another port is not the basecard, and the device answers it with the bad-size
    // code.
    EXPECT_EQ(unknown.getCode(), nQOAPALS100::kStatusBadSize);
    card->fixedLogic().setSlaveReady(FixedLogic::Board::kIf, 1, false);
    tStatus failed;
    device->selfTest(device->getFlashId(), failed);
    EXPECT_EQ(failed.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
    // After the shutdown the stored code takes the place of the self-test's own result, even
    // though the IF slave is still marked not ready.
    device->shutdownForBoardFault(-63171);
    tStatus stored;
    device->selfTest(device->getFlashId(), stored);
    EXPECT_EQ(stored.getCode(), -63171);
}

}  // namespace

// The serial-flash command layer against the engine model: the exact register sequences of a read (the
// JEDEC word first), of page programs with their fill words and the wait for the final address, and of
// erases under one write enable; the write-enable rule; reads across a down link; the window bounds of
// the calibration accessor. A wait that ends when the board goes away is in threads/.
#include <functional>

#include "host/kal/clock_control.h"
#include "tests/storage/calflash_support.h"

namespace calflash_test {
namespace {

using nVEXAK000::MicronCalAccessor;
using nVEXAK000::MicronFlashAccessor;

BusAccess W(uint32_t address, uint32_t value) { return BusAccess{true, address, value}; }
BusAccess R(uint32_t address, uint32_t value) { return BusAccess{false, address, value}; }

// The accesses of issueCommand on an engine that is busy for one status read after a start.
void appendCommand(std::vector<BusAccess>& log, uint32_t setup, bool address, uint32_t at = 0) {
    if (address) log.push_back(W(kAddress, at));
    log.push_back(W(kSetup, setup));
    log.push_back(R(kSetup, 0x80));  // busy
    log.push_back(R(kSetup, 0x10));  // active
    log.push_back(R(kSetup, 0x10));  // the code issueCommand judges
}
void appendStop(std::vector<BusAccess>& log) {
    log.push_back(W(kSetup, 0));
    log.push_back(R(kSetup, 0));
}
// writeEnable / writeDisable: the command, one more busy poll, the stop.
void appendLatch(std::vector<BusAccess>& log, bool enable) {
    appendCommand(log, enable ? 0x15 : 0x14, enable);
    log.push_back(R(kSetup, 0x10));
    appendStop(log);
}

class CommandLayer : public CalFlashTest {
  protected:
    Board b;
};

TEST_F(CommandLayer, ReadSendsTheAddressChecksTheJedecWordAndStops) {
    const uint32_t words[2] = {0x44332211, 0x88776655};
    b.medium().poke(0x100, words, sizeof words);
    b.bus.clearLog();
    tStatus status;
    uint8_t out[6] = {};
    b.serialFlash.read(out, 0x100, 6, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    std::vector<BusAccess> expected;
    appendCommand(expected, 0x10, true, 0x100);
    expected.push_back(R(kData, 0x20BA2010));
    expected.push_back(R(kData, 0x44332211));
    expected.push_back(R(kData, 0x88776655));  // two bytes of the third word
    appendStop(expected);
    EXPECT_EQ(b.bus.log(), expected);
}

TEST_F(CommandLayer, OnlyBit8OfTheJedecWordIsFree) {
    struct Case {
        uint32_t id;
        int64_t code;
    };
    for (const Case& c : {Case{0x20BA2010, 0}, Case{0x20BA2110, 0}, Case{0x20BA2011, kHardware},
                          Case{0x21BA2010, kHardware}, Case{0x20BA3010, kHardware}, Case{0xFFFFFFFF, kHardware}}) {
        b.engine().setIdentification(c.id);
        tStatus status;
        uint32_t word = 0;
        b.serialFlash.read(&word, 0, 4, status);
        EXPECT_EQ(status.getCode(), c.code) << std::hex << c.id;
        EXPECT_EQ(b.bus.log().back(), R(kSetup, 0)) << "the engine is left stopped";
    }
}

// Program of length bytes at address: the data words the engine saw, and the whole register sequence.
struct ProgramCase {
    uint32_t address;
    uint32_t length;
    uint32_t dataWords;  // words carrying data (a partial last word included)
    uint32_t fillWords;
};

TEST_F(CommandLayer, ProgramAppendsFillWordsAndWaitsForTheFinalAddress) {
    for (const ProgramCase& c : {ProgramCase{0, 4, 1, 63}, ProgramCase{0x1000, 256, 64, 64},
                                 ProgramCase{0x2000, 5, 2, 62}, ProgramCase{0x3000, 300, 75, 53}}) {
        SCOPED_TRACE(c.length);
        const Bytes data = pattern(c.length, static_cast<uint8_t>(c.length));
        b.bus.clearLog();
        tStatus status;
        b.serialFlash.program(data.data(), c.address, c.length, status);
        ASSERT_EQ(status.getCode(), 0);
        EXPECT_EQ(b.medium().read(c.address, c.length), data);
        EXPECT_EQ(b.medium().read(c.address + c.length, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

        std::vector<BusAccess> expected;
        appendLatch(expected, true);
        appendCommand(expected, 0x11, true, c.address);
        for (uint32_t i = 0; i < c.dataWords; ++i) {
            uint32_t word = 0xFFFFFFFF;
            for (uint32_t k = 0; k < 4 && 4 * i + k < c.length; ++k) {
                word &= ~(0xFFu << (8 * k));
                word |= uint32_t{data[4 * i + k]} << (8 * k);
            }
            expected.push_back(W(kData, word));
            if ((i + 1) % 64 == 0 && 4 * (i + 1) <= c.length) {  // the page wait after every 64th whole word
                expected.push_back(R(kSetup, 0x80));
                expected.push_back(R(kSetup, 0x10));
            }
        }
        for (uint32_t i = 0; i < c.fillWords; ++i) expected.push_back(W(kData, 0xFFFFFFFF));
        expected.push_back(R(kAddress, c.address + 4 * (c.dataWords + c.fillWords)));
        expected.push_back(R(kSetup, 0x80));
        expected.push_back(R(kSetup, 0x10));
        appendStop(expected);
        appendLatch(expected, false);
        EXPECT_EQ(b.bus.log(), expected);
        EXPECT_FALSE(b.engine().writeEnabled());
    }
}

TEST_F(CommandLayer, OneWriteEnableCoversEverySectorOfAnErase) {
    struct Case {
        uint32_t count;
        std::vector<uint32_t> setups;
    };
    for (const Case& c : {Case{0, {0x15, 0, 0x14, 0}}, Case{3, {0x15, 0, 0x12, 0, 0x12, 0, 0x12, 0, 0x14, 0}}}) {
        const uint32_t marker = 0x12345678;
        for (uint32_t s = 0; s < 3; ++s) b.medium().poke32(0x50000 + s * 0x10000 + 0x20, marker);
        b.bus.clearLog();
        tStatus status;
        b.serialFlash.eraseSectors(5, c.count, 0x10000, status);
        ASSERT_EQ(status.getCode(), 0);
        std::vector<uint32_t> setups;
        for (const BusAccess& a : b.bus.log())
            if (a.write && a.address == kSetup) setups.push_back(a.value);
        EXPECT_EQ(setups, c.setups);
        for (uint32_t s = 0; s < 3; ++s)
            EXPECT_EQ(b.medium().read32(0x50000 + s * 0x10000 + 0x20), c.count == 0 ? marker : 0xFFFFFFFF);
        EXPECT_FALSE(b.engine().writeEnabled());
    }
}

// An erase the flash refuses (a sector past its end) fails after the write enable: the latch is
// closed all the same, so no later command finds the flash writable.
TEST_F(CommandLayer, AnEraseThatFailsLeavesTheLatchClear) {
    const uint32_t beyond = static_cast<uint32_t>(b.medium().size() / 0x10000);
    for (const uint32_t count : {1u, 2u}) {
        SCOPED_TRACE(count);
        tStatus status;
        b.serialFlash.eraseSectors(beyond + 1 - count, count, 0x10000, status);
        EXPECT_TRUE(status.isFatal());
        EXPECT_FALSE(b.engine().writeEnabled());
    }
}

TEST_F(CommandLayer, ProgramAndEraseWithoutTheLatchFailAndChangeNothing) {
    b.medium().poke32(0x10000, 0xA5A5A5A5);
    for (uint8_t type : {MicronFlashAccessor::kProgram, MicronFlashAccessor::kErase}) {
        tStatus status;
        b.serialFlash.issueCommand(0x10000, type, status);
        EXPECT_EQ(status.getCode(), kHardware) << int(type);
        tStatus stop;
        b.serialFlash.stopOperation(stop);
    }
    EXPECT_EQ(b.medium().read32(0x10000), 0xA5A5A5A5u);
    EXPECT_EQ(b.medium().operations(), 0u);
    // A write disable in between clears the latch: the next erase fails again.
    tStatus status;
    b.serialFlash.writeEnable(status);
    b.serialFlash.writeDisable(status);
    b.serialFlash.issueCommand(0x10000, MicronFlashAccessor::kErase, status);
    EXPECT_EQ(status.getCode(), kHardware);
}

TEST_F(CommandLayer, ReadAcrossADownLink) {
    // Down before the read: the command never becomes active.
    b.engine().setBusFailure(true);
    tStatus status;
    uint32_t word = 0;
    b.serialFlash.read(&word, 0, 4, status);
    EXPECT_EQ(status.getCode(), kHardware);
    // Down once the command was accepted: the JEDEC word reads the failure word, the stop sees it and
    // probes the I/O window.
    b.engine().setBusFailure(false);
    b.engine().setBusFailureAfter(5);
    b.bus.clearLog();
    tStatus second;
    b.serialFlash.read(&word, 0, 4, second);
    EXPECT_EQ(second.getCode(), kHardware);
    const auto log = b.bus.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], W(kSetup, 0));
    EXPECT_EQ(log[log.size() - 2], R(kSetup, MicronFlashAccessor::kBusFailure));
    EXPECT_EQ(log.back().address, nVEXAK000::MicronSerialFlashManager::kProbeOffset);
    EXPECT_FALSE(log.back().write);
    // A stop on a status that already failed still runs, and the earlier error is the one kept.
    tStatus earlier;
    QO_SET_STATUS(earlier, -52005);
    b.bus.clearLog();
    b.serialFlash.stopOperation(earlier);
    EXPECT_EQ(earlier.getCode(), -52005);
    EXPECT_EQ(b.bus.log().back().address, nVEXAK000::MicronSerialFlashManager::kProbeOffset);
}

// An engine whose board leaves the bus after a number of data reads: from then on every read of it
// answers all ones and its writes are lost.
class LeavesAfterDataReads final : public MicronFlashAccessor {
  public:
    LeavesAfterDataReads(MicronFlashAccessor& inner, int answered) : inner_(inner), answered_(answered) {}
    u32 readData(tStatus& status) override {
        if (answered_-- <= 0) return 0xFFFFFFFF;
        return inner_.readData(status);
    }
    u32 readAddress(tStatus& status) override { return gone() ? 0xFFFFFFFF : inner_.readAddress(status); }
    void writeData(u32 value, tStatus& status, bool force) override {
        if (!gone()) inner_.writeData(value, status, force);
    }
    void writeAddress(u32 address, tStatus& status, bool force) override {
        if (!gone()) inner_.writeAddress(address, status, force);
    }
    u32 readStatus(tStatus& status) override { return gone() ? reduceStatus(0xFFFFFFFF) : inner_.readStatus(status); }
    void startOperation(u8 type, tStatus& status) override {
        if (!gone()) inner_.startOperation(type, status);
    }

  private:
    bool gone() const { return answered_ < 0; }
    MicronFlashAccessor& inner_;
    int answered_;
};

// Erased flash reads all ones, as does a board gone from the bus. The stop that ends every read reads the
// engine's status, which never reads all ones from an engine that answers: erased words are taken only
// when it answers, and a board that left during the data words fails the read.
TEST_F(CommandLayer, DataWordsOfAllOnesAreErasedFlashOnlyWhileTheEngineAnswersTheStop) {
    struct Case {
        const char* what;
        int answered;  // data reads (the JEDEC word first) before the board leaves
        int64_t code;
    } const cases[] = {
        {"the board answers throughout", 100, 0},
        {"gone after the JEDEC word", 1, kHardware},
        {"gone after the first data word", 2, kHardware},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeavesAfterDataReads engine(b.accessor, c.answered);
        nVEXAK000::MicronSerialFlashManager flash(&engine, &b.bus);
        uint8_t out[12] = {};
        tStatus status;
        flash.read(out, 0x1000, sizeof out, status);
        EXPECT_EQ(status.getCode(), c.code);
        if (c.code == 0) EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0xFF));
        tStatus stop;
        b.serialFlash.stopOperation(stop);
    }
}

// The head window (flash 0x2C0000 up): bounds in 64 bits, nothing erased on a refused range.
TEST_F(CommandLayer, CalibrationAccessorBoundsItsWindow) {
    MicronCalAccessor head(&b.serialFlash, MicronCalAccessor::kHeadWindowBase, MicronCalAccessor::headGeometry());
    struct Case {
        uint32_t offset;
        uint32_t length;
        int64_t code;
    };
    const Bytes sector = pattern(0x10001, 3);
    for (const Case& c : {Case{0x3D30000, 0x10000, 0}, Case{0x3D30000, 0x10001, kInvalid},
                          Case{0xFFFFFFF0u, 0x20, kInvalid}, Case{0x10, 0xFFFFFFF8u, kInvalid}, Case{0, 0, kInvalid},
                          Case{0x3D3FFFF, 1, 0}, Case{0x3D40000, 1, kInvalid}}) {
        SCOPED_TRACE(c.offset);
        const auto started = b.engine().startedOps().size();
        tStatus status;
        head.write(sector.data(), c.offset, c.length, status);
        EXPECT_EQ(status.getCode(), c.code);
        if (c.code != 0) EXPECT_EQ(b.engine().startedOps().size(), started) << "nothing may reach the engine";
        if (c.code == 0)
            EXPECT_EQ(b.medium().read(0x2C0000ull + c.offset, c.length), Bytes(sector.begin(), sector.begin() + c.length));
        tStatus readStatus;
        Bytes back(c.length == 0xFFFFFFF8u ? 8 : c.length);
        head.read(back.data(), c.offset, c.length, readStatus);
        EXPECT_EQ(readStatus.getCode(), c.code);
    }
}

// The engine's status has bits no field uses: all ones is an engine gone from the bus, never "busy". Every
// poll of it ends at its first such read rather than at its time-out, and the wait for the final address
// asks the status once the address reads all ones: a call on a gone board reads a few times, not for a
// whole second.
TEST_F(CommandLayer, AStatusOfAllOnesEndsEveryBusyPollAtItsFirstRead) {
    struct Row {
        const char* what;
        std::function<void(tStatus&)> call;
    } const rows[] = {
        {"command", [this](tStatus& s) { b.serialFlash.issueCommand(0, MicronFlashAccessor::kRead, s); }},
        {"busy wait", [this](tStatus& s) { b.serialFlash.waitWhileBusyChecked(s); }},
        {"stop", [this](tStatus& s) { b.serialFlash.stopOperation(s); }},
        {"address wait", [this](tStatus& s) { b.serialFlash.waitForAddressChecked(0x1100, s); }},
        {"read", [this](tStatus& s) {
             uint32_t word = 0;
             b.serialFlash.read(&word, 0, 4, s);
         }},
        {"erase", [this](tStatus& s) { b.serialFlash.eraseSectors(1, 2, 0x10000, s); }},
        {"program", [this](tStatus& s) {
             const Bytes data = pattern(300, 7);
             b.serialFlash.program(data.data(), 0x1000, static_cast<uint32_t>(data.size()), s);
         }},
    };
    b.bus.failAt(kSetup, 0, false);
    b.bus.failAt(kAddress, 0, false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        b.bus.clearLog();
        tStatus status;
        row.call(status);
        EXPECT_EQ(status.getCode(), kHardware);
        size_t polled = 0;
        for (const BusAccess& access : b.bus.log())
            polled += !access.write && (access.address == kSetup || access.address == kAddress);
        // One read per poll: the command, its stop and the latch closed after an erase or a program.
        EXPECT_LE(polled, 6u);
    }
}

TEST_F(CommandLayer, AnEngineThatStaysBusyTimesOutOnTheVirtualClock) {
    b.engine().setBusyReads(0xFFFFFFFF);
    tStatus status;
    b.serialFlash.issueCommand(0, MicronFlashAccessor::kRead, status);
    EXPECT_EQ(status.getCode(), kHardware);
}

}  // namespace
}  // namespace calflash_test

namespace calflash_test {
namespace {

// The engine accessor on its own: the status reduction, the refused operation type and registers
// outside the map's window.
TEST(EngineAccessor, StatusCodesTypesAndWindow) {
    using nVEXAK000::MicronFlashAccessor;
    struct Case {
        uint32_t raw;
        uint32_t code;
    };
    for (const Case& c : {Case{0x10, 0x1}, Case{0x80, 0x2}, Case{0x20, 0x8}, Case{0xB0, 0xB}, Case{0xFFFFFF4F, 0x0},
                          Case{0xE8808801, 0xE8808801}}) {
        EXPECT_EQ(MicronFlashAccessor::reduceStatus(c.raw), c.code) << std::hex << c.raw;
    }
    Board b;
    tStatus status;
    b.accessor.startOperation(6, status);
    EXPECT_EQ(status.getCode(), kInvalid);
    EXPECT_TRUE(b.engine().startedOps().empty());
    // A map whose window misses the engine: every operation -52006.
    nMemInterfaceRegMap::tMemInterfaceRegMap outside(&b.bus, 0x6240, 0, 0);
    nVEXAK000::tTessorMicronFlashAccessorImpl accessor(&outside);
    auto code = [](auto&& call) {
        tStatus s;
        call(s);
        return s.getCode();
    };
    EXPECT_EQ(code([&](tStatus& s) { accessor.readData(s); }), -52006);
    EXPECT_EQ(code([&](tStatus& s) { accessor.readAddress(s); }), -52006);
    EXPECT_EQ(code([&](tStatus& s) { accessor.readStatus(s); }), -52006);
    EXPECT_EQ(code([&](tStatus& s) { accessor.writeData(1, s, true); }), -52006);
    EXPECT_EQ(code([&](tStatus& s) { accessor.writeAddress(1, s, true); }), -52006);
    EXPECT_EQ(code([&](tStatus& s) { accessor.startOperation(1, s); }), -52006);
    EXPECT_EQ(b.bus.log().size(), 0u);
}

}  // namespace
}  // namespace calflash_test

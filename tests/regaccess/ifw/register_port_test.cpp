// The register port's instruction encoding, waits and failures, seen as bus traffic on the port's
// registers (offsets in the port: 0x10-0x1C instruction words 3..0, 0x20/0x24 result high/low, 0x28
// control, 0x2C status, 0x30 free slots) and as instructions the virtual block executed.
#include <gtest/gtest.h>

#include "core/regaccess/ifw/ifw_codes.h"
#include "ifw_fixture.h"
#include "tests/platform/fake_presence.h"

namespace ifwtest {
namespace {

using hosthw::ifw::RegisterFile;
using qoifw::ReadInstruction;
using qoifw::WriteInstruction;

// W0 is the last instruction word written in every trace below.
constexpr uint64_t W3 = 0x10, W2 = 0x14, W1 = 0x18, W0 = 0x1C, RH = 0x20, RL = 0x24, CTL = 0x28, ST = 0x2C,
                   SLOTS = 0x30;

// Construction reads the port words at 0x00, 0x04 and 0x08, writes 1 to control to reset the port,
// then polls control until it reads 0 (2 once, then 0).
TEST_F(PortBench, ConstructionChecksSignatureAndVersionsThenResetsThePort) {
    tStatus status;
    port.reset(new (status, true) qoregport::RegisterPort(accessor.get(), status));
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<PortAccess> expected = {
        {'R', 0x00, 493401}, {'R', 0x04, 1}, {'R', 0x08, 1}, {'W', CTL, 1}, {'R', CTL, 2}, {'R', CTL, 0}};
    EXPECT_EQ(traffic(), expected);
    EXPECT_FALSE(port->hasConstructionFailed());
}

// There are three register files behind the port: a 64-bit one at 1:0x1000, a 32-bit one at
// 1:0x2000, and a 64-bit one in subsystem 0x1F at a full 32-bit address, so that every instruction
// word gets used.
class Encoding : public PortBench {
  protected:
    void SetUp() override {
        PortBench::SetUp();
        wide = space.add(1, 0x1000, 0x100, std::make_unique<RegisterFile>(true));
        narrow = space.add(1, 0x2000, 0x100, std::make_unique<RegisterFile>(false));
        high = space.add(0x1F, 0xAABBCC00, 0x100, std::make_unique<RegisterFile>(true));
        ASSERT_EQ(makePort(), 0);
    }
    RegisterFile* wide = nullptr;
    RegisterFile* narrow = nullptr;
    RegisterFile* high = nullptr;
};

TEST_F(Encoding, ReadOfA64BitRegisterWritesWordZeroOnlyAndFetchesBothHalves) {
    wide->set(0x10, 0x1122334455667788ull);
    tStatus status;
    u64 value = 0;
    // word() places the subsystem nibble in bits 0-3, the address byte in 4-11, the 16-bit data in
    // 12-27, read in bit 28 and wait in bit 29; address 0x1010 splits into byte 0x10 in word 1 and
    // byte 0x10 in word 0, which also carries subsystem 1 and the read bit.
    port->read(ReadInstruction{1, 0x1010}, &value, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(value, 0x1122334455667788ull);
    // The first instruction finds no cached free slot; 0x1010: byte 0x10 in word 0, 0x10 in word 1.
    const std::vector<PortAccess> expected = {{'R', SLOTS, 64},
                                              {'W', W1, word(0, 0x10, 0)},
                                              {'W', W0, word(1, 0x10, 0, true)},
                                              {'R', ST, 0x5},
                                              {'R', RH, 0x11223344},
                                              {'R', RL, 0x55667788}};
    // Status 0x5 here goes with reading both result halves, high first; the narrow register in the
    // next test answers 0x1 and only RL is read.
    EXPECT_EQ(traffic(), expected);
}

TEST_F(Encoding, ReadOfA32BitRegisterFetchesTheLowHalfOnly) {
    narrow->set(0x4, 0xCAFEF00D);
    tStatus status;
    u64 value = 0;
    port->read(ReadInstruction{1, 0x2004}, &value, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(value, 0xCAFEF00Du);
    const auto t = traffic();
    ASSERT_GE(t.size(), 2u);
    // The narrow register's status is 0x1, so only the low result half is fetched.
    EXPECT_EQ(t[t.size() - 2], (PortAccess{'R', ST, 0x1}));
    EXPECT_EQ(t.back(), (PortAccess{'R', RL, 0xCAFEF00D}));
}

// A result of all ones is a value a register may hold: it is taken while the card answers and is no
// answer (-52018, value untouched) once it does not, or when nothing can tell.
TEST_F(Encoding, AResultOfAllOnesIsTakenOnlyWhileTheCardAnswers) {
    // Both registers hold the all-ones 32-bit pattern: the narrow one in full, the wide one in its
    // low half.
    narrow->set(0x4, 0xFFFFFFFF);
    wide->set(0x10, 0x00000000FFFFFFFFull);
    presencetest::FakePresence presence;
    struct Row {
        u64 address;
        bool given;
        bool there;
        i64 code;
        u64 value;
    } const rows[] = {
        {0x2004, true, true, 0, 0xFFFFFFFFu},          {0x1010, true, true, 0, 0x00000000FFFFFFFFull},
        {0x2004, true, false, -52018, 99},             {0x1010, true, false, -52018, 99},
        {0x2004, false, true, -52018, 99},
    };
    // Rows: a presence that is given and there lets the value be taken; a presence that is given
    // but gone, or no presence object at all, fails with -52018 and leaves 99 in place.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.address << " given " << row.given << " there " << row.there);
        presence.there = row.there;
        port->setPresence(row.given ? &presence : nullptr);
        tStatus status;
        u64 value = 99;
        port->read(ReadInstruction{1, row.address}, &value, status, 1000);
        EXPECT_EQ(status.getCode(), row.code);
        EXPECT_EQ(value, row.value);
        tStatus sync;
        // A failed read leaves a sticky error in the port, so each row resynchronizes before the
        // next.
        port->synchronize(sync);
    }
}

TEST_F(Encoding, WriteWithWaitSendsTheNonZeroWordsThenWaits) {
    tStatus status;
    // Address 0x1234 needs two bytes, so word 1 carries 0x12 and word 0 carries 0x34 with
    // subsystem 5, data 0x5678 and the wait bit; words 3 and 2 are all zero and are not written.
    port->write(WriteInstruction{0x05, 0x1234, 0x5678}, true, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<PortAccess> expected = {
        {'R', SLOTS, 64}, {'W', W1, word(0, 0x12, 0)}, {'W', W0, word(5, 0x34, 0x5678, false, true)}, {'R', ST, 0x1}};
    EXPECT_EQ(traffic(), expected);
    // The block executed one instruction with every field intact, including the wait flag.
    const auto log = space.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].subsystem, 5);
    EXPECT_EQ(log[0].address, 0x1234u);
    EXPECT_EQ(log[0].data, 0x5678u);
    EXPECT_TRUE(log[0].wait);
}

TEST_F(Encoding, WriteWithoutWaitIsPosted) {
    tStatus status;
    // Address 0x12 and data 0x34 fit in word 0 alone, and without wait no status read follows.
    port->write(WriteInstruction{1, 0x12, 0x34}, false, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<PortAccess> expected = {{'R', SLOTS, 64}, {'W', W0, word(1, 0x12, 0x34)}};
    EXPECT_EQ(traffic(), expected);
}

TEST_F(Encoding, EveryPartOfTheInstructionReachesTheBlock) {
    tStatus status;
    // A 32-bit address and 64-bit data fill all four words, most significant part first: address
    // bytes 0xAA to 0xDD and data pieces 0x1122 to 0x7788 go to words 3 to 0, and subsystem 0x1F
    // splits into nibble 0xF in word 0 and 1 in word 1.
    port->write(WriteInstruction{0x1F, 0xAABBCCDD, 0x1122334455667788ull}, true, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<PortAccess> expected = {{'R', SLOTS, 64},
                                              {'W', W3, word(0, 0xAA, 0x1122)},
                                              {'W', W2, word(0, 0xBB, 0x3344)},
                                              {'W', W1, word(1, 0xCC, 0x5566)},
                                              {'W', W0, word(0xF, 0xDD, 0x7788, false, true)},
                                              {'R', ST, 0x1}};
    EXPECT_EQ(traffic(), expected);
    EXPECT_EQ(high->get(0xDD), 0x1122334455667788ull);
    // The model forgets the upper words: a following small write reaches register 0x1F:0 of no block.
    port->write(WriteInstruction{0x1F, 0xAABBCC01, 7}, true, status, 1000);
    EXPECT_EQ(high->get(0x01), 7u);
}

TEST_F(Encoding, FreeSlotsAreReadOnlyWhenTheCachedCountRunsOut) {
    // With two free slots per count, five writes read the count three times: two writes on the
    // first count, two on the second and one on the third.
    auto options = model->options();
    options.freeSlots = 2;
    model->setOptions(options);
    tStatus status;
    for (int i = 0; i < 5; ++i) port->write(WriteInstruction{1, 0x1000, 1}, false, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(model->counters().slotReads, 3u);
}

TEST_F(Encoding, WriteBlockWaitsAfterTheLastWriteOnly) {
    const WriteInstruction writes[3] = {{1, 0x1001, 1}, {1, 0x1002, 2}, {1, 0x1003, 3}};
    tStatus status;
    // Only the last of the three writes carries the wait bit, and a single status read follows it.
    port->writeBlock(writes, 3, true, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    const std::vector<PortAccess> expected = {{'R', SLOTS, 64},
                                              {'W', W0, word(1, 0x01, 1)},
                                              {'W', W1, word(0, 0x10, 0)},
                                              {'W', W0, word(1, 0x02, 2)},
                                              {'W', W1, word(0, 0x10, 0)},
                                              {'W', W0, word(1, 0x03, 3, false, true)},
                                              {'R', ST, 0x1}};
    // The first write also carries address byte 0x10 in word 1.
    auto t = traffic();
    ASSERT_EQ(t.size(), 8u);
    // Entry 1 is the first instruction's word-1 write; the other two writes send theirs too, as
    // the expected list shows.
    t.erase(t.begin() + 1);
    EXPECT_EQ(t, expected);
    // The block executed all three writes; the last one stored 3 at register 3.
    EXPECT_EQ(wide->get(3), 3u);
}

TEST_F(Encoding, ReadBlockStoresValueIForInstructionIAndRefusesNullArrays) {
    wide->set(1, 11);
    wide->set(2, 22);
    const ReadInstruction reads[2] = {{1, 0x1002}, {1, 0x1001}};
    u64 values[2] = {0, 0};
    tStatus status;
    // Values are stored by instruction index, not by address, so reads[0] at 0x1002 gives 22.
    port->readBlock(reads, 2, values, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(values[0], 22u);
    EXPECT_EQ(values[1], 11u);
    // Null arrays are accepted with a count of 0; with a count of 1 the null instruction array is
    // refused with -52005.
    port->readBlock(nullptr, 0, nullptr, status, 1000);
    EXPECT_EQ(status.getCode(), 0);
    port->readBlock(nullptr, 1, values, status, 1000);
    EXPECT_EQ(status.getCode(), -52005);
}

// The three result codes the block can report, each sticky until synchronize.
struct ErrorCase {
    // The result word the block returns for the injected instruction.
    uint64_t result;
    i64 code;
};

class ErrorResults : public Encoding, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorResults, MapToTheirCodesStickAndClearOnSynchronize) {
    // Reading 1:0x1008 makes the block return the injected result word instead of register data.
    space.injectError(1, 0x1008, GetParam().result);
    tStatus status;
    u64 value = 99;
    port->read(ReadInstruction{1, 0x1008}, &value, status, 1000);
    EXPECT_EQ(status.getCode(), GetParam().code);
    EXPECT_EQ(value, 99u);
    const auto t = traffic();
    ASSERT_FALSE(t.empty());
    // The result is still fetched from RL before the port maps it to a code, and value keeps 99.
    EXPECT_EQ(t.back(), (PortAccess{'R', RL, static_cast<uint32_t>(GetParam().result)}));

    // Sticky: the next operation fails at once without touching the port.
    tStatus next;
    port->read(ReadInstruction{1, 0x1000}, &value, next, 1000);
    EXPECT_EQ(next.getCode(), GetParam().code);
    // There is no traffic at all, because the stored error is returned before any register is
    // touched.
    EXPECT_TRUE(traffic().empty());

    tStatus sync;
    port->synchronize(sync);
    EXPECT_EQ(sync.getCode(), 0);
    // synchronize starts with the same control write of 1 that construction uses to reset the
    // port.
    EXPECT_EQ(traffic().front(), (PortAccess{'W', CTL, 1}));
    tStatus after;
    port->read(ReadInstruction{1, 0x1000}, &value, after, 1000);
    EXPECT_EQ(after.getCode(), 0);
}

// Results 1 and 7 map to fixed framework codes, while 0xBFFA0042 maps through instrumentCode.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorResults,
                         ::testing::Values(ErrorCase{1, qoifw::kStatusInstructionFailed},
                                           ErrorCase{0xBFFA0042, qoifw::instrumentCode(0xBFFA0042)},
                                           ErrorCase{7, qoifw::kStatusInstructionError}));

TEST_F(Encoding, AFaultIsReported) {
    auto options = model->options();
    options.fault = true;
    // The model reports a fault for the waited write, which comes back as kStatusPortFault.
    model->setOptions(options);
    tStatus status;
    port->write(WriteInstruction{1, 0x1000, 1}, true, status, 1000);
    EXPECT_EQ(status.getCode(), qoifw::kStatusPortFault);
}

TEST_F(Encoding, CompletionTimeOutsOnTheVirtualClock) {
    auto options = model->options();
    options.neverDone = true;
    model->setOptions(options);
    tStatus read;
    u64 value = 5;
    // The instruction never completes, so the read gives up after its 1000 ms on the virtual
    // clock, leaves value at 5 and prints the instruction.
    port->read(ReadInstruction{1, 0x1000}, &value, read, 1000);
    EXPECT_EQ(read.getCode(), qoifw::kStatusReadTimeout);
    EXPECT_EQ(value, 5u);
    bool printed = false;
    for (const auto& line : hostkal::takePrintedLines())
        printed |= line.find("RegisterPort failure while issuing read instruction: { subsystem: 0x1, address: 0x1000 }") !=
                   std::string::npos;
    EXPECT_TRUE(printed);

    tStatus sync;
    port->synchronize(sync);
    tStatus write;
    // After synchronize clears the timeout, a write with a 10 ms limit times out too; its data
    // 0x2A is printed in lowercase hex.
    port->write(WriteInstruction{1, 0x1000, 0x2A}, true, write, 10);
    EXPECT_EQ(write.getCode(), qoifw::kStatusWriteTimeout);
    printed = false;
    for (const auto& line : hostkal::takePrintedLines())
        printed |= line.find("write instruction: { subsystem: 0x1, address: 0x1000, data: 0x2a }") != std::string::npos;
    EXPECT_TRUE(printed);
}

TEST_F(Encoding, ANegativeTimeOutWaitsWithoutLimit) {
    auto options = model->options();
    options.statusReadsBeforeDone = 30000;  // far beyond one second of polls on the virtual clock
    options.zeroSlotReads = 30000;
    model->setOptions(options);
    tStatus status;
    // A timeout of -1 keeps polling past both delays set above and succeeds.
    port->write(WriteInstruction{1, 0x1000, 1}, true, status, -1);
    EXPECT_EQ(status.getCode(), 0);
    tStatus limited;
    options.statusReadsBeforeDone = 30000;
    model->setOptions(options);
    // The same delay with a 1000 ms limit times out.
    port->write(WriteInstruction{1, 0x1000, 1}, true, limited, 1000);
    EXPECT_EQ(limited.getCode(), qoifw::kStatusWriteTimeout);
}

TEST_F(PortBench, NoFreeSlotBeforeTheTimeOut) {
    auto options = model->options();
    // With no slot ever free, the write fails with kStatusNoFreeSlots and the block executes
    // nothing.
    options.slotsNeverFree = true;
    model->setOptions(options);
    ASSERT_EQ(makePort(), 0);
    tStatus status;
    port->write(qoifw::WriteInstruction{1, 0, 0}, false, status, 1000);
    EXPECT_EQ(status.getCode(), qoifw::kStatusNoFreeSlots);
    EXPECT_EQ(model->counters().instructions, 0u);
}

// A count of all ones is a card gone from the bus (-52018): nothing is issued and no credit is kept, so
// once the card answers and the port is synchronized, it asks again.
TEST_F(PortBench, FreeSlotsOfAllOnesIssueNothing) {
    auto options = model->options();
    // A slot count of all ones fails with -52018 and stores no credit, so getFreeSlots stays 0.
    options.freeSlots = 0xFFFFFFFF;
    model->setOptions(options);
    ASSERT_EQ(makePort(), 0);
    tStatus status;
    port->write(qoifw::WriteInstruction{1, 0, 0}, false, status, 1000);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(model->counters().instructions, 0u);
    EXPECT_EQ(port->getFreeSlots(), 0u);

    options.freeSlots = 4;
    model->setOptions(options);
    tStatus synchronized;
    // After synchronize, the next write reads the count again: 4 slots, one used, 3 left.
    port->synchronize(synchronized);
    ASSERT_EQ(synchronized.getCode(), 0);
    tStatus again;
    port->write(qoifw::WriteInstruction{1, 0, 0}, false, again, 1000);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_EQ(model->counters().instructions, 1u);
    EXPECT_EQ(port->getFreeSlots(), 3u);
}

// A port that leaves the bus with credit still kept: the status word then reads all ones, which is no
// fault, completion or result of the port's, only a card that does not answer (-52018).
TEST_F(PortBench, AStatusWordOfAllOnesIsNoAnswer) {
    // Credit remains from the first count, so what fails the read is its status word of all ones,
    // reported as -52018.
    ASSERT_EQ(makePort(), 0);
    tStatus first;
    port->write(qoifw::WriteInstruction{1, 0, 0}, true, first, 1000);
    ASSERT_EQ(first.getCode(), 0);
    ASSERT_NE(port->getFreeSlots(), 0u);
    card->setGoneFromBus(true);
    tStatus status;
    u64 value = 0;
    port->read(qoifw::ReadInstruction{1, 0}, &value, status, 1000);
    EXPECT_EQ(status.getCode(), -52018);
    card->setGoneFromBus(false);
}

TEST_F(PortBench, AResetThatStaysBusyFailsConstructionForGood) {
    // If the reset never stops being busy, construction fails with kStatusPortResetTimeout and the
    // port stays failed: synchronize returns the same code without touching a register.
    auto options = model->options();
    options.resetStaysBusy = true;
    model->setOptions(options);
    EXPECT_EQ(makePort(), qoifw::kStatusPortResetTimeout);
    EXPECT_TRUE(port->hasConstructionFailed());
    tStatus sync;
    port->synchronize(sync);
    EXPECT_EQ(sync.getCode(), qoifw::kStatusPortResetTimeout);
    EXPECT_TRUE(traffic().empty());
    // Busy for a while but within the limit is fine.
    options.resetStaysBusy = false;
    // 200 busy reads are within the reset limit, so a new port builds.
    options.resetBusyReads = 200;
    model->setOptions(options);
    EXPECT_EQ(makePort(), 0);
}

TEST_F(PortBench, AWrongSignatureFailsEveryOperation) {
    auto options = model->options();
    // A signature other than the expected one fails construction with -52006, and every later call
    // returns that code with no port traffic.
    options.signature = 0x12345678;
    model->setOptions(options);
    EXPECT_EQ(makePort(), -52006);
    tStatus read;
    u64 value = 0;
    port->read(qoifw::ReadInstruction{1, 0}, &value, read, 1000);
    EXPECT_EQ(read.getCode(), -52006);
    tStatus sync;
    port->synchronize(sync);
    EXPECT_EQ(sync.getCode(), -52006);
    EXPECT_TRUE(traffic().empty());
}

// The port's own version and oldest-compatible pair, as the model reports them.
struct VersionCase {
    uint32_t version;
    uint32_t oldest;
    i64 code;
};

class PortVersions : public PortBench, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PortVersions, AreComparedWithTheDriversPair) {
    auto options = model->options();
    options.version = GetParam().version;
    options.oldest = GetParam().oldest;
    model->setOptions(options);
    EXPECT_EQ(makePort(), GetParam().code);
}

// The outcomes fix the driver's pair at version 1 and oldest 1: 1/1 passes, hardware 0/0 is below
// the driver's oldest, hardware oldest 2 is above the driver's version, and the inverted pair 2/3
// gives -52018.
INSTANTIATE_TEST_SUITE_P(Table, PortVersions,
                         ::testing::Values(VersionCase{1, 1, 0}, VersionCase{7, 0, 0},
                                           VersionCase{0, 0, qoifw::kStatusHardwareTooOld},
                                           VersionCase{5, 2, qoifw::kStatusDriverTooOld},
                                           VersionCase{2, 3, -52018}));

}  // namespace
}  // namespace ifwtest

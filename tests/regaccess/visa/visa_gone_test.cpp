// The plug-in's block reads from a card that left the bus: every element then reads all ones, in every
// space and at every width, and none of them is an answer. The read fails with -52018 and copies nothing
// to the caller. A register that holds all ones while the card answers still reads as such, at the cost
// of one read of the vendor word; a block with no element of all ones asks nothing more.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/regaccess/visa/visa_client.h"

namespace visa_gone_test {
namespace {

using namespace visa_test;

constexpr int32_t kHardwareCheck = -52018;
constexpr uint8_t kUntouched = 0xA5;

struct Read {
    const char* name;
    Transfer transfer;
};

// What the caller's buffer holds after a read, which starts from bytes it never wrote.
std::vector<uint8_t> readInto(VisaClient& client, const Transfer& t, int32_t& status) {
    std::vector<uint8_t> buffer(t.count * t.width, kUntouched);
    status = client.read(t, buffer.data(), buffer.size());
    return buffer;
}

size_t vendorReads(const std::vector<visa_test::Bus>& log) {
    size_t reads = 0;
    for (const visa_test::Bus& b : log)
        if (b.space == hosthw::Space::kConfig && !b.write && b.offset == 0 && b.width == 2) ++reads;
    return reads;
}

// Each read healthy, with the card gone, then with the card back: only the gone one fails, and the
// caller's buffer keeps what it held.
void sweep(VisaClient& c, hosthw::VirtualBasecard& card, const std::vector<Read>& reads) {
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        int32_t status = 1;
        const std::vector<uint8_t> healthy = readInto(c, r.transfer, status);
        ASSERT_EQ(status, 0);
        card.leaveBus();
        const std::vector<uint8_t> gone = readInto(c, r.transfer, status);
        card.returnToBus();
        EXPECT_EQ(status, kHardwareCheck);
        EXPECT_EQ(gone, std::vector<uint8_t>(gone.size(), kUntouched));
        EXPECT_EQ(readInto(c, r.transfer, status), healthy);
        EXPECT_EQ(status, 0);
    }
}

using VisaGone = VisaBasecard;

TEST_F(VisaGone, AReadFromACardGoneFailsAtEveryWidthAndSpaceAndCopiesNothing) {
    ASSERT_EQ(client->initialize(), 0);
    const uint64_t pattern[2] = {0x1122334455667788ull, 0x0102030405060708ull};
    ASSERT_EQ(client->write({0, kScratch, 8, true, 2}, pattern, sizeof pattern), 0);
    sweep(*client, *complete,
          {
              {"BAR 0, bytes", {0, kScratch, 1, true, 4}},
              {"BAR 0, half words", {0, kScratch, 2, true, 2}},
              {"BAR 0, words", {0, kScratch, 4, true, 3}},
              {"BAR 0, a bridge register read twice", {0, 0, 4, false, 2}},
              {"BAR 0, 8-byte elements", {0, kScratch, 8, true, 2}},
              {"configuration space, vendor word", {6, 0, 2, true, 1}},
              {"configuration space, bytes", {6, 0, 1, true, 4}},
              {"configuration space, identifiers", {6, 0, 4, true, 2}},
          });
}

// An I/O space and a second memory BAR, on a card that has them.
TEST_F(PortCard, AReadFromACardGoneFailsInPortSpacesAndEveryMemoryBar) {
    make();
    plug(*card);
    VisaClient c = open();
    ASSERT_EQ(c.initialize(), 0);
    for (size_t i = 0; i < 8; ++i) ports()[0x10 + i] = static_cast<uint8_t>(0x31 + i);
    card->memoryBar(3)->store64(0x100, 0x8877665544332211ull);
    sweep(c, *complete,
          {
              {"ports, bytes", {1, 0x10, 1, true, 4}},
              {"ports, half words", {1, 0x10, 2, true, 2}},
              {"ports, words", {1, 0x10, 4, false, 2}},
              {"BAR 3, words", {3, 0x100, 4, true, 2}},
              {"BAR 3, 8-byte elements", {3, 0x100, 8, true, 1}},
          });
    EXPECT_EQ(c.finalize(), 0);
}

// Registers that hold all ones on a card that answers: each read answers them, after one read of the
// vendor word; a block without such an element reads nothing more than its elements.
TEST_F(VisaGone, AnElementOfAllOnesFromACardThatAnswersIsTheRegistersValue) {
    ASSERT_EQ(client->initialize(), 0);
    const uint64_t ones[2] = {~uint64_t{0}, ~uint64_t{0}};
    ASSERT_EQ(client->write({0, kScratch, 8, true, 2}, ones, sizeof ones), 0);
    card->setConfig32(0x800, 0xFFFFFFFF);
    const std::vector<Read> reads = {
        {"BAR 0, bytes", {0, kScratch, 1, true, 4}},
        {"BAR 0, half words", {0, kScratch, 2, true, 2}},
        {"BAR 0, words", {0, kScratch, 4, false, 3}},
        {"BAR 0, 8-byte elements", {0, kScratch, 8, true, 2}},
        {"configuration space, bytes", {6, 0x800, 1, true, 4}},
        {"configuration space, half words", {6, 0x800, 2, true, 2}},
        {"configuration space, word", {6, 0x800, 4, true, 1}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        card->log().clear();
        int32_t status = 1;
        const std::vector<uint8_t> read = readInto(*client, r.transfer, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read, std::vector<uint8_t>(read.size(), 0xFF));
        EXPECT_EQ(vendorReads(bus(*card)), 1u);
    }
    // One element of all ones among others is enough to ask.
    const uint32_t mixed[3] = {7, 0xFFFFFFFF, 9};
    ASSERT_EQ(client->write({0, kScratch, 4, true, 3}, mixed, sizeof mixed), 0);
    card->log().clear();
    uint32_t back[3] = {};
    EXPECT_EQ(client->read({0, kScratch, 4, true, 3}, back, sizeof back), 0);
    EXPECT_EQ(std::memcmp(back, mixed, sizeof back), 0);
    EXPECT_EQ(vendorReads(bus(*card)), 1u);
    // No element of all ones: the elements alone.
    card->log().clear();
    EXPECT_EQ(client->read({0, kScratch, 4, true, 1}, back, 4), 0);
    EXPECT_EQ(client->read({6, 0, 4, true, 1}, back, 4), 0);
    EXPECT_EQ(bus(*card).size(), 2u);
}

}  // namespace
}  // namespace visa_gone_test

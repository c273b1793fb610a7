// The calibration-partition codes through the harness over a router that records what reached it: the
// caller's buffers arrive as user buffers (an address or size of 0 as the empty buffer that asks for a
// size or count only), sequence numbers go both ways, a write without an address makes no call, and no
// router answers -52006.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/qokal_driver.h"
#include "core/storage/flash_partition_manager.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tUserBuffer;

// One 8-byte partition 5 with sequence number 9.
class RecordingRouter : public wqtk::iFlashPartitionManager {
  public:
    // Records the size of every buffer that reaches a read, write or list call, in call order; a
    // size query followed by a copy shows up as {0, 8}. Deletes add nothing here.
    std::vector<uint64_t> bufferSizes;
    // The single partition's bytes: a write replaces them with the caller's bytes at the caller's
    // size, and a delete empties them.
    std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6, 7, 8};
    // Reads report the current value; each write and each delete increments it first. Starting
    // from 9, a write reports 10 and a following delete reports 11.
    uint32_t sequence = 9;

    // Only partition 5 exists. The sequence number is reported before any size check, so a size
    // query and a too-small buffer both still carry it.
    u32 readPartition(u32 id, const tUserBuffer& buffer, const rfplatki::FlashId&, u32& number,
                      tStatus& status) override {
        bufferSizes.push_back(buffer.getSize());
        // Any other id sets this status and returns size 0, and the ioctl layer passes that status
        // back to the caller unchanged.
        if (id != 5) {
            QO_SET_STATUS(status, -1074098144);
            return 0;
        }
        number = sequence;
        // A zero-size buffer is a size query: 8 is returned and nothing is written.
        if (buffer.getSize() == 0) return 8;
        // A non-empty buffer shorter than 8 gets -52019, but it is still told the 8 bytes it would
        // need.
        if (buffer.getSize() < 8) {
            QO_SET_STATUS(status, -52019);
            return 8;
        }
        buffer.write(0, stored.data(), 8, status);
        return 8;
    }
    void writePartition(u32 id, const tUserBuffer& buffer, u8, const rfplatki::FlashId&, u32& number,
                        tStatus& status) override {
        bufferSizes.push_back(buffer.getSize());
        // Resizing to the caller's size first lets a 3-byte write leave exactly 3 stored bytes.
        stored.assign(buffer.getSize(), 0);
        buffer.read(0, stored.data(), static_cast<u32>(buffer.getSize()), status);
        number = ++sequence;
    }
    void deletePartition(u32, const rfplatki::FlashId&, u32& number, tStatus&) override {
        stored.clear();
        number = ++sequence;
    }
    // The count is always 1. The id is written only when at least 4 bytes fit, so an 8-byte buffer
    // keeps its second slot untouched.
    u32 getPartitionList(const tUserBuffer& buffer, const rfplatki::FlashId&, tStatus& status) override {
        bufferSizes.push_back(buffer.getSize());
        if (buffer.getSize() >= 4) {
            const u32 id = 5;
            buffer.write(0, &id, 4, status);
        }
        return 1;
    }
};

class PartitionIoctl : public ::testing::Test {
  protected:
    void SetUp() override {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plug = harness.plug(card->function());
        ASSERT_TRUE(plug.bound);
        // The plugged device is first seen as a PCI device and then narrowed to the Tessor type.
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plug.device));
        file = *harness.open("brannic_vexak");
        // With all memory marked as user memory, the test's own vectors and arrays can be passed
        // as user buffer addresses.
        hostkal::setAllMemoryIsUser(true);
        basecard = device->getFlashId();
    }
    void TearDown() override {
        // The collection keeps a pointer to the fixture's router, which is destroyed with the
        // fixture, so the router is detached before the device is unplugged.
        device->getVexakInterface().getCollection().setCalFlashRouter(nullptr);
        harness.close(file);
        EXPECT_TRUE(harness.unplug(card->function()));
        harness.unload();
    }
    void attach() { device->getVexakInterface().getCollection().setCalFlashRouter(&router); }
    template <typename TIn, typename TOut>
    ioctlclient::Result call(uint32_t code, TIn& in, TOut& out) {
        return ioctlclient::Caller(harness, file).call(code, in, out);
    }
    // Copies the device's flash id byte for byte into the ioctl record's id type.
    rec::tFlashId id() const {
        rec::tFlashId out;
        std::memcpy(&out, &basecard, sizeof out);
        return out;
    }

    std::unique_ptr<hosthw::VirtualBasecard> card;
    hostharness::Harness harness;
    hostharness::File file;
    nVEXAK000::tTessorDevice* device = nullptr;
    rfplatki::FlashId basecard{};
    RecordingRouter router;
};

TEST_F(PartitionIoctl, WithoutARouterEveryPartitionCodeAnswersNotFound) {
    // The device hands its own router over at start; take it out of reach.
    device->getVexakInterface().getCollection().setCalFlashRouter(nullptr);
    rec::tIn_rfplat_readPartition in{};
    in.flashId = id();
    // The non-zero presets make it visible that, with no router, the out record echoes the
    // caller's size and sequence unchanged.
    in.bufferSize = 77;
    in.sequence = 3;
    rec::tOut_rfplat_readPartition out{};
    EXPECT_EQ(call(codes::rfplat_readPartition, in, out).status, -52006);
    EXPECT_EQ(out.size, 77u);  // the presets come back
    EXPECT_EQ(out.sequence, 3u);
}

TEST_F(PartitionIoctl, ReadAsksForTheSizeWithAnEmptyBufferThenCopies) {
    attach();
    std::vector<uint8_t> bytes(8, 0xEE);
    rec::tIn_rfplat_readPartition in{};
    in.partitionId = 5;
    in.flashId = id();
    in.buffer = ioctlclient::userAddress(bytes.data());
    // A valid address with size 0 still only asks for the size, which is why the 0xEE fill
    // survives the first call.
    in.bufferSize = 0;
    rec::tOut_rfplat_readPartition out{};
    EXPECT_EQ(call(codes::rfplat_readPartition, in, out).status, 0);
    EXPECT_EQ(out.size, 8u);
    EXPECT_EQ(out.sequence, 9u);
    EXPECT_EQ(bytes[0], 0xEE);
    in.bufferSize = 8;
    EXPECT_EQ(call(codes::rfplat_readPartition, in, out).status, 0);
    EXPECT_EQ(bytes, router.stored);
    EXPECT_EQ(router.bufferSizes, (std::vector<uint64_t>{0, 8}));
    // An unknown partition returns the router's own error status rather than a status chosen by
    // the ioctl layer.
    in.partitionId = 6;
    EXPECT_EQ(call(codes::rfplat_readPartition, in, out).status, -1074098144);
}

TEST_F(PartitionIoctl, WriteAndDeleteCarryTheSequenceAndAWriteWithoutAnAddressMakesNoCall) {
    attach();
    std::vector<uint8_t> bytes = {9, 8, 7};
    rec::tIn_rfplat_writePartition in{};
    in.partitionId = 5;
    in.flashId = id();
    // The address is left at 0 while the size is 3: the call is answered -52005 without reaching
    // the router, and the preset sequence 1 comes back.
    in.size = 3;
    in.sequence = 1;
    rec::tOut_rfplat_writePartition out{};
    EXPECT_EQ(call(codes::rfplat_writePartition, in, out).status, -52005);
    EXPECT_EQ(out.sequence, 1u);
    EXPECT_TRUE(router.bufferSizes.empty());
    in.buffer = ioctlclient::userAddress(bytes.data());
    EXPECT_EQ(call(codes::rfplat_writePartition, in, out).status, 0);
    EXPECT_EQ(router.stored, bytes);
    EXPECT_EQ(out.sequence, 10u);

    rec::tIn_rfplat_deletePartition del{};
    del.partitionId = 5;
    del.flashId = id();
    rec::tOut_rfplat_deletePartition delOut{};
    EXPECT_EQ(call(codes::rfplat_deletePartition, del, delOut).status, 0);
    EXPECT_EQ(delOut.sequence, 11u);
    EXPECT_TRUE(router.stored.empty());
}

TEST_F(PartitionIoctl, TheListCountsWithAnEmptyBuffer) {
    attach();
    uint32_t ids[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    rec::tIn_rfplat_getPartitionList in{};
    in.flashId = id();
    // Address and size both 0 ask for the count only.
    rec::tOut_rfplat_getPartitionList out{};
    EXPECT_EQ(call(codes::rfplat_getPartitionList, in, out).status, 0);
    EXPECT_EQ(out.count, 1u);
    in.buffer = ioctlclient::userAddress(ids);
    // There is room for two ids but only one exists, so the second slot keeps its 0xEE fill.
    in.bufferSize = 8;
    EXPECT_EQ(call(codes::rfplat_getPartitionList, in, out).status, 0);
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(ids[1], 0xEEEEEEEEu);
    EXPECT_EQ(router.bufferSizes, (std::vector<uint64_t>{0, 8}));
}

}  // namespace

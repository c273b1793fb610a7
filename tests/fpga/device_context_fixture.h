// A complete virtual basecard (bridge -> host FPGA with personality block and FIFO loopback pair ->
// configuration ports); the board support over the bridge's channel and FIFO factories, and the FPGA
// device context over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/fpga/board/board_factories_brigo.h"
#include "core/fpga/object/board_basic.h"
#include "core/fpga/session/session.h"
#include "core/platform/qokal_dma.h"
#include "host/hw/fpga/bitstream.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "tests/fpga/user_memory.h"
#include "tests/fpga/host_fpga_fixture.h"

namespace fpgadevicetest {

using nQOAPALS100::tStatus;

using fpgatestmemory::kPage;
using fpgatestmemory::UserMemory;
// The FIFO register offsets are taken from the virtual card itself, so the descriptors built by
// dmaRecord point at the same registers the card's FIFO pair decodes.
constexpr u32 kPersonalityOffset = hosthw::VirtualBasecard::kPersonalityOffset;
constexpr u32 kTxOffset = hosthw::VirtualBasecard::kTxOffset;
constexpr u32 kRxOffset = hosthw::VirtualBasecard::kRxOffset;
constexpr qokova::BoardWindows kWindows = {0, 0, 0, 0x80000, 17};
constexpr std::array<uint32_t, 4> kSignatureA = hosthw::VirtualBasecard::kSignature;
// A second signature, given word by word here rather than taken from the virtual card.
constexpr std::array<uint32_t, 4> kSignatureB = {0xB1, 0xB2, 0xB3, 0xB4};
// The FIFOs of the personality with kSignatureA: what a client writes into the transmit FIFO comes back
// through the receive FIFO.
constexpr uint32_t kLoopbackTx = 0;
// These indices match the channels loopbackRecords gives dmaRecord: channel 0 at kTxOffset and
// channel 1 at kRxOffset.
constexpr uint32_t kLoopbackRx = 1;

// Every register number is copied from the virtual card's map, so the session reads the same
// control, reset, irq and signature registers the personality block serves. The hmb register is
// set to -1 instead, while SetUp builds the card with hmbVersion 0.
inline qokova::CommonRegisterSet personalityRegisters() {
    qokova::CommonRegisterSet set;
    set.controlRegister = hosthw::VirtualBasecard::kRegisters.control;
    set.resetRegister = hosthw::VirtualBasecard::kRegisters.reset;
    set.irqRegister = hosthw::VirtualBasecard::kRegisters.irq;
    set.signatureRegister = hosthw::VirtualBasecard::kRegisters.signature;
    set.hmbRegister = -1;
    return set;
}

// Sets version 1 and createFlag 1 on every record, with the caller's kind, channel and register
// offset. The other descriptor fields keep whatever FifoInfo's constructor leaves in them.
inline qokova::FifoInfo dmaRecord(uint8_t kind, int32_t channel, int32_t offset) {
    qokova::FifoInfo info;
    info.getDescriptor().version = 1;
    info.getDescriptor().kind = kind;
    info.getDescriptor().channel = channel;
    info.getDescriptor().registerOffset = offset;
    info.getDescriptor().createFlag = 1;
    return info;
}

// The count of 4 is the array's own size, so every word of the signature is passed.
inline qokova::Signature signatureOf(const std::array<uint32_t, 4>& words) {
    return qokova::Signature(words.data(), 4);
}

// A bitfile in a page list, destroyed with the object.
class Bitfile {
  public:
    // The page count rounds up, so an image of kPage + 1 bytes takes two pages. The image is
    // copied to the start of the list, which is why pages() reports offset 0. image_ is kept so
    // pages() can report the exact byte count instead of the page-rounded size.
    explicit Bitfile(const std::array<uint32_t, 4>& signature, uint32_t payload = 512) {
        image_ = hosthw::VirtualBasecard::bitstream(signature, payload);
        list_ = nQOKAL220_tPageList_createFromAllocation((image_.size() + kPage - 1) / kPage, 8);
        std::memcpy(hostkal::dma::pageListMemory(list_), image_.data(), image_.size());
    }
    // The Bitfile owns list_, and pages() hands out the raw pointer, so a returned page list is
    // only usable while this Bitfile lives.
    ~Bitfile() { nQOKAL220_tPageList_destroy(list_); }
    qokova::tBitfilePageList pages() const { return {image_.size(), 0, list_}; }

  private:
    std::vector<uint8_t> image_;
    void* list_;
};

class DeviceContextFixture : public ::testing::Test {
  protected:
    // Each object is built on the one before it: card, then MSI, then the PCI port over the card,
    // then the board over the port and factories, then the context over the board.
    void SetUp() override {
        hosthw::VirtualBasecard::Options options;
        options.hmbVersion = 0;  // the tests place their own
        virtualCard = hosthw::VirtualBasecard::make("Varnel", options);
        ASSERT_NE(virtualCard, nullptr);
        card = &virtualCard->function();
        fpga = &virtualCard->fpga();
        personality = &virtualCard->personality();
        ASSERT_EQ(card->requestMsi(1), 0);
        port = hostfpgatest::makeCore<hostfpgatest::TestPciPort>(*card);

        tStatus status;
        // The board reports a failed construction through status rather than by throwing, so the
        // check on the next line is the only guard before buildContext uses it.
        board.reset(new (status, true)
                        qokova::BoardVyx3Basic(port.get(), kWindows, &factories, nullptr, status));
        ASSERT_TRUE(status.isSuccess()) << status.getCode();
        buildContext();
    }

    // Released in the reverse order of SetUp, because each object holds a raw pointer to the one
    // built before it. Clearing the DMA failures last keeps a failure set by one test from
    // reaching the next.
    void TearDown() override {
        context.reset();
        board.reset();
        port.reset();
        virtualCard.reset();
        hostkal::dma::clearFailures();
    }

    // Kept apart from SetUp so a test can call it again over the same board. The new context is
    // built before reset destroys the old one.
    void buildContext() {
        tStatus status;
        context.reset(new (status, true) wqtkova::AtomicKovaDeviceContext(board.get(), status));
        ASSERT_TRUE(status.isSuccess()) << status.getCode();
    }

    // One transmit record (kind 1, channel 0) and one receive record (kind 0, channel 1), so
    // together they form the loopback pair.
    qokova::FifoInfoVector loopbackRecords() {
        qokova::FifoInfoVector records;
        tStatus status;
        records.push_back(dmaRecord(1, 0, kTxOffset), status);
        records.push_back(dmaRecord(0, 1, kRxOffset), status);
        return records;
    }

    // Configures the loopback personality; the status code.
    i64 configure(qokova::Session& session, const Bitfile& bitfile, const std::array<uint32_t, 4>& signature,
                  bool* downloaded, u32 flags = 0, i32 inUseStatus = -61141) {
        // The records and register set are built fresh on each call. The return value is the
        // status code, 0 on success, and the session reports whether a download happened through
        // downloaded.
        tStatus status;
        const auto records = loopbackRecords();
        session.configurePersonality(bitfile.pages(), personalityRegisters(), flags, records,
                                     signatureOf(signature), inUseStatus, downloaded, status);
        return status.getCode();
    }

    std::unique_ptr<hosthw::VirtualBasecard> virtualCard;
    hosthw::BasecardFunction* card = nullptr;
    hosthw::fpga::HostFpga* fpga = nullptr;
    hosthw::fpga::PersonalityBlock* personality = nullptr;
    std::unique_ptr<hostfpgatest::TestPciPort> port;
    qokova::BoardFactoryProviderBrigo factories;
    std::unique_ptr<qokova::BoardVyx3Basic> board;
    std::unique_ptr<wqtkova::AtomicKovaDeviceContext> context;
};

}  // namespace fpgadevicetest

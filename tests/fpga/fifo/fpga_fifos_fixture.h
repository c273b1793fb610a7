// FIFO blocks of the virtual FPGA behind the FIFO layer: FIFO records of the DMA kind, the settings of
// a ring over user memory, and FPGA FIFOs of a manager over a loopback pair of blocks, for two sessions.
#pragma once

#include "core/platform/qokal_dma.h"
#include "fpga/fifo/fifo_fixture.h"

namespace fpgafifostest {

using namespace fifotest;
using qokova::FifoInfo;
using qokova::FifoSettings;
using qokova::FpgaFifo;
using qokova::FpgaFifoManager;
namespace fc = qokova::fifo;

constexpr uint32_t kTxOffset = 0x100;  // host to FPGA, channel 0
constexpr uint32_t kRxOffset = 0x200;  // FPGA to host, channel 1

inline FifoInfo dmaRecord(uint8_t kind, int32_t channel, int32_t offset, bool create = true) {
    FifoInfo info;
    info.getDescriptor().version = 1;
    info.getDescriptor().kind = kind;
    info.getDescriptor().channel = channel;
    info.getDescriptor().registerOffset = offset;
    info.getDescriptor().createFlag = create ? 1 : 0;
    return info;
}

inline FifoSettings settings(const UserMemory& memory, uint64_t size, uint32_t mode = 2) {
    FifoSettings s{};
    s.address = memory.address();
    s.size = size;
    s.mode = mode;
    return s;
}

class FpgaFifos : public FifoFixture {
  protected:
    void SetUp() override {
        FifoFixture::SetUp();
        tx = &addBlock(kTxOffset, 0, true);
        rx = &addBlock(kRxOffset, 1, false);
        loopback = std::make_unique<hosthw::fifo::Loopback>(*tx, *rx, 16 * kPage);
        tStatus status;
        fifos = std::make_unique<FpgaFifoManager>(boardFifos.get(), status);
        records.push_back(dmaRecord(1, 0, kTxOffset), status);
        records.push_back(dmaRecord(0, 1, kRxOffset), status);
        records.push_back(dmaRecord(2, 2, -1), status);  // not a DMA FIFO: an entry without FIFO
        fifos->configureFifos(records, channels->getChannelCount(), kFpgaWindowSize, status);
        ASSERT_TRUE(status.isSuccess());
    }
    void TearDown() override {
        fifos.reset();
        loopback.reset();
        FifoFixture::TearDown();
    }

    hosthw::fifo::FifoBlock* tx = nullptr;
    hosthw::fifo::FifoBlock* rx = nullptr;
    std::unique_ptr<hosthw::fifo::Loopback> loopback;
    std::unique_ptr<FpgaFifoManager> fifos;
    qokova::FifoInfoVector records;
    int sessionA = 0, sessionB = 0;
    const qokova::Session* a = reinterpret_cast<const qokova::Session*>(&sessionA);
    const qokova::Session* b = reinterpret_cast<const qokova::Session*>(&sessionB);
};

}  // namespace fpgafifostest

// The FPGA interface as a user-mode client reaches it: the harness loads the driver and plugs a basecard
// whose bridge carries the virtual FPGA; the client opens "brannic_atomickovaddkwqt" and calls its ioctls
// with their records.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "host/harness/harness.h"
#include "host/hw/fpga/hmb_block.h"
#include "host/kal/platform_control.h"
#include "tests/fpga/device_context_fixture.h"
#include "tests/fpga/download_record.h"
#include "tests/fpga/irq_wait_records.h"
#include "tests/fpga/parked_irq_wait.h"

namespace fpgadevicetest {

using hosthw::fpga::PersonalityBlock;

constexpr uint32_t kGetAttribute32 = 0x80208300;
constexpr uint32_t kSetAttribute32 = 0x40208301;
constexpr uint32_t kConfigure = 0x4020830A;
constexpr uint32_t kReleasePersonality = 0x4020830B;
constexpr uint32_t kAbortWaits = 0x4020830D;
constexpr uint32_t kReset = 0x4020830E;
constexpr uint32_t kReadBlock = 0x80208314;
constexpr uint32_t kWriteBlock = 0x40208315;
constexpr uint32_t kRead32 = 0x80208316;
constexpr uint32_t kWrite32 = 0x40208317;
constexpr uint32_t kStartFifo = 0x40208329;
constexpr uint32_t kAcquireFifoBytes = 0x4020832B;
constexpr uint32_t kReleaseFifoBytes = 0x4020832C;
constexpr uint32_t kDeployFifoSettings = 0x4020832E;
constexpr uint32_t kClientFunctionCall = 0x40208310;
// "brannic_vexak": the device reset, which takes no bracket (it runs while the I/O gate is paused).
constexpr uint32_t kResetDevice = 0x0020420C;

#pragma pack(push, 1)
struct ConfigureIn {
    uint64_t personality;
    uint32_t personalitySize, pad0;
    uint64_t fifoList;
    uint32_t fifoListSize, pad1;
    uint64_t bitfile;
    uint32_t bitfileSize, current, oldest, compat2, compat3;
    uint8_t check, pad2[3];
    int32_t status;
    uint32_t pad3;
};
struct ReleasePersonalityIn {
    uint64_t owner;
    uint8_t resetOnLastRelease, pad[7];
};
struct BlockIn {
    uint32_t offset, pad;
    uint64_t buffer;
    uint32_t size, elementSize, increment;
    int32_t status;
};
struct FifoIn {
    uint64_t owner;
    uint32_t fifo;
    int32_t status;
};
struct AcquireIn {
    uint64_t owner;
    uint32_t fifo, pad;
    uint64_t elements;
    uint32_t timeout;
    int32_t status;
};
struct AcquireOut {
    uint64_t acquired;
    uint8_t flag, pad[3];
    int32_t status;
};
struct ReleaseIn {
    uint64_t owner;
    uint32_t fifo, pad;
    uint64_t elements;
    int32_t status;
    uint32_t pad2;
};
struct ClientIn {
    uint32_t selector, function;
    uint64_t operand0, operand1, operand2, operand3;
    int32_t status, pad;
};
struct DeployIn {
    uint64_t owner;
    uint32_t fifo, pad;
    uint64_t hostBuffer, hostBufferSize, setting2;
    uint32_t setting3, setting4;
    int32_t status;
    uint32_t pad2;
};
#pragma pack(pop)
static_assert(sizeof(ConfigureIn) == 72);
static_assert(sizeof(ReleasePersonalityIn) == 16);
static_assert(sizeof(BlockIn) == 32);
static_assert(sizeof(AcquireIn) == 32);
static_assert(sizeof(DeployIn) == 56);
static_assert(sizeof(ClientIn) == 48);

struct StatusOnly {
    int32_t status;
};
struct U32Status {
    uint32_t value;
    int32_t status;
};
struct TwoU32Status {
    uint32_t a, b;
    int32_t status;
};
// Configure's answer: whether the bitfile was downloaded, and the status.
struct ConfigureOut {
    uint8_t result, pad[3];
    int32_t status;
};

// The code the shutdown of an IF board fault stores (raiseBoardFault below).
constexpr int32_t kBoardFaultCode = nVEXAK000::tTessorInterruptHandler::kSetupBoardFaultCode;

// A wait no event of the card ends by itself: IRQ 0 (never asserted), more ring space than the transmit
// FIFO's ring has, data nobody sends to the receive FIFO.
enum class StuckWait { kIrq, kFifoAcquire, kFifoRead };

class FpgaEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { plugCard(); }

    // Makes the card, lets prepare (when given) set it up as the test needs, then loads the driver and
    // binds it to the card.
    // adjust (when given) changes the card's options first.
    void plugCard(const std::function<void(hosthw::VirtualBasecard&)>& prepare = nullptr,
                  const std::function<void(hosthw::VirtualBasecard::Options&)>& adjust = nullptr) {
        hosthw::VirtualBasecard::Options options;
        options.hmbVersion = 0;  // the tests place their own
        if (adjust) adjust(options);
        virtualCard = hosthw::VirtualBasecard::make("tessor", options);
        ASSERT_NE(virtualCard, nullptr);
        card = &virtualCard->function();
        fpga = &virtualCard->fpga();
        personality = &virtualCard->personality();
        if (prepare) prepare(*virtualCard);
        if (HasFatalFailure()) return;

        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(*card);
        ASSERT_TRUE(plugged.bound) << plugged.message << " " << plugged.code;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        ASSERT_TRUE(device->hasFpgaContext()) << device->getFpgaContextStatus().getCode();
    }

    void TearDown() override {
        // A card a test took off the bus comes back, so that what the driver holds goes at the unload.
        if (virtualCard != nullptr) virtualCard->returnToBus();
        closeAndUnload();
        if (block != nullptr) dropHmbBlock();
        virtualCard.reset();
    }

    // Closes the clients' files, unplugs the card (when one was made) and unloads the driver; what the
    // unload reports.
    hostharness::UnloadReport closeAndUnload() {
        for (auto& file : files) harness.close(file);
        files.clear();
        if (card != nullptr) harness.unplug(*card);
        return harness.unload();
    }

    hostharness::File& open() {
        int32_t code = 0;
        auto file = harness.open("brannic_atomickovaddkwqt", 0, &code);
        EXPECT_TRUE(file.has_value()) << code;
        files.push_back(file.value_or(hostharness::File{}));
        return files.back();
    }

    template <typename In, typename Out>
    int32_t call(const hostharness::File& file, uint32_t code, In& in, Out& out) {
        const auto result = harness.ioctl(file, code, &in, sizeof in, &out, sizeof out);
        EXPECT_EQ(result.code, 0);
        return out.status;
    }

    // Configures the loopback personality; the record's status, result in downloaded.
    // adjust (when given) sets the record's other fields.
    int32_t configure(const hostharness::File& file, const std::array<uint32_t, 4>& signature,
                      bool* downloaded, uint32_t hmb = 0xFFFFFFFF,
                      const std::function<void(ConfigureIn&)>& adjust = nullptr) {
        UserMemory common(kPage), fifos(kPage), bitfileMemory(64 * kPage);
        const auto deployment = hosthw::VirtualBasecard::deployment(signature, hmb);
        const auto& records = deployment.fifoRecords;
        const auto& image = deployment.bitfile;
        std::memcpy(common.data(), deployment.commonBuffer.data(), deployment.commonBuffer.size());
        std::memcpy(fifos.data(), records.data(), records.size());
        std::memcpy(bitfileMemory.data(), image.data(), image.size());
        ConfigureIn in{};
        in.personality = common.address();
        in.personalitySize = 48;
        in.fifoList = fifos.address();
        in.fifoListSize = static_cast<uint32_t>(records.size());
        in.bitfile = bitfileMemory.address();
        in.bitfileSize = static_cast<uint32_t>(image.size());
        if (adjust) adjust(in);
        ConfigureOut out{};
        const int32_t status = call(file, kConfigure, in, out);
        *downloaded = out.result != 0;
        return status;
    }

    // Asks for a download of the image with signature (no configure); the record's status.
    int32_t requestDownload(const hostharness::File& file, const std::array<uint32_t, 4>& signature) {
        const auto image = hosthw::VirtualBasecard::deployment(signature).bitfile;
        UserMemory bitfile(image.size());
        std::memcpy(bitfile.data(), image.data(), image.size());
        DownloadIn in{bitfile.address(), static_cast<uint32_t>(image.size()), 0};
        StatusOnly out{};
        return call(file, kDownloadToFpga, in, out);
    }

    // Gives one personality back (the call has no output record, so no status).
    void releasePersonality(const hostharness::File& file, uint64_t owner, bool reset) {
        ReleasePersonalityIn in{owner, static_cast<uint8_t>(reset ? 1 : 0), {}};
        const auto result = harness.ioctl(file, kReleasePersonality, &in, sizeof in, nullptr, 0);
        EXPECT_EQ(result.code, 0);
    }

    // A client of "brannic_vexak", closed with the others.
    hostharness::File& openVexak() {
        int32_t code = 0;
        auto file = harness.open("brannic_vexak", 0, &code);
        EXPECT_TRUE(file.has_value()) << code;
        files.push_back(file.value_or(hostharness::File{}));
        return files.back();
    }
    // The device reset as that client asks it; its status.
    int32_t resetDevice(const hostharness::File& vexak) {
        int32_t in = 0, out = 0;
        EXPECT_EQ(harness.ioctl(vexak, kResetDevice, &in, sizeof in, &out, sizeof out).code, 0);
        return out;
    }

    // An IF board fault behind the modem, as the card raises it; the driver's interrupt thread takes it
    // and shuts the card down with kBoardFaultCode.
    void raiseBoardFault() {
        using nVEXAK000::tTessorInterruptHandler;
        constexpr uint32_t kModemIrqReg = 0x6318;  // tree offset of the modem setup map's IrqReg
        virtualCard->fixedLogic().poke(kModemIrqReg, tTessorInterruptHandler::kSetupChain);
        virtualCard->fixedLogic().setIfIrqReg(0x1);
        virtualCard->fixedLogic().raise(tTessorInterruptHandler::kSetupBoardFault);
    }

    int32_t fifoCall(const hostharness::File& file, uint32_t code, uint64_t owner, uint32_t fifo) {
        FifoIn in{owner, fifo, 0};
        StatusOnly out{};
        return call(file, code, in, out);
    }
    // Settings of a FIFO whose host ring is memory (size bytes of it).
    int32_t deploy(const hostharness::File& file, uint64_t owner, uint32_t fifo, const UserMemory& memory,
                   uint64_t size) {
        DeployIn in{owner, fifo, 0, memory.address(), size, 0, 0, 2, 0, 0};
        StatusOnly out{};
        return call(file, kDeployFifoSettings, in, out);
    }
    // Configures the loopback personality and starts both its FIFOs over the client's rings (ring bytes
    // each); 0, or the status of the first call that failed.
    int32_t startLoopback(const hostharness::File& file, uint64_t owner, const UserMemory& tx, const UserMemory& rx,
                          uint64_t ring, uint32_t hmb = 0xFFFFFFFF) {
        bool downloaded = false;
        int32_t status = configure(file, kSignatureA, &downloaded, hmb);
        if (status == 0) status = deploy(file, owner, kLoopbackTx, tx, ring);
        if (status == 0) status = deploy(file, owner, kLoopbackRx, rx, ring);
        if (status == 0) status = fifoCall(file, kStartFifo, owner, kLoopbackRx);
        if (status == 0) status = fifoCall(file, kStartFifo, owner, kLoopbackTx);
        return status;
    }
    // One acquire; the record's status, the count in acquired.
    int32_t acquire(const hostharness::File& file, uint64_t owner, uint32_t fifo, uint64_t elements,
                    uint32_t timeout, uint64_t* acquired = nullptr) {
        AcquireIn in{owner, fifo, 0, elements, timeout, 0};
        AcquireOut out{};
        const int32_t status = call(file, kAcquireFifoBytes, in, out);
        if (acquired != nullptr) *acquired = out.acquired;
        return status;
    }

    // What the client writes into its started transmit FIFO (ring tx) comes back through its started
    // receive FIFO into ring rx: 3000 bytes of a pattern.
    void expectLoopback(const hostharness::File& file, uint64_t owner, const UserMemory& tx, const UserMemory& rx) {
        constexpr uint64_t kBytes = 3000;
        uint64_t acquired = 0;
        ASSERT_EQ(acquire(file, owner, kLoopbackTx, kBytes, 1000, &acquired), 0);
        ASSERT_GE(acquired, kBytes);
        for (uint64_t i = 0; i < kBytes; ++i) tx.data()[i] = static_cast<uint8_t>(i * 7 + 3);
        ReleaseIn release{owner, kLoopbackTx, 0, kBytes, 0, 0};
        StatusOnly out{};
        ASSERT_EQ(call(file, kReleaseFifoBytes, release, out), 0);
        ASSERT_EQ(acquire(file, owner, kLoopbackRx, kBytes, 1000, &acquired), 0) << "the receive FIFO does not run";
        ASSERT_GE(acquired, kBytes);
        for (uint64_t i = 0; i < kBytes; ++i) ASSERT_EQ(rx.data()[i], static_cast<uint8_t>(i * 7 + 3)) << i;
    }

    // Hands the host-memory-buffer logic descriptor index at a bus address; the record's status.
    int32_t describe(const hostharness::File& file, uint8_t index, uint64_t address, uint8_t attribute) {
        UserMemory record(kPage);
        const uint8_t descriptor[16] = {index, attribute};
        std::memcpy(record.data(), descriptor, sizeof descriptor);
        std::memcpy(record.data() + 8, &address, sizeof address);
        ClientIn in{0, 3, record.address(), sizeof descriptor, 0, 0, 0, 0};
        StatusOnly out{};
        return call(file, kClientFunctionCall, in, out);
    }

    // The buffer behind mapping is live on the block: the mapping shows its pages, the block has it
    // enabled at bus, and what the logic writes there reaches the process.
    static void expectBufferServes(hosthw::fpga::HmbBlock& block, const hostharness::Mapping& mapping, bool second,
                                   uint64_t bus) {
        ASSERT_NE(hostkal::userMapTarget(mapping.userMap), nullptr) << "the mapping lost its pages";
        EXPECT_TRUE(second ? block.secondEnabled() : block.firstEnabled()) << "the buffer was disabled";
        EXPECT_EQ(block.descriptorAddress(0, second), bus);
        const char text[] = "still mine";
        ASSERT_TRUE(block.writeHost(0, 64, text, sizeof text, second));
        EXPECT_STREQ(reinterpret_cast<const char*>(hostkal::userMapTarget(mapping.userMap) + 64), text);
    }

    // Plugs the card with a host-memory-buffer block (two buffers) at offset, the DMA pages contiguous as
    // the block needs; dropHmbBlock undoes it once the driver has let go of the card.
    void plugCardWithHmb(uint32_t offset) {
        plugCard([&](hosthw::VirtualBasecard& made) {
            block = std::make_unique<hosthw::fpga::HmbBlock>(made.fpga(), offset, 2, 0x00141404, 0x8000);
            hostkal::dma::setLayout(hostkal::dma::Layout::kContiguous);
        });
    }
    void dropHmbBlock() {
        block.reset();
        hostkal::dma::setLayout(hostkal::dma::Layout::kScattered);
    }

    // Unplug in its two steps, so that a client can close its file between them as it would in a
    // kernel (files outlive the removed device): the removal, then the deletion.
    void removeDevice() {
        for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
            if (bound.function == card) bound.operations->removeDevice(bound.device);
        }
    }
    void deleteDevice() {
        for (const hostkal::BoundDevice& bound : hostkal::boundDevices()) {
            if (bound.function != card) continue;
            bound.operations->deleteDevice(bound.device);
            hostkal::unbindDevice(bound.device);
            hostkal::destroyKernelDevice(bound.kernelDevice);
        }
    }

    uint32_t waitOnIrqs(const hostharness::File& file, uint32_t irqs, uint32_t timeout, bool* timedOut,
                        int32_t* status) {
        WaitIn in{irqs, timeout, 0};
        WaitOut out{};
        *status = call(file, kWaitOnIrqs, in, out);
        *timedOut = out.timedOut != 0;
        return out.asserted;
    }
    // A wait of file for irqs without a time-out, on a thread of its own, parked once the block's mask
    // reads mask.
    std::future<WaitEnd> parkIrqWait(const hostharness::File& file, uint32_t irqs, uint32_t mask) {
        return fpgadevicetest::parkIrqWait(*personality, mask, [this, &file, irqs] {
            WaitEnd end{};
            bool timedOut = false;
            end.asserted = waitOnIrqs(file, irqs, 0xFFFFFFFF, &timedOut, &end.status);
            return end;
        });
    }
    // The wait's end; one that has not ended within the watchdog is ended by a removal, and fails the test.
    WaitEnd endOfIrqWait(std::future<WaitEnd>& wait, const char* what) {
        return fpgadevicetest::endOfIrqWait(wait, what, [this] { removeDevice(); });
    }

    // The stuck wait's status once something ends it.
    int32_t runStuckWait(const hostharness::File& file, StuckWait wait, uint64_t owner, uint32_t tx, uint32_t rx,
                         uint64_t ringBytes) {
        switch (wait) {
            case StuckWait::kIrq: {
                int32_t status = 0;
                bool timedOut = false;
                waitOnIrqs(file, 0x1, 0xFFFFFFFF, &timedOut, &status);
                return status;
            }
            case StuckWait::kFifoAcquire:
                return acquire(file, owner, tx, 2 * ringBytes, 0xFFFFFFFF);
            case StuckWait::kFifoRead:
                return acquire(file, owner, rx, 512, 0xFFFFFFFF);
        }
        return 0;
    }

    hostharness::Harness harness;
    std::unique_ptr<hosthw::VirtualBasecard> virtualCard;
    hosthw::BasecardFunction* card = nullptr;
    hosthw::fpga::HostFpga* fpga = nullptr;
    PersonalityBlock* personality = nullptr;
    nVEXAK000::tTessorDevice* device = nullptr;
    std::deque<hostharness::File> files;  // references stay valid as files open
    std::unique_ptr<hosthw::fpga::HmbBlock> block;  // plugCardWithHmb's
};

}  // namespace fpgadevicetest

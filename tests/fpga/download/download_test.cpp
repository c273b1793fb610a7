// The bitfile download and the configuration port against the virtual host FPGA: a stream programmed
// and reported, the data-port traffic, refused streams, the handshake time-outs on the virtual clock
// and the I/O port 2 protocol.
#include <gtest/gtest.h>

#include <cstring>

#include "core/fpga/download/configuration_vyx3.h"
#include "core/fpga/download/download_codes.h"
#include "core/fpga/download/download_vyx3.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/qokal_dma.h"
#include "fpga/host_fpga_fixture.h"
#include "host/hw/fpga/bitstream.h"
#include "host/kal/clock_control.h"

namespace {

using namespace hostfpgatest;
using hosthw::fpga::HostFpga;
using hosthw::fpga::Personality;
using hosthw::fpga::Verdict;

// DownloadTest compares fpga->personality() with a second call to this function, so it must return
// the same values every time.
Personality testPersonality() {
    Personality p;
    p.name = "loopback";
    p.signature = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    p.blocks = {{1, 0x1000, 0x100}, {2, 0x2000, 0x40}};
    return p;
}

// Stacks the mapped BAR0 accessor, the configuration port and the download on each other. detach
// releases them in reverse before unmapping, since each holds a raw pointer to the one beneath it.
class DownloadTest : public CardFixture {
  protected:
    void SetUp() override {
        CardFixture::SetUp();
        attach();
    }
    void TearDown() override {
        detach();
        CardFixture::TearDown();
    }
    void attach() {
        const auto& bar = card->record().resources[0];
        bar0 = nQOKAL230_mapPhysicalToKernel(bar.start, bar.size, 1);
        ASSERT_NE(bar0, nullptr);
        core = makeCore<qokova::IoAccessorMappedPci>(bar.size, bar.start, reinterpret_cast<u64>(bar0), false);
        configuration = makeCore<qokova::ConfigurationVyx3>(core.get());
        download = makeCore<qokova::DownloadVyx3>(core.get(), configuration.get());
    }
    void detach() {
        download.reset();
        configuration.reset();
        core.reset();
        if (bar0 != nullptr) nQOKAL230_unmapPhysicalFromKernel(bar0, 1);
        bar0 = nullptr;
    }
    // detach must run before teardownCard, because the accessor still points at the old card's
    // mapped BAR0; attach then maps the new card.
    void rebuild(const hosthw::fpga::Options& options) {
        detach();
        teardownCard();
        buildCard(options);
        attach();
    }
    // Returns the status code, 0 on success; the size is cast to u32 to fit the download
    // interface.
    i64 run(const std::vector<uint8_t>& image) {
        tStatus status;
        download->download(image.data(), static_cast<u32>(image.size()), status);
        return status.getCode();
    }

    void* bar0 = nullptr;
    std::unique_ptr<qokova::IoAccessorMappedPci> core;
    std::unique_ptr<qokova::ConfigurationVyx3> configuration;
    std::unique_ptr<qokova::DownloadVyx3> download;
};

// Whole words go first, then one access per remaining byte. A 4103-byte image, for example, gives
// 1025 word writes plus 3 byte writes, 1028 accesses in all.
TEST_F(DownloadTest, StreamProgramsTheFpgaAndEnablesIoPort2) {
    const auto image = hosthw::fpga::writeBitstream(testPersonality(), 4099);
    tStatus status;
    EXPECT_FALSE(download->isProgrammed(status));
    card->log().clear();
    EXPECT_EQ(run(image), 0);
    EXPECT_TRUE(fpga->programmed());
    EXPECT_TRUE(download->isProgrammed(status));
    EXPECT_EQ(fpga->personality(), testPersonality());
    EXPECT_EQ(fpga->lastVerdict(), Verdict::kAccepted);

    const auto log = card->log().take();
    EXPECT_EQ(accessesAt(log, HostFpga::kProgramLength)[0].value, image.size());
    const auto data = accessesAt(log, HostFpga::kProgramData);
    ASSERT_EQ(data.size(), image.size() / 4 + image.size() % 4);
    // Whole words first, then the tail byte by byte.
    EXPECT_EQ(data.front().width, 4u);
    EXPECT_EQ(data.back().width, 1u);
    // Tail bytes reach the data port bit-reversed, like the bytes inside each word.
    EXPECT_EQ(data.back().value, hosthw::fpga::reverseBits(image.back()));

    // Not programmed before, so the port was not disabled; afterwards it is enabled.
    const auto writes = configPort.writes();
    ASSERT_EQ(writes.size(), 1u);
    // The command 0x201 with data 6, and the setting and target word checked below, are the same
    // values IoPort2Protocol expects for mode 1 with clearLow and value 3.
    EXPECT_EQ(writes[0].command, 0x00000201u);
    EXPECT_EQ(writes[0].data, 6u);
    EXPECT_TRUE(configPort.port2Enabled());
    EXPECT_EQ(card->bar0().load(qokova::nVyx3::kIoPort2Setting, 4), 0x30u);
    EXPECT_EQ(card->bar0().load(qokova::nVyx3::kIoPort2TargetWord, 4), 0x00300200u);
}

TEST_F(DownloadTest, DataPortWordsAndTailBytes) {
    // Ten bytes make two words and two tail bytes. Each byte is bit-reversed and packed
    // little-endian: 01 02 80 FF become 80 40 01 FF, giving 0xFF014080. The tail bytes 0xC0 and
    // 0x03 are written as 0x03 and then 0xC0.
    const std::vector<uint8_t> image = {0x01, 0x02, 0x80, 0xFF, 0x10, 0x20, 0x40, 0x08, 0xC0, 0x03};
    card->log().clear();
    EXPECT_EQ(run(image), qokova::kStatusHardwareFault);  // too short to be a stream
    const auto data = accessesAt(card->log().take(), HostFpga::kProgramData);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].width, 4u);
    EXPECT_EQ(data[0].value, 0xFF014080u);
    EXPECT_EQ(data[1].value, 0x10020408u);
    EXPECT_EQ(data[2].width, 1u);
    EXPECT_EQ(data[2].value, 0x03u);
    EXPECT_EQ(data[3].value, 0xC0u);
    EXPECT_EQ(qokova::reversedWord(image.data()), 0xFF014080u);
}

// Each case changes one thing in a good stream, and the virtual FPGA names the reason for refusing
// it. The download code reports all of them the same way.
TEST_F(DownloadTest, BadStreamsAreRefusedAndLeaveThePortDisabled) {
    const auto good = hosthw::fpga::writeBitstream(testPersonality(), 1000);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        Verdict verdict;
    };
    std::vector<Case> cases;
    auto corrupt = good;
    corrupt[600] ^= 0x10;
    cases.push_back({"corrupt payload", corrupt, Verdict::kBadChecksum});
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 100), Verdict::kTruncated});
    auto longer = good;
    longer.insert(longer.end(), {1, 2, 3, 4});
    cases.push_back({"trailing bytes", longer, Verdict::kLengthMismatch});
    auto unreversed = good;
    for (auto& b : unreversed) b = hosthw::fpga::reverseBits(b);
    cases.push_back({"bit order", unreversed, Verdict::kBitOrder});
    auto magic = good;
    magic[0] = 'W';
    cases.push_back({"bad magic", magic, Verdict::kBadMagic});
    cases.push_back(
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), Verdict::kTruncated});
    Personality huge = testPersonality();
    huge.name.assign(100, 'x');
    cases.push_back({"bad personality", hosthw::fpga::writeBitstream(huge, 10), Verdict::kBadPersonality});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostkal::clearPrintedLines();
        // The enable count is taken fresh for each case, so the check below shows that this case
        // added no configuration-port write.
        const size_t enablesBefore = configPort.writes().size();
        EXPECT_EQ(run(c.image), qokova::kStatusHardwareFault);
        EXPECT_TRUE(printed("Error -63150 (StatusCode::HardwareFault): fpga programming failed"));
        EXPECT_FALSE(fpga->programmed());
        EXPECT_EQ(fpga->lastVerdict(), c.verdict);
        EXPECT_EQ(configPort.writes().size(), enablesBefore);  // step 9 skipped
        EXPECT_FALSE(configPort.port2Enabled());
    }
    // A later good stream programs and enables again.
    EXPECT_EQ(run(good), 0);
    EXPECT_TRUE(configPort.port2Enabled());
}

// Even with no bytes, the length (0) and the start (1) are written and the status is polled at
// least twice; only the data writes are skipped.
TEST_F(DownloadTest, LengthZeroStillRunsTheHandshake) {
    const uint8_t byte = 0;
    card->log().clear();
    tStatus status;
    download->download(&byte, 0, status);
    EXPECT_EQ(status.getCode(), qokova::kStatusHardwareFault);
    const auto log = card->log().take();
    EXPECT_EQ(accessesAt(log, HostFpga::kProgramLength)[0].value, 0u);
    EXPECT_EQ(accessesAt(log, HostFpga::kProgramControl)[0].value, 1u);
    EXPECT_TRUE(accessesAt(log, HostFpga::kProgramData).empty());
    EXPECT_GE(accessesAt(log, HostFpga::kProgramStatus, false).size(), 2u);  // ready, then finish
}

// Done bits that read all ones while the programming is cleared are no answer: the wait for the done bit
// to drop ends at that read with -52018, not at its limit.
TEST_F(DownloadTest, ClearingEndsAtDoneBitsOfAllOnes) {
    // The first download succeeds so the done bit is set. skip = 1 lets the first done-bits read
    // answer normally; the second reads all ones and ends the wait. That makes exactly two reads,
    // well under the 1000 ms clear limit in the time-out table.
    EXPECT_EQ(run(hosthw::fpga::writeBitstream(testPersonality(), 100)), 0);
    hosthw::FaultRule rule;
    rule.space = hosthw::Space::kMemory;
    rule.bar = 0;
    rule.offsetBegin = HostFpga::kDoneBits;
    rule.offsetEnd = HostFpga::kDoneBits + 4;
    rule.write = false;
    rule.skip = 1;  // the programmed state before the clear answers
    card->injectFault(rule);
    card->log().clear();
    const uint64_t start = hostkal::virtualNow();
    tStatus status;
    download->download(nullptr, 0, status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(accessesAt(card->log().take(), HostFpga::kDoneBits, false).size(), 2u);
    EXPECT_LT(hostkal::virtualNow() - start, uint64_t{1000000000});
    card->clearFaults();
}

// With finishedWithFailed the engine reports finished and failed together; the corrupted byte 40
// must still end in HardwareFault.
TEST_F(DownloadTest, FailedBitWinsOverFinished) {
    hosthw::fpga::Options options;
    options.finishedWithFailed = true;
    rebuild(options);
    auto image = hosthw::fpga::writeBitstream(testPersonality(), 64);
    image[40] ^= 1;
    EXPECT_EQ(run(image), qokova::kStatusHardwareFault);
    EXPECT_TRUE(printed("fpga programming failed"));
}

// An already programmed FPGA gets a disable write (data 1) before programming and an enable write
// (data 6) after it, so two writes are added.
TEST_F(DownloadTest, ProgrammedFpgaIsDisabledFirstAndClearedWithoutImage) {
    EXPECT_EQ(run(hosthw::fpga::writeBitstream(testPersonality(), 100)), 0);
    const size_t before = configPort.writes().size();
    // A second download disables the port first.
    EXPECT_EQ(run(hosthw::fpga::writeBitstream(testPersonality(), 200)), 0);
    auto writes = configPort.writes();
    ASSERT_EQ(writes.size(), before + 2);
    EXPECT_EQ(writes[before].data, 1u);
    EXPECT_EQ(writes[before + 1].data, 6u);

    // No image: disable, clear, wait for the done bit to drop; no enable.
    tStatus status;
    download->download(nullptr, 0, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_FALSE(fpga->programmed());
    writes = configPort.writes();
    EXPECT_EQ(writes.back().data, 1u);
    EXPECT_FALSE(configPort.port2Enabled());
}

// The select register carries the index in bits 8 and up, and the done bits read as that single
// bit. For index 5 they read 0x500 and 0x20. The card is rebuilt for each index so the options
// take effect.
TEST_F(DownloadTest, DoneBitIndexFromTheSelectRegister) {
    for (uint32_t index : {3u, 5u, 0u}) {
        SCOPED_TRACE(index);
        hosthw::fpga::Options options;
        options.doneBitIndex = index;
        options.programmedAtPowerOn = true;
        rebuild(options);
        tStatus status;
        EXPECT_EQ(core->read32(qokova::nVyx3::kDoneBitSelect, status), index << 8);
        EXPECT_TRUE(download->isProgrammed(status));
        EXPECT_EQ(core->read32(qokova::nVyx3::kDoneBits, status), 1u << index);
    }
}

// Every bounded handshake ends on the virtual clock with its own message, after at least its limit.
TEST_F(DownloadTest, HandshakeTimeOutsOnTheVirtualClock) {
    // limitMs is scaled to the nanoseconds of virtualNow, so the POSC case's 15000 ms becomes
    // 1.5e10, which needs the 64-bit type.
    ASSERT_TRUE(hostkal::isVirtualClock());
    struct Case {
        const char* name;
        hosthw::fpga::Options options;
        bool readNeverCompletes;
        bool stuckPort;
        int action;  // 0 download, 1 clear, 2 POSC wait, 3 enable port
        const char* message;
        uint64_t limitMs;
    };
    hosthw::fpga::Options neverReady, neverFinish, neverClears, poscNeverDone;
    neverReady.neverReady = true;
    neverFinish.neverFinish = true;
    neverClears.neverClears = true;
    neverClears.programmedAtPowerOn = true;
    poscNeverDone.poscNeverDone = true;
    const Case cases[] = {
        {"ready", neverReady, false, false, 0, "timed out waiting for the FPGA to be ready to program", 1000},
        {"finish", neverFinish, false, false, 0, "fpga programming status bit not set", 1000},
        {"clear", neverClears, false, false, 1, "timed out waiting for FPGA to not be programmed", 1000},
        {"posc", poscNeverDone, false, false, 2, "timed out waiting for the POSC to finish", 15000},
        {"read config", {}, true, false, 3, "timed out reading VYX3 config", 1000},
        {"enable port", {}, false, true, 3, "timed out enabling IOPort2", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The card is rebuilt for each case, but the port flags are set each time as well, so no
        // case inherits the last one's stuck or never-completing port.
        rebuild(c.options);
        configPort.setReadNeverCompletes(c.readNeverCompletes);
        configPort.setPort2Enabled(false);
        configPort.setStuckPort(c.stuckPort);
        hostkal::clearPrintedLines();
        card->log().clear();
        const auto image = hosthw::fpga::writeBitstream(testPersonality(), 32);
        const uint64_t start = hostkal::virtualNow();
        tStatus status;
        switch (c.action) {
            case 0:
                download->download(image.data(), static_cast<u32>(image.size()), status);
                break;
            case 1:
                download->download(nullptr, 0, status);
                break;
            case 2:
                configuration->waitForPoscDone(status);
                break;
            default:
                configuration->enableIoPorts(status);
                break;
        }
        EXPECT_EQ(status.getCode(), qokova::kStatusHardwareFault);
        EXPECT_TRUE(printed(std::string("Error -63150 (StatusCode::HardwareFault): ") + c.message));
        EXPECT_EQ(hostkal::printedLines().size(), 1u);  // one message per failure
        EXPECT_GE(hostkal::virtualNow() - start, c.limitMs * 1000000);
        if (c.action == 0 && c.options.neverReady) {
            // The stream after a failed ready wait writes nothing.
            EXPECT_TRUE(accessesAt(card->log().take(), HostFpga::kProgramData).empty());
        }
        if (c.action == 3) {
            // The port setting and target word follow the wait: nothing is written once it failed.
            EXPECT_TRUE(accessesAt(card->log().take(), qokova::nVyx3::kIoPort2TargetWord).empty());
        }
    }
}

// POSC reports done only after 50 reads. initialize must then set all the bridge bits in
// 0x8000C000; other bits are masked out.
TEST_F(DownloadTest, SlowPoscIsWaitedForAndSetUpFollows) {
    hosthw::fpga::Options options;
    options.poscReadsBeforeDone = 50;
    rebuild(options);
    tStatus status;
    configuration->waitForPoscDone(status);
    configuration->initialize(status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(card->bar0().load(qokova::nVyx3::kBridgeSetup, 4) & 0x8000C000u, 0x8000C000u);
}

// The setting register is preset to 0x5 before each case. With clearLow the low bits are cleared
// (value 3 gives 0x30); without it they are kept (0x35). The target word is value << 20 | 0x200,
// so value 5 gives 0x00500200.
TEST_F(DownloadTest, IoPort2Protocol) {
    struct Case {
        u32 mode;
        bool enable;
        bool clearLow;
        u32 value;
        u32 data;
        u32 setting;
        u32 target;
    };
    const Case cases[] = {
        {1, true, true, 3, 6, 0x30, 0x00300200},
        {0, true, false, 3, 2, 0x35, 0x00300200},
        {1, true, true, 5, 6, 0x50, 0x00500200},
    };
    for (const Case& c : cases) {
        card->bar0().store(qokova::nVyx3::kIoPort2Setting, 4, 0x5);
        tStatus status;
        configuration->enableIoPort2(c.mode, c.enable, c.clearLow, c.value, status);
        EXPECT_TRUE(status.isSuccess());
        EXPECT_EQ(configPort.writes().back().data, c.data);
        EXPECT_EQ(card->bar0().load(qokova::nVyx3::kIoPort2Setting, 4), c.setting);
        EXPECT_EQ(card->bar0().load(qokova::nVyx3::kIoPort2TargetWord, 4), c.target);
    }
    // Command words: port in bits 24-31, the target fields, the operation.
    tStatus status;
    // Port 12 with these fields makes the command 0x0C1B1A01; the data word passes through
    // unchanged.
    configuration->sendConfigCommand({1, 2, 3, 4, 5}, 12, 0xABCD, status);
    EXPECT_EQ(configPort.writes().back().command,
              12u << 24 | 1u << 20 | 5u << 17 | 4u << 14 | 3u << 11 | 2u << 8 | 1u);
    EXPECT_EQ(configPort.writes().back().data, 0xABCDu);
}

// The image starts 300 bytes into the list. A 9000-byte image would need (300 + 9000 + 4095) /
// 4096 = 3 pages. A live mapping count of 0 afterwards shows the download unmapped what it mapped.
TEST_F(DownloadTest, PageListDownloadMapsAndUnmaps) {
    const auto image = hosthw::fpga::writeBitstream(testPersonality(), 9000);
    const u64 offset = 300;
    const u64 pages = (offset + image.size() + 4095) / 4096;
    void* list = nQOKAL220_tPageList_createFromAllocation(pages, 8);
    ASSERT_NE(list, nullptr);
    std::memcpy(hostkal::dma::pageListMemory(list) + offset, image.data(), image.size());

    tStatus status;
    download->downloadPageList({image.size(), offset, list}, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_TRUE(fpga->programmed());
    EXPECT_EQ(hostkal::dma::counters().liveKernelMappings, 0u);

    // A mapping that fails: -52000 and nothing reaches the engine.
    hostkal::dma::failAt(hostkal::dma::Operation::kMapToKernel, 1);
    card->log().clear();
    tStatus failed;
    download->downloadPageList({image.size(), offset, list}, failed);
    EXPECT_EQ(failed.getCode(), -52000);
    EXPECT_TRUE(accessesAt(card->log().take(), HostFpga::kProgramControl).empty());

    // An image the 32-bit length register cannot announce.
    tStatus tooLong;
    download->downloadPageList({u64{1} << 32, 0, list}, tooLong);
    EXPECT_EQ(tooLong.getCode(), -52005);
    nQOKAL220_tPageList_destroy(list);
}

}  // namespace

// The bridge chip's configuration ports and the clock chip behind port 3, end to end over the
// configuration-port component of the virtual bridge; the window registers' named writers; the
// bit-field helpers.
#include <gtest/gtest.h>

#include "core/bridgechip/bit_utils.h"
#include "core/bridgechip/cdce18005_accessor.h"
#include "core/bridgechip/config_port_factory.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "core/regmaps/bridge/cdce18005_regmap.h"
#include "host/kal/clock_control.h"
#include "bridge_bar.h"
#include "regmaps/maps_support.h"

namespace {

using namespace maps_test;
using nQOAPALS100::kStatusBadSize;
using nQOAPALS100::kStatusBufferTooSmall;
using nQOAPALS100::kStatusHardwareCheckFailed;
using nQOAPALS100::kStatusInvalidParameter;
using nQOAPALS100::kStatusNotSupported;
using qokova::kernel::IIoAccessor;

// The board support's part: core map, factory, the three maps it needs.
class ConfigPorts : public testing::Test {
  protected:
    // The core map spans the whole 32-bit identifier range over the bar's accessor. bar is
    // declared before core, so it is built first, as core needs &bar.accessor.
    explicit ConfigPorts(const hosthw::ConfigPorts::Options& options = {}, uint32_t portCount = 8)
        : bar(options, portCount), core(&bar.accessor, 0, 0, 0xFFFFFFFF) {}
    void initialize() {
        factory.initialize(&bar.accessor, &core, status);
        ASSERT_EQ(status.getCode(), 0);
    }
    // Collects only the logged writes whose offset lies in [begin, end).
    std::vector<hosthw::Access> writesAt(uint64_t begin, uint64_t end) {
        std::vector<hosthw::Access> result;
        for (const auto& a : bar.log().entries())
            if (a.write && a.offset >= begin && a.offset < end) result.push_back(a);
        return result;
    }
    BridgeBar bar;
    nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMap core;
    nVEXAK000::BrigoConfigPortRegMapFactory factory;
    tStatus status;
};

// Before initialize, and with a null core map, requests are refused with kStatusInvalidParameter.
// After initialize, asking twice returns the same map.
TEST_F(ConfigPorts, FactoryBuildsPortMapsOnceAndChecksTheirMode) {
    tStatus early;
    EXPECT_EQ(factory.getSpiRegMap(3, early), nullptr);
    EXPECT_EQ(early.getCode(), kStatusInvalidParameter);
    tStatus nullCore;
    factory.initialize(&bar.accessor, nullptr, nullCore);
    EXPECT_EQ(nullCore.getCode(), kStatusInvalidParameter);
    initialize();
    EXPECT_EQ(factory.getPortCount(), 8u);
    EXPECT_NE(factory.getBaseRegMap(status), nullptr);
    auto* spi = factory.getSpiRegMap(3, status);
    auto* parallel = factory.getParallelRegMap(0, status);
    ASSERT_NE(spi, nullptr);
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(factory.getSpiRegMap(3, status), spi);
    EXPECT_EQ(status.getCode(), 0);
    // port 3's block at BAR offset 1408 + 48
    bar.log().clear();
    spi->BusSettings.refresh(status);
    EXPECT_EQ(bar.log().entries().at(0).offset, 1456u);
    EXPECT_EQ(spi->BusSettings.getBitHalfPeriod(), 10u);
    struct Row {
        bool wantSpi;
        u32 port;
    };
    // Port 3 is in SPI mode, so a parallel map is refused, and an SPI map on port 0 is refused
    // too. Ports 8 and 200 lie past the eight ports.
    for (Row row : {Row{false, 3}, Row{true, 0}, Row{true, 8}, Row{false, 200}}) {
        tStatus refused;
        void* map = row.wantSpi ? static_cast<void*>(factory.getSpiRegMap(row.port, refused))
                                : static_cast<void*>(factory.getParallelRegMap(row.port, refused));
        EXPECT_EQ(map, nullptr) << row.port;
        EXPECT_EQ(refused.getCode(), kStatusInvalidParameter) << row.port;
    }
    // a port whose mode changed since its map was made is refused
    bar.ports.write(hosthw::ConfigPorts::kPortsMode, 4, 0);
    tStatus changed;
    EXPECT_EQ(factory.getSpiRegMap(3, changed), nullptr);
    EXPECT_EQ(changed.getCode(), kStatusInvalidParameter);
    EXPECT_NE(factory.getParallelRegMap(3, status), nullptr);
    EXPECT_EQ(status.getCode(), 0);
}

// With a port count of 0, initialize still succeeds but every map request fails.
TEST(ConfigPortFactory, NoPortsMeansEveryRequestIsRefused) {
    BridgeBar bar({}, 0);
    nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMap core(&bar.accessor, 0, 0, 0xFFFFFFFF);
    nVEXAK000::BrigoConfigPortRegMapFactory factory;
    tStatus status;
    factory.initialize(&bar.accessor, &core, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(factory.getParallelRegMap(0, status), nullptr);
    EXPECT_EQ(status.getCode(), kStatusInvalidParameter);
}

TEST_F(ConfigPorts, AccessorConfiguresThePortOnceAndDerivesItsTiming) {
    initialize();
    auto* base = factory.getBaseRegMap(status);
    auto* spi = factory.getSpiRegMap(3, status);
    bar.log().clear();
    nVEXAK000::BrigoConfigPortAccessor port(base, spi, 3, 0, 0, bar.clockWindow(), 1, status);
    // Only configure touches the bar, so the log stays empty after construction.
    EXPECT_TRUE(bar.log().entries().empty());  // construction touches nothing
    port.configure(status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(port.getBitTime(), 160u);
    EXPECT_EQ(port.getOverhead(), 0u);
    // 6 equals the (42 x 160) / 1000 term that the busy-wait rows below add 30 microseconds to:
    // 6720 / 1000 truncates to 6.
    EXPECT_EQ(port.estimateTransferTime(32), 6u);
    const auto writes = writesAt(0x400, 0x600);
    ASSERT_EQ(writes.size(), 3u);  // the ports mode already holds SPI for port 3
    EXPECT_EQ(writes[0].offset, 1456u);
    EXPECT_EQ(writes[0].value, 0x8000400Au);
    EXPECT_EQ(writes[1].value, 0x00004020u);
    EXPECT_EQ(writes[2].value, 0x00004020u);
    bar.log().clear();
    // configure compares against what it reads back and writes only what differs, so a second call
    // writes nothing and keeps the bit time.
    port.configure(status);  // the hardware reads back what was written: nothing to write
    EXPECT_TRUE(writesAt(0, BridgeBar::kSize).empty());
    EXPECT_EQ(port.getBitTime(), 160u);

    struct Row {
        u32 port, select;
        u32 expectedModeWord;
        u64 bitTime;
    };
    // The ports mode holds eight 4-bit fields, port n at bits 4n to 4n+3 (the format test shows
    // field 7 masked by 0xF0000000). Each row restarts from 0x00004000, port 3's field set to 4.
    // Configuring port 7 adds 0x40000000 and port 1 adds 0x40.
    for (Row row : {Row{7, 1, 0x40004000, 640}, Row{1, 2, 0x00004040, 160}}) {
        bar.ports.write(hosthw::ConfigPorts::kPortsMode, 4, 0x00004000);
        nVEXAK000::BrigoConfigPortAccessor other(base, spi, row.port, row.select, 0, bar.clockWindow(), 1,
                                                 status);
        other.configure(status);
        EXPECT_EQ(bar.ports.read(hosthw::ConfigPorts::kPortsMode, 4), row.expectedModeWord);
        EXPECT_EQ(other.getBitTime(), row.bitTime);
    }
    bar.log().clear();
    // Port 8 is past the eight ports; configure refuses it before any write, and the shared status
    // stays clean.
    nVEXAK000::BrigoConfigPortAccessor eight(base, spi, 8, 0, 0, bar.clockWindow(), 1, status);
    tStatus refused;
    eight.configure(refused);
    EXPECT_EQ(refused.getCode(), kStatusInvalidParameter);
    EXPECT_TRUE(writesAt(0, BridgeBar::kSize).empty());
    EXPECT_EQ(status.getCode(), 0);
}

TEST_F(ConfigPorts, TransfersWaitForTheBusyPort) {
    initialize();
    nVEXAK000::BrigoConfigPortAccessor port(factory.getBaseRegMap(status), factory.getSpiRegMap(3, status), 3,
                                            0, 0, bar.clockWindow(), 1, status);
    port.configure(status);
    struct Row {
        uint32_t busyReads;
        u32 dataBits, prefixBits;
        i64 code;
        uint32_t statusReads;
        uint64_t minimumWaitNs;
    };
    // busyReads is how many status reads report busy; statusReads is how many the accessor makes.
    // Row 2: 42 x 160 = 6720 ns, / 1000 = 6, + 30 = 36 microseconds. With the 64-bit prefix: 106 x
    // 160 = 16960, giving 16 + 30 = 46. A port that never clears busy fails after two reads.
    const Row rows[] = {
        {0, 32, 0, 0, 1, 0},
        {1, 32, 0, 0, 2, 36000},   // (42 x 160) / 1000 + 30 microseconds
        {1, 32, 64, 0, 2, 46000},  // a 64-bit prefix writes 0 but lengthens the wait
        {UINT32_MAX, 8, 0, kStatusHardwareCheckFailed, 2, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.busyReads);
        bar.ports.setBusyReadsPerTransfer(row.busyReads);
        const uint32_t readsBefore = bar.ports.spiStatusReads();
        const uint64_t before = hostkal::virtualNow();
        tStatus transfer;
        port.transfer(0, row.prefixBits, 0x12345678, row.dataBits, transfer);
        EXPECT_EQ(transfer.getCode(), row.code);
        EXPECT_EQ(bar.ports.spiStatusReads() - readsBefore, row.statusReads);
        EXPECT_GE(hostkal::virtualNow() - before, row.minimumWaitNs);
        // The upper half of the word 8 bytes into port 3's block holds dataBits << 8 | prefixBits
        // & 0x3F. For 32 data bits that is 0x2000, with or without the 64-bit prefix, since 64 &
        // 0x3F is 0.
        EXPECT_EQ(bar.ports.read(1408 + 48 + 8, 4) >> 16, (row.dataBits << 8) | (row.prefixBits & 0x3F));
    }
    bar.ports.setBusyReadsPerTransfer(0);
    bar.log().clear();
    tStatus refused;
    // More than 32 data bits is refused before any bus access.
    port.transfer(0, 0, 1, 33, refused);
    EXPECT_EQ(refused.getCode(), kStatusInvalidParameter);
    EXPECT_TRUE(bar.log().entries().empty());
    tStatus failed;
    // A status that has already failed makes both transfer and configure do nothing.
    QO_SET_STATUS(failed, -1);
    port.transfer(0, 0, 1, 32, failed);
    port.configure(failed);
    EXPECT_TRUE(bar.log().entries().empty());
}

class ClockChip : public ConfigPorts {
  protected:
    // The accessor drives the clock chip through port 3's SPI map and the clock window. The chip
    // log is cleared last, so tests see only their own words.
    void SetUp() override {
        initialize();
        accessor = new (status, true) nVEXAK000::TICDCE18005Accessor(
            factory.getBaseRegMap(status), factory.getSpiRegMap(3, status), status, bar.clockWindow());
        ASSERT_EQ(status.getCode(), 0);
        map = new (status, true) nVEXAK000::nVYX3::tTICDCE18005RegMap(accessor, 0, 0, 0xFFFFFFFF);
        bar.ports.clockChip().clearLog();
    }
    // The map is deleted before the accessor it was built on.
    void TearDown() override {
        delete map;
        delete accessor;
    }
    // The start-up configuration the basecard writes through the map.
    void configureClockChip() {
        using namespace nVEXAK000::nVYX3::nTICDCE18005RegMap::nDividerNControlType;
        // The chained setters only change cached values; each flush(status, false) sends a
        // register only if its value changed.
        auto& m = *map;
        m.PrimaryControlReg.setBits4_5(2).setBits6_7(1).setBit10(true).setBit11(true).setBit12(true);
        m.PrimaryControlReg.setBit13(false).setBit14(false).setBit15(true).flush(status, false);
        m.SecondaryControlReg.setBit16(true).setBit28(false).setBit29(true).flush(status, false);
        // These dividers are disabled at once by the write helpers, each sending its own word.
        for (auto* r : {&m.OutputDivider0, &m.OutputDivider1, &m.OutputDivider2, &m.OutputDivider4}) {
            r->writeOutputDividerEnabled(false, status);
        }
        m.OutputDivider3.setOutputDividerEnabled(true)
            .setOutMuxSelect(nOutMuxSelect::kOutMuxSelect0)
            .setPhaseAdjust(0)
            .setOutputDividerSettings(32)
            .setHighSwingLVPECLEnabled(false)
            .setOutputType(nOutputType::kOutputType3)
            .setPosOutputCMOSMode(nPosOutputCMOSMode::kPosOutputCMOSMode2)
            .setNegOutputCMOSMode(nNegOutputCMOSMode::kNegOutputCMOSMode2)
            .flush(status, false);
        // Divider 1 was just disabled above and is now re-enabled, so it changes on every pass of
        // this routine.
        m.OutputDivider1.setOutMuxSelect(nOutMuxSelect::kOutMuxSelect0)
            .setPhaseAdjust(0)
            .setOutputDividerSettings(32)
            .setHighSwingLVPECLEnabled(false)
            .setPosOutputCMOSMode(nPosOutputCMOSMode::kPosOutputCMOSMode0)
            .setNegOutputCMOSMode(nNegOutputCMOSMode::kNegOutputCMOSMode0)
            .setOutputDividerEnabled(true)
            .setOutputType(nOutputType::kOutputType2)
            .flush(status, false);
    }
    nVEXAK000::TICDCE18005Accessor* accessor = nullptr;
    nVEXAK000::nVYX3::tTICDCE18005RegMap* map = nullptr;
};

// First pass: the two control registers, dividers 0, 1, 2 and 4 disabled, divider 3, then divider
// 1 again. On a second pass only divider 1 changes value, so only its two words are sent.
TEST_F(ClockChip, StartUpConfigurationIsEightTransfersThenOnlyRegisterOne) {
    configureClockChip();
    ASSERT_EQ(status.getCode(), 0);
    const auto& chip = bar.ports.clockChip();
    EXPECT_EQ(chip.words(), (std::vector<uint32_t>{0x00009D65, 0x20010006, 0x80400000, 0x80400001, 0x80400002,
                                                   0x80400004, 0xE9400003, 0x81400001}));
    bar.ports.clockChip().clearLog();
    configureClockChip();
    EXPECT_EQ(chip.words(), (std::vector<uint32_t>{0x80400001, 0x81400001}));
    EXPECT_EQ(status.getCode(), 0);
}

// The accessor replaces the low four bits of each value with the register number. For example,
// writing 0xABCDEF0F to register 5 sends 0xABCDEF05, while register 15 keeps 0x1234567F unchanged.
TEST_F(ClockChip, RegisterWordsAndTheWholeMap) {
    accessor->write(15, 1, status);
    accessor->write(5, 0xABCDEF0F, status);
    accessor->write(15, 0x1234567F, status);
    const auto& chip = bar.ports.clockChip();
    EXPECT_EQ(chip.wireWords().at(0), 0x80000000u);
    EXPECT_EQ(chip.words().at(1), 0xABCDEF05u);
    EXPECT_EQ(chip.words().at(2), 0x1234567Fu);
    bar.ports.clockChip().clearLog();
    // Nothing is dirty, so a non-forced flush sends nothing; a forced flush sends every register
    // in the order checked.
    map->flushRegMap(false, status);
    EXPECT_TRUE(chip.words().empty());
    map->flushRegMap(true, status);
    EXPECT_EQ(chip.words(), (std::vector<uint32_t>{0x81400000, 0x81400001, 0x81400002, 0x81400003, 0x81400004,
                                                   0x00000965, 0x00000006, 0x00000000}));
    bar.ports.clockChip().clearLog();
    // The third argument forces a write even when the value is unchanged, so the two identical
    // calls send two words.
    map->OutputDivider2.writeOutputDividerEnabled(false, status, true);
    map->OutputDivider2.writeOutputDividerEnabled(false, status, true);
    EXPECT_EQ(chip.words().size(), 2u);
    EXPECT_EQ(status.getCode(), 0);
    u64 value = 9;
    // Identifiers past the map's registers or fields fail read, refresh and set with
    // kStatusBadSize.
    for (u32 id : {0x80000005u, 0x06000000u, 0x80000007u}) {
        EXPECT_EQ(codeOf([&](tStatus& s) { map->read(id, value, s, 0); }), kStatusBadSize);
        EXPECT_EQ(codeOf([&](tStatus& s) { map->refresh(id, s, 0); }), kStatusBadSize);
    }
    EXPECT_EQ(codeOf([&](tStatus& s) { map->set(0x8000000E, 1, s, 0); }), kStatusBadSize);
    i64 code = 0;
    formatOf(*map, 0x80000007, 64, &code);
    EXPECT_EQ(code, kStatusNotSupported);
    // The three single-bit fields are the ones configureClockChip sets on SecondaryControlReg.
    EXPECT_EQ(formatOf(*map, 0x80000006), singleBits({16, 28, 29}));
    EXPECT_EQ(getOf(*map, 0x22000003), 32u);  // OutputDividerSettings of register 3
    EXPECT_STREQ(map->getVersion(), "1.0.0d0");
}

// A transfer that stays busy fails the flush and leaves the register dirty. The next non-forced
// flush resends only divider 0's word.
TEST_F(ClockChip, AFailingTransferLeavesTheRegisterDirty) {
    bar.ports.setBusyReadsPerTransfer(UINT32_MAX);
    map->OutputDivider0.writeOutputDividerEnabled(false, status);
    EXPECT_EQ(status.getCode(), kStatusHardwareCheckFailed);
    EXPECT_TRUE(map->OutputDivider0.dirty);
    bar.ports.setBusyReadsPerTransfer(0);
    bar.ports.clockChip().clearLog();
    tStatus retry;
    map->flushRegMap(false, retry);
    EXPECT_EQ(bar.ports.clockChip().words(), (std::vector<uint32_t>{0x80400000}));
    EXPECT_EQ(retry.getCode(), 0);
}

TEST(ConfigPortBaseMap, SharedOffsetWidthsAndOrders) {
    RecordingAccessor bus;
    nVEXAK000::nVYX3::tBrigoConfigPortBaseRegMapT<IIoAccessor> map(&bus, 0, 0, 0xFFFFFFFF);
    tStatus status;
    bus.registers[1320] = 0x11;
    u64 value = 0;
    // Three identifiers share offset 0x528 (1320), and each extracts a field that reads 1 from the
    // stored 0x11.
    map.read(0x40000528, value, status, 0);
    EXPECT_EQ(value, 1u);
    map.read(0x00000528, value, status, 0);
    EXPECT_EQ(value, 1u);
    map.read(0x08000528, value, status, 0);
    EXPECT_EQ(value, 1u);
    // Two identifiers for the ports-mode word at 0x514 give the same eight-field format; a buffer
    // of seven entries gets kStatusBufferTooSmall.
    const Format modes = formatOf(map, 0x04000514);
    EXPECT_EQ(modes, formatOf(map, 0x80000514));
    ASSERT_EQ(modes.size(), 8u);
    EXPECT_EQ(modes[7], (std::pair<u32, u64>{1, 0xF0000000}));
    i64 code = 0;
    formatOf(map, 0x80000514, 7, &code);
    EXPECT_EQ(code, kStatusBufferTooSmall);
    map.set(0x0C000514, 0x10, status, 0);
    EXPECT_FALSE(map.ConfigurationPortsMode.dirty);
    bus.log.clear();
    map.markDirtyRegMap();
    // A forced-dirty flush writes in the map's register order, not by offset: 1320 comes after
    // 1328. The first write is 16 bits wide and the eighth is 8 bits.
    map.flushRegMap(false, status);
    EXPECT_EQ(bus.writeOffsets(), (Offsets{1024, 1032, 1040, 1088, 1092, 1104, 1112, 1120, 1280, 1284, 1288,
                                           1292, 1296, 1300, 1312, 1316, 1328, 1320}));
    EXPECT_EQ(bus.writes()[0].width, 16u);
    EXPECT_EQ(bus.writes()[7].width, 8u);
    bus.log.clear();
    // The refresh reads 1320 twice, once among the others and once at the end.
    map.refreshRegMap(status);
    EXPECT_EQ(bus.readOffsets(), (Offsets{1040, 1096, 1104, 1112, 1128, 1280, 1284, 1288, 1292, 1296, 1300,
                                          1312, 1316, 1320, 1332, 1320}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(BridgeWindowRegisters, NamedWritersAndTheirIdentifiers) {
    RecordingAccessor bus;
    nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMapT<IIoAccessor> map(&bus, 0, 0, 0xFFFFFFFF);
    tStatus status;
    auto& w0 = map.ConfPortWindow0Base;
    // Worked values: enable sets 0x80, giving 0x12345680. Size 0x25 keeps only 0x05 in the low
    // bits, giving 0x12345685. Offset 0xAB000102 shifted left by 8 and truncated replaces bits 8
    // to 31, giving 0x00010285. Disabling clears 0x80 again.
    w0.store(0x12345600);
    w0.writeWindowEnable(true, status);
    EXPECT_EQ(w0.value, 0x12345680u);
    w0.writeWindowSize(0x25, status);
    EXPECT_EQ(w0.value, 0x12345685u);
    w0.writeWindowOffset(0xAB000102, status);
    EXPECT_EQ(w0.value, 0x00010285u);
    w0.writeWindowEnable(false, status);
    EXPECT_EQ(w0.value, 0x00010205u);
    auto& page = map.ConfPortWindow0Control;
    page.writeWindowPage(0x1000, status);
    bus.log.clear();
    // With false, an unchanged page writes nothing. With true, one 32-bit write of 0x1000 << 8 =
    // 0x100000 goes to 0xE0.
    page.writeWindowPage(0x1000, status, false);
    EXPECT_TRUE(bus.log.empty());
    page.writeWindowPage(0x1000, status, true);
    EXPECT_EQ(bus.log, (std::vector<Access>{{'W', 32, 0xE0, 0x100000}}));
    // This identifier writes Window1Base's enable: any nonzero value stores only 0x80, and 0
    // clears it.
    for (u64 v : {1ull, 2ull, 0x100ull}) {
        map.write(0x380000C4, v, false, status, 0);
        EXPECT_EQ(map.ConfPortWindow1Base.value, 0x80u);
    }
    map.write(0x380000C4, 0, false, status, 0);
    EXPECT_EQ(map.ConfPortWindow1Base.value, 0u);
    bus.log.clear();
    map.markDirtyRegMap();
    map.flushRegMap(false, status);
    Offsets windows;
    for (u32 off : bus.writeOffsets())
        if (off >= 0xC0 && off < 0x200) windows.push_back(off);
    // A full flush writes the window registers 0xC0 to 0x104 in order, then 0x180 and 0x184.
    EXPECT_EQ(windows, (Offsets{0xC0, 0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8,  0xDC,  0xE0,  0xE4,
                                0xE8, 0xEC, 0xF0, 0xF4, 0xF8, 0xFC, 0x100, 0x104, 0x180, 0x184}));
    EXPECT_EQ(status.getCode(), 0);
}

TEST(BitFieldHelpers, ReverseInvertAndLogarithm) {
    using namespace nVEXAK000;
    struct Row {
        u32 value;
        u8 lo, hi;
        bool invert;
        u32 expected;
    };
    // Bits lo to hi are mirrored and optionally complemented. For example, byte 8 to 15 of
    // 0xAA01BBCC is 0xBB (10111011), which reverses to 0xDD and inverts to 0x22. A single bit only
    // inverts, and lo greater than hi leaves the value untouched.
    const Row rows[] = {
        {0x00000001, 0, 31, false, 0x80000000}, {0x0000000F, 0, 31, false, 0xF0000000},
        {0x12345678, 5, 5, false, 0x12345678},  {0x12345678, 5, 5, true, 0x12345658},
        {0xAA01BBCC, 8, 15, false, 0xAA01DDCC}, {0xAA01BBCC, 8, 15, true, 0xAA0122CC},
        {0x12345678, 9, 3, false, 0x12345678},
    };
    for (const Row& r : rows)
        EXPECT_EQ(reverseBitRange(r.value, r.lo, r.hi, r.invert), r.expected) << r.value;
    EXPECT_EQ(reverseBitRange(static_cast<u16>(0x0001), 0, 15), 0x8000);
    EXPECT_EQ(reverseBitRange(static_cast<u8>(0x01), 0, 7, true), 0x7F);
    EXPECT_EQ(invertBitRange(0u, 0, 31), 0xFFFFFFFFu);
    EXPECT_EQ(invertBitRange(0u, 4, 31), 0xFFFFFFF0u);
    EXPECT_EQ(invertBitRange(0u, 4, 7), 0xF0u);
    EXPECT_EQ(invertBitRange(static_cast<u8>(0), 4, 7), 0xF0);
    EXPECT_EQ(invertBitRange(static_cast<u16>(0), 15, 15), 0x8000);
    // Smallest w with 2^w >= n, but 0 for n = 0. (1 << 23) + 1 needs 24, and 0xFFFFFFFF needs 32.
    for (auto [n, w] : std::initializer_list<std::pair<u32, u32>>{{0, 0},
                                                                  {1, 0},
                                                                  {2, 1},
                                                                  {3, 2},
                                                                  {4, 2},
                                                                  {5, 3},
                                                                  {1u << 23, 23},
                                                                  {(1u << 23) + 1, 24},
                                                                  {0xFFFFFFFF, 32}}) {
        EXPECT_EQ(ceilLog2(n), w) << n;
    }
}

TEST(ConfigurationCommands, IoPort2AndTargetsThroughTheCommandRegisters) {
    hosthw::ConfigPorts ports;
    // writes 0x04010070 to target port 8, then reads it back
    ports.write(hosthw::ConfigPorts::kConfigData, 4, 0x04010070);
    // The target number goes in bits 24 and up. Command 1 writes the data word to that target;
    // command 2 reads it back into the data register and sets bit 2 of the command register.
    ports.write(hosthw::ConfigPorts::kConfigCommand, 4, (8u << 24) | 1);
    EXPECT_EQ(ports.configTarget(8, 0), 0x04010070u);
    ports.write(hosthw::ConfigPorts::kConfigCommand, 4, (8u << 24) | 2);
    EXPECT_TRUE(ports.read(hosthw::ConfigPorts::kConfigCommand, 4) & 4u);
    EXPECT_EQ(ports.read(hosthw::ConfigPorts::kConfigData, 4), 0x04010070u);
    struct Row {
        uint32_t data;
        uint32_t readBack;
    };
    // 0x200 in the command selects another target than the numbered ones. Through it, data 1 reads
    // back 0x01, while 2 and 6 read back 0xF0 under the 0xF1 mask.
    for (Row row : {Row{1, 0x01}, Row{2, 0xF0}, Row{6, 0xF0}, Row{1, 0x01}}) {
        ports.write(hosthw::ConfigPorts::kConfigData, 4, row.data);
        ports.write(hosthw::ConfigPorts::kConfigCommand, 4, 0x200 | 1);
        ports.write(hosthw::ConfigPorts::kConfigCommand, 4, 0x200 | 2);
        EXPECT_EQ(ports.read(hosthw::ConfigPorts::kConfigData, 4) & 0xF1, row.readBack) << row.data;
    }
    // The claimed range covers 0x514 through 0x5B0; 0x440, 0x510 and 0x600 fall outside it.
    EXPECT_FALSE(ports.claims(0x440));
    EXPECT_FALSE(ports.claims(0x510));
    EXPECT_TRUE(ports.claims(0x514));
    EXPECT_TRUE(ports.claims(0x5B0));
    EXPECT_FALSE(ports.claims(0x600));
}

}  // namespace

// The bias-FPGA maps as sets: transcription counts per map and revision, the composites' walks, member
// placement and registration names, and the quirks the bias boards add to the common map pattern.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/regaccess/regmap_runtime.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1_shared/aux_interface_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_generic_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_generic_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_main_power_supply_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_main_power_supply_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_temperature_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_temperature_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_temperature_alert_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_temperature_alert_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/max10_config_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/max10_config_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/bias_dsas_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/bias_dsas_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_bias_amplifiers_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_bias_detectors_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_bias_switches_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/tx_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/tx_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_bias_amplifiers_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_bias_detectors_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_bias_switches_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/rx_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/rx_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/lo_bias_regs_ZR1B_desc.h"
#include "core/regmaps/zr1/lo_bias_regs_ZR1_desc.h"
#include "core/regmaps/zr1/lo_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/lo_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_amplifiers_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_switches_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_main_power_supply_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_main_power_supply_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_detectors_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_bias_led_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_bias_led_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/l2_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/l2_irq_regmap_ZR1_desc.h"
#include "core/regmaps/zr1/g10_bias_amplifiers_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_switches_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_main_power_supply_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_detectors_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_led_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_temperature_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_temperature_alert_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_irq_regmap_ZR1B_desc.h"
#include "core/regmaps/zr1/g10_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/l2_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/lo_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/rx_bias_regmap_windows_ZR1B.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1.h"
#include "core/regmaps/zr1/tx_bias_regmap_windows_ZR1B.h"
#include "regaccess/recording_accessor.h"

namespace {

using nQOAPALS100::tStatus;
using qokova::kernel::IIoAccessor;
using regaccess_test::RecordingAccessor;

// Records every name passed to add, in call order, so tests can compare registration text and
// order. A call made while status is already fatal leaves no name, so a failed step shows up as a
// missing entry. remove does nothing.
class FakeRegistry final : public arm::IMapRegistry {
  public:
    std::vector<std::string> added;
    void add(const char* name, arm::tMapInterface&, tStatus& status) override {
        if (status.isNotFatal()) added.push_back(name);
    }
    void remove(const char*, tStatus&) override {}
};

// Per map: registers (mark-dirty), readable (refresh), writable (flush), fields, self-clearing registers.
struct MapCounts {
    const char* name;
    // registers comes from kRegisterCount, readable and writable from bus traffic, and fields and
    // selfClearing from the description arrays.
    size_t registers, readable, writable, fields, selfClearing;
};

template <typename Map>
MapCounts countsOf() {
    // A map's own data, read back through its registers' records after a forced flush and a refresh.
    MapCounts c{Map::kDefaultName, Map::kRegisterCount, 0, 0, 0, 0};
    RecordingAccessor bus;
    Map map(&bus, 0, 0, 0x1000);
    tStatus status;
    // The forced flush writes every writable register, dirty or not, so the number of writes is
    // the number of writable registers. For example, TxBiasAmplifiersRegMap writes 25 of its 38
    // registers.
    map.flushRegMap(true, status);
    c.writable = bus.writes().size();
    // reads() picks only the reads out of the log, so the flush's writes left in it do not change
    // the readable count.
    map.refreshRegMap(status);
    c.readable = bus.reads().size();
    // One status is passed through both calls, so this single check covers the flush and the
    // refresh.
    EXPECT_TRUE(status.isNotFatal());
    return c;
}

template <typename R, typename F>
void addDescription(MapCounts& c, const R& registers, const F& fields) {
    c.fields = std::size(fields);
    // Each register whose selfClearing is non-zero adds one.
    for (const auto& r : registers) c.selfClearing += r.selfClearing != 0;
}

// The immediately invoked lambda turns the two-step fill into one expression usable in an array
// initializer. ns must name a description namespace that provides tMap, kRegisters and kFields.
#define BIAS_COUNTS(ns) \
    ([] { auto c = countsOf<ns::tMap<IIoAccessor>>(); addDescription(c, ns::kRegisters, ns::kFields); return c; }())

// The counts stated for every map class (later revision; the earlier one lacks the G10 maps and the
// second LO attenuator code).
TEST(BiasMapCounts, EveryMapAndRevisionMatchesItsTables) {
    // Row order must match expected exactly: the index decides both the comparison partner and the
    // revision the row is summed into.
    const MapCounts actual[] = {
        BIAS_COUNTS(nZR1BShared::nBiasGenericRegMap::description), BIAS_COUNTS(nZR1Shared::nBiasGenericRegMap::description),
        BIAS_COUNTS(nZR1BShared::nBiasMainPowerSupplyRegMap::description), BIAS_COUNTS(nZR1Shared::nBiasMainPowerSupplyRegMap::description),
        BIAS_COUNTS(nZR1BShared::nBiasTemperatureRegMap::description), BIAS_COUNTS(nZR1Shared::nBiasTemperatureRegMap::description),
        BIAS_COUNTS(nZR1BShared::nBiasTemperatureAlertRegMap::description), BIAS_COUNTS(nZR1Shared::nBiasTemperatureAlertRegMap::description),
        BIAS_COUNTS(nZR1BShared::nAuxInterfaceRegMap::description), BIAS_COUNTS(nZR1Shared::nAuxInterfaceRegMap::description),
        BIAS_COUNTS(nZR1BShared::nMax10ConfigRegMap::description), BIAS_COUNTS(nZR1Shared::nMax10ConfigRegMap::description),
        BIAS_COUNTS(nZR1BShared::nBiasDSAsRegMap::description), BIAS_COUNTS(nZR1Shared::nBiasDSAsRegMap::description),
        BIAS_COUNTS(nZR1B::nTxBiasAmplifiersRegMap::description), BIAS_COUNTS(nZR1::nTxBiasAmplifiersRegMap::description),
        BIAS_COUNTS(nZR1B::nTxBiasDetectorsRegMap::description), BIAS_COUNTS(nZR1::nTxBiasDetectorsRegMap::description),
        BIAS_COUNTS(nZR1B::nTxBiasSwitchesRegMap::description), BIAS_COUNTS(nZR1::nTxBiasSwitchesRegMap::description),
        BIAS_COUNTS(nZR1B::nTxIrqRegMap::description), BIAS_COUNTS(nZR1::nTxIrqRegMap::description),
        BIAS_COUNTS(nZR1B::nRxBiasAmplifiersRegMap::description), BIAS_COUNTS(nZR1::nRxBiasAmplifiersRegMap::description),
        BIAS_COUNTS(nZR1B::nRxBiasDetectorsRegMap::description), BIAS_COUNTS(nZR1::nRxBiasDetectorsRegMap::description),
        BIAS_COUNTS(nZR1B::nRxBiasSwitchesRegMap::description), BIAS_COUNTS(nZR1::nRxBiasSwitchesRegMap::description),
        BIAS_COUNTS(nZR1B::nRxIrqRegMap::description), BIAS_COUNTS(nZR1::nRxIrqRegMap::description),
        BIAS_COUNTS(nZR1B::nLoBiasRegs::description), BIAS_COUNTS(nZR1::nLoBiasRegs::description),
        BIAS_COUNTS(nZR1B::nLoIrqRegMap::description), BIAS_COUNTS(nZR1::nLoIrqRegMap::description),
        BIAS_COUNTS(nZR1B::nL2BiasAmplifiersRegMap::description), BIAS_COUNTS(nZR1::nL2BiasAmplifiersRegMap::description),
        BIAS_COUNTS(nZR1B::nL2BiasSwitchesRegMap::description), BIAS_COUNTS(nZR1::nL2BiasSwitchesRegMap::description),
        BIAS_COUNTS(nZR1B::nL2BiasMainPowerSupplyRegMap::description), BIAS_COUNTS(nZR1::nL2BiasMainPowerSupplyRegMap::description),
        BIAS_COUNTS(nZR1B::nL2BiasDetectorsRegMap::description), BIAS_COUNTS(nZR1::nL2BiasDetectorsRegMap::description),
        BIAS_COUNTS(nZR1B::nL2BiasLedRegMap::description), BIAS_COUNTS(nZR1::nL2BiasLedRegMap::description),
        BIAS_COUNTS(nZR1B::nL2_IrqRegMap::description), BIAS_COUNTS(nZR1::nL2_IrqRegMap::description),
        BIAS_COUNTS(nZR1B::nG10BiasAmplifiersRegMap::description),
        BIAS_COUNTS(nZR1B::nG10BiasSwitchesRegMap::description),
        BIAS_COUNTS(nZR1B::nG10BiasMainPowerSupplyRegMap::description),
        BIAS_COUNTS(nZR1B::nG10BiasDetectorsRegMap::description),
        BIAS_COUNTS(nZR1B::nG10BiasLedRegMap::description),
        BIAS_COUNTS(nZR1B::nG10BiasTemperatureRegMap::description),
        BIAS_COUNTS(nZR1B::nG10BiasTemperatureAlertRegMap::description),
        BIAS_COUNTS(nZR1B::nG10_IrqRegMap::description),
    };
    // name, registers, readable, writable, fields, self-clearing registers; ZR1B row first where both exist
    const MapCounts expected[] = {
        {"BiasGenericRegMap", 2, 2, 1, 2, 0},           {"BiasGenericRegMap", 2, 2, 1, 2, 0},
        {"BiasMainPowerSupplyRegMap", 1, 1, 1, 11, 0},  {"BiasMainPowerSupplyRegMap", 1, 1, 1, 11, 0},
        {"BiasTemperatureRegMap", 3, 3, 1, 7, 1},       {"BiasTemperatureRegMap", 3, 3, 1, 7, 1},
        {"BiasTemperatureAlertRegMap", 2, 2, 2, 11, 0}, {"BiasTemperatureAlertRegMap", 2, 2, 2, 11, 0},
        {"AuxInterfaceRegMap", 8, 6, 3, 19, 2},         {"AuxInterfaceRegMap", 8, 6, 3, 19, 2},
        {"Max10ConfigRegMap", 5, 3, 3, 19, 1},          {"Max10ConfigRegMap", 5, 3, 3, 19, 1},
        {"BiasDSAsRegMap", 3, 3, 3, 8, 0},              {"BiasDSAsRegMap", 3, 3, 3, 7, 0},
        {"TxBiasAmplifiersRegMap", 38, 38, 25, 58, 1},  {"TxBiasAmplifiersRegMap", 38, 38, 25, 58, 1},
        {"TxBiasDetectorsRegMap", 5, 5, 1, 11, 1},      {"TxBiasDetectorsRegMap", 5, 5, 1, 11, 1},
        {"TxBiasSwitchesRegMap", 2, 2, 2, 6, 0},        {"TxBiasSwitchesRegMap", 2, 2, 2, 6, 0},
        {"TxIrqRegMap", 1, 1, 1, 4, 1},                 {"TxIrqRegMap", 1, 1, 1, 4, 1},
        {"RxBiasAmplifiersRegMap", 35, 35, 23, 54, 1},  {"RxBiasAmplifiersRegMap", 35, 35, 23, 54, 1},
        {"RxBiasDetectorsRegMap", 4, 4, 1, 9, 1},       {"RxBiasDetectorsRegMap", 4, 4, 1, 9, 1},
        {"RxBiasSwitchesRegMap", 2, 2, 2, 5, 0},        {"RxBiasSwitchesRegMap", 2, 2, 2, 5, 0},
        {"RxIrqRegMap", 1, 1, 1, 4, 1},                 {"RxIrqRegMap", 1, 1, 1, 4, 1},
        {"LoBiasRegs", 20, 20, 17, 82, 0},              {"LoBiasRegs", 20, 20, 17, 82, 0},
        {"LoIrqRegMap", 1, 1, 1, 12, 1},                {"LoIrqRegMap", 1, 1, 1, 12, 1},
        {"L2BiasAmplifiersRegMap", 9, 9, 6, 14, 1},     {"L2BiasAmplifiersRegMap", 9, 9, 6, 14, 1},
        {"L2BiasSwitchesRegMap", 4, 4, 4, 10, 0},       {"L2BiasSwitchesRegMap", 4, 4, 4, 10, 0},
        {"L2BiasMainPowerSupplyRegMap", 1, 1, 1, 12, 0}, {"L2BiasMainPowerSupplyRegMap", 1, 1, 1, 12, 0},
        {"L2BiasDetectorsRegMap", 2, 2, 1, 6, 1},       {"L2BiasDetectorsRegMap", 2, 2, 1, 6, 1},
        {"L2BiasLedRegMap", 1, 1, 1, 16, 1},            {"L2BiasLedRegMap", 1, 1, 1, 16, 1},
        {"L2_IrqRegMap", 1, 1, 1, 4, 1},                {"L2_IrqRegMap", 1, 1, 1, 4, 1},
        {"G10BiasAmplifiersRegMap", 18, 18, 12, 29, 1},
        {"G10BiasSwitchesRegMap", 4, 4, 4, 31, 0},
        {"G10BiasMainPowerSupplyRegMap", 1, 1, 0, 8, 0},
        {"G10BiasDetectorsRegMap", 2, 2, 1, 6, 1},
        {"G10BiasLedRegMap", 1, 1, 1, 16, 1},
        {"G10BiasTemperatureRegMap", 4, 4, 1, 9, 1},
        {"G10BiasTemperatureAlertRegMap", 2, 2, 2, 11, 0},
        {"G10_IrqRegMap", 1, 1, 1, 4, 1},
    };
    // Stops before the paired loop would read past the shorter array.
    ASSERT_EQ(std::size(actual), std::size(expected));
    size_t registers[2] = {}, fields[2] = {}, selfClearing[2] = {};
    for (size_t i = 0; i < std::size(actual); ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        // The row index goes into the trace because every name before the G10 maps appears twice.
        SCOPED_TRACE(std::string(e.name) + " row " + std::to_string(i));
        EXPECT_STREQ(a.name, e.name);
        EXPECT_EQ(a.registers, e.registers);
        EXPECT_EQ(a.readable, e.readable);
        EXPECT_EQ(a.writable, e.writable);
        EXPECT_EQ(a.fields, e.fields);
        EXPECT_EQ(a.selfClearing, e.selfClearing);
        // Rows before the G10 maps alternate ZR1B, ZR1; the G10 rows are ZR1B only.
        const int rev = (i < 46 && i % 2 == 1) ? 1 : 0;
        // ZR1 rows sum to 151 registers. ZR1B rows give the same 151 plus 33 from the eight G10
        // maps (18+4+1+2+1+4+2+1), for 184.
        registers[rev] += a.registers;
        fields[rev] += a.fields;
        selfClearing[rev] += a.selfClearing;
    }
    EXPECT_EQ(registers[0], 184u);
    EXPECT_EQ(registers[1], 151u);
    // ZR1 fields sum to 383. The ZR1B BiasDSAsRegMap has one more field (8 against 7), giving 384,
    // and the G10 maps add 114, giving 498.
    EXPECT_EQ(fields[0], 498u);
    EXPECT_EQ(fields[1], 383u);
    // The 15 self-clearing registers match between revisions; the G10 maps add 5 more on ZR1B.
    EXPECT_EQ(selfClearing[0], 20u);
    EXPECT_EQ(selfClearing[1], 15u);
}

// ------------------------------------------------------------------------------------------------------
// Composites

template <typename... Ms>
constexpr size_t registersOf(const Ms&...) {
    // A fold expression sums kRegisterCount over the argument types. The types are deduced as
    // const references, hence remove_cvref_t. Starting at size_t{0} makes an empty pack give 0.
    return (size_t{0} + ... + std::remove_cvref_t<Ms>::kRegisterCount);
}

struct WalkCounts {
    // members comes from the composite's slot count and markDirty is the caller's member register
    // sum. refresh and flush count bus traffic, and names counts registrations.
    size_t members, markDirty, refresh, flush, names;
    std::vector<size_t> flushPerMember;  // empty: not checked
};

// Members are told apart by address: the composite sits at a base far from every other, and each
// member's writes fall inside its own [off, off + size).
template <typename C>
WalkCounts walk(size_t markDirty, const std::vector<std::pair<u32, u32>>& spans) {
    // Every write offset has kBase subtracted before it is compared with the member spans.
    constexpr u32 kBase = 0x40000;
    RecordingAccessor bus;
    tStatus status;
    C composite(&bus, status, kBase, 0, 0x200);
    // members is one less than kAccessorSlotCount, for example 11 for the Tx composite, whose 11
    // member windows appear in txRegisters. markDirty is passed through unchanged from the caller.
    WalkCounts w{C::kAccessorSlotCount - 1, markDirty, 0, 0, 0, {}};
    composite.flushRegMap(true, status);
    const auto writes = bus.writeOffsets();
    w.flush = writes.size();
    for (size_t i = 0; i < writes.size(); ++i) {
        // spans.size() marks a write that no span contains. When spans overlap, the last matching
        // span wins.
        size_t member = spans.size();
        for (size_t m = 0; m < spans.size(); ++m) {
            // The subtraction is unsigned, so an offset below kBase wraps to a large value and
            // falls in no span.
            if (writes[i] - kBase >= spans[m].first && writes[i] - kBase < spans[m].first + spans[m].second) member = m;
        }
        // A write opens a new count when its member index differs from the index of the last
        // count. i == 0 is tested first because size() - 1 wraps while the vector is empty. With
        // an empty spans list every write gets member 0 and piles into one count, which expectWalk
        // then ignores.
        if (i == 0 || member != w.flushPerMember.size() - 1) w.flushPerMember.push_back(0);
        ++w.flushPerMember.back();
    }
    // The log is emptied so only the refresh's reads are counted.
    bus.log.clear();
    composite.refreshRegMap(status);
    w.refresh = bus.reads().size();
    FakeRegistry registry;
    // A null prefix registers under default names. names counts the composite itself plus each
    // member, for example 12 for Tx.
    composite.addToDispatcher(registry, status, nullptr, false);
    w.names = registry.added.size();
    EXPECT_TRUE(status.isNotFatal());
    return w;
}

template <typename C>
void expectWalk(size_t markDirty, const WalkCounts& expected, const std::vector<std::pair<u32, u32>>& spans) {
    const auto w = walk<C>(markDirty, spans);
    EXPECT_EQ(w.members, expected.members);
    EXPECT_EQ(w.markDirty, expected.markDirty);
    EXPECT_EQ(w.refresh, expected.refresh);
    EXPECT_EQ(w.flush, expected.flush);
    EXPECT_EQ(w.names, expected.names);
    // Per-member flush counts are compared only when the expected row lists them.
    if (!expected.flushPerMember.empty()) EXPECT_EQ(w.flushPerMember, expected.flushPerMember);
}

// Each pair is {offset from the composite base, size}, in the member order of txRegisters: Max10
// config at 0x20, then generic, power supply, temperature, DSAs, alert, switches, irq, amplifiers,
// detectors, and the aux interface at 0 last.
const std::vector<std::pair<u32, u32>> kTxSpans = {{0x20, 0x20}, {0x40, 0x10}, {0x50, 0x10}, {0x60, 0x10},
                                                   {0x70, 0x10}, {0x80, 0x10}, {0x90, 8},     {0x98, 8},
                                                   {0x100, 0xE0}, {0x1E0, 0x14}, {0x0, 0x20}};
// LO member spans in member order: Max10 config at 0x20, the 0xA0-byte bias registers at 0x40, irq
// at 0x120, and aux at 0.
const std::vector<std::pair<u32, u32>> kLoSpans = {{0x20, 0x20}, {0x40, 0xA0}, {0x120, 0x10}, {0x0, 0x20}};
// L2 member spans in member order, ending with the aux interface at 0.
const std::vector<std::pair<u32, u32>> kL2Spans = {{0x20, 0x20}, {0x40, 0x10},  {0x50, 0x10},  {0x60, 0x10},
                                                   {0x80, 0x10}, {0x90, 0x10},  {0x100, 0x30}, {0x130, 0x10},
                                                   {0x140, 0x10}, {0x150, 0x10}, {0x0, 0x20}};

// The composite is built with a zero-size window only to reach its member types. registersOf reads
// nothing but kRegisterCount, so the empty windows do not matter.
template <typename C>
size_t txRegisters() {
    RecordingAccessor bus;
    tStatus status;
    C c(&bus, status, 0, 0, 0);
    return registersOf(c.TxBiasMax10ConfigWin, c.BiasGenericRegsWin, c.BiasMainPowerSupplyWin, c.TempSenseWin,
                       c.BiasDSAsWin, c.TempSenseAlertWin, c.TxBiasSwitchesWin, c.TxBiasIrqWin, c.TxBiasAmplifiersWin,
                       c.TxBiasDetectorsWin, c.AuxInterfaceWin);
}
template <typename C>
size_t rxRegisters() {
    RecordingAccessor bus;
    tStatus status;
    C c(&bus, status, 0, 0, 0);
    return registersOf(c.RxBiasMax10ConfigWin, c.BiasGenericRegsWin, c.BiasMainPowerSupplyWin, c.TempSenseWin,
                       c.BiasDSAsWin, c.RxBiasDetectorsWin, c.RxBiasSwitchesWin, c.RxBiasAmplifiersWin,
                       c.TempSenseAlertWin, c.RxBiasIrqWin, c.AuxInterfaceWin);
}
template <typename C>
size_t loRegisters() {
    RecordingAccessor bus;
    tStatus status;
    C c(&bus, status, 0, 0, 0);
    return registersOf(c.LoBiasMax10ConfigWin, c.LoBiasRegsWin, c.LoBiasIrqWin, c.AuxInterfaceWin);
}
template <typename C>
size_t l2Registers() {
    RecordingAccessor bus;
    tStatus status;
    C c(&bus, status, 0, 0, 0);
    return registersOf(c.L2BiasMax10ConfigWin, c.BiasGenericRegsWin, c.BiasMainPowerSupplyWin, c.TempSenseWin,
                       c.L2BiasDetectorsWin, c.BiasSwitchesWin, c.L2BiasAmplifiersWin, c.L2BiasLedWin,
                       c.L2BiasIrqWin, c.TempSenseAlertWin, c.AuxInterfaceWin);
}
// The G10 composite has twelve members, with two temperature and two alert windows and no Max10
// config window.
size_t g10Registers() {
    RecordingAccessor bus;
    tStatus status;
    nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows c(&bus, status, 0, 0, 0);
    return registersOf(c.BiasGenericRegsWin, c.BiasMainPowerSupplyWin, c.TempSenseWin1, c.TempSenseWin2,
                       c.G10BiasDetectorsWin, c.BiasSwitchesWin, c.G10BiasAmplifiersWin, c.G10BiasLedWin,
                       c.G10BiasIrqWin, c.TempSenseAlertWin1, c.TempSenseAlertWin2, c.AuxInterfaceWin);
}

TEST(BiasComposites, WalksCountEveryMemberInMemberOrderInBothRevisions) {
    // Tx markDirty is 70 = 5+2+1+3+3+2+2+1+38+5+8 from the count table. refresh is 66, the sum of
    // readable counts. flush is 43, the sum of writable counts, split per member as listed.
    const WalkCounts tx{11, 70, 66, 43, 12, {3, 1, 1, 1, 3, 2, 2, 1, 25, 1, 3}};
    // Rx is walked with no spans, so its per-member flush counts stay unchecked.
    const WalkCounts rx{11, 66, 62, 41, 12, {}};
    // LO: 5+20+1+8 = 34 registers, 3+20+1+6 = 30 readable and 3+17+1+3 = 24 writable.
    const WalkCounts lo{4, 34, 30, 24, 5, {3, 17, 1, 3}};
    const WalkCounts l2{11, 38, 34, 24, 12, {3, 1, 1, 1, 1, 4, 6, 1, 1, 2, 3}};
    // G10 counts its temperature and alert maps twice: 2+1+2×4+2+4+18+1+1+2×2+8 = 49.
    const WalkCounts g10{12, 49, 47, 29, 13, {}};
    {
        SCOPED_TRACE("Tx ZR1B");
        // The same expectations serve both revisions. Per-map register, readable and writable
        // counts agree between them; only the DSAs field count differs, and the walk does not
        // count fields.
        expectWalk<nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows>(
            txRegisters<nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows>(), tx, kTxSpans);
    }
    {
        SCOPED_TRACE("Tx ZR1");
        expectWalk<nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows>(
            txRegisters<nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows>(), tx, kTxSpans);
    }
    {
        SCOPED_TRACE("Rx ZR1B");
        expectWalk<nZR1B::nRxBiasRegMapWindows::tRxBiasRegMapWindows>(
            rxRegisters<nZR1B::nRxBiasRegMapWindows::tRxBiasRegMapWindows>(), rx, {});
    }
    {
        SCOPED_TRACE("Rx ZR1");
        expectWalk<nZR1::nRxBiasRegMapWindows::tRxBiasRegMapWindows>(
            rxRegisters<nZR1::nRxBiasRegMapWindows::tRxBiasRegMapWindows>(), rx, {});
    }
    {
        SCOPED_TRACE("LO ZR1B");
        expectWalk<nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows>(
            loRegisters<nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows>(), lo, kLoSpans);
    }
    {
        SCOPED_TRACE("LO ZR1");
        expectWalk<nZR1::nLoBiasRegMapWindows::tLoBiasRegMapWindows>(
            loRegisters<nZR1::nLoBiasRegMapWindows::tLoBiasRegMapWindows>(), lo, kLoSpans);
    }
    {
        SCOPED_TRACE("L2 ZR1B");
        expectWalk<nZR1B::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>(
            l2Registers<nZR1B::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>(), l2, kL2Spans);
    }
    {
        SCOPED_TRACE("L2 ZR1");
        expectWalk<nZR1::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>(
            l2Registers<nZR1::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>(), l2, kL2Spans);
    }
    {
        SCOPED_TRACE("G10 ZR1B");
        expectWalk<nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows>(g10Registers(), g10, {});
    }
}

// The forced G10 flush in member order, aux interface last (offsets from the composite's base).
TEST(BiasComposites, G10ForcedFlushWritesInMemberOrderWithTheSwitchResets) {
    RecordingAccessor bus;
    tStatus status;
    // The composite sits at 0x10000, which is subtracted from each write below.
    nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows g10(&bus, status, 0x10000, 0, 0x200);
    g10.flushRegMap(true, status);
    ASSERT_TRUE(status.isNotFatal());
    std::vector<std::pair<u32, u64>> seen;
    // Base-relative offsets keep the expected list independent of where the composite is placed.
    for (const auto& w : bus.writes()) seen.push_back({w.offset - 0x10000, w.value});
    // These 29 writes equal the G10 flush count in the walk test. They start at 0x44 within the
    // generic window at 0x40, write the switch reset 0x4AA555 at 0x90 and 0x94, and end with the
    // aux interface writes at 0x0C to 0x14.
    const std::vector<std::pair<u32, u64>> expected = {
        {0x44, 0x10000},  {0x60, 0},     {0x70, 0},     {0x80, 0},     {0x90, 0x4AA555}, {0x94, 0x4AA555},
        {0x98, 0xA},      {0x9C, 0x280}, {0xA0, 0},     {0xA8, 0},     {0xAC, 0},        {0xB4, 0},
        {0xB8, 0},        {0xC0, 0},     {0xC4, 0},     {0xCC, 0},     {0xD0, 0},        {0xD8, 0},
        {0xDC, 0},        {0xE4, 0},     {0x130, 0},    {0x140, 0},    {0x150, 0x1F0000}, {0x154, 0},
        {0x160, 0x1F0000}, {0x164, 0},   {0x0C, 0},     {0x10, 0},     {0x14, 0},
    };
    EXPECT_EQ(seen, expected);
}

// ------------------------------------------------------------------------------------------------------
// Placement

struct Placed {
    // A window's base, offset and size. The defaulted == lets EXPECT_EQ compare whole placements.
    u32 base, offset, size;
    bool operator==(const Placed&) const = default;
};
Placed placed(const arm::tWindow& w) { return {w.baseAddress, w.windowOffset, w.windowSize}; }

TEST(BiasComposites, MembersAreClippedAgainstTheCompositesWindow) {
    RecordingAccessor bus;
    tStatus status;
    using G10 = nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows;
    // Each row gives a composite size and the expected placement of seven of its members.
    const struct {
        u32 size;
        Placed generic, temp1, temp2, switches, amplifiers, alert2, aux;
    } rows[] = {
        {0x200, {0x1040, 0, 0x10}, {0x1060, 0, 0x10}, {0x1070, 0, 0x10}, {0x1090, 0, 0x10}, {0x10A0, 0, 0x50},
         {0x1160, 0, 0x10}, {0x1000, 0, 0x20}},
        {0x98, {0x1040, 0, 0x10}, {0x1060, 0, 0x10}, {0x1070, 0, 0x10}, {0x1090, 0, 8}, {0x10A0, 0, 0},
         {0x1160, 0, 0}, {0x1000, 0, 0x20}},
        {0x68, {0x1040, 0, 0x10}, {0x1060, 0, 8}, {0x1070, 0, 0}, {0x1090, 0, 0}, {0x10A0, 0, 0}, {0x1160, 0, 0},
         {0x1000, 0, 0x20}},
        {0, {0x1040, 0, 0}, {0x1060, 0, 0}, {0x1070, 0, 0}, {0x1090, 0, 0}, {0x10A0, 0, 0}, {0x1160, 0, 0},
         {0x1000, 0, 0}},
    };
    // At size 0x98, switches at 0x90 keep 0x98 - 0x90 = 8 bytes, and amplifiers at 0xA0 start past
    // the end and get size 0. At 0x68, TempSenseWin1 at 0x60 keeps 8 bytes and TempSenseWin2 at
    // 0x70 gets none. Bases stay at their slots, and the aux window at offset 0 keeps its 0x20
    // until the composite size is 0.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // One bus and one status are shared by every row.
        G10 g10(&bus, status, 0x1000, 0, row.size);
        EXPECT_EQ(placed(g10.BiasGenericRegsWin.window()), row.generic);
        EXPECT_EQ(placed(g10.TempSenseWin1.window()), row.temp1);
        EXPECT_EQ(placed(g10.TempSenseWin2.window()), row.temp2);
        EXPECT_EQ(placed(g10.BiasSwitchesWin.window()), row.switches);
        EXPECT_EQ(placed(g10.G10BiasAmplifiersWin.window()), row.amplifiers);
        EXPECT_EQ(placed(g10.TempSenseAlertWin2.window()), row.alert2);
        EXPECT_EQ(placed(g10.AuxInterfaceWin.window()), row.aux);
    }
    // A clipped register reports -52006 on every hardware access; its neighbour inside still works.
    G10 g10(&bus, status, 0x1000, 0, 0x68);
    u64 value = 0;
    // status is the one the constructions above also used, so the non-fatal check covers them as
    // well as this read.
    g10.TempSenseWin1.read(0x80F55CFF, value, status, 0);
    EXPECT_TRUE(status.isNotFatal());
    g10.TempSenseWin1.read(0x802FAB51, value, status, 0);
    EXPECT_EQ(status.getCode(), -52006);
}

// Each bias FPGA sits at a fixed slot F of the head's power-control window (at most 0x200 bytes, what is
// left of the head window beyond F, or nothing).
TEST(BiasComposites, HeadSlotsPlaceEveryBiasFpgaWindow) {
    // P is the base of the head's power-control window.
    constexpr u32 P = 0x200000;
    const struct {
        u32 headSize, slot, size;
    } rows[] = {
        {0x1200, 0x800, 0x200}, {0x1200, 0xA00, 0x200}, {0x1200, 0xC00, 0x200}, {0x1200, 0xE00, 0x200},
        {0x1200, 0x1000, 0x200}, {0xF00, 0xE00, 0x100}, {0xF00, 0x1000, 0}, {0x800, 0x800, 0},
        {0x1000, 0xE00, 0x200}, {0x1000, 0x1000, 0},
    };
    // The expected size is min(0x200, headSize - slot) while the slot is inside the head, and 0
    // otherwise. Head 0xF00 with slot 0xE00 gives 0x100, and head 0x1000 with slot 0x1000 gives 0.
    // The base is P + slot in every row.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.headSize) + " " + std::to_string(row.slot));
        EXPECT_EQ(placed(arm::placeSubMap(arm::tWindow{P, 0, row.headSize}, row.slot, 0x200)),
                  (Placed{P + row.slot, 0, row.size}));
    }
    // The gate DAC of the first amplifier group of both G10 boards, through their head slots.
    RecordingAccessor bus;
    tStatus status;
    const arm::tWindow head{P, 0, 0x1200};
    const auto first = arm::placeSubMap(head, 0xE00, 0x200);
    const auto second = arm::placeSubMap(head, 0x1000, 0x200);
    // Each G10 composite takes the base and size its head slot was given.
    nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows g10a(&bus, status, first.baseAddress, 0, first.windowSize);
    nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows g10b(&bus, status, second.baseAddress, 0,
                                                               second.windowSize);
    g10a.G10BiasAmplifiersWin.write(0x80364A7F, 7, true, status, 0);
    g10b.G10BiasAmplifiersWin.write(0x80364A7F, 9, true, status, 0);
    ASSERT_TRUE(status.isNotFatal());
    // Both writes are 32 bits and land 0xD8 past their slot: P+0xE00+0xD8 = P+0xED8 and
    // P+0x1000+0xD8 = P+0x10D8.
    EXPECT_EQ(bus.writes(), (std::vector<regaccess_test::Access>{{'W', 32, P + 0xED8, 7}, {'W', 32, P + 0x10D8, 9}}));
}

// ------------------------------------------------------------------------------------------------------
// Registration names

template <typename C>
std::vector<std::string> namesOf(const char* prefix) {
    RecordingAccessor bus;
    tStatus status;
    // A 0x200 window leaves every member unclipped.
    C composite(&bus, status, 0, 0, 0x200);
    FakeRegistry registry;
    // The returned names are in call order: the composite first, then its members.
    composite.addToDispatcher(registry, status, prefix, false);
    EXPECT_TRUE(status.isNotFatal());
    return registry.added;
}

// Builds the expected registration list: the prefix alone first, then prefix + "_" + each member.
// Prefix "A" with members {"x"} gives {"A", "A_x"}.
std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& members) {
    std::vector<std::string> out{prefix};
    for (const auto& m : members) out.push_back(prefix + "_" + m);
    return out;
}

TEST(BiasComposites, RegistrationNamesOfEveryCompositeInBothRevisions) {
    // Each entry is the member window's name joined to the default name of the map inside it, in
    // member order.
    const std::vector<std::string> tx = {
        "TxBiasMax10ConfigWin_Max10ConfigRegMap", "BiasGenericRegsWin_BiasGenericRegMap",
        "BiasMainPowerSupplyWin_BiasMainPowerSupplyRegMap", "TempSenseWin_BiasTemperatureRegMap",
        "BiasDSAsWin_BiasDSAsRegMap", "TempSenseAlertWin_BiasTemperatureAlertRegMap",
        "TxBiasSwitchesWin_TxBiasSwitchesRegMap", "TxBiasIrqWin_TxIrqRegMap",
        "TxBiasAmplifiersWin_TxBiasAmplifiersRegMap", "TxBiasDetectorsWin_TxBiasDetectorsRegMap",
        "AuxInterfaceWin_AuxInterfaceRegMap"};
    const std::vector<std::string> rx = {
        "RxBiasMax10ConfigWin_Max10ConfigRegMap", "BiasGenericRegsWin_BiasGenericRegMap",
        "BiasMainPowerSupplyWin_BiasMainPowerSupplyRegMap", "TempSenseWin_BiasTemperatureRegMap",
        "BiasDSAsWin_BiasDSAsRegMap", "RxBiasDetectorsWin_RxBiasDetectorsRegMap",
        "RxBiasSwitchesWin_RxBiasSwitchesRegMap", "RxBiasAmplifiersWin_RxBiasAmplifiersRegMap",
        "TempSenseAlertWin_BiasTemperatureAlertRegMap", "RxBiasIrqWin_RxIrqRegMap", "AuxInterfaceWin_AuxInterfaceRegMap"};
    const std::vector<std::string> lo = {"LoBiasMax10ConfigWin_Max10ConfigRegMap", "LoBiasRegsWin_LoBiasRegs",
                                         "LoBiasIrqWin_LoIrqRegMap", "AuxInterfaceWin_AuxInterfaceRegMap"};
    const std::vector<std::string> l2 = {
        "L2BiasMax10ConfigWin_Max10ConfigRegMap", "BiasGenericRegsWin_BiasGenericRegMap",
        "BiasMainPowerSupplyWin_L2BiasMainPowerSupplyRegMap", "TempSenseWin_BiasTemperatureRegMap",
        "L2BiasDetectorsWin_L2BiasDetectorsRegMap", "BiasSwitchesWin_L2BiasSwitchesRegMap",
        "L2BiasAmplifiersWin_L2BiasAmplifiersRegMap", "L2BiasLedWin_L2BiasLedRegMap", "L2BiasIrqWin_L2_IrqRegMap",
        "TempSenseAlertWin_BiasTemperatureAlertRegMap", "AuxInterfaceWin_AuxInterfaceRegMap"};
    const std::vector<std::string> g10 = {
        "BiasGenericRegsWin_BiasGenericRegMap", "BiasMainPowerSupplyWin_G10BiasMainPowerSupplyRegMap",
        "TempSenseWin1_G10BiasTemperatureRegMap", "TempSenseWin2_G10BiasTemperatureRegMap",
        "G10BiasDetectorsWin_G10BiasDetectorsRegMap", "BiasSwitchesWin_G10BiasSwitchesRegMap",
        "G10BiasAmplifiersWin_G10BiasAmplifiersRegMap", "G10BiasLedWin_G10BiasLedRegMap",
        "G10BiasIrqWin_G10_IrqRegMap", "TempSenseAlertWin1_G10BiasTemperatureAlertRegMap",
        "TempSenseAlertWin2_G10BiasTemperatureAlertRegMap", "AuxInterfaceWin_AuxInterfaceRegMap"};

    // Default names (null prefix), then the head's "rf%d_%s" prefixes with the second G10 board's "_2nd".
    EXPECT_EQ(namesOf<nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows>(nullptr), prefixed("TxBiasRegMapWindows", tx));
    EXPECT_EQ(namesOf<nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows>(nullptr), prefixed("TxBiasRegMapWindows", tx));
    EXPECT_EQ(namesOf<nZR1B::nRxBiasRegMapWindows::tRxBiasRegMapWindows>(nullptr), prefixed("RxBiasRegMapWindows", rx));
    EXPECT_EQ(namesOf<nZR1::nRxBiasRegMapWindows::tRxBiasRegMapWindows>(nullptr), prefixed("RxBiasRegMapWindows", rx));
    EXPECT_EQ(namesOf<nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows>(nullptr), prefixed("LoBiasRegMapWindows", lo));
    EXPECT_EQ(namesOf<nZR1::nLoBiasRegMapWindows::tLoBiasRegMapWindows>(nullptr), prefixed("LoBiasRegMapWindows", lo));
    EXPECT_EQ(namesOf<nZR1B::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>(nullptr), prefixed("L2_BiasRegMapWindows", l2));
    EXPECT_EQ(namesOf<nZR1::nL2_BiasRegMapWindows::tL2_BiasRegMapWindows>(nullptr), prefixed("L2_BiasRegMapWindows", l2));
    EXPECT_EQ(namesOf<nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows>(nullptr),
              prefixed("G10_BiasRegMapWindows", g10));

    // A given prefix replaces the default name for the composite and for every member.
    EXPECT_EQ(namesOf<nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows>("rf0_TxBiasRegMapWindows"),
              prefixed("rf0_TxBiasRegMapWindows", tx));
    EXPECT_EQ(namesOf<nZR1::nLoBiasRegMapWindows::tLoBiasRegMapWindows>("rf1_LoBiasRegMapWindows"),
              prefixed("rf1_LoBiasRegMapWindows", lo));
    EXPECT_EQ(namesOf<nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows>("rf0_G10_BiasRegMapWindows"),
              prefixed("rf0_G10_BiasRegMapWindows", g10));
    const auto second = namesOf<nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows>("rf1_G10_BiasRegMapWindows_2nd");
    EXPECT_EQ(second, prefixed("rf1_G10_BiasRegMapWindows_2nd", g10));
    // The longest name is second[2]: the 29-character prefix, plus "_BiasMainPowerSupplyWin" (23),
    // plus "_G10BiasMainPowerSupplyRegMap" (29), gives 81.
    size_t longest = 0;
    for (const auto& n : second) longest = std::max(longest, n.size());
    EXPECT_EQ(longest, 81u);
    EXPECT_EQ(second[2], "rf1_G10_BiasRegMapWindows_2nd_BiasMainPowerSupplyWin_G10BiasMainPowerSupplyRegMap");
}

// A head builds two G10 composites and registers the second with "_2nd" after the default name.
TEST(BiasComposites, G10InstancesComposeTheirRegistrationNames) {
    using G10 = nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows;
    // Ties the rows below and the registration loop to exactly two instances.
    static_assert(G10::kInstanceCount == 2);
    const struct {
        u32 port, instance;
        const char* name;  // null: refused with -52005
    } rows[] = {
        {0, 0, "rf0_G10_BiasRegMapWindows"},
        {0, 1, "rf0_G10_BiasRegMapWindows_2nd"},
        {1, 1, "rf1_G10_BiasRegMapWindows_2nd"},
        {12, 0, "rf12_G10_BiasRegMapWindows"},
        {0, 2, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.port) + "/" + std::to_string(row.instance));
        tStatus status;
        arm::tNameBuffer name{};
        // registrationName returns whether it built a name and writes it into name. The {0, 2} row
        // asks for instance 2, past the two instances, and expects false with -52005.
        const bool ok = G10::registrationName(row.port, row.instance, name, status);
        if (row.name == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(status.getCode(), -52005);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_STREQ(name.text, row.name);
        }
    }
    // Both instances of one head, registered through the composed names.
    RecordingAccessor bus;
    tStatus status;
    // The two composites sit at the two G10 head slots, 0xE00 and 0x1000.
    G10 first(&bus, status, 0xE00, 0, 0x200);
    G10 second(&bus, status, 0x1000, 0, 0x200);
    FakeRegistry registry;
    arm::tNameBuffer name{};
    for (u32 i = 0; i < G10::kInstanceCount; ++i) {
        // Instance 0 builds the name for first and instance 1 the name for second.
        ASSERT_TRUE(G10::registrationName(0, i, name, status));
        (i == 0 ? first : second).addToDispatcher(registry, status, name.text, false);
    }
    // 26 = 2 × 13, the composite name plus 12 members for each instance.
    ASSERT_EQ(registry.added.size(), 26u);
    // In each block of 13, index 0 is the composite, 1 generic, 2 power supply, 3 TempSenseWin1
    // and 4 TempSenseWin2. The second block starts at 13, so its TempSenseWin2 is at 17.
    EXPECT_EQ(registry.added[4], "rf0_G10_BiasRegMapWindows_TempSenseWin2_G10BiasTemperatureRegMap");
    EXPECT_EQ(registry.added[17], "rf0_G10_BiasRegMapWindows_2nd_TempSenseWin2_G10BiasTemperatureRegMap");
}

// ------------------------------------------------------------------------------------------------------
// Quirks of the bias maps

TEST(BiasQuirks, FormatsListEachViewInBitOrder) {
    RecordingAccessor bus;
    tStatus status;
    // The four composites share one bus. The rows pick members from both revisions.
    nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows txB(&bus, status, 0, 0, 0x200);
    nZR1B::nRxBiasRegMapWindows::tRxBiasRegMapWindows rxB(&bus, status, 0, 0, 0x200);
    nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows loB(&bus, status, 0, 0, 0x200);
    nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows tx(&bus, status, 0, 0, 0x200);
    const struct {
        arm::tMapInterface* map;
        u32 id;
        // Each pair is the field type as an int and the field's mask.
        std::vector<std::pair<int, u64>> fields;  // empty: -52002
    } rows[] = {
        {&txB.AuxInterfaceWin, 0x8046148B, {{1, 0xFF}, {1, 0x1F00}, {0, 0x2000}, {0, 0x4000}, {0, 0x8000}, {2, 0xFFFF0000}}},
        {&txB.AuxInterfaceWin, 0x4246148B, {}},
        {&loB.LoBiasRegsWin, 0x80157859,
         {{0, 0x1}, {0, 0x2}, {0, 0x4}, {0, 0x8}, {0, 0x10}, {0, 0x20}, {0, 0x40}, {0, 0x80}, {0, 0x100}, {0, 0x200},
          {0, 0x400}, {0, 0x800}, {0, 0x10000}, {0, 0x20000}, {0, 0x40000}}},
        {&loB.LoBiasIrqWin, 0x804C8AF2, {{0, 0x4}, {0, 0x8}, {0, 0x40}, {0, 0x80}, {0, 0x400}, {0, 0x800}}},
        {&loB.LoBiasIrqWin, 0xC04C8AF2, {{0, 0x1}, {0, 0x2}, {0, 0x10}, {0, 0x20}, {0, 0x100}, {0, 0x200}}},
        {&txB.TxBiasSwitchesWin, 0x8092DA79, {{1, 0xF}, {1, 0xF0}, {1, 0x7F00}, {1, 0x3F0000}, {1, 0xFF000000}}},
        {&rxB.RxBiasSwitchesWin, 0x8092DA79, {{1, 0x3F}, {1, 0x7F00}, {1, 0x7F0000}, {1, 0xFF000000}}},
        {&txB.BiasDSAsWin, 0x8062FE8C, {{1, 0x3F}, {1, 0x3F00}}},
        {&txB.BiasDSAsWin, 0xC062FE8C, {{1, 0x3F}, {1, 0x3F00}, {0, 0x80000000}}},
        {&tx.BiasDSAsWin, 0x8062FE8C, {{1, 0x3F}}},
        {&tx.BiasDSAsWin, 0xC062FE8C, {{1, 0x3F}, {0, 0x80000000}}},
        {&rxB.RxBiasAmplifiersWin, 0xC06422ED, {{0, 0x1}, {0, 0x2}, {0, 0x10000}}},
        {&rxB.RxBiasAmplifiersWin, 0xC0FD48F5, {}},
        {&txB.BiasGenericRegsWin, 0x40FC2852, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        tStatus local;
        // count goes in as the capacity of types and masks (64) and comes back as the number of
        // fields listed.
        arm::FieldType types[64];
        u64 masks[64];
        u32 count = 64;
        // Each row uses its own status, so a refused row's -52002 cannot carry into the next. The
        // DSAs rows differ by revision: ZR1B lists 0x3F and 0x3F00, ZR1 only 0x3F, matching 8
        // against 7 fields in the count table. The two LO irq identifiers list disjoint masks.
        row.map->getRegisterFormat(row.id, count, types, masks, local);
        if (row.fields.empty()) {
            EXPECT_EQ(local.getCode(), -52002);
            continue;
        }
        ASSERT_TRUE(local.isNotFatal());
        std::vector<std::pair<int, u64>> seen;
        for (u32 i = 0; i < count; ++i) seen.push_back({static_cast<int>(types[i]), masks[i]});
        EXPECT_EQ(seen, row.fields);
    }
}

// Field sets that differ by revision, the bit-0-only switch field, and the per-revision reset.
TEST(BiasQuirks, RevisionFieldsResetsAndTheBitZeroOnlyField) {
    RecordingAccessor bus;
    tStatus status;
    nZR1B::nTxBiasRegMapWindows::tTxBiasRegMapWindows txB(&bus, status, 0, 0, 0x200);
    nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows tx(&bus, status, 0x1000, 0, 0x200);
    u64 value = 0;
    tStatus refused;
    // Uses a separate status so the expected refusal does not trip the later isNotFatal check.
    tx.BiasDSAsWin.get(0x0462FE8C, value, refused, 0);
    EXPECT_EQ(refused.getCode(), -52005);
    txB.BiasDSAsWin.set(0x0462FE8C, 5, status, 0);
    txB.BiasDSAsWin.get(0x8062FE8C, value, status, 0);
    // 5 placed in bits 13:8 over the register's 0x3F3F reset gives 0x053F.
    EXPECT_EQ(value, 0x53Fu);
    // The earlier revision still stores and flushes bits 13:8 given by a whole-register set.
    tx.BiasDSAsWin.set(0x8062FE8C, 0x3F3F, status, 0);
    tx.BiasDSAsWin.flush(0x8062FE8C, false, status, 0);
    // After reinitialize, markDirty and an unforced flush write each writable register's reset
    // value. The log is cleared after txB's reinitialize and before both flushes, so only those
    // reset writes are compared. tx's reinitialize drops the 0x3F3F set above, so 0x1078 gets
    // 0x3F.
    txB.BiasDSAsWin.reinitialize();
    bus.log.clear();
    txB.BiasDSAsWin.markDirtyRegMap();
    txB.BiasDSAsWin.flushRegMap(false, status);
    tx.BiasDSAsWin.reinitialize();
    tx.BiasDSAsWin.markDirtyRegMap();
    tx.BiasDSAsWin.flushRegMap(false, status);
    ASSERT_TRUE(status.isNotFatal());
    const std::vector<regaccess_test::Access> resets = {
        {'W', 32, 0x70, 0xFF}, {'W', 32, 0x74, 0x3C}, {'W', 32, 0x78, 0x3F3F},
        {'W', 32, 0x1070, 0xFF}, {'W', 32, 0x1074, 0x3C}, {'W', 32, 0x1078, 0x3F}};
    EXPECT_EQ(bus.writes(), resets);

    // Switch7 (bit 14) keeps bit 0 of the value: 2 stores 0, 3 stores 1. Switch6 beside it is two bits wide.
    nZR1B::nG10_BiasRegMapWindows::tG10_BiasRegMapWindows g10(&bus, status, 0, 0, 0x200);
    const u32 switch7 = 0x86EA3E | (0x1Cu << 24);   // bit 14 reversed over six bits
    const struct {
        u32 id;
        u64 value, expected;
    } rows[] = {{switch7, 2, 0x4AA555}, {switch7, 3, 0x4AE555}, {switch7, 0, 0x4AA555},
                {0x434E81 | (0x1Cu << 24), 1, 0x4AE555}};
    for (const auto& row : rows) {
        // Returns the register to its reset value so no row sees the previous row's set.
        g10.BiasSwitchesWin.reinitialize();
        g10.BiasSwitchesWin.set(row.id, row.value, status, 0);
        // & binds tighter than |, so this keeps the low 24 bits and sets the top byte to 0x80.
        // That is the form of the register identifiers passed to get elsewhere in this file.
        g10.BiasSwitchesWin.get(row.id & 0x00FFFFFF | 0x80000000, value, status, 0);
        EXPECT_EQ(value, row.expected) << std::hex << row.id << " " << row.value;
    }
    // Every other one-bit field takes any non-zero value as 1.
    txB.BiasMainPowerSupplyWin.set(0x12041A98, 2, status, 0);
    txB.BiasMainPowerSupplyWin.get(0x80041A98, value, status, 0);
    // Setting 2 into the one-bit field sets its single bit, read back as 0x40000.
    EXPECT_EQ(value, 0x40000u);
    EXPECT_TRUE(status.isNotFatal());
}

// The earlier revision's LO bank code is an enumeration of fixed underlying type: every four-bit code
// converts without loss.
TEST(BiasQuirks, LoBankEnumerationHasAFixedUnderlyingType) {
    using TxBank = nZR1::nTxBiasSwitchesRegMap::nTxBiasSwitchesRegMap::tBiasSwitches_LOBNK;
    using RxBank = nZR1::nRxBiasSwitchesRegMap::nRxBiasSwitchesRegMap::tBiasSwitches_LOBNK;
    // A fixed underlying type makes every u32 value a valid value of the enumeration, named or
    // not, so converting a code to the enum and back keeps it.
    static_assert(std::is_same_v<std::underlying_type_t<TxBank>, u32>);
    static_assert(std::is_same_v<std::underlying_type_t<RxBank>, u32>);
    RecordingAccessor bus;
    tStatus status;
    nZR1::nTxBiasRegMapWindows::tTxBiasRegMapWindows tx(&bus, status, 0, 0, 0x200);
    // Preloads the register the earlier-revision Tx composite reads at 0x94, inside the switches
    // span 0x90 to 0x98.
    bus.registers[0x94] = 0xFFFFFFFD;
    EXPECT_EQ(static_cast<u32>(tx.TxBiasSwitchesWin.SwitchControl_LOBNK.readLOBNK(status)), 0xDu);
    EXPECT_TRUE(status.isNotFatal());
}

// Pulse fields: sent once, then cleared in the cache; the write-only control register of the flash.
TEST(BiasQuirks, PulseBitsLeaveTheCacheAfterASuccessfulWrite) {
    RecordingAccessor bus;
    tStatus status;
    nZR1B::nLoBiasRegMapWindows::tLoBiasRegMapWindows lo(&bus, status, 0, 0, 0x200);
    auto& flash = lo.LoBiasMax10ConfigWin;
    flash.set(0x00E58F55, 1, status, 0);
    // The first pulse flush writes 0x1.
    flash.flush(0x80E58F55, false, status, 0);
    flash.set(0x04E58F55, 1, status, 0);
    // The second flush writes 0x100 alone: the 0x1 bit left the cache after the first write.
    flash.flush(0x80E58F55, false, status, 0);
    flash.write(0x80E58F55, 0xFFFFFFFF, true, status, 0);
    u64 value = 0;
    flash.get(0x80E58F55, value, status, 0);
    // 0xFFFFFFFF with the pulse bits 0x79F cleared leaves 0xFFFFF860.
    EXPECT_EQ(value, 0xFFFFF860u);
    lo.LoBiasIrqWin.write(0x804C8AF2, 0xFFF, true, status, 0);
    lo.LoBiasIrqWin.get(0x804C8AF2, value, status, 0);
    // 0xFFF with 0xCCC cleared leaves 0x333. The cleared bits are exactly the masks the format
    // test lists for this identifier (0x4, 0x8, 0x40, 0x80, 0x400, 0x800), while the other
    // identifier's bits stay.
    EXPECT_EQ(value, 0x333u);
    ASSERT_TRUE(status.isNotFatal());
    const std::vector<regaccess_test::Access> expected = {
        {'W', 32, 0x24, 0x1}, {'W', 32, 0x24, 0x100}, {'W', 32, 0x24, 0xFFFFFFFF}, {'W', 32, 0x120, 0xFFF}};
    // The three flash writes all go to 0x24, inside the Max10 config window at 0x20, and the irq
    // write goes to 0x120.
    EXPECT_EQ(bus.writes(), expected);
}

}  // namespace

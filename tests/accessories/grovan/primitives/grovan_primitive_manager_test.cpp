// The Grovan primitive manager on the virtual head: the ComponentUIDs by topology index, the register
// values the reset sequence leaves, the monitoring set-up with the autonomous engine running and not,
// repeated bring-up, commitSettings on a caller status in error, and the requests it refuses.
#include <functional>

#include "core/accessories/grovan/grovan_identity.h"
#include "tests/accessories/grovan/primitives/grovan_primitive_rig.h"

namespace grovan_test {
namespace {

using nVEXAK000::tGrovanPrimitiveManager;

// Fixture that adds a one-call bring-up and a readout of the manager's ComponentUIDs to
// PrimitiveRig.
class Manager : public PrimitiveRig {
  protected:
    // Plugs a head, builds the manager and runs initBoardAfterFPGALoad. The ASSERT_EQ only returns
    // from this helper, so a caller that needs a clean bring-up must not rely on the test stopping
    // here.
    void bringUp(int port = 0, AutoHwMode mode = AutoHwMode::kRunning) {
        plug(port, mode);
        tStatus status;
        makeManager(status);
        // Construction creates no primitives and touches no hardware (see
        // ConstructionTouchesNoHardwareAndCreatesNothing), so this call is what builds them and
        // runs the reset and monitoring writes.
        manager->initBoardAfterFPGALoad(status);
        ASSERT_EQ(status.getCode(), 0);
    }
    // Reduces each ComponentUID to its group and component so the list compares directly with
    // expectedUids. The third UID field and the lookup status are not checked.
    std::vector<std::pair<u16, u8>> uids() {
        tStatus status;
        std::vector<std::pair<u16, u8>> out;
        const auto& list = manager->getComponentUIDs(status);
        for (u64 i = 0; i < list.size(); ++i) out.push_back({list[i].group, list[i].component});
        return out;
    }
};

// Builds the UID list a head should register, in creation order. Any port other than 1 gets port
// 0's list: for example, the first pair is {3, 62} on port 0 and {3, 66} on port 1. Each list
// holds 27 pairs.
std::vector<std::pair<u16, u8>> expectedUids(int port) {
    std::vector<std::pair<u16, u8>> out;
    const bool one = port == 1;
    out.push_back({3, static_cast<u8>(one ? 66 : 62)});
    out.push_back({3, static_cast<u8>(one ? 67 : 63)});
    for (u8 c : one ? std::vector<u8>{64, 65} : std::vector<u8>{60, 61}) out.push_back({3, c});
    out.push_back({128, static_cast<u8>(one ? 152 : 150)});
    // Seven consecutive components in group 128: 44 to 50 on port 0 and 51 to 57 on port 1.
    for (u8 c = 0; c < 7; ++c) out.push_back({128, static_cast<u8>((one ? 51 : 44) + c)});
    // Five more consecutive group-128 components: 58 to 62 on port 0 and 63 to 67 on port 1.
    for (u8 c = 0; c < 5; ++c) out.push_back({128, static_cast<u8>((one ? 63 : 58) + c)});
    out.push_back({128, static_cast<u8>(one ? 155 : 154)});
    for (u8 c : one ? std::vector<u8>{234, 235} : std::vector<u8>{230, 231}) out.push_back({1, c});
    for (u8 c : one ? std::vector<u8>{213, 214, 215} : std::vector<u8>{210, 211, 212}) out.push_back({1, c});
    // Group-1024 components; 214 here is the one PowerMeterSamplesReachTheAdcThroughTheManager
    // reads on port 0.
    for (u8 c : one ? std::vector<u8>{223, 224, 225, 228} : std::vector<u8>{213, 214, 215, 218}) {
        out.push_back({1024, c});
    }
    return out;
}

TEST_F(Manager, RegistersEachHeadsComponentsInCreationOrder) {
    for (int port : {0, 1}) {
        SCOPED_TRACE(port);
        // The manager was given a pointer to the policy set, so it is destroyed before the
        // policies. Both are rebuilt so the second port starts from an empty manager.
        manager.reset();
        policies.reset();
        bringUp(port);
        EXPECT_EQ(uids(), expectedUids(port));
        // A head cabled straight to port 0 or 1 gets a topology index equal to its port (identity
        // words 0x100 and 0x101 in TopologyIndexFromTheIdentityWords).
        EXPECT_EQ(manager->topologyIndex(), port);
    }
}

TEST_F(Manager, ConstructionTouchesNoHardwareAndCreatesNothing) {
    GrovanHead& h = plug(0);
    tStatus status;
    makeManager(status);
    // The manager reports nothing created and has no in-filter primitive until
    // initBoardAfterFPGALoad runs.
    EXPECT_FALSE(manager->created());
    EXPECT_EQ(manager->rfInFilter(), nullptr);
    EXPECT_TRUE(h.writesTo(kRxPath).empty());
    EXPECT_TRUE(uids().empty());
}

TEST_F(Manager, ResetSequenceLeavesThePowerOnRegisterValues) {
    bringUp(0);
    GrovanHead& h = head();
    // RF switches 1-7 and 24 at their defaults, the in filter's bits 24-25 = 2, the in switch's bit 28 clear
    EXPECT_EQ(h.quorvale().state(0x3A0), 0x0200014Du);
    // switches 20-23, out filter A = 1 in bits 24-25 and B = 8 in bits 8-11, the output control off
    EXPECT_EQ(h.quorvale().state(0x3A4), 0x010008C7u);
    // kLoPath is kBias + 0x20, so offset 0x320 is the LO path register; the reset leaves it at 1.
    EXPECT_EQ(h.quorvale().state(0x320), 1u);
    // every attenuator at value 63, code 64
    EXPECT_EQ(h.quorvale().state(hosthw::heads::QuorvaleBoard::kDsa), 0x40404040u);
}

// One monitoring case: the engine mode and port to bring up, and the value expected in the second
// write to kIrqReg1.
struct IrqCase {
    const char* name;
    int port;
    AutoHwMode mode;
    u32 irq1;
};

TEST_F(Manager, MonitoringInterruptEnablesFollowTheEngineAndThePort) {
    // With the engine off only bits 17, 19 and 27 are enabled. Running adds more, and port 1's set
    // lacks bits 1 and 25 of port 0's.
    const IrqCase cases[] = {
        {"engine off", 0, AutoHwMode::kNotRunning, (1u << 17) | (1u << 19) | (1u << 27)},
        {"engine on, port 0", 0, AutoHwMode::kRunning,
         (1u << 1) | (1u << 9) | (1u << 13) | (1u << 17) | (1u << 19) | (1u << 25) | (1u << 27) | (1u << 29) |
             (1u << 31)},
        {"engine on, port 1", 1, AutoHwMode::kRunning,
         (1u << 9) | (1u << 13) | (1u << 17) | (1u << 19) | (1u << 27) | (1u << 29) | (1u << 31)},
    };
    for (const IrqCase& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        policies.reset();
        // plug only builds the link when the engine is not running, so resetting it keeps an
        // earlier case's link out of the next one.
        link.reset();
        bringUp(c.port, c.mode);
        GrovanHead& h = head(c.port);
        // each enable register is cleared first, then written with its bits
        EXPECT_EQ(h.writesTo(GrovanHead::kIrqReg1), (std::vector<u32>{0, c.irq1}));
        EXPECT_EQ(h.writesTo(GrovanHead::kIrqReg2), (std::vector<u32>{0, 2}));
        EXPECT_EQ(h.writesTo(kBiasIrq), (std::vector<u32>{0, 2}));
        // Four temperature-limit writes per bring-up;
        // SecondBringUpCreatesNothingButRunsTheResetAndMonitoringAgain counts them twice.
        EXPECT_EQ(h.writesTo(kBravantTempLimit),
                  (std::vector<u32>{0x5A005AFB, 0x5A004FFB, 0x5AFB4FFB, 0x4FFB4FFB}));
        // Only the final current-limit value is checked, not how many writes led to it.
        EXPECT_EQ(h.lastWrite(kBravantCurrentLimit), 0x1324u);
        EXPECT_EQ(h.writesTo(kBiasTempLimit), (std::vector<u32>{0x5AFB, 0x4FFB}));
        EXPECT_EQ(h.writesTo(kBravantClearSensor), (std::vector<u32>{0x10011}));
        EXPECT_EQ(h.writesTo(kBiasClearSensor), (std::vector<u32>{1}));
        // After the single clear write of 0x10011, the register map's ClearSensorError field is
        // expected to read 0.
        EXPECT_EQ(maps()->bravant->AutoConfigWin.ClearSensorError.value, 0u);
    }
}

TEST_F(Manager, SecondBringUpCreatesNothingButRunsTheResetAndMonitoringAgain) {
    bringUp(0);
    // The in-filter pointer from the first bring-up is kept so the test can show the second call
    // reuses the same primitive.
    auto* inFilter = manager->rfInFilter();
    tStatus status;
    manager->initBoardAfterFPGALoad(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(manager->rfInFilter(), inFilter);
    EXPECT_EQ(uids(), expectedUids(0));
    // 8 is two bring-ups of the four temperature-limit writes checked in the monitoring test.
    EXPECT_EQ(head().writesTo(kBravantTempLimit).size(), 8u);
    EXPECT_EQ(head().writesTo(kRxPath).size(), 2u * 3u);  // in filter, path switches and in switch each time
}

TEST_F(Manager, CommitSettingsRunsInFullOnACallerStatusInError) {
    bringUp(0);
    // a session's values, then a return to defaults under an earlier error
    tStatus status;
    // Value 3 for component 62 (port 0's in filter), which commit puts into bits 24-25 of the
    // receive path register.
    const ConfigV1ki::FilterSetting filter{3, 0, {3, 62, 0}};
    manager->setFilters(&filter, 1, status);
    manager->rfInFilter()->commit(false, status);
    // Confirms the session value reached the hardware before commitSettings runs, so the next
    // check can only pass if commitSettings writes again.
    ASSERT_EQ(head().quorvale().state(0x3A0) & 0x03000000u, 0x03000000u);
    tStatus failed;
    QO_SET_STATUS(failed, -52018);
    // The status passed in already carries an error, yet commitSettings still returns the in
    // filter to its reset value 2.
    manager->commitSettings(failed);
    // The caller's earlier error code is kept and not overwritten by the commit.
    EXPECT_EQ(failed.getCode(), -52018);
    EXPECT_EQ(head().quorvale().state(0x3A0) & 0x03000000u, 0x02000000u);
}

TEST_F(Manager, RefusesWhatItDoesNotOwnOrSupport) {
    bringUp(1);
    tStatus status;
    // Component 62 belongs to port 0's list, so the port-1 manager answers kNotFound.
    const ConfigV1ki::FilterSetting otherHead{0, 0, {3, 62, 0}};
    manager->setFilters(&otherHead, 1, status);
    EXPECT_EQ(status.getCode(), kNotFound);

    // Sentinel values; if a refused getSamples wrote samples, buffer[0] would change.
    u32 buffer[2] = {7, 7};
    struct Call {
        const char* name;
        i64 code;
        std::function<void(tStatus&)> call;
    };
    // Each entry names a call and the status code it must leave. The clock-chip call is the only
    // one expected to succeed.
    const Call calls[] = {
        {"getSamples selector 1", kNotFound,
         [&](tStatus& s) { manager->getSamples(0, 1, {1024, 223, 0}, buffer, 2, s); }},
        {"getSamples of a gain", kNotFound, [&](tStatus& s) { manager->getSamples(0, 0, {1, 234, 0}, buffer, 2, s); }},
        {"getStatusValue", kNotSupported, [&](tStatus& s) { i32 v = 1; manager->getStatusValue(v, s); }},
        {"notSupportedA", kNotSupported, [&](tStatus& s) { manager->notSupportedA(0, 0, nullptr, 0, nullptr, s); }},
        {"notSupportedB", kNotSupported,
         [&](tStatus& s) { manager->notSupportedB(0, 0, nullptr, 0, nullptr, 0, s); }},
        {"executeCommand", kNotSupported,
         [&](tStatus& s) { manager->executeCommand(nullptr, 0, 1, nullptr, 0, nullptr, 0, s); }},
        {"notFoundA", kNotFound, [&](tStatus& s) { manager->notFoundA(0, 0, nullptr, s); }},
        {"notFoundB", kNotFound, [&](tStatus& s) { manager->notFoundB(0, 0, nullptr, s); }},
        {"settling of an unknown UID", kNotFound,
         [&](tStatus& s) {
             // {3, 62} is port 0's component, so the port-1 manager has no settling target for it.
             const ConfigV1ki::SettlingSetting setting{1, 0, {3, 62, 0}};
             manager->setSettlingAfterIO(0, &setting, 1, s);
         }},
        {"clock chip", 0, [&](tStatus& s) { manager->configureClockChip(s); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        tStatus s;
        c.call(s);
        EXPECT_EQ(s.getCode(), c.code);
    }
    // Neither refused getSamples call wrote to the buffer.
    EXPECT_EQ(buffer[0], 7u);
}

TEST_F(Manager, PowerMeterSamplesReachTheAdcThroughTheManager) {
    bringUp(0);
    // ADC channel 5 returns 0x1234 on every read.
    head().setAdcReading(5, 0x1234);
    u32 buffer[3] = {};
    tStatus status;
    // Reads three samples of port 0's group-1024 component 214; the status must stay 0.
    manager->getSamples(0, 0, {1024, 214, 0}, buffer, 3, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(buffer[0], 0x1234u);
    // The first and last samples both carry the ADC reading; buffer[1] is not checked.
    EXPECT_EQ(buffer[2], 0x1234u);
}

TEST_F(Manager, TemperatureOfTheOtherHeadIsLeftAlone) {
    bringUp(0);
    // ADC channel 7 reads 100.
    head().setAdcReading(7, 100);
    i32 sum = 5;
    i32 count = -1;
    tStatus status;
    // Index 47 is not this head's sensor, so the call succeeds and leaves sum and count as they
    // were.
    manager->getTemperature(47, 3, &sum, &count, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(count, -1);
    // Index 46 reads channel 7 three times. Sum is added to, 5 + 3 × 100 = 305, while count is set
    // to 3 rather than added to the -1 already there.
    manager->getTemperature(46, 3, &sum, &count, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(sum, 305);
    EXPECT_EQ(count, 3);
}

TEST_F(Manager, AHeadOffThePortsGetsNoPrimitivesAndKeepsTheError) {
    plug(0);
    parts->identity[1] = 0x102;  // port 2: topology index 6
    tStatus status;
    makeManager(status);
    manager->initBoardAfterFPGALoad(status);
    // A head off ports 0 and 1 makes bring-up fail with kInvalid and create no primitives.
    EXPECT_EQ(status.getCode(), kInvalid);
    EXPECT_FALSE(manager->created());
    // After the first failed bring-up the health object still exists; after the second call
    // (checked below) it is gone.
    EXPECT_NE(manager->health(), nullptr);
    EXPECT_EQ(manager->rfInFilter(), nullptr);
    tStatus again;
    manager->initBoardAfterFPGALoad(again);
    EXPECT_EQ(again.getCode(), kInvalid);
    EXPECT_EQ(manager->health(), nullptr);
    tStatus stored;
    // The stored construction error reaches a fresh status, so callers can get it after the fact.
    manager->mergeConstructionStatus(stored);
    EXPECT_EQ(stored.getCode(), kInvalid);
}

TEST_F(Manager, TopologyIndexFromTheIdentityWords) {
    using nVEXAK000::kGrovanProductCodeB;
    using nVEXAK000::kSwitchProductCode;
    struct Case {
        u64 identity[4];
        u8 index;
    };
    // Word 0 selects the layout. With a Grovan code, word 1 values 0x100 and 0x101 give 0 and 1.
    // With a switch code and a Grovan code in word 2, the index is 2 + word 1 + 2 × word 3; for
    // example {switch, 1, B, 1} gives 2 + 1 + 2 = 5. Any other combination gives 6.
    const Case cases[] = {
        {{kGrovanProductCodeB, 0x100, 0, 0}, 0},
        {{kGrovanProductCodeB, 0x101, 0, 0}, 1},
        {{kGrovanProductCodeB, 0x102, 0, 0}, 6},
        {{kSwitchProductCode, 0, kGrovanProductCodeB, 0}, 2},
        {{kSwitchProductCode, 1, kGrovanProductCodeB, 0}, 3},
        {{kSwitchProductCode, 0, kGrovanProductCodeB, 1}, 4},
        {{kSwitchProductCode, 1, kGrovanProductCodeB, 1}, 5},
        {{kSwitchProductCode, 0, kGrovanProductCodeB, 2}, 6},
        {{kSwitchProductCode, 0, kSwitchProductCode, 0}, 6},
        {{0x1234, 0, 0, 0}, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(nVEXAK000::grovanTopologyIndex(c.identity), c.index);
}

}  // namespace
}  // namespace grovan_test

// The Sulmar gain, filter and switch blocks built directly over the head's maps, each with its board
// link built in and left out (the enabled flag the manager passes from the build's predicates): what a
// set call records or refuses, what a commit writes to the shadows and to the bus, and the first pass.
#include "core/accessories/sulmar/primitives/sulmar_filters.h"
#include "core/accessories/sulmar/primitives/sulmar_gains.h"
#include "core/accessories/sulmar/primitives/sulmar_switch.h"
#include "core/reservation/reservation_client.h"
#include "tests/accessories/sulmar/sulmar_head_fixture.h"

namespace sulmartest {
namespace {

using namespace nVEXAK000;

// The top bit, ORed into the seeded board and shadow values beneath the attenuation field in bits
// 2-5; for example kReady | (12u << 2) is 0x80000030, and (0x80000030 >> 2) & 0xF reads back 12.
constexpr u32 kReady = 0x80000000u;
// Every set call passes this client, and every message carries kSession, which pairs the client
// with 1.
const rfvrdreserve::ReservationClientID kClient(7);
const ConfigV1ki::SessionInformation kSession{kClient, 1};

// Builds head 0, then the reservation policies over the fixture's reservation manager, and clears
// the log last so a test sees only the writes it causes; the looping tests call build(0) again so
// each pass starts on fresh maps.
class SulmarRFBlocks : public SulmarHead {
  protected:
    SulmarRFBlocks() {
        build(0);
        tStatus s;
        // The reservable blocks (the in/out gain and switch, the LO common gain and filter) take
        // these policies; the other blocks are built without them.
        policies = std::make_unique<tSulmarReservationPolicies>(0, &resources.reservationManager(), s);
        EXPECT_EQ(s.getCode(), 0);
        bus.clearLog();
    }
    // Reserves the given policy for kClient, as the commit tests do before message 1; the
    // dirtiness and the conflicting id it fills are not checked.
    static void agree(SuggestedSettingsPolicy* policy) {
        tStatus s;
        reservation_ReservationDirtiness dirtiness{};
        rfvrdreserve::ReservationClientID conflicting;
        policy->reserve(kClient, dirtiness, conflicting, s);
        ASSERT_EQ(s.getCode(), 0);
    }
    // Sends message `type` to block `id` at index 0 for kSession: type 1 commits, 6 is the first
    // pass, 8 a forced commit, and an id other than the block's own draws its refusal.
    template <typename TPrimitive>
    static void send(TPrimitive& p, u32 id, ConfigV1_MessageType type, tStatus& s) {
        p.ConfigV1_sendMessage(0, id, type, kSession, s);
    }

    rfvrdreserve_impl::ReservationClientExternalResources resources{
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode, false};
    std::unique_ptr<tSulmarReservationPolicies> policies;
    // One empty listener list, shared by every block built here.
    PrimitiveManagerCommon::ListenerEntries listeners;
};

// The IF elements take 0-15 only; the other elements of the chain keep the shared 0-34 check.
TEST_F(SulmarRFBlocks, GainSetCallsRecordOrRefuse) {
    tStatus s;
    // Built with the link enabled; the out chain takes the Tx DSA and switch windows, the in chain
    // the Rx ones.
    tSulmarRFOutGainPrimitive out(4, 0, &maps->txBias()->BiasDSAsWin, &maps->txBias()->TxBiasSwitchesWin, nullptr,
                                  true, listeners, s);
    tSulmarRFInGainPrimitive in(4, 0, &maps->rxBias()->BiasDSAsWin, &maps->rxBias()->RxBiasSwitchesWin, nullptr,
                                true, listeners, s);
    ASSERT_EQ(s.getCode(), 0);
    struct Case {
        bool rfIn;
        u16 group;
        u8 component;
        u32 value;
        i64 code;
        u32 element;  // whose record is checked
        u32 recorded;
    };
    // Out chain: component 120 is element 0 (IF, 0-15), 121 is element 1 and 123 is element 3; in
    // chain: 130 is element 2 and 127 is element 3. A refused value leaves the record as it was,
    // so after 16 and 34 are refused, element 0 still holds the 15 of the first case; -52006
    // answers component 141 and group 2, which the block does not hold.
    for (const Case& c : {Case{false, 1, 120, 15, 0, 0, 15}, Case{false, 1, 120, 16, -52005, 0, 15},
                          Case{false, 1, 120, 34, -52005, 0, 15}, Case{false, 1, 121, 34, 0, 1, 34},
                          Case{false, 1, 123, 35, -52005, 3, 2}, Case{false, 1, 141, 3, -52006, 1, 34},
                          Case{false, 2, 120, 3, -52006, 0, 15}, Case{true, 1, 130, 16, -52005, 2, 15},
                          Case{true, 1, 130, 0, 0, 2, 0}, Case{true, 1, 127, 1, 0, 3, 1}}) {
        SCOPED_TRACE(int(c.component));
        const ConfigV1ki::GainSetting setting{c.value, {c.group, c.component, 0}};
        tStatus st;
        // Both chains are driven through the common primitive interface, so one loop covers
        // either.
        auto& p = c.rfIn ? static_cast<cbak::iPrimitive&>(in) : static_cast<cbak::iPrimitive&>(out);
        p.ConfigV1_setGains(0, &setting, 1, kClient, st);
        EXPECT_EQ(st.getCode(), c.code);
        // Both impls share tSulmarRFChainGainImpl, whose per-element record holds what the set
        // call accepted.
        const auto& impl = c.rfIn ? static_cast<const tSulmarRFChainGainImpl&>(in.impl())
                                  : static_cast<const tSulmarRFChainGainImpl&>(out.impl());
        EXPECT_EQ(impl.record(c.element).value, c.recorded);
    }
    // An RF step above 11 passes the set call and fails every commit, which writes nothing.
    bus.clearLog();
    tStatus commit;
    // Element 1 of the out chain still holds 34 from the fourth case, so this commit is refused
    // before any write.
    send(out, 4, 1, commit);
    EXPECT_EQ(commit.getCode(), nQOAPALS100::kStatusInvalidParameter);
    EXPECT_TRUE(writes().empty());
    // The refused commit leaves the force flag set.
    EXPECT_TRUE(out.forceFlag());
}

TEST_F(SulmarRFBlocks, RFOutFirstPassRaisesAttenuationOnly) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        build(0);
        auto& dsas = maps->txBias()->BiasDSAsWin;
        // Seeds the board at 0x070 and 0x074 (each address less 0x800); the second carries
        // attenuation 12 in bits 2-5, matching the shadow set below.
        for (auto [offset, value] : {std::pair{0x870u, kReady | 0xFFu}, std::pair{0x874u, kReady | (12u << 2)}}) {
            head.board(0xB2)->setState(offset - 0x800, value);
        }
        dsas.DigAttnCtrl_IFDSA.value = kReady | (12u << 2);
        tStatus s;
        // `enabled` decides whether a commit also writes the board; the shadow changes either way.
        tSulmarRFOutGainPrimitive out(4, 0, &dsas, &maps->txBias()->TxBiasSwitchesWin, nullptr, enabled, listeners, s);
        const ConfigV1ki::GainSetting nine{9, {1, 120, 0}};
        out.ConfigV1_setGains(0, &nine, 1, kClient, s);
        bus.clearLog();
        // Message 6 leaves the IF attenuation at 12, though 9 is recorded.
        send(out, 4, 6, s);
        EXPECT_EQ((dsas.DigAttnCtrl_IFDSA.value >> 2) & 0xF, 12u);
        // The commit writes the recorded 9 into bits 2-5 of the shadow.
        send(out, 4, 1, s);
        EXPECT_EQ(s.getCode(), 0);
        EXPECT_EQ((dsas.DigAttnCtrl_IFDSA.value >> 2) & 0xF, 9u);
        // Without the link nothing is written to 0x874; with it, the last write there carries 9.
        EXPECT_EQ(writesTo(0x874).empty(), !enabled);
        if (enabled) EXPECT_EQ((writesTo(0x874).back() >> 2) & 0xF, 9u);
        // The path keeps mode 2, whose code is 0.
        EXPECT_EQ(maps->txBias()->TxBiasSwitchesWin.SwitchControl_RfPath.value & 0xF, 0u);
    }
}

TEST_F(SulmarRFBlocks, RFInPathFirstPassMovesOneWay) {
    struct Case {
        u32 field;
        u32 mode;
        u32 afterFirst;
        u32 afterSecond;
    };
    // Message 6 clears the 6-bit path field when mode 2 is recorded (17 and 34 become 0) and
    // leaves it under mode 1 (0 and 34 stay); the commit then writes 17 for mode 1 and 0 for mode
    // 2.
    for (const Case& c : {Case{17, 2, 0, 0}, Case{0, 1, 0, 17}, Case{34, 1, 34, 17}, Case{34, 2, 0, 0}}) {
        SCOPED_TRACE(c.field);
        build(0);
        auto& path = maps->rxBias()->RxBiasSwitchesWin.SwitchControl_RfPath;
        path.value = c.field;
        tStatus s;
        // The link is left out, so only the shadow field is checked.
        tSulmarRFInGainPrimitive in(4, 0, &maps->rxBias()->BiasDSAsWin, &maps->rxBias()->RxBiasSwitchesWin, nullptr,
                                    false, listeners, s);
        const ConfigV1ki::GainSetting mode{c.mode, {1, 127, 0}};
        in.ConfigV1_setGains(0, &mode, 1, kClient, s);
        send(in, 4, 6, s);
        EXPECT_EQ(path.value & 0x3F, c.afterFirst);
        send(in, 4, 1, s);
        EXPECT_EQ(path.value & 0x3F, c.afterSecond);
        EXPECT_EQ(s.getCode(), 0);
    }
}

TEST_F(SulmarRFBlocks, ReservableGainsDeployAndCheckTheirComponents) {
    tStatus s;
    tSulmarRFInOutGainPrimitive inOut(4, 0, &maps->l2Bias()->BiasSwitchesWin, nullptr, policies.get(), true,
                                      listeners, s);
    tSulmarLOCommonGainPrimitive lo(3, 0, &maps->loBias()->LoBiasRegsWin, nullptr, policies.get(), listeners, s);
    ASSERT_EQ(s.getCode(), 0);
    struct Case {
        cbak::iPrimitive* p;
        u8 component;
        u32 value;
        i64 code;
    };
    // Component 125 takes 1 but refuses 3 with -52005, 126 takes 102, and 145 is not held
    // (-52006); the LO common gain takes 163 on 132, refuses 164 on 134 with -52005, and answers
    // 140 with -52003.
    for (const Case& c : {Case{&inOut, 125, 1, 0}, Case{&inOut, 126, 102, 0}, Case{&inOut, 125, 3, -52005},
                          Case{&inOut, 145, 1, -52006}, Case{&lo, 132, 163, 0}, Case{&lo, 134, 164, -52005},
                          Case{&lo, 140, 3, -52003}}) {
        SCOPED_TRACE(int(c.component));
        const ConfigV1ki::GainSetting setting{c.value, {1, c.component, 0}};
        tStatus st;
        c.p->ConfigV1_setGains(0, &setting, 1, kClient, st);
        EXPECT_EQ(st.getCode(), c.code);
    }
    // Switch settings: the reservable gains do not hold switches.
    const ConfigV1ki::SwitchSetting sw{1, {128, 160, 0}};
    tStatus st;
    inOut.ConfigV1_setSwitches(0, &sw, 1, st);
    EXPECT_EQ(st.getCode(), nQOAPALS100::kStatusNotSupported);
    // Wrong primitive ids: each block's own code.
    tStatus wrongInOut, wrongLo;
    // inOut is block 4 and lo is block 3, so each is sent the other's id; the in/out gain answers
    // not found, and the LO gain answers invalid parameter.
    send(inOut, 3, 1, wrongInOut);
    send(lo, 4, 1, wrongLo);
    EXPECT_EQ(wrongInOut.getCode(), nQOAPALS100::kStatusNotFound);
    EXPECT_EQ(wrongLo.getCode(), nQOAPALS100::kStatusInvalidParameter);
}

TEST_F(SulmarRFBlocks, InOutGainCommitsTheAgreedPath) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        build(0);
        tStatus s;
        tSulmarRFInOutGainPrimitive inOut(4, 0, &maps->l2Bias()->BiasSwitchesWin, nullptr, policies.get(), enabled,
                                          listeners, s);
        const ConfigV1ki::GainSetting mode1{1, {1, 126, 0}};
        inOut.ConfigV1_setGains(0, &mode1, 1, kClient, s);
        // Policy 1 is reserved after mode 1 is recorded on component 126 and before the commit.
        agree(inOut.impl().policy(1));
        bus.clearLog();
        send(inOut, 4, 1, s);
        EXPECT_EQ(s.getCode(), 0);
        // Mode 1 lands as 10 in bits 8-11 of the P1 shadow, which is written to 0xE9C only when
        // the link is enabled.
        EXPECT_EQ((maps->l2Bias()->BiasSwitchesWin.SwitchControl_P1.value >> 8) & 0xF, 10u);
        EXPECT_EQ(writesTo(0xE9C).size(), enabled ? 1u : 0u);
        EXPECT_TRUE(inOut.impl().policy(1)->commitPending);  // left dirty
    }
}

TEST_F(SulmarRFBlocks, SwitchCommitsAgreedPositions) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        build(0);
        tStatus s;
        tSulmarRFInOutSwitchPrimitive sw(13, 0, &maps->l2Bias()->BiasSwitchesWin, nullptr, policies.get(), enabled,
                                         listeners, s);
        ASSERT_EQ(s.getCode(), 0);
        // Side 0: 6 for switch 1 (masked to 2, its default), 3 for switch 6; then an unknown switch.
        const ConfigV1ki::SwitchSetting settings[] = {{6, {128, 160, 0}}, {3, {128, 163, 0}}, {1, {128, 199, 0}}};
        sw.ConfigV1_setReservableSwitches(0, settings, 3, kClient, s);
        EXPECT_EQ(s.getCode(), nQOAPALS100::kStatusNotFound);  // the first two stay deployed
        agree(sw.impl().policy(0));
        agree(sw.impl().policy(3));
        bus.clearLog();
        tStatus commit;
        send(sw, 13, 1, commit);
        EXPECT_EQ(commit.getCode(), 0);
        auto& l2 = maps->l2Bias()->BiasSwitchesWin;
        EXPECT_EQ(l2.SwitchControl_RxSw1.value & 0x3, 2u);
        // With switch 6 at 3, P0 reads 0x1523.
        EXPECT_EQ(l2.SwitchControl_P0.value, 0x1523u);
        EXPECT_TRUE(writesTo(0xE94).empty());  // unchanged, not forced
        // Only 0xE98 is written, once, and only with the link enabled.
        EXPECT_EQ(writesTo(0xE98).size(), enabled ? 1u : 0u);
        tStatus wrong;
        send(sw, 1, 1, wrong);
        EXPECT_EQ(wrong.getCode(), nQOAPALS100::kStatusNotFound);
        // Message 8 with another id still commits, forced, with the block's own id.
        bus.clearLog();
        tStatus init;
        // Message 8 accepts id 1 although message 1 refused it; with the link enabled it writes
        // four registers, and P0's low nibble goes from 3 to 1.
        send(sw, 1, 8, init);
        EXPECT_EQ(init.getCode(), 0);
        EXPECT_EQ(writes().size(), enabled ? 4u : 0u);
        EXPECT_EQ(l2.SwitchControl_P0.value, 0x1521u);
    }
    tStatus bad;
    // Side 3 is refused with invalid parameter, and the block's first uid then carries component
    // 255.
    tSulmarRFInOutSwitchPrimitive other(13, 3, &maps->l2Bias()->BiasSwitchesWin, nullptr, policies.get(), true,
                                        listeners, bad);
    EXPECT_EQ(bad.getCode(), nQOAPALS100::kStatusInvalidParameter);
    EXPECT_EQ(other.impl().uid(0).component, 255);
}

TEST_F(SulmarRFBlocks, RFFiltersRecordMaskAndCommit) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        build(0);
        tStatus s;
        tSulmarRFOutFilterPrimitive out(2, 0, &maps->txBias()->TxBiasSwitchesWin, nullptr, enabled, listeners, s);
        ASSERT_EQ(s.getCode(), 0);
        struct Case {
            u16 group;
            u8 component;
            i64 code;
        };
        // Components 120 and 129 of group 3 take the setting; 124, and anything in group 1, answer
        // -52006.
        for (const Case& c : {Case{3, 120, 0}, Case{3, 129, 0}, Case{3, 124, -52006}, Case{1, 120, -52006}}) {
            const ConfigV1ki::FilterSetting setting{300, 0, {c.group, c.component, 0}};
            tStatus st;
            out.ConfigV1_setFilters(0, &setting, 1, st);
            EXPECT_EQ(st.getCode(), c.code) << int(c.component);
        }
        EXPECT_EQ(out.impl().groupRecord().value, 300u);
        bus.clearLog();
        send(out, 2, 1, s);
        EXPECT_EQ(s.getCode(), 0);
        // The commit keeps only the low byte of the recorded 300 in the top byte of the path
        // shadow: 300 - 256 = 44.
        EXPECT_EQ(maps->txBias()->TxBiasSwitchesWin.SwitchControl_RfPath.value >> 24, 44u);
        EXPECT_EQ(writesTo(0x890).size(), enabled ? 1u : 0u);
        tStatus wrong;
        // A wrong id (5) answers bad size here, and the block's retry flag is set afterwards.
        send(out, 5, 1, wrong);
        EXPECT_EQ(wrong.getCode(), nQOAPALS100::kStatusBadSize);
        EXPECT_TRUE(out.retryFlag());
    }
}

TEST_F(SulmarRFBlocks, LOInFilterDisabledOnlyResetsItsValue) {
    tStatus s;
    // The LO-in filter is built with the link left out.
    tSulmarTxLOInFilterPrimitive tx(5, true, 0, &maps->txBias()->TxBiasSwitchesWin, nullptr, false, listeners, s);
    const ConfigV1ki::FilterSetting setting{9, 0, {3, 123, 0}};
    tx.ConfigV1_setFilters(0, &setting, 1, s);
    EXPECT_EQ(tx.impl().recorded(), 9u);
    // The commit writes nothing; the disabled block only keeps its record.
    send(tx, 5, 1, s);
    EXPECT_TRUE(writes().empty());
    // Message 8 returns the record to 0, still without a bus write.
    send(tx, 5, 8, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(tx.impl().recorded(), 0u);
    EXPECT_TRUE(writes().empty());
}

TEST_F(SulmarRFBlocks, LOCommonFilterDefaultsAndRefusals) {
    tStatus s;
    tSulmarLOCommonFilterPrimitive lo(0, &maps->loBias()->LoBiasRegsWin, nullptr, policies.get(), listeners, s);
    ASSERT_EQ(s.getCode(), 0);
    auto& reg = maps->loBias()->LoBiasRegsWin.LoSwitchControl2;
    // The register is zeroed and the log cleared, so the fields and the single write below come
    // from message 8 alone.
    reg.value = 0;
    bus.clearLog();
    // Message 8 writes 6 into bits 0-3 and 0 into bits 8-11, sets bits 7 and 15 (0x8080), and
    // makes one write to 0xCD8.
    send(lo, 1, 8, s);
    EXPECT_EQ(s.getCode(), 0);
    EXPECT_EQ(reg.value & 0xF, 6u);
    EXPECT_EQ((reg.value >> 8) & 0xF, 0u);
    EXPECT_EQ(reg.value & 0x8080, 0x8080u);
    EXPECT_EQ(writesTo(0xCD8).size(), 1u);
    struct Case {
        u8 component;
        i64 code;
    };
    // Of these, the reservable filter call accepts only component 127 of group 3; 147 and 120
    // answer -52006.
    for (const Case& c : {Case{127, 0}, Case{147, -52006}, Case{120, -52006}}) {
        const ConfigV1ki::FilterSetting setting{3, 0, {3, c.component, 0}};
        tStatus st;
        lo.ConfigV1_setReservableFilters(0, &setting, 1, kClient, st);
        EXPECT_EQ(st.getCode(), c.code) << int(c.component);
    }
    const ConfigV1ki::FilterSetting plain{3, 0, {3, 127, 0}};
    tStatus st;
    // The plain filter call is not supported on this block; the reservable form is the one it
    // takes.
    lo.ConfigV1_setFilters(0, &plain, 1, st);
    EXPECT_EQ(st.getCode(), nQOAPALS100::kStatusNotSupported);
}

}  // namespace
}  // namespace sulmartest

// The Drevik head's Quillon-bus links on the virtual head: each bias board's identity and version
// checks, a failed link stopping the ones after it, the front-end variants and the master each tears
// down, the head behind RF port 0, and teardown only by the head that linked.
#include "tests/accessories/drevik/drevik_rig.h"

#include "core/accessories/factory/master_device.h"
#include "core/platform/features.h"

namespace drevik_test {
namespace {

using nVEXAK000::tAccessoryDescriptor;

// Fake port links handed to a real master device. A status that is already fatal leaves the
// descriptor untouched. With fail set, the link reports hardware-check-failed and leaves the
// descriptor unfilled. Otherwise it fills in the type code and port, and uses this object's own
// address, reinterpreted, as the accessor.
class DownstreamLinks final : public nVEXAK000::iAccessoryPortLinks {
  public:
    void connectAccessoryPort(u8 port, tAccessoryDescriptor& descriptor, tStatus& status) override {
        if (status.isFatal()) return;
        if (fail) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
            return;
        }
        descriptor.typeCode = typeCode;
        descriptor.port = port;
        descriptor.accessor = reinterpret_cast<qokova::kernel::IIoAccessor*>(this);
    }
    // Records each port whose endpoint was reset. The cases count these to see a head that linked
    // but was not kept.
    void resetAccessoryEndpoint(u8 port, tStatus&) override { resets.push_back(port); }
    void refreshAccessoryLink(tAccessoryDescriptor&, tStatus&) override {}
    u64 typeCode = tAccessoryDescriptor::kTypeDrevikHead;
    bool fail = false;
    std::vector<u8> resets;
};

using DrevikLink = DrevikRig;

// Links the Rx board (183), then the Tx board (184), into one shared status. In the first two
// cases the Tx board is intact yet still fails, because the Rx failure already stands in s. Only
// the third case, where Tx answers its own id, links both.
TEST_F(DrevikLink, EachBoardIsCheckedAndAFailureStopsTheBoardsAfterIt) {
    struct Case {
        const char* name;
        u32 board;       // whose slave end is broken
        u32 signature;   // what it answers (0: its link never comes up)
        i64 rx, tx;
    };
    const Case cases[] = {
        {"Rx link never up", kRx, 0, nQOAPALS100::kStatusHardwareCheckFailed, nQOAPALS100::kStatusHardwareCheckFailed},
        {"Rx answers the Tx id", kRx, 184u << 16, nQOAPALS100::kStatusHardwareCheckFailed,
         nQOAPALS100::kStatusHardwareCheckFailed},
        {"Tx answers a good id", kTx, 184u << 16, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a new virtual head at 0x8000, away from the rig's head at the base
        // 0x4000. Its models are detached at the end of the case so the next case can attach its
        // own head at the same addresses.
        Zr1Head fresh{0x8000, Zr1HeadConfig::drevik()};
        for (auto* m : fresh.models()) bus.attach(m);
        tStatus b;
        // A map set for RF port 1 over the fresh head. Its build status b is not checked here.
        tDrevikRegMapSupport set{{&bus, 0x8000, 0, 0x1200}, dispatcher, 1, b};
        nVEXAK000::tDrevikDeviceCapabilities caps;
        ZR1BQuillonBus l{nullptr, 1, &set, &caps};
        if (c.signature != 0) {
            fresh.board(c.board)->setState(0x00, c.signature);
        } else {
            // To keep the broken board's link from ever coming up, every model is detached and all
            // but that board are attached again. Reads of that board's registers then find no
            // device.
            for (auto* m : fresh.models()) bus.detach(m);
            for (auto* m : fresh.models()) {
                if (m != fresh.board(c.board)) bus.attach(m);
            }
        }
        tStatus s, rxResult, txResult;
        auto& control = set.pwrCtrl()->BoardControlRegMapWin;
        // The last argument is the oldest accepted version. The Tx link runs after the Rx link and
        // sees s as the Rx link left it.
        l._linkDaughterBiasBoard(control.RxBiasBusExpWin, *set.rxBias(), 183, 0x22111500, 0x22030800, rxResult, s);
        l._linkDaughterBiasBoard(control.TxBiasBusExpWin, *set.txBias(), 184, 0x22111500, 0x22030800, txResult, s);
        EXPECT_EQ(rxResult.getCode(), c.rx);
        EXPECT_EQ(txResult.getCode(), c.tx);
        // s holds the first failure: Rx's code when Rx failed, otherwise Tx's.
        EXPECT_EQ(s.getCode(), c.rx != 0 ? c.rx : c.tx);
        for (auto* m : fresh.models()) bus.detach(m);
    }
}

// The board answers 0x21000000 at register 0x04, which is below the oldest accepted version
// 0x21021217. The result is fatal and the version-check message is printed.
TEST_F(DrevikLink, IncompatibleFirmwareIsReported) {
    board(kLo).setState(0x04, 0x21000000);  // older than the oldest the driver takes
    tStatus s, result;
    link._linkDaughterBiasBoard(maps.pwrCtrl()->BoardControlRegMapWin.LoBiasBusExpWin, *maps.loBias(), 179,
                                0x22111500, 0x21021217, result, s);
    EXPECT_TRUE(result.isFatal());
    EXPECT_TRUE(printed("Bias board ID: B3 Cpld Version checks failed."));
}

// The L2 board's id chooses the outcome. 180 gives variant 0 and a teardown at 0x3F8. 185 gives
// variant 1 and a teardown at 0x3D0. 181 fails the check, leaves the variant at 0 and prints the
// RF0 error.
TEST_F(DrevikLink, FrontEndVariantsAndTheMasterTornDown) {
    struct Case {
        u32 id;
        i64 code;
        u32 variant;
        u32 tornDown;  // master written with bit 9 for the front end
    };
    const Case cases[] = {{180, 0, 0, 0x3F8}, {185, 0, 1, 0x3D0}, {181, nQOAPALS100::kStatusHardwareCheckFailed, 0, 0x3F8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        board(kL2).setState(0x00, c.id << 16);
        nVEXAK000::tDrevikDeviceCapabilities caps;
        ZR1BQuillonBus l{nullptr, 0, &maps, &caps};
        tStatus s;
        // Without this step resetMasters would write nothing, as the last test shows.
        l.linkBiasBoards(s);  // marks the masters as this object's
        tStatus fe;
        l.linkFrontEnd(fe);
        EXPECT_EQ(fe.getCode(), c.code);
        EXPECT_EQ(caps.frontEndVariant(), c.variant);
        if (c.code != 0) EXPECT_TRUE(printed("Error: RF0  fem ID check failed."));
        // The log is cleared so that writesAt sees only the teardown's writes.
        bus.clearLog();
        l.resetMasters();
        EXPECT_FALSE(writesAt(c.tornDown).empty());
        EXPECT_NE(writesAt(c.tornDown).back() & (1u << 9), 0u);
    }
}

// A bad id (181) fails the first attempt. Fixing the board to 180 does not help the second
// attempt: it is fatal at once. mergeLinkStatus then still reports hardware-check-failed.
TEST_F(DrevikLink, AnEarlierFrontEndFailureFailsTheNextAttemptAtOnce) {
    board(kL2).setState(0x00, 181u << 16);
    tStatus first;
    link.linkFrontEnd(first);
    board(kL2).setState(0x00, 180u << 16);
    bus.clearLog();
    tStatus second;
    link.linkFrontEnd(second);
    EXPECT_TRUE(second.isFatal());
    tStatus merged;
    link.mergeLinkStatus(merged);
    EXPECT_EQ(merged.getCode(), nQOAPALS100::kStatusHardwareCheckFailed);
}

// Whether any link traffic reaches the bus depends only on the build toggles, and the Tx slave is
// enabled exactly when the dual-bias toggle is on. Either way the status and the merged status
// stay 0.
TEST_F(DrevikLink, BiasBoardLinksFollowTheBuildsPredicates) {
    tStatus s;
    link.linkBiasBoards(s);
    EXPECT_EQ(s.getCode(), 0);
    const bool any = ::featureToggleZR1LinkLoBias() || ::featureToggleZR1LinkDualBias() ||
                     ::featureToggleZR1LinkL2Bias() || ::featureToggleZR1LinkFem();
    EXPECT_EQ(!bus.log().empty(), any);
    EXPECT_EQ(board(kTx).slaveEnabled(), ::featureToggleZR1LinkDualBias());
    tStatus merged;
    link.mergeLinkStatus(merged);
    EXPECT_EQ(merged.getCode(), 0);
}

// A Drevik head behind port 0 is appended. A head of another family is not appended and has its
// endpoint reset once. A failed link adds nothing and resets nothing. A link on port 1 never
// reaches the downstream head.
TEST_F(DrevikLink, TheHeadBehindRfPortZero) {
    struct Case {
        const char* name;
        u8 port;
        bool fail;
        u64 typeCode;
        size_t appended;
        size_t resets;
    };
    const Case cases[] = {
        {"a Drevik head behind", 0, false, tAccessoryDescriptor::kTypeDrevikHead, 1, 0},
        {"another head behind", 0, false, tAccessoryDescriptor::kTypeGrovanHead, 0, 1},
        {"nothing links", 0, true, 0, 0, 0},
        {"a head on port 1 never links", 1, false, tAccessoryDescriptor::kTypeDrevikHead, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownstreamLinks links;
        links.fail = c.fail;
        // On builds using ZR1 hardware, the Drevik case answers with the Sulmar type code instead.
        // One descriptor is still expected there.
        links.typeCode = ::featureToggleZR1BUsesZR1Hardware() && c.typeCode == tAccessoryDescriptor::kTypeDrevikHead
                             ? tAccessoryDescriptor::kTypeSulmarHead
                             : c.typeCode;
        nVEXAK000::tTessorMasterDeviceImpl master{&links};
        ZR1BQuillonBus l{&master, c.port, &maps, &capabilities};
        ZR1BQuillonBus::tDescriptors list;
        tStatus s;
        const u64 ms = elapsedMs([&] { l.linkDownstream(list, s); });
        // Link failures stay inside linkDownstream: the caller's status is 0 in every case.
        EXPECT_EQ(s.getCode(), 0);  // never reaches the caller
        EXPECT_EQ(list.size(), c.appended);
        EXPECT_EQ(links.resets.size(), c.resets);
        // On port 0 the attempt takes at least 500 ms of virtual time, even when nothing links.
        if (c.port == 0) EXPECT_GE(ms, 500u);
    }
}

// An object that never linked the bias boards writes nothing in resetMasters. A duplicate
// therefore cannot tear down the masters of the head that did link.
TEST_F(DrevikLink, NoTeardownByAnObjectThatNeverLinked) {
    ZR1BQuillonBus duplicate{nullptr, 0, &maps, &capabilities};
    duplicate.resetMasters();
    EXPECT_TRUE(bus.log().empty());
}

}  // namespace
}  // namespace drevik_test

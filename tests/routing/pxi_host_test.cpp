// The PXI trigger routing host against the virtual matrix, through the register port and the context
// discovered below context 2406: identity and version checks, glitch-free drive sequences, line
// shadows, the address rules and the route programmer.
#include "core/routing/pxi_routing.h"
#include "regaccess/ifw/ifw_fixture.h"
#include "routing/support.h"

namespace routingtest {
namespace pxi_host_test {
namespace {

using hosthw::routing::PxiMatrixModel;
using ifwtest::CorePtr;
using qopxiroutingmatrix::PxiTriggerRoutingHost;
using Writes = std::vector<PxiMatrixModel::Write>;

class PxiHost : public ifwtest::PortBench {
  protected:
    void SetUp() override {
        PortBench::SetUp();
        layout = hosthw::ifw::installStandardLayout(space);
        ASSERT_EQ(makePort(), 0);
    }
    // Rediscovers the tree (after a directory change) and builds the host over the matrix context.
    CorePtr<PxiTriggerRoutingHost> make(bool initialize = true, u32 expectedId = 100) {
        tStatus status;
        space.setDirectory(hosthw::ifw::DirectoryData(space.directory().data()));  // ready again
        map.reset(new (status, true) qoifw::SubsystemMap(port.get(), status));
        EXPECT_EQ(status.getCode(), 0);
        const qoifw::ContextInterface* matrix = map->getContext(0, status)->getChild(2406, 0, status)->getChild(103, 0, status);
        EXPECT_NE(matrix, nullptr);
        CorePtr<PxiTriggerRoutingHost> host(new (status, true) PxiTriggerRoutingHost(port.get(), matrix, true, status));
        if (initialize) host->initialize({expectedId, 1, 1});
        matrixModel().takeWrites();
        return host;
    }
    i64 write(PxiTriggerRoutingHost& host, u32 reg, u32 value) {
        tStatus status;
        host.writeRoutingRegister(reg, value, status);
        return status.getCode();
    }
    PxiMatrixModel& matrixModel() { return *layout.pxiMatrix; }

    hosthw::ifw::StandardLayout layout;
    CorePtr<qoifw::SubsystemMap> map;
};

TEST_F(PxiHost, ReadsItsIdentityAndWritesPlainRegistersAsGivenWithAReadBack) {
    auto host = make();
    EXPECT_EQ(host->getStoredStatus().getCode(), 0);
    EXPECT_EQ(host->getRoutingMatrixId(), 100u);
    EXPECT_EQ(host->getMatrixVersion(), 1u);
    EXPECT_EQ(host->getLineCount(3), 32u);
    const u64 readBacks = matrixModel().readBacks();
    EXPECT_EQ(write(*host, 1567, 0x902), 0);  // bank D: no drive bit
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{1567, 0x902}}));
    EXPECT_EQ(matrixModel().readBacks(), readBacks + 1);
    EXPECT_EQ(write(*host, 0x802, 5), 0);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{0x802, 5}}));
    EXPECT_EQ(write(*host, 0x803, 5), qopxiroutingmatrix::kStatusAddressRefused);
    EXPECT_TRUE(matrixModel().takeWrites().empty());
}

TEST_F(PxiHost, DriveOnAndOffNeverGlitch) {
    auto host = make();
    // Drive on: the selection undriven first, then the drive.
    EXPECT_EQ(write(*host, 512, 0x80000704), 0);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{512, 0x704}, {512, 0x80000704}}));
    EXPECT_EQ(host->getShadow(0, 0), 0x80000704u);
    // The same value again writes nothing.
    EXPECT_EQ(write(*host, 512, 0x80000704), 0);
    EXPECT_TRUE(matrixModel().takeWrites().empty());
    // A new selection with the drive kept: one write.
    EXPECT_EQ(write(*host, 512, 0x80000804), 0);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{512, 0x80000804}}));
    // Drive off: the old selection undriven, then the new value.
    EXPECT_EQ(write(*host, 512, 0), 0);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{512, 0x804}, {512, 0}}));
    // Group B, line 31.
    EXPECT_EQ(write(*host, 0x31F, 0x80000001), 0);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{0x31F, 1}, {0x31F, 0x80000001}}));
    EXPECT_EQ(host->getShadow(1, 31), 0x80000001u);
}

TEST_F(PxiHost, AFailedDriveOnKeepsTheOldShadow) {
    auto host = make();
    space.injectError(PxiMatrixModel::kSubsystem, 512, 0xBAD, 1);
    EXPECT_NE(write(*host, 512, 0x80000704), 0);
    // The shadow keeps the old value, so the next request for this value runs the whole sequence.
    EXPECT_EQ(host->getShadow(0, 0), 0u);
}

// A drive sequence whose second write is refused: the shadow tells what the line holds (its selection
// undriven), so once the port is synchronised a request for the value the shadow held before writes it.
TEST_F(PxiHost, ADriveSequenceRefusedHalfWayLeavesTheShadowOnWhatLanded) {
    struct Case {
        const char* what;
        u32 before;  // what the line holds first
        u32 refused;  // the value whose sequence is refused at its second write
        Writes again;  // a request for `before` afterwards
    };
    const Case cases[] = {
        {"drive on", 0, 0x80000704, {{512, 0}}},
        {"drive off", 0x80000704, 0, {{512, 0x704}, {512, 0x80000704}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = make();
        if (c.before != 0) ASSERT_EQ(write(*host, 512, c.before), 0);
        matrixModel().takeWrites();
        space.injectError(PxiMatrixModel::kSubsystem, 512, 0xBAD, 1, 1);
        EXPECT_NE(write(*host, 512, c.refused), 0);
        EXPECT_EQ(host->getShadow(0, 0), 0x704u);
        EXPECT_EQ(matrixModel().value(512), 0x704u);
        ASSERT_EQ(resynchronize(), 0);
        matrixModel().takeWrites();
        EXPECT_EQ(write(*host, 512, c.before), 0);
        EXPECT_EQ(matrixModel().takeWrites(), c.again);
        EXPECT_EQ(matrixModel().value(512), c.before);
        EXPECT_EQ(write(*host, 512, 0), 0);  // the next case starts from an undriven line
    }
}

// A new selection with the drive unchanged is one write: refused, the shadow keeps what the line
// holds, so once the port is synchronised the same request is written instead of skipped.
TEST_F(PxiHost, ARefusedWriteWithTheDriveUnchangedKeepsTheOldShadow) {
    struct Case {
        const char* what;
        u32 before;
        u32 refused;
    };
    const Case cases[] = {{"driven", 0x80000704, 0x80000804}, {"undriven", 0x704, 0x804}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = make();
        ASSERT_EQ(write(*host, 512, c.before), 0);
        matrixModel().takeWrites();
        space.injectError(PxiMatrixModel::kSubsystem, 512, 0xBAD, 1);
        EXPECT_NE(write(*host, 512, c.refused), 0);
        EXPECT_EQ(host->getShadow(0, 0), c.before);
        ASSERT_EQ(resynchronize(), 0);
        matrixModel().takeWrites();
        EXPECT_EQ(write(*host, 512, c.refused), 0);
        EXPECT_EQ(matrixModel().takeWrites(), (Writes{{512, c.refused}}));
        EXPECT_EQ(matrixModel().value(512), c.refused);
        EXPECT_EQ(write(*host, 512, 0), 0);  // the next case starts from an undriven line
    }
}

// A refused write may still have landed (a completion that timed out): the line is then read back
// before its next write instead of being taken for the old value, so a request for the old value is
// written.
TEST_F(PxiHost, AWriteRefusedAfterItLandedLeavesTheLineToBeReadBack) {
    struct Case {
        const char* what;
        u32 before;   // what the line holds first
        u32 refused;  // refused at its last write, which landed
        uint64_t after;  // how many writes of the request land before the refused one
        u32 again;    // the request afterwards: what the shadow held before the last write
    };
    const Case cases[] = {
        {"a new selection, drive kept", 0x80000704, 0x80000804, 0, 0x80000704},
        {"drive on", 0, 0x80000704, 1, 0x704},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = make();
        if (c.before != 0) ASSERT_EQ(write(*host, 512, c.before), 0);
        space.injectError(PxiMatrixModel::kSubsystem, 512, 0xBAD, 1, c.after);
        EXPECT_NE(write(*host, 512, c.refused), 0);
        matrixModel().write(512, c.refused);  // the refused write landed
        ASSERT_EQ(resynchronize(), 0);
        matrixModel().takeWrites();
        EXPECT_EQ(write(*host, 512, c.again), 0);
        EXPECT_EQ(matrixModel().value(512), c.again);
        EXPECT_EQ(host->getShadow(0, 0), c.again);
        EXPECT_EQ(write(*host, 512, 0), 0);  // the next case starts from an undriven line
    }
}

TEST_F(PxiHost, LinesPastTheShadowsReadTheHardware) {
    auto host = make();
    // Line 32 of group A has no shadow entry: the old value comes from the matrix.
    EXPECT_EQ(write(*host, 0x220, 0x80000003), 0);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{0x220, 3}, {0x220, 0x80000003}}));
    EXPECT_EQ(write(*host, 0x220, 0x80000003), 0);
    EXPECT_TRUE(matrixModel().takeWrites().empty());
    EXPECT_EQ(write(*host, 0x3FF, 0), 0);  // nothing driven there: unchanged drive, unchanged value
    EXPECT_TRUE(matrixModel().takeWrites().empty());
}

TEST_F(PxiHost, IdentityAndLineCountFailuresAreKeptAndReportedWithEveryWrite) {
    struct Case {
        const char* what;
        uint64_t lineCount1, identifier, version, oldest;
        bool initialize;
        i64 code;
    };
    const Case cases[] = {
        {"expected", 32, 100, 1, 1, true, 0},
        {"too many lines", 47, 100, 1, 1, true, qopxiroutingmatrix::kStatusTooManyLines},
        {"never initialised", 32, 100, 1, 1, false, qopxiroutingmatrix::kStatusNotInitialized},
        {"another matrix", 32, 101, 1, 1, true, qopxiroutingmatrix::kStatusNotInitialized},
        {"matrix too old", 32, 100, 0, 0, true, qopxiroutingmatrix::kStatusTargetTooOld},
        {"driver too old", 32, 100, 3, 2, true, qopxiroutingmatrix::kStatusRequesterTooOld},
    };
    for (const Case& c : cases) {
        matrixModel().options().lineCounts[0] = c.lineCount1;
        matrixModel().options().identifier = c.identifier;
        matrixModel().options().version = c.version;
        matrixModel().options().oldest = c.oldest;
        auto host = make(c.initialize);
        EXPECT_EQ(write(*host, 1567, 1), c.code) << c.what;
    }
}

TEST_F(PxiHost, AnOldMatrixContextIsNeverInitialisedAndAWrongContextIsRefused) {
    auto directory = hosthw::ifw::standardDirectory();
    for (auto& entry : directory.entries)
        if (entry.subsystemId == PxiMatrixModel::kSubsystem) entry = hosthw::routing::routingDirectoryEntry(3, 3);
    space.setDirectory(directory);
    auto host = make(false);
    EXPECT_EQ(host->getRoutingMatrixId(), 0u);  // registers 9 to 12 not read below version 4
    EXPECT_EQ(write(*host, 1567, 1), qopxiroutingmatrix::kStatusNotInitialized);
    tStatus status;
    const qoifw::ContextInterface* block = map->getContext(0, status)->getChild(2406, 0, status);
    CorePtr<PxiTriggerRoutingHost> wrong(new (status, true) PxiTriggerRoutingHost(port.get(), block, true, status));
    EXPECT_EQ(wrong->getStoredStatus().getCode(), qopxiroutingmatrix::kStatusWrongSubsystem);
}

TEST_F(PxiHost, TheProgrammerForwardsToTheHostAndFailsWithoutOne) {
    auto host = make();
    qopxiroutingmatrix::PxiRouteProgrammer programmer(host.get());
    tStatus status;
    programmer.writeRoutingRegister(1, 1567, 0x902, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{1567, 0x902}}));
    qopxiroutingmatrix::PxiRouteProgrammer none(nullptr);
    none.writeRoutingRegister(1, 1567, 0x902, status);
    EXPECT_EQ(status.getCode(), qopxiroutingmatrix::kStatusNoHost);
}

TEST_F(PxiHost, RoutesProgrammedThroughTheMatrix) {
    auto host = make();
    qopxiroutingmatrix::PxiRouteProgrammer programmer(host.get());
    tStatus status;
    CorePtr<topTB3ReferenceFpga::RoutingResources> resources(new (status, true) topTB3ReferenceFpga::RoutingResources(
        &programmer, status, nVEXAK000::routingHeapResizeFn, nullptr));
    auto toA = calculate(*resources, {seed(148)}, {45});
    auto toB = calculate(*resources, {seed(148)}, {140});
    ASSERT_EQ(toA.results.size(), 1u);
    RouteConflict* none = nullptr;
    u32 n = 0;
    for (u32 id : {toA.results[0].routeId, toB.results[0].routeId}) {
        resources->reserveRoute(id, &none, &n, status);
        resources->programRoute(id, status);
    }
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(matrixModel().takeWrites(),
              (Writes{{512, 0x704}, {512, 0x80000704}, {0x31F, 0x704}, {0x31F, 0x80000704}}));
    // Unprogramming: 45 returns to its default (drive off first); 140 keeps its setting.
    resources->unprogramRoute(toA.results[0].routeId);
    resources->unprogramRoute(toB.results[0].routeId);
    EXPECT_EQ(matrixModel().takeWrites(), (Writes{{512, 0x704}, {512, 0}}));
}

}  // namespace
}  // namespace pxi_host_test
}  // namespace routingtest

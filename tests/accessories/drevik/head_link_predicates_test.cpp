// Whether the basecard links a Drevik head (slave id 182) on an RF port depends only on the build-time
// predicates: the default build refuses it and takes the port down; the head build links it.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/platform/features.h"
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "primitives/bringup/bringup_fixture.h"

namespace {

using bringuptest::BringupFixture;
using bringuptest::tStatus;
using hosthw::bringup::Endpoint;
using hosthw::bringup::SlaveIdentity;
using nVEXAK000::tAccessoryDescriptor;
using nVEXAK000::tTessorQuillonBusPrimitive;

constexpr uint32_t kDrevikId = 182;

class DrevikHeadLink : public BringupFixture {
  protected:
    tStatus scratch;
    tTessorQuillonBusPrimitive part{&board, 0x7A11, scratch};

    tStatus linkPortZero(tAccessoryDescriptor& d) {
        const auto pair = tTessorQuillonBusPrimitive::kDrevikPair;
        rig.fabric.setHead(0, SlaveIdentity{kDrevikId, pair.revision, pair.oldestAccepted});
        rig.fabric.clearHistory();
        hostkal::clearPrintedLines();
        d.typeCode = 0xDEAD;
        tStatus status;
        part.connectAccessoryPort(0, d, status);
        return status;
    }
};

TEST_F(DrevikHeadLink, TheBasecardRefusesADrevikHeadUnlessHeadsAreSupported) {
    if (featureToggleZR1HeadsSupported()) GTEST_SKIP() << "head build: the link is taken";
    tAccessoryDescriptor d{};
    const tStatus status = linkPortZero(d);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(d.typeCode, 0xDEADu);
    EXPECT_EQ(d.valid, 0);
    EXPECT_EQ(linesWith("Error: RF0's SlaveId: 0xB6 is not supported.").size(), 1u);
    // The port is taken down again: master teardown, reset pulse, teardown off; the head's endpoint reset.
    const auto writes = rig.fabric.masterSetupWrites(Endpoint::kDio);
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(writes.end() - 3, writes.end()),
              (std::vector<uint32_t>{0x0201, 0x1201, 0x0001}));
    EXPECT_EQ(rig.fabric.headSetupWrites(0), (std::vector<uint32_t>{0x1, 0x2}));
}

TEST_F(DrevikHeadLink, TheHeadBuildLinksADrevikHeadAndFillsItsDescriptor) {
    if (!featureToggleZR1HeadsSupported() || featureToggleZR1BUsesZR1Hardware()) {
        GTEST_SKIP() << "only the head build with ZR1B boards links a Drevik head";
    }
    tAccessoryDescriptor d{};
    const tStatus status = linkPortZero(d);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(d.typeCode, kDrevikId);
    EXPECT_EQ(d.port, 0);
    EXPECT_EQ(d.valid, 1);
    EXPECT_TRUE(linesWith("not supported").empty());
}

}  // namespace

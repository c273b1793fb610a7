/*
 * Tests the accessory factory against fake accessories scripted per base address in a shared
 * FakeWorld. A script sets an accessory's identity, serial number, downstream descriptors and
 * errors for its calls, while FakeWorld logs each call as "base action" and counts live
 * accessories. The fixture builds a snooping manager and a factory around a recording FPGA
 * accessor, fake port links and a master device that forwards to them. Enumeration starts from the
 * basecard's port 0 link, and each expandable accessory's downstream list is walked in turn. The
 * tests check the resulting accessory list in order, duplicate dropping, failure handling, relink,
 * removal, shutdown, drops and index mapping.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "accessories/factory/fake_accessory.h"
#include "core/regaccess/snoop/snooping_manager.h"
#include "host/kal/kal_control.h"
#include "regaccess/recording_accessor.h"

namespace factorytest {
namespace {

using nQOAPALS100::kStatusBadSize;
using nQOAPALS100::kStatusInvalidParameter;
using nQOAPALS100::kStatusMemoryFull;

constexpr u64 kGrovan = tAccessoryDescriptor::kTypeGrovanHead;
constexpr u64 kSwitch = tAccessoryDescriptor::kTypeMorvexSwitch;

// TearDown deletes the factory before the snooping manager and requires that no fake accessory is
// still alive.
class FactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeWorld::get().reset();
        tStatus status;
        snooping_ = new (status, true) SnoopingManager::SnoopingManager(nullptr, status);
        ASSERT_TRUE(status.isNotFatal());
        // Only the FPGA accessor, the port links and the master device are given; every other part
        // is null.
        factory_ = new (status, true) AccessoryDeviceFactory(nullptr, &fpga_, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, &links_, &master_);
        factory_->setCreatorLookup(&fakeLookup);
    }
    void TearDown() override {
        delete factory_;
        delete snooping_;
        EXPECT_EQ(FakeWorld::get().live, 0) << "an accessory outlived its factory";
    }

    // A head on basecard port `port` (scripted under `base`).
    FakeScript& head(u32 base, u8 port, u64 serial) {
        // A head's script gives it the Grovan B identity on the given basecard port. A switch's
        // identity also names the upstream head's product and port.
        FakeScript& s = FakeWorld::get().scripts[base];
        s.identity = identityOf(kGrovanProductCodeB, port);
        s.serial = serial;
        return s;
    }
    FakeScript& switchBehind(u32 base, u8 port, u8 headPort, u64 serial) {
        FakeScript& s = FakeWorld::get().scripts[base];
        s.identity = identityOf(kSwitchProductCode, port, kGrovanProductCodeB, headPort);
        s.serial = serial;
        return s;
    }
    // Each listed accessory's scripted base, in list order, which is how the tests identify
    // accessories.
    std::vector<u32> bases() {
        std::vector<u32> out;
        for (auto& a : factory_->getAccessories()) out.push_back(static_cast<FakeAccessory*>(a.get())->base());
        return out;
    }
    bool logged(const std::string& line) {
        auto& log = FakeWorld::get().log;
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // Enumerates with load resources but no instruction-framework resources.
    void enumerate(tStatus& snooped, tStatus& status) {
        // The second argument is null, so the snooped maps can never be registered in these tests.
        factory_->setLoadResources(snooping_, nullptr);
        factory_->enumerate(snooped, status);
    }

    regaccess_test::RecordingAccessor fpga_;
    FakePortLinks links_;
    tTessorMasterDeviceImpl master_{&links_};
    SnoopingManager::SnoopingManager* snooping_ = nullptr;
    AccessoryDeviceFactory* factory_ = nullptr;
};

// Grovan heads are built as expandable. Switch, Sulmar and Drevik accessories are built as not
// expandable. Unknown codes get invalid-parameter in accessoryStatus while status stays non-fatal,
// and expandable is set to false even when nothing is built, although it starts true.
TEST_F(FactoryTest, CreateRefusesUnknownTypeCodesAndBuildsKnownOnes) {
    struct Case {
        u64 type;
        bool built;
        bool expandable;
    } cases[] = {{kGrovan, true, true},
                 {kSwitch, true, false},
                 {tAccessoryDescriptor::kTypeSulmarHead, true, false},
                 {tAccessoryDescriptor::kTypeDrevikHead, true, false},
                 {0, false, false},
                 {7, false, false},
                 {0xFFFF, false, false}};
    for (const Case& c : cases) {
        tAccessoryPtr out;
        tStatus accessoryStatus, status;
        bool expandable = true;
        factory_->createAccessoryDevice(out, descriptorFor(1, c.type), expandable, accessoryStatus, status);
        EXPECT_EQ(static_cast<bool>(out), c.built) << c.type;
        EXPECT_EQ(expandable, c.expandable) << c.type;
        EXPECT_TRUE(status.isNotFatal());
        EXPECT_EQ(accessoryStatus.getCode(), c.built ? 0 : kStatusInvalidParameter) << c.type;
    }
}

TEST_F(FactoryTest, TheBuildsOwnTableRefusesUnknownTypeCodes) {
    for (u64 type : {u64{0}, u64{1}, u64{159}, u64{200}, ~u64{0}}) EXPECT_EQ(findAccessoryCreator(type), nullptr);
}

// The creator receives the master device, the FPGA accessor and the snooping manager set by
// setLoadResources.
TEST_F(FactoryTest, CreateHandsTheFactorysPartsToTheCreator) {
    tAccessoryPtr out;
    tStatus accessoryStatus, status;
    bool expandable = false;
    const tAccessoryDescriptor d = descriptorFor(3, kGrovan);
    factory_->setLoadResources(snooping_, nullptr);
    factory_->createAccessoryDevice(out, d, expandable, accessoryStatus, status);
    const tAccessoryCreateArgs& args = FakeWorld::get().lastArgs;
    EXPECT_EQ(args.masterDevice, &master_);
    EXPECT_EQ(args.fpgaAccessor, &fpga_);
    EXPECT_EQ(args.snoopingManager, snooping_);
}

// A construction error is reported in accessoryStatus and no object remains. A failed
// control-block allocation instead reports memory-full in status, and the object already made is
// destroyed, so none are live.
TEST_F(FactoryTest, AFailedConstructionOrControlBlockLeavesNothing) {
    FakeWorld::get().scripts[1].constructError = -52018;
    tAccessoryPtr out;
    tStatus accessoryStatus, status;
    bool expandable = false;
    factory_->createAccessoryDevice(out, descriptorFor(1, kGrovan), expandable, accessoryStatus, status);
    EXPECT_FALSE(out);
    EXPECT_EQ(accessoryStatus.getCode(), -52018);
    EXPECT_EQ(FakeWorld::get().live, 0);

    // The object is the first allocation, its shared pointer's control block the second.
    tStatus accessoryStatus2, status2;
    hostkal::failAllocationAt(2);
    factory_->createAccessoryDevice(out, descriptorFor(2, kGrovan), expandable, accessoryStatus2, status2);
    hostkal::clearAllocationFailures();
    EXPECT_FALSE(out);
    EXPECT_EQ(status2.getCode(), kStatusMemoryFull);
    EXPECT_EQ(FakeWorld::get().live, 0);
}

// Both enumerate and relinkDownstream require setLoadResources to have been called first.
TEST_F(FactoryTest, EnumerateWithoutLoadResourcesIsRefused) {
    tStatus snooped, status;
    factory_->enumerate(snooped, status);
    EXPECT_EQ(status.getCode(), kStatusInvalidParameter);
    tStatus status2;
    factory_->relinkDownstream(nullptr, 1, snooped, status2);
    EXPECT_EQ(status2.getCode(), kStatusInvalidParameter);
}

TEST_F(FactoryTest, NoAccessoryOnTheBusLeavesBothListsEmpty) {
    tStatus snooped, status;
    enumerate(snooped, status);
    EXPECT_TRUE(status.isNotFatal());
    EXPECT_TRUE(factory_->getAccessories().empty());
    EXPECT_TRUE(factory_->getNewAccessories().empty());
    // The links are refreshed exactly once, even with no accessory on the bus.
    EXPECT_EQ(links_.refreshes, 1);
    // The bus operation ends with a read of the FPGA window's last word.
    EXPECT_EQ(fpga_.readOffsets(), std::vector<uint32_t>{0x7FF8});
}

// Base 4 is a second switch with the same serial number and identity as base 2. It is created,
// then destroyed without being initialized, so the list holds one accessory per base 1 to 3.
TEST_F(FactoryTest, EnumerateFindsTheHeadAndWhatIsBehindItOnceEach) {
    head(1, 0, 100).downstream = {descriptorFor(2, kSwitch), descriptorFor(3, kSwitch), descriptorFor(4, kSwitch)};
    switchBehind(2, 0, 0, 200);
    switchBehind(3, 1, 0, 300);
    switchBehind(4, 0, 0, 200);  // the switch on port 0 again: the same serial number and identity
    links_.port0 = descriptorFor(1, kGrovan);
    tStatus snooped, status;
    enumerate(snooped, status);
    EXPECT_TRUE(status.isNotFatal());
    EXPECT_EQ(bases(), (std::vector<u32>{1, 2, 3}));
    EXPECT_TRUE(logged("4 destroy"));
    EXPECT_FALSE(logged("4 initialize"));
    EXPECT_TRUE(factory_->getNewAccessories().empty());
    // Without instruction-framework resources the snooped maps cannot be registered.
    EXPECT_EQ(snooped.getCode(), kStatusInvalidParameter);
    EXPECT_FALSE(logged("1 registerSnoopedRegMaps"));
    // Read after the basecard's link and after the head's.
    EXPECT_EQ(fpga_.readOffsets(), (std::vector<uint32_t>{0x7FF8, 0x7FF8}));
}

// A head whose initialize fails stays in the list. A head whose construction fails is not kept. In
// neither case is its downstream list walked, so switch 2 is never built.
TEST_F(FactoryTest, AHeadThatFailsBringUpStaysButNothingBehindItIsWalked) {
    struct Case {
        const char* what;
        i64 initializeError;
        i64 constructError;
        std::vector<u32> expected;
    } cases[] = {{"initialize fails", -52018, 0, {1}}, {"construction fails", 0, -52018, {}}};
    for (const Case& c : cases) {
        FakeWorld::get().reset();
        FakeScript& h = head(1, 0, 100);
        h.initializeError = c.initializeError;
        h.constructError = c.constructError;
        h.downstream = {descriptorFor(2, kSwitch)};
        switchBehind(2, 0, 0, 200);
        links_.port0 = descriptorFor(1, kGrovan);
        tStatus snooped, status;
        enumerate(snooped, status);
        EXPECT_TRUE(status.isNotFatal()) << c.what;
        EXPECT_EQ(bases(), c.expected) << c.what;
        EXPECT_FALSE(logged("1 linkDownstream")) << c.what;
        factory_->dropAll();
    }
}

// A descriptor with only a type code set fails the walk with invalid-parameter. The switch listed
// after it is never built.
TEST_F(FactoryTest, AnEmptyDescriptorFromAHeadStopsTheWalk) {
    tAccessoryDescriptor empty{};
    empty.typeCode = kSwitch;
    head(1, 0, 100).downstream = {empty, descriptorFor(2, kSwitch)};
    switchBehind(2, 0, 0, 200);
    links_.port0 = descriptorFor(1, kGrovan);
    tStatus snooped, status;
    enumerate(snooped, status);
    EXPECT_EQ(status.getCode(), kStatusInvalidParameter);
    EXPECT_EQ(bases(), std::vector<u32>{1});
}

// The second head is a Grovan head and therefore expandable, so its downstream list is walked too.
// findHeads returns the head on port 0 and the head on port 1.
TEST_F(FactoryTest, AHeadPassingASecondHeadThroughIsWalkedInTurn) {
    head(1, 0, 100).downstream = {descriptorFor(5, kGrovan)};
    head(5, 1, 500).downstream = {descriptorFor(6, kSwitch)};
    switchBehind(6, 1, 1, 600);
    links_.port0 = descriptorFor(1, kGrovan);
    tStatus snooped, status;
    enumerate(snooped, status);
    EXPECT_TRUE(status.isNotFatal());
    EXPECT_EQ(bases(), (std::vector<u32>{1, 5, 6}));
    tAccessoryPtr port0, port1;
    factory_->findHeads(port0, port1);
    ASSERT_TRUE(port0 && port1);
    EXPECT_EQ(static_cast<FakeAccessory*>(port0.get())->base(), 1u);
    EXPECT_EQ(static_cast<FakeAccessory*>(port1.get())->base(), 5u);
}

// Whatever the basecard's link found is linked downstream, of every head family: a ZR1 head on RF port 0
// passes the head on RF port 1 through; that head, not expandable, is not asked in turn.
TEST_F(FactoryTest, AZr1HeadOnPortZeroIsLinkedDownstreamToo) {
    for (u64 type : {tAccessoryDescriptor::kTypeSulmarHead, tAccessoryDescriptor::kTypeDrevikHead}) {
        SCOPED_TRACE(type);
        FakeWorld::get().reset();
        head(1, 0, 100).downstream = {descriptorFor(5, type)};
        head(5, 1, 500).downstream = {descriptorFor(6, type)};
        links_.port0 = descriptorFor(1, type);
        tStatus snooped, status;
        enumerate(snooped, status);
        EXPECT_TRUE(status.isNotFatal());
        EXPECT_EQ(bases(), (std::vector<u32>{1, 5}));
        EXPECT_TRUE(logged("1 linkDownstream"));
        EXPECT_FALSE(logged("5 linkDownstream"));
        factory_->dropAll();
    }
}

// The head is enumerated first with nothing behind it. The relink then finds switch 2 through the
// selected link, port 2, and the log records that selection.
TEST_F(FactoryTest, RelinkAddsWhatTheSelectedPortsFind) {
    head(1, 0, 100);
    links_.port0 = descriptorFor(1, kGrovan);
    tStatus snooped, status;
    enumerate(snooped, status);
    ASSERT_EQ(bases(), std::vector<u32>{1});
    FakeWorld::get().scripts[1].downstream = {descriptorFor(2, kSwitch)};
    switchBehind(2, 0, 0, 200);
    tAccessoryPtr headPtr = factory_->getAccessories()[0];
    tStatus snooped2, status2;
    factory_->relinkDownstream(headPtr.get(), 2, snooped2, status2);
    EXPECT_TRUE(status2.isNotFatal());
    EXPECT_EQ(bases(), (std::vector<u32>{1, 2}));
    EXPECT_TRUE(logged("1 linkDownstreamSelected 2"));
    // Relinking again finds the same switch: nothing is added.
    tStatus snooped3, status3;
    factory_->relinkDownstream(headPtr.get(), 2, snooped3, status3);
    EXPECT_EQ(bases(), (std::vector<u32>{1, 2}));
}

// Head 1 on port 0 has switches 2 (switch port 0) and 3 (switch port 1) and head 5 on port 1, and
// switch 6 sits behind head 5. Each flag removes only its group and keeps the rest in order, while
// 7 leaves only head 1.
TEST_F(FactoryTest, RemoveDownstreamSelectsByFlagsAndKeepsTheOrder) {
    struct Case {
        u32 flags;
        std::vector<u32> kept;
    } cases[] = {
        {0, {1, 2, 3, 5, 6}},
        {AccessoryDeviceFactory::kRemoveSwitchPort0, {1, 3, 5, 6}},
        {AccessoryDeviceFactory::kRemoveSwitchPort1, {1, 2, 5, 6}},
        {AccessoryDeviceFactory::kRemoveSwitchPort0 | AccessoryDeviceFactory::kRemoveSwitchPort1, {1, 5, 6}},
        {AccessoryDeviceFactory::kRemovePort1Heads, {1, 2, 3}},
        {7, {1}},
    };
    for (const Case& c : cases) {
        FakeWorld::get().reset();
        head(1, 0, 100).downstream = {descriptorFor(2, kSwitch), descriptorFor(3, kSwitch), descriptorFor(5, kGrovan)};
        switchBehind(2, 0, 0, 200);
        switchBehind(3, 1, 0, 300);
        head(5, 1, 500).downstream = {descriptorFor(6, kSwitch)};
        switchBehind(6, 0, 1, 600);
        links_.port0 = descriptorFor(1, kGrovan);
        tStatus snooped, status;
        enumerate(snooped, status);
        ASSERT_EQ(bases(), (std::vector<u32>{1, 2, 3, 5, 6}));
        tAccessoryPtr port0, port1;
        factory_->findHeads(port0, port1);
        factory_->removeDownstream(port0.get(), c.flags, status);
        // The pointers from findHeads would keep removed heads alive and spoil the live count
        // below.
        port0.reset();
        port1.reset();
        EXPECT_EQ(bases(), c.kept) << c.flags;
        EXPECT_EQ(FakeWorld::get().live, static_cast<int>(c.kept.size())) << c.flags;
        factory_->dropAll();
    }
}

// Shutdown runs from the last accessory to the first, so switch 3's -52007 comes before switch 2's
// -52018 and is the one kept. Shutdown removes nothing from the list.
TEST_F(FactoryTest, ShutdownAllRunsLastFirstAndKeepsTheFirstError) {
    head(1, 0, 100).downstream = {descriptorFor(2, kSwitch), descriptorFor(3, kSwitch)};
    switchBehind(2, 0, 0, 200).shutdownError = -52018;
    switchBehind(3, 1, 0, 300).shutdownError = -52007;
    links_.port0 = descriptorFor(1, kGrovan);
    tStatus snooped, status;
    enumerate(snooped, status);
    FakeWorld::get().log.clear();
    tStatus shutdown;
    factory_->shutdownAll(shutdown);
    EXPECT_EQ(FakeWorld::get().log, (std::vector<std::string>{"3 shutdown", "2 shutdown", "1 shutdown"}));
    EXPECT_EQ(shutdown.getCode(), -52007);
    EXPECT_EQ(bases(), (std::vector<u32>{1, 2, 3}));
}

// Both drops empty the list, and an outside holder keeps its accessory alive until released.
// dropForFpgaLoad also clears the snooping manager, and dropAll also frees the list's storage. The
// next enumerate sets the load resources again.
TEST_F(FactoryTest, DropsReleaseEveryAccessory) {
    head(1, 0, 100).downstream = {descriptorFor(2, kSwitch)};
    switchBehind(2, 0, 0, 200);
    links_.port0 = descriptorFor(1, kGrovan);
    for (int drop = 0; drop < 2; ++drop) {
        tStatus snooped, status;
        enumerate(snooped, status);
        ASSERT_EQ(FakeWorld::get().live, 2);
        // A holder outside the factory (a query walking the list) keeps its accessory alive.
        tAccessoryPtr held = factory_->getAccessories()[0];
        if (drop == 0) {
            factory_->dropForFpgaLoad();
            EXPECT_EQ(factory_->getSnoopingManager(), nullptr);
        } else {
            factory_->dropAll();
            EXPECT_EQ(factory_->getAccessories().capacity(), 0u);
        }
        EXPECT_TRUE(factory_->getAccessories().empty());
        EXPECT_EQ(FakeWorld::get().live, 1);
        held.reset();
        EXPECT_EQ(FakeWorld::get().live, 0);
    }
}

// The list is indexed from 0 in enumeration order: index 1 is the switch, and an index past the
// end gives null.
TEST_F(FactoryTest, TheRouterSeesTheAccessoriesInOrder) {
    head(1, 0, 100).downstream = {descriptorFor(2, kSwitch)};
    switchBehind(2, 0, 0, 200);
    links_.port0 = descriptorFor(1, kGrovan);
    tStatus snooped, status;
    enumerate(snooped, status);
    iCalFlashAccessoryList& list = *factory_;
    ASSERT_EQ(list.accessoryCount(), 2u);
    EXPECT_EQ(list.accessoryAt(1)->getIdentity(), identityOf(kSwitchProductCode, 0, kGrovanProductCodeB, 0));
    EXPECT_EQ(list.accessoryAt(2), nullptr);
}

// Heads map to their port number. A switch maps by its own port and the upstream head: behind
// Grovan A on port 0 it gets 2 or 3, and behind Grovan B on port 1 it gets 4 or 5, so switch port
// 1 behind B gives 5. An unknown product, upstream product or port gives kNoAccessoryIndex.
TEST(AccessoryIndex, FollowsPortsAndTheUpstreamHead) {
    struct Case {
        rfplatki::FlashId id;
        u32 index;
    } cases[] = {
        {identityOf(kGrovanProductCodeA, 0), 0},
        {identityOf(kDrevikProductCode, 1), 1},
        {identityOf(kSulmarProductCode, 0), 0},
        {identityOf(kSulmarProductCode, 2), kNoAccessoryIndex},
        {identityOf(kSwitchProductCode, 0, kGrovanProductCodeA, 0), 2},
        {identityOf(kSwitchProductCode, 1, kGrovanProductCodeA, 0), 3},
        {identityOf(kSwitchProductCode, 0, kGrovanProductCodeB, 1), 4},
        {identityOf(kSwitchProductCode, 1, kGrovanProductCodeB, 1), 5},
        {identityOf(kSwitchProductCode, 0, 0x1234, 0), kNoAccessoryIndex},
        {identityOf(kSwitchProductCode, 2, kGrovanProductCodeB, 1), kNoAccessoryIndex},
        {identityOf(0x1234, 0), kNoAccessoryIndex},
    };
    for (const Case& c : cases) EXPECT_EQ(accessoryIndexOf(c.id), c.index) << c.id.productCode << "/" << int(c.id.port);
}

// bringUpLink returns the links' port 1 descriptor (base 9). resetEndpoint is passed on to the
// links only while the status is not fatal.
TEST(MasterDevice, ForwardsToThePortLinksOnlyWithACleanStatus) {
    FakePortLinks links;
    links.port1 = descriptorFor(9, kGrovan);
    tTessorMasterDeviceImpl master(&links);
    tAccessoryDescriptor d{};
    tStatus status;
    master.bringUpLink(1, d, status);
    EXPECT_EQ(d.base, 9u);
    master.resetEndpoint(1, status);
    EXPECT_EQ(links.resets, 1);
    tStatus failed;
    QO_SET_STATUS(failed, -52018);
    master.resetEndpoint(1, failed);
    EXPECT_EQ(links.resets, 1);
}

// An accessory that overrides nothing reports -52002 for every call. getCapabilityField also
// returns kNoValue, and both manager getters return null.
TEST(AccessoryDeviceDefaults, ReportNotSupported) {
    class Bare final : public iAccessoryDevice {};
    Bare bare;
    auto code = [](auto call) {
        tStatus s;
        call(s);
        return s.getCode();
    };
    tAccessoryDescriptors descriptors;
    tAccessoryInterruptInfo info{};
    EXPECT_EQ(code([&](tStatus& s) { bare.initialize(s); }), -52002);
    EXPECT_EQ(code([&](tStatus& s) { bare.linkDownstream(descriptors, s); }), -52002);
    EXPECT_EQ(code([&](tStatus& s) { bare.ensureStateLevel(1, s); }), -52002);
    EXPECT_EQ(code([&](tStatus& s) { bare.handleInterrupt(info, s); }), -52002);
    EXPECT_EQ(code([&](tStatus& s) { EXPECT_EQ(bare.getCapabilityField(0, s), iAccessoryDevice::kNoValue); }), -52002);
    EXPECT_EQ(bare.getCalFlashManager(), nullptr);
    EXPECT_EQ(bare.getPrimitiveManager(), nullptr);
}

}  // namespace
}  // namespace factorytest

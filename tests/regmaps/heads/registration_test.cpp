// Registration names of each container, in the order they are made, with skipSelf, removal and a failure
// part way.
#include "head_maps.h"

namespace headmaps_test {
namespace {

// Builds the thirteen names Dio registers under prefix p, in order: p itself, then each member as
// p + "_" + window + "_" + map name, with the embedded maps of AccessoryInterface and BoardControl
// nested under their parent's name.
std::vector<std::string> bravantNames(const std::string& p) {
    const std::string acc = p + "_AccessoryInterfaceWin_AccessoryInterfaceRegMap";
    const std::string board = p + "_BoardControlWin_BoardControlRegMap";
    return {p,
            acc,
            acc + "_C3BusExpWin_AccessoryBusExpansionRegMap",
            acc + "_C4BusExpWin_AccessoryBusExpansionRegMap",
            acc + "_AccJtagInterfaceWin_JtagInterfaceRegMap",
            p + "_JtagInterfaceWin_JtagInterfaceRegMap",
            p + "_AutoConfigWin_BravantAutoConfigRegMap",
            p + "_BravantControlWin_BravantControlRegMap",
            p + "_MemInterfaceWin_MemInterfaceRegMap",
            board,
            board + "_C2BusExpWin_BusExpansionRegMap",
            p + "_FanMax6639Win_FanMax6639RegMap",
            p + "_AuxInterfaceWin_AuxInterfaceRegMap"};
}

// Three containers share one recording bus at different bases, and registry collects what they add
// and remove.
struct Fixture : testing::Test {
    RecordingAccessor bus;
    tStatus status;
    Dio dio{&bus, status, 0x1000, 0, 0x1000};
    Quorvale quorvale{&bus, status, 0x1800, 0, 0x400};
    // Kelvara gets an unlimited window, while Dio and Quorvale get bounded ones.
    Kelvara kelvara{&bus, status, 0x1C00, 0, 0xFFFFFFFF};
    NameRegistry registry;
};
using Registration = Fixture;

TEST_F(Registration, BravantRegistersThirteenNamesInOrderAndComposesTheLinkNames) {
    for (const char* prefix : {"Bravant0_DioRegMap", "Bravant1_DioRegMap"}) {
        NameRegistry names;
        tStatus local;
        // Each prefix uses its own fresh registry, so the two passes cannot see each other's
        // names.
        dio.addToDispatcher(names, local, prefix);
        EXPECT_EQ(local.getCode(), 0);
        EXPECT_EQ(names.added, bravantNames(prefix));
        // the link names are set after the fan controller and before the aux interface; none is registered
        EXPECT_STREQ(dio.BiasBoardQuillonBusName.text, (std::string(prefix) + "_BiasBoardQuillonBus").c_str());
        EXPECT_STREQ(dio.Kelvara0QuillonBusName.text, (std::string(prefix) + "_Kelvara0QuillonBus").c_str());
        EXPECT_STREQ(dio.Kelvara1QuillonBusName.text, (std::string(prefix) + "_Kelvara1QuillonBus").c_str());
        // Removal goes through the names in the same order as registration, not in reverse, and
        // leaves the registry empty.
        dio.removeFromDispatcher(names, local, prefix);
        EXPECT_EQ(local.getCode(), 0);
        EXPECT_EQ(names.removed, bravantNames(prefix));
        EXPECT_TRUE(names.names.empty());
    }
    // Neither registration nor removal touches the bus.
    EXPECT_TRUE(bus.log.empty());
}

TEST_F(Registration, EachContainerRegistersItsNamesInMemberOrder) {
    const std::string q = "Bias0_QuorvaleRegMap";
    const std::string k = "Quorvale1Kelvara0RegMap";
    // Quorvale adds four names and Kelvara five, one after the other into the same registry.
    quorvale.addToDispatcher(registry, status, q.c_str());
    kelvara.addToDispatcher(registry, status, k.c_str());
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(registry.added, (std::vector<std::string>{q, q + "_AutoConfigWin_BiasAutoConfigRegMap",
                                                        q + "_BiasControlWin_BiasControlRegMap",
                                                        q + "_AuxInterfaceWin_AuxInterfaceRegMap", k,
                                                        k + "_KelvaraBiasControlWin_KelvaraBiasControlRegMap",
                                                        k + "_MemInterfaceWin_MemInterfaceRegMap",
                                                        k + "_AutoConfigWin_AutoConfigRegMap",
                                                        k + "_AuxInterfaceWin_AuxInterfaceRegMap"}));
}

TEST_F(Registration, NullNamesAreTheDefaultNames) {
    // With no name given, each container registers under a default name such as "DioRegMap".
    dio.addToDispatcher(registry, status);
    quorvale.addToDispatcher(registry, status);
    kelvara.addToDispatcher(registry, status);
    // 13 Dio names come first, so Quorvale starts at index 13 and Kelvara at index 13 + 4 = 17.
    ASSERT_EQ(registry.added.size(), 13u + 4u + 5u);
    EXPECT_EQ(registry.added[0], "DioRegMap");
    EXPECT_EQ(registry.added[13], "QuorvaleRegMap");
    EXPECT_EQ(registry.added[17], "KelvaraRegMap");
    // The link names are built from the default prefix as well.
    EXPECT_STREQ(dio.Kelvara1QuillonBusName.text, "DioRegMap_Kelvara1QuillonBus");
}

TEST_F(Registration, SkipSelfRegistersAndRemovesExactlyTheMembers) {
    const std::vector<std::string> all = bravantNames("Bravant0_DioRegMap");
    // With skipSelf the prefix itself is left out, so only the twelve member names are added.
    dio.addToDispatcher(registry, status, "Bravant0_DioRegMap", true);
    EXPECT_EQ(registry.added, std::vector<std::string>(all.begin() + 1, all.end()));
    dio.removeFromDispatcher(registry, status, "Bravant0_DioRegMap", true);
    EXPECT_EQ(registry.removed, std::vector<std::string>(all.begin() + 1, all.end()));
    EXPECT_TRUE(registry.names.empty());
    EXPECT_EQ(status.getCode(), 0);
    quorvale.addToDispatcher(registry, status, "Q", true);
    kelvara.addToDispatcher(registry, status, "K", true);
    // Without their own names, Quorvale leaves 3 members and Kelvara 4.
    EXPECT_EQ(registry.names.size(), 3u + 4u);
    // an embedded map's parent with skipSelf still handles its embedded maps
    NameRegistry embedded;
    // With skipSelf AccessoryInterfaceWin registers only its three embedded maps, so removal hands
    // back exactly those three.
    dio.AccessoryInterfaceWin.addToDispatcher(embedded, status, "A", true);
    dio.AccessoryInterfaceWin.removeFromDispatcher(embedded, status, "A", true);
    EXPECT_EQ(embedded.removed, (std::vector<std::string>{"A_C3BusExpWin_AccessoryBusExpansionRegMap",
                                                          "A_C4BusExpWin_AccessoryBusExpansionRegMap",
                                                          "A_AccJtagInterfaceWin_JtagInterfaceRegMap"}));
    EXPECT_EQ(status.getCode(), 0);
}

// A failed add ends the registration of the names after it; removal still tries every name on a fresh
// status, so nothing registered outlives the container, and reports the first name it did not find.
TEST_F(Registration, AfterAFailureRemovalStillReachesEveryName) {
    const std::vector<std::string> all = bravantNames("Bravant1_DioRegMap");
    // Makes each of the thirteen names in turn the one whose add fails.
    for (size_t failing = 0; failing < all.size(); ++failing) {
        SCOPED_TRACE(all[failing]);
        NameRegistry names;
        names.failAdd = all[failing];
        tStatus add;
        dio.addToDispatcher(names, add, "Bravant1_DioRegMap");
        // The registry's failure code is what reaches the add status.
        EXPECT_EQ(add.getCode(), -52000);
        // The names before the failing one were added; the failing one and every name after it
        // were not.
        EXPECT_EQ(names.added, std::vector<std::string>(all.begin(), all.begin() + failing));
        tStatus remove;
        dio.removeFromDispatcher(names, remove, "Bravant1_DioRegMap");
        // Removal asks for all thirteen names, including those never added.
        EXPECT_EQ(names.removed, all);
        EXPECT_TRUE(names.names.empty());
        // The removal status reports the first name that was not found, which is the one whose add
        // failed.
        EXPECT_EQ(remove.getCode(), kNotRegistered);
    }
}

// The Quorvale container offers the helper that composes its names, for the Bravant board's link names.
TEST_F(Registration, QuorvaleComposesNamesAsItsRegistrationDoes) {
    arm::tNameBuffer out;
    // The helper joins the two parts with an underscore and returns true on success.
    EXPECT_TRUE(Quorvale::arm_append_name("Bravant0_DioRegMap", "BiasBoardQuillonBus", out, status));
    EXPECT_STREQ(out.text, "Bravant0_DioRegMap_BiasBoardQuillonBus");
    // Dio has been constructed but not registered, so its link name is still empty.
    EXPECT_STREQ(dio.BiasBoardQuillonBusName.text, "");  // the link names are empty until registration
    tStatus failed;
    QO_SET_STATUS(failed, -52000);
    // Given a status that already failed, the helper returns false.
    EXPECT_FALSE(Quorvale::arm_append_name("a", "b", out, failed));
}

TEST_F(Registration, ANameTooLongForTheBufferIsRefusedAndLeavesNoMember) {
    // The prefix itself fits, but 20 characters leave no room for the member suffixes such as
    // "_AccessoryInterfaceWin_AccessoryInterfaceRegMap".
    const std::string prefix(arm::kMaxRegistrationName - 20, 'x');
    dio.addToDispatcher(registry, status, prefix.c_str());
    EXPECT_EQ(status.getCode(), kUnknownId);
    // Only the prefix is added; the first member name that is too long stops the rest, and the
    // status reports kUnknownId.
    EXPECT_EQ(registry.added, std::vector<std::string>{prefix});
    tStatus remove;
    dio.removeFromDispatcher(registry, remove, prefix.c_str());
    // Removal clears the prefix that was added, leaving the registry empty.
    EXPECT_TRUE(registry.names.empty());
}

// Identifier operations on a container itself are refused; its members answer through their own maps.
TEST_F(Registration, ContainersOwnNoRegisters) {
    arm::tMapInterface* containers[] = {&dio, &quorvale, &kelvara};
    // Each id has 0x80 in its top byte, the whole-id form of a register of one of the container's
    // members.
    const u32 memberIds[] = {0x80F3CB2F, 0x804B7963, 0x80D4B15E};
    for (int i = 0; i < 3; ++i) {
        arm::tMapInterface& map = *containers[i];
        tStatus get, set, read, write, flush, refresh, format;
        u64 value = 9;
        map.get(memberIds[i], value, get, 0);
        // Get and read refuse the id yet still set the output to 0, overwriting the sentinel 9.
        EXPECT_EQ(value, 0u);
        map.set(memberIds[i], 1, set, 0);
        value = 9;
        map.read(memberIds[i], value, read, 0);
        EXPECT_EQ(value, 0u);
        map.write(memberIds[i], 1, true, write, 0);
        map.flush(memberIds[i], true, flush, 0);
        map.refresh(memberIds[i], refresh, 0);
        u32 count = 4;
        arm::FieldType types[4];
        u64 masks[4];
        map.getRegisterFormat(memberIds[i], count, types, masks, format);
        for (tStatus* s : {&get, &set, &read, &write, &flush, &refresh}) EXPECT_EQ(s->getCode(), kUnknownId);
        // Formats are refused with kUnknownRegister, and count is set to 0.
        EXPECT_EQ(format.getCode(), kUnknownRegister);
        EXPECT_EQ(count, 0u);
        EXPECT_STREQ(map.getVersion(), "");
        EXPECT_STREQ(map.getOldestCompatibleVersion(), "");
    }
    // No refused call touched the bus.
    EXPECT_TRUE(bus.log.empty());
}

}  // namespace
}  // namespace headmaps_test

// Maps of the catalogue that share a default name are each found by the names they are registered
// under (container, window and map name), and by their namespace; register names then resolve
// against the right map.
#include <gtest/gtest.h>

#include <string>

#include "tools/vexak-sim/reg_names.h"

namespace {

TEST(CatalogueNames, MapsSharingADefaultNameAreEachFoundByTheirOwnRegistration) {
    const struct {
        const char* registration;
        const char* scope;
    } rows[] = {
        {"Modem_ModemCommonRegMap_CalFlashWin_MemInterfaceRegMap", "nMemInterfaceRegMap"},
        {"ModemCommonRegMap_CalFlashWin_MemInterfaceRegMap", "nMemInterfaceRegMap"},
        {"Bravant0_DioRegMap_MemInterfaceWin_MemInterfaceRegMap", "nShared::nMemInterfaceRegMap"},
        {"Kelvara1_KelvaraRegMap_MemInterfaceWin_MemInterfaceRegMap", "nShared::nMemInterfaceRegMap"},
        {"nMemInterfaceRegMap", "nMemInterfaceRegMap"},
        {"nShared::nMemInterfaceRegMap", "nShared::nMemInterfaceRegMap"},
        {"nZR1::nMemInterfaceRegMap", "nZR1::nMemInterfaceRegMap"},
        {"nZR1B::nMemInterfaceRegMap", "nZR1B::nMemInterfaceRegMap"},
        // Maps without a namesake keep being found by their default name alone.
        {"Lo1_Lo1CommonRegMap", "nLo1CommonRegMap"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.registration);
        const auto* entry = regnames::mapOf(row.registration);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->scope, row.scope);
    }
    // A window name that only begins a placement names nothing more than the default name does.
    const auto* plain = regnames::mapOf("X_MemInterfaceRegMap");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->name, "MemInterfaceRegMap");
}

TEST(CatalogueNames, RegisterNamesResolveAgainstTheMapTheRegistrationNames) {
    // Both maps have FlashOpSetup; resolving it through either registration gives that map's identifier.
    const std::string basecard = "Modem_ModemCommonRegMap_CalFlashWin_MemInterfaceRegMap";
    const std::string head = "Bravant0_DioRegMap_MemInterfaceWin_MemInterfaceRegMap";
    auto idOf = [](const arm::catalog::tMapEntry& map, const char* reg) -> uint32_t {
        for (u32 r = 0; r < map.registerCount; ++r)
            if (std::string(map.registers[r].name) == reg)
                return map.registers[r].writeView != 0 ? map.registers[r].writeView : map.registers[r].readView;
        return 0;
    };
    for (const std::string& registration : {basecard, head}) {
        SCOPED_TRACE(registration);
        const auto* map = regnames::mapOf(registration);
        ASSERT_NE(map, nullptr);
        uint32_t id = 0;
        std::string why;
        ASSERT_TRUE(regnames::resolveId(registration, "FlashOpSetup", id, why)) << why;
        EXPECT_EQ(id, idOf(*map, "FlashOpSetup"));
        EXPECT_NE(id, 0u);
    }
    EXPECT_NE(regnames::mapOf(basecard), regnames::mapOf(head));
}

}  // namespace

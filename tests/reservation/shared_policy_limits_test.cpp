// What the shared policy core bounds and forgets: the settings a list-mode client may stage, and the
// holders a device reset drops together with the records.
#include "core/reservation/lo_policies.h"
#include "core/reservation/suggested_policies.h"
#include "tests/reservation/support.h"

namespace {

using namespace restest;
using rfvrdreserve_impl::kMaxStagedSettings;

TEST(SharedPolicyLimits, AListModeClientStagesAtMostTheCap) {
    tStatus built;
    nVEXAK000::SuggestedSettingsListModePolicy policy("IF0 Switch", built);
    tStatus status;
    policy.deploySettings(client(5), 0, status);
    policy.setIsListModeActive(client(5), true, status);
    // The setting held when the list began is staged with the first deploy: cap - 1 new ones fit.
    for (u32 v = 1; v < kMaxStagedSettings; ++v) policy.deploySettings(client(5), v, status);
    ASSERT_TRUE(status.isSuccess());
    auto* record = policy.records().find(client(5));
    EXPECT_EQ(record->stagedSettings.size(), kMaxStagedSettings);
    // A setting already staged changes nothing and is accepted.
    policy.deploySettings(client(5), 7, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(record->settings, 7u);
    // One more distinct setting: refused, the record as it was.
    const uint64_t before = liveBlocks();
    policy.deploySettings(client(5), 9999, status);
    EXPECT_EQ(status.getCode(), -52000);
    EXPECT_EQ(record->settings, 7u);
    EXPECT_EQ(record->stagedSettings.size(), kMaxStagedSettings);
    EXPECT_EQ(liveBlocks(), before);
    // Leaving list mode empties the list; the next list starts from nothing.
    tStatus again;
    policy.setIsListModeActive(client(5), false, again);
    policy.deploySettings(client(5), 9999, again);
    EXPECT_TRUE(again.isSuccess());
}

TEST(SharedPolicyLimits, ADeviceResetDropsTheHoldersWithTheRecords) {
    tStatus status;
    nVEXAK000::tLoReservationSharedListModePolicy<brannicLo::LoCommonPathSwitchSettings> policy(
        "LO1 Common Switch", kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, status);
    brannicLo::LoCommonPathSwitchSettings setting{0, 0, {}, 3};
    policy.deploySettings(client(5), setting, status);
    reservation_ReservationDirtiness dirtiness = 0;
    ReservationClientID conflicting;
    policy.reserve(client(5), dirtiness, conflicting, status);
    policy.markSettingsCommitted(status);
    ASSERT_EQ(policy.currentHolder, client(5));
    ASSERT_EQ(policy.committedHolder, client(5));
    policy.deviceReset();
    EXPECT_TRUE(policy.currentHolder.isNull());
    EXPECT_TRUE(policy.committedHolder.isNull());
    EXPECT_EQ(policy.currentSettings.comSel, 3u);  // the settings stay
    EXPECT_EQ(policy.committedSettings.comSel, 3u);
    // With no holder left, a commit preparation writes the agreed setting instead of failing on a
    // holder no release could ever clear.
    brannicLo::LoCommonPathSwitchSettings out{};
    tStatus prepare;
    EXPECT_TRUE(policy.prepareSettingsToCommitOptionalCommit(out, client(6), prepare));
    EXPECT_TRUE(prepare.isSuccess());
}

}  // namespace

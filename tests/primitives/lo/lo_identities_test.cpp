// The LO identity records and the ids and message types of the LO calls, against their tables.
#include <gtest/gtest.h>

#include "core/primitives/lo/lo_identities.h"

namespace {

using namespace nVEXAK000;

// Each identity record holds its LO index and eight component uids of the form group, component,
// 0. Index 2 has no record in this table.
TEST(LoIdentities, RecordsHoldTheirIndexAndComponentIdentifiers) {
    struct Row {
        const LoIdentity* identity;
        u32 loIndex;
        u16 groups[8];
        u8 components[8];
    };
    const Row rows[] = {
        {&kLo1AIdentity, 0, {64, 128, 3, 128, 128, 128, 1, 1}, {62, 220, 52, 221, 222, 223, 240, 241}},
        {&kLo1BIdentity, 1, {64, 128, 3, 128, 128, 128, 1, 1}, {63, 220, 53, 224, 225, 226, 243, 244}},
        {&kLo2TxIdentity, 3, {64, 128, 3, 128, 128, 128, 1, 1}, {65, 230, 50, 231, 232, 233, 203, 204}},
        {&kLo2RxIdentity, 4, {64, 128, 3, 128, 128, 128, 1, 1}, {64, 230, 51, 234, 235, 236, 223, 224}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.loIndex);
        EXPECT_EQ(r.identity->loIndex, r.loIndex);
        for (int k = 0; k < 8; ++k) {
            // The whole uid is compared, including the third field, which is 0 in every row.
            EXPECT_EQ(r.identity->uids[k], (ConfigV1ki::ComponentUID{r.groups[k], r.components[k], 0})) << k;
        }
    }
    // A pair shares UID 1.
    EXPECT_EQ(kLo1AIdentity.uids[1], kLo1BIdentity.uids[1]);
    // The two synthesizers of a pair share uid 1: component 220 for LO1 and 230 for LO2.
    EXPECT_EQ(kLo2TxIdentity.uids[1], kLo2RxIdentity.uids[1]);
}

TEST(LoIdentities, IdsMessageTypesAndContext) {
    // Target ids run from 0 to 10. Ids 6, 7 and 8 are the reset, commit and Lorvane targets,
    // checked below.
    const u32 parts[] = {kLoTargetLo1ASynth, kLoTargetLo1BSynth, kLoTargetLo1CommonPath, kLoTargetLo2TxSynth,
                         kLoTargetLo2RxSynth, kLoTargetLo2CommonPath, kLoTargetLo1APath, kLoTargetLo1BPath};
    const u32 expected[] = {0, 1, 2, 3, 4, 5, 9, 10};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(parts[i], expected[i]);
    EXPECT_EQ(u32{kLoTargetResetCommonPaths}, 6u);
    EXPECT_EQ(u32{kLoTargetCommit}, 7u);
    EXPECT_EQ(u32{kLoTargetLorvaneLo}, 8u);
    EXPECT_EQ(u32{kLoMessageForcedPreCommit}, 3u);
    EXPECT_EQ(u32{kLoMessageArmLockDetection}, 5u);
    // The context: the client, then the value (the subsystem of commits and arming).
    const u8 bytes[8] = {7, 0, 0, 0, 2, 0, 0, 0};
    LoMessageContext context;
    static_assert(sizeof(context) == sizeof(bytes));
    __builtin_memcpy(&context, bytes, sizeof(bytes));
    EXPECT_EQ(context.client.value, 7u);
    EXPECT_EQ(context.direction, 2u);
    // The flags take 7 bytes, with no padding up to 8.
    EXPECT_EQ(sizeof(LoCommitFlags), 7u);
}

}  // namespace

// What the LO subsystem and its eight parts share: the ids that name the parts and actions in the LO
// calls, the fixed identity record of each LO, the message types and context, and the change flags of
// a commit. The settings records themselves (brannicLo::LoSettings, LoSettingsBlock) are those of the
// LO reservation policies.
#pragma once

#include "core/platform/types.h"
#include "core/primitives/framework/config_records.h"
#include "core/reservation/lo_settings.h"

namespace nVEXAK000 {

// Names an LO part (0-5, 9, 10) or an LO action (6-8) in every LO call.
enum LoTargetId : u32 {
    kLoTargetLo1ASynth = 0,
    kLoTargetLo1BSynth = 1,
    kLoTargetLo1CommonPath = 2,
    kLoTargetLo2TxSynth = 3,
    kLoTargetLo2RxSynth = 4,
    kLoTargetLo2CommonPath = 5,
    kLoTargetResetCommonPaths = 6,  // reset message: both common paths back to their defaults
    kLoTargetCommit = 7,            // commit messages: the LO commit
    kLoTargetLorvaneLo = 8,         // the external LO's policy
    kLoTargetLo1APath = 9,
    kLoTargetLo1BPath = 10,
};

enum LoMessageType : u32 {
    kLoMessageCommit = 0,          // write what changed, subsystem from the context's value
    kLoMessagePreCommit = 1,       // only the protective steps: attenuations raised, never lowered
    kLoMessageForcedCommit = 2,    // every part written
    kLoMessageForcedPreCommit = 3,
    kLoMessageReset = 4,
    kLoMessageArmLockDetection = 5,  // for the subsystem in the context's value
};

// The calling session's client and a value: for commits and arming, the list-mode subsystem (1, or
// anything else for 2) whose lock-management block and settling-timer bank the parts use. The same
// eight bytes as every configuration message's session information.
using LoMessageContext = ConfigV1ki::SessionInformation;
static_assert(sizeof(LoMessageContext) == 8);

// The fixed identity of one LO: its index (0 LO1A, 1 LO1B, 3 LO2Tx, 4 LO2Rx) and eight component
// identifiers. UID 0 is the synthesizer, whose shared settling timer the synthesizer and the LO1 path
// both use; UID 1 is shared by the two LOs of a pair and registered only by LO1A and LO2Tx.
struct LoIdentity {
    u32 loIndex;
    ConfigV1ki::ComponentUID uids[8];
};

extern const LoIdentity kLo1AIdentity;
extern const LoIdentity kLo1BIdentity;
extern const LoIdentity kLo2TxIdentity;
extern const LoIdentity kLo2RxIdentity;

// Set while the policy set prepares a commit: that part's committed setting changes. The LO2 common
// path has no flag; it is asked at every commit.
struct LoCommitFlags {
    bool lo1ASynth;
    bool lo1BSynth;
    bool lo2TxSynth;
    bool lo2RxSynth;
    bool lo1APath;
    bool lo1BPath;
    bool lo1CommonPath;
};

// One synthesizer's settle-after-lock setting as a synthesizer primitive keeps it per subsystem:
// lockSettleDisabled non-zero means that subsystem's settling does not wait for this lock;
// lockSettleTime is in microseconds.
struct LoSettleAfterLock {
    u32 lockSettleDisabled;
    u32 lockSettleTime;
};

// The slices of the settings block that the LO parts stage: 112 bytes per LO1, 116 per LO2, 16 per
// common path.
using Lo1Slice = brannicLo::Lo1Settings;
using Lo2Slice = brannicLo::Lo2Settings;
using LoCommonPathSlice = brannicLo::LoCommonPathSettings;
static_assert(sizeof(Lo1Slice) == 112 && sizeof(Lo2Slice) == 116 && sizeof(LoCommonPathSlice) == 16);

}  // namespace nVEXAK000

// Build-time feature predicates: optional accessory-head support, switched at build time. All are
// false in the kernel-ready object and in the default build; a host build switches one on with the
// compile definition VEXAK_FEATURE_<NAME>=1 (CMake: -DVEXAK_FEATURES=<NAME>;<NAME>...).
//
//   NAME                     predicate
//   ZR1B_USES_ZR1_HARDWARE   featureToggleZR1BUsesZR1Hardware
//   ZR1_HEADS_SUPPORTED      featureToggleZR1HeadsSupported
//   ZR1_LINK_LO_BIAS         featureToggleZR1LinkLoBias
//   ZR1_LINK_DUAL_BIAS       featureToggleZR1LinkDualBias
//   ZR1_LINK_L2_BIAS         featureToggleZR1LinkL2Bias
//   ZR1_LINK_FEM             featureToggleZR1LinkFem
//   ZR1_POWER_ON_DISABLED    featureToggleZR1PowerOnDisabled
//   ZR1_BIAS_AMPLIFIERS      featureToggleZR1BiasAmplifiers
//
// Callers test them at run time (not with the preprocessor), so both settings are always compiled.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/status.h"

#ifndef VEXAK_FEATURE_ZR1B_USES_ZR1_HARDWARE
#define VEXAK_FEATURE_ZR1B_USES_ZR1_HARDWARE 0
#endif
#ifndef VEXAK_FEATURE_ZR1_HEADS_SUPPORTED
#define VEXAK_FEATURE_ZR1_HEADS_SUPPORTED 0
#endif
#ifndef VEXAK_FEATURE_ZR1_LINK_LO_BIAS
#define VEXAK_FEATURE_ZR1_LINK_LO_BIAS 0
#endif
#ifndef VEXAK_FEATURE_ZR1_LINK_DUAL_BIAS
#define VEXAK_FEATURE_ZR1_LINK_DUAL_BIAS 0
#endif
#ifndef VEXAK_FEATURE_ZR1_LINK_L2_BIAS
#define VEXAK_FEATURE_ZR1_LINK_L2_BIAS 0
#endif
#ifndef VEXAK_FEATURE_ZR1_LINK_FEM
#define VEXAK_FEATURE_ZR1_LINK_FEM 0
#endif
#ifndef VEXAK_FEATURE_ZR1_POWER_ON_DISABLED
#define VEXAK_FEATURE_ZR1_POWER_ON_DISABLED 0
#endif
#ifndef VEXAK_FEATURE_ZR1_BIAS_AMPLIFIERS
#define VEXAK_FEATURE_ZR1_BIAS_AMPLIFIERS 0
#endif

// The accessory factory makes a Drevik device for every type code but Grovan and Morvex; the
// accessory-bus link expects ZR1-generation firmware and board identifiers on ZR1B heads.
inline bool featureToggleZR1BUsesZR1Hardware() {
    return VEXAK_FEATURE_ZR1B_USES_ZR1_HARDWARE != 0;
}
// The accessory-bus link accepts Drevik (slave identifier 182) and Sulmar (176) heads.
inline bool featureToggleZR1HeadsSupported() {
    return VEXAK_FEATURE_ZR1_HEADS_SUPPORTED != 0;
}
// The ZR1B head links and powers its LO bias board.
inline bool featureToggleZR1LinkLoBias() {
    return VEXAK_FEATURE_ZR1_LINK_LO_BIAS != 0;
}
// The ZR1B head links and powers its Tx and Rx bias boards.
inline bool featureToggleZR1LinkDualBias() {
    return VEXAK_FEATURE_ZR1_LINK_DUAL_BIAS != 0;
}
// The ZR1B head links and powers its L2 bias board (and links its front-end board).
inline bool featureToggleZR1LinkL2Bias() {
    return VEXAK_FEATURE_ZR1_LINK_L2_BIAS != 0;
}
// The ZR1B head links its front-end board.
inline bool featureToggleZR1LinkFem() {
    return VEXAK_FEATURE_ZR1_LINK_FEM != 0;
}
// The ZR1 and ZR1B power sequences skip power-on.
inline bool featureToggleZR1PowerOnDisabled() {
    return VEXAK_FEATURE_ZR1_POWER_ON_DISABLED != 0;
}
// The bias-amplifier power steps of the ZR1 and ZR1B bias boards run.
inline bool featureToggleZR1BiasAmplifiers() {
    return VEXAK_FEATURE_ZR1_BIAS_AMPLIFIERS != 0;
}

// Auxiliary-interface check of a board identifier read from an accessory board: -52018 when it is not
// the one expected.
inline void checkBoardId(i32 identifierRead, i32 identifierExpected, nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    if (identifierRead != identifierExpected) QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
}

/*
 * Defines the four constant LO identity records, each holding an LO index and eight component
 * identifiers whose third field is zero.
 */
#include "core/primitives/lo/lo_identities.h"

namespace nVEXAK000 {

namespace {

// Builds a component identifier from group and component numbers, with the third field set to 0.
constexpr ConfigV1ki::ComponentUID uid(u16 group, u8 component) { return ConfigV1ki::ComponentUID{group, component, 0}; }

}  // namespace

// Constant-initialised: no start-up code builds them.
constinit const LoIdentity kLo1AIdentity = {
    0, {uid(64, 62), uid(128, 220), uid(3, 52), uid(128, 221), uid(128, 222), uid(128, 223), uid(1, 240), uid(1, 241)}};
// LO1A and LO1B share UID 1 (128, 220), as LO2Tx and LO2Rx share (128, 230). appendUids registers
// the shared UID only for indices 0 and 3.
constinit const LoIdentity kLo1BIdentity = {
    1, {uid(64, 63), uid(128, 220), uid(3, 53), uid(128, 224), uid(128, 225), uid(128, 226), uid(1, 243), uid(1, 244)}};
constinit const LoIdentity kLo2TxIdentity = {
    3, {uid(64, 65), uid(128, 230), uid(3, 50), uid(128, 231), uid(128, 232), uid(128, 233), uid(1, 203), uid(1, 204)}};
constinit const LoIdentity kLo2RxIdentity = {
    4, {uid(64, 64), uid(128, 230), uid(3, 51), uid(128, 234), uid(128, 235), uid(128, 236), uid(1, 223), uid(1, 224)}};

}  // namespace nVEXAK000

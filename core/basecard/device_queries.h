// Device queries of the basecard that need no accessory: the firmware revision text and window check,
// and the board self-test over the register-map tree.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regmaps/basecard/tessor_board.h"

namespace nVEXAK000 {

constexpr i32 kStatusMalformedRevision = -1074097800;  // a malformed firmware revision text
constexpr i32 kStatusFirmwareTooOld = -1074098141;     // what the driver reads, a table or firmware, is too old
constexpr i32 kStatusDriverTooOld = -1074098139;       // the driver is older than what it reads supports
constexpr u32 kBoardSignature = 0x32004254;
// SlaveSignature bits 16-31 of the three windows of each daughter board.
constexpr u16 kIfSlaveId = 0x78;
constexpr u16 kLo1SlaveId = 0x79;
constexpr u16 kModemSlaveId = 0x77;

// "M.m.uXb": major < 256, minor and update < 16, phase d/a/b/f, build < 16384, no leading zero before
// another digit; parsing ends at the first non-digit after the build. Malformed: -1074097800 and 0.
u32 parseFirmwareRevision(const char* text, nQOAPALS100::tStatus& status);

struct tRevisionPair {
    u32 current;
    u32 oldest;
};
// The revisions this driver supports for a model's subsystem id (Varnel and Pellin "1.0.1f0" both;
// Tessor and any other identity "1.0.2f0" and "1.0.1f0").
tRevisionPair driverRevisionsFor(u16 subsystemId);

// The driver (requester) against the firmware (target): firmware current below the driver's oldest
// -1074098141; driver current below the firmware's oldest -1074098139; firmware pair inverted -52003;
// driver pair inverted -52018; the later test wins.
void checkFirmwareRevision(u32 driverCurrent, u32 driverOldest, u32 firmwareCurrent, u32 firmwareOldest,
                           nQOAPALS100::tStatus& status);

// The core board's signature, then each daughter board's three auxiliary interfaces: SlaveStatus bit 0
// and SlaveSignature bits 16-31 (IF, LO1, modem). -52003 without a tree, -52006 for a register outside
// its window, -52018 for a wrong signature or a failing board.
void boardSelfTest(nTessorBoard::tTessorBoard* board, nQOAPALS100::tStatus& status);

}  // namespace nVEXAK000

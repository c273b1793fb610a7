/*
 * Defines the up and down step tables of the modem, IF and LO1 boards' power sequences, which
 * tBoardPower runs in order. Each up table switches on conversion enables first, then regulation
 * bits, then output control last. Each down table undoes the same bits in reverse, output first.
 * Steps that switch a bit on name it as a check, so a power-up reads the register back after the
 * step's wait. Each exported tBoardSequences pairs a board's up table with its down table, which
 * powerUp runs in full after a failed check.
 */
#include "core/primitives/bringup/board_power_steps.h"

namespace nVEXAK000::boardpower {

namespace {

// Single-bit mask; n stays below 32, since a shift by 32 or more is not allowed in a constant
// expression.
constexpr u32 bit(u32 n) {
    return 1u << n;
}

// By default a step has no read-back check, so only steps given check0 (and check1) are verified
// on power-up; a check is a bit number, e.g. check0 = 12 reads back bit 12.
constexpr tPowerStep step(tPowerRegister reg, u32 mask, u32 value, tPowerWrite write, u8 wait,
                          i8 check0 = kNoCheck, i8 check1 = kNoCheck) {
    return tPowerStep{reg, mask, value, write, wait, {check0, check1}};
}
// One regulation bit switched on (checked) or off.
constexpr tPowerStep regulationOn(u32 n, u8 wait) {
    // The check is the same bit that was set, so regulationOn(11, 2) sets bit 11, waits 2 ms, then
    // requires bit 11 to read back 1.
    return step(kRegulation, bit(n), bit(n), kWriteAlways, wait, static_cast<i8>(n));
}
constexpr tPowerStep regulationOff(u32 n, u8 wait) {
    // No check, as down tables run without read-back.
    return step(kRegulation, bit(n), 0, kWriteAlways, wait);
}

// The modem and IF conversion groups: an enable bit and its 2-bit field(s), fields at 1 when on.
constexpr u32 kGroupA = bit(0) | (3u << 1) | (3u << 5);
// Enable bit 0 set and both 2-bit fields (bits 2:1 and 6:5) at 1: 0x23 within the group mask 0x67.
constexpr u32 kGroupAOn = bit(0) | (1u << 1) | (1u << 5);
// Group A's fields at 1 with the enable bit clear (0x22), the state the modem down table leaves.
constexpr u32 kGroupAFields = (1u << 1) | (1u << 5);
// Enable bit 12 and field bits 14:13; on gives 0x3000 within mask 0x7000.
constexpr u32 kGroupC = bit(12) | (3u << 13);
constexpr u32 kGroupCOn = bit(12) | (1u << 13);
// Enable bit 8 and field bits 10:9; on gives 0x300 within mask 0x700.
constexpr u32 kGroupB = bit(8) | (3u << 9);
constexpr u32 kGroupBOn = bit(8) | (1u << 9);

// Modem power-up: three conversion groups, each checked on its enable bit after 20 ms, then twelve
// regulation bits 2 ms apart, then output bit 0 and bits 8:4 together, unchecked.
constexpr tPowerStep kModemUp[] = {
    step(kConversion, kGroupA, kGroupAOn, kWriteAlways, 20, 0),
    step(kConversion, kGroupC, kGroupCOn, kWriteAlways, 20, 12),
    step(kConversion, kGroupB, kGroupBOn, kWriteAlways, 20, 8),
    regulationOn(11, 2),
    regulationOn(10, 2),
    regulationOn(9, 2),
    regulationOn(7, 2),
    regulationOn(6, 2),
    regulationOn(5, 2),
    regulationOn(4, 2),
    regulationOn(3, 2),
    regulationOn(1, 2),
    regulationOn(0, 2),
    regulationOn(13, 2),
    regulationOn(12, 2),
    step(kOutput, bit(0) | (0x1Fu << 4), bit(0) | (0x1Fu << 4), kWriteAlways, 0),
};

// The modem's conversion fields stay at 1 when its board is off.
constexpr tPowerStep kModemDown[] = {
    step(kOutput, bit(0) | (0x1Fu << 4), 0, kWriteAlways, 0),
    regulationOff(12, 2),
    regulationOff(13, 2),
    regulationOff(0, 2),
    regulationOff(1, 2),
    regulationOff(3, 2),
    regulationOff(4, 2),
    regulationOff(5, 2),
    regulationOff(6, 2),
    regulationOff(7, 2),
    regulationOff(9, 2),
    regulationOff(10, 2),
    regulationOff(11, 2),
    step(kConversion, kGroupB, 1u << 9, kWriteAlways, 20),
    step(kConversion, kGroupC, 1u << 13, kWriteAlways, 20),
    step(kConversion, kGroupA, kGroupAFields, kWriteAlways, 20),
};

// IF power-up: the same conversion groups, then regulation bits 0 to 26 each once in a fixed
// order, then output bit 0 and bits 9:4 with kWriteIfChanged, so flush gets false.
constexpr tPowerStep kIfUp[] = {
    step(kConversion, kGroupA, kGroupAOn, kWriteAlways, 20, 0),
    step(kConversion, kGroupC, kGroupCOn, kWriteAlways, 20, 12),
    step(kConversion, kGroupB, kGroupBOn, kWriteAlways, 20, 8),
    regulationOn(17, 2),
    regulationOn(6, 2),
    regulationOn(25, 2),
    regulationOn(11, 2),
    regulationOn(23, 2),
    regulationOn(13, 2),
    regulationOn(22, 2),
    regulationOn(15, 2),
    regulationOn(4, 2),
    regulationOn(2, 2),
    regulationOn(0, 2),
    regulationOn(20, 2),
    regulationOn(8, 2),
    regulationOn(19, 2),
    regulationOn(21, 2),
    regulationOn(10, 2),
    regulationOn(9, 2),
    regulationOn(26, 2),
    regulationOn(12, 2),
    regulationOn(24, 2),
    regulationOn(14, 2),
    regulationOn(16, 2),
    regulationOn(5, 2),
    regulationOn(3, 2),
    regulationOn(1, 2),
    regulationOn(18, 2),
    regulationOn(7, 2),
    step(kOutput, bit(0) | (0x3Fu << 4), bit(0) | (0x3Fu << 4), kWriteIfChanged, 0),
};

// Reverses kIfUp step for step, and clears groups B, C and A entirely (fields to 0), unlike the
// modem down table.
constexpr tPowerStep kIfDown[] = {
    step(kOutput, bit(0) | (0x3Fu << 4), 0, kWriteIfChanged, 0),
    regulationOff(7, 2),
    regulationOff(18, 2),
    regulationOff(1, 2),
    regulationOff(3, 2),
    regulationOff(5, 2),
    regulationOff(16, 2),
    regulationOff(14, 2),
    regulationOff(24, 2),
    regulationOff(12, 2),
    regulationOff(26, 2),
    regulationOff(9, 2),
    regulationOff(10, 2),
    regulationOff(21, 2),
    regulationOff(19, 2),
    regulationOff(8, 2),
    regulationOff(20, 2),
    regulationOff(0, 2),
    regulationOff(2, 2),
    regulationOff(4, 2),
    regulationOff(15, 2),
    regulationOff(22, 2),
    regulationOff(13, 2),
    regulationOff(23, 2),
    regulationOff(11, 2),
    regulationOff(25, 2),
    regulationOff(6, 2),
    regulationOff(17, 2),
    step(kConversion, kGroupB, 0, kWriteAlways, 20),
    step(kConversion, kGroupC, 0, kWriteAlways, 20),
    step(kConversion, kGroupA, 0, kWriteAlways, 20),
};

// The LO1 board's conversion fields follow only once every switch and check has passed.
constexpr u32 kLo1Fields = (3u << 1) | (3u << 5) | (3u << 9) | (3u << 13) | (3u << 17);
// Each of the five 2-bit fields (starting at bits 1, 5, 9, 13 and 17) set to 1.
constexpr u32 kLo1FieldsOn = (1u << 1) | (1u << 5) | (1u << 9) | (1u << 13) | (1u << 17);

// Four conversion enables, then regulation bits singly or in pairs, each checked after 20 ms; a
// paired step checks its bits in the order given and stops at the first that fails. Fields and
// output follow, unchecked.
constexpr tPowerStep kLo1Up[] = {
    step(kConversion, bit(0), bit(0), kWriteAlways, 20, 0),
    step(kConversion, bit(8), bit(8), kWriteAlways, 20, 8),
    step(kConversion, bit(12), bit(12), kWriteAlways, 20, 12),
    step(kConversion, bit(16), bit(16), kWriteAlways, 20, 16),
    step(kRegulation, bit(0), bit(0), kWriteAlways, 20, 0),
    step(kRegulation, bit(12) | bit(16), bit(12) | bit(16), kWriteAlways, 20, 12, 16),
    step(kRegulation, bit(8) | bit(4), bit(8) | bit(4), kWriteAlways, 20, 4, 8),
    step(kConversion, kLo1Fields, kLo1FieldsOn, kWriteAlways, 0),
    step(kOutput, bit(0) | (3u << 4), bit(0) | (3u << 4), kWriteAlways, 0),
};

// Output, then fields, then regulation and conversion enables in the reverse of kLo1Up; the last
// step has no wait.
constexpr tPowerStep kLo1Down[] = {
    step(kOutput, bit(0) | (3u << 4), 0, kWriteAlways, 0),
    step(kConversion, kLo1Fields, 0, kWriteAlways, 20),
    step(kRegulation, bit(4) | bit(8), 0, kWriteAlways, 20),
    step(kRegulation, bit(16) | bit(12), 0, kWriteAlways, 20),
    step(kRegulation, bit(0), 0, kWriteAlways, 20),
    step(kConversion, bit(16), 0, kWriteAlways, 20),
    step(kConversion, bit(12), 0, kWriteAlways, 20),
    step(kConversion, bit(8), 0, kWriteAlways, 20),
    step(kConversion, bit(0), 0, kWriteAlways, 0),
};

// N is deduced from the table, so adding or removing a step changes the count with no separate
// constant to update.
template <u32 N>
constexpr tPowerSequence sequenceOf(const tPowerStep (&steps)[N]) {
    return tPowerSequence{steps, N};
}

}  // namespace

// powerUp runs the down table in full after a failed up check.
const tBoardSequences kModemSequences = {sequenceOf(kModemUp), sequenceOf(kModemDown)};
const tBoardSequences kIfSequences = {sequenceOf(kIfUp), sequenceOf(kIfDown)};
const tBoardSequences kLo1Sequences = {sequenceOf(kLo1Up), sequenceOf(kLo1Down)};

}  // namespace nVEXAK000::boardpower

/*
 * Switches the basecard's power. The main rails are handled through the private map, and each
 * daughter board's supplies through a board-power view built from its three setup registers.
 * powerUp runs modem, IF and LO1 on the caller's status, so the first failure stops the boards
 * after it. powerDown runs LO1, IF and modem and then the rails, in reverse, on a status of its
 * own, so an error the caller already holds doesn't skip the shutdown. initBoardAfterFPGALoad only
 * turns the rails on.
 */
#include "core/primitives/bringup/tessor_power_primitive.h"

#include "core/primitives/bringup/board_power_steps.h"
#include "core/primitives/framework/primitive_utilities.h"

namespace nVEXAK000 {

namespace {

// Each call builds a fresh view over the same registers, so nothing is carried between power-up
// and power-down.
auto modemBoard(nModemSetupRegMap::tModemSetupRegMap& map) {
    return boardpower::boardPower(map.ModemPowerConversion, map.ModemPowerRegulation, map.ModemOutputControl);
}
auto ifBoard(nIfSetupRegMap::tIfSetupRegMap& map) {
    return boardpower::boardPower(map.IfPowerConversion, map.IfPowerRegulation, map.IfOutputControl);
}
auto lo1Board(nLo1SetupRegMap::tLo1SetupRegMap& map) {
    return boardpower::boardPower(map.Lo1PowerConversion, map.Lo1PowerRegulation, map.Lo1OutputControl);
}

}  // namespace

tTessorPowerPrimitive::tTessorPowerPrimitive(nPrivateRegMap::tPrivateRegMap& privateMap,
                                             nModemSetupRegMap::tModemSetupRegMap& modemSetup,
                                             nIfSetupRegMap::tIfSetupRegMap& ifSetup,
                                             nLo1SetupRegMap::tLo1SetupRegMap& lo1Setup)
    : privateMap_(privateMap), modemSetup_(modemSetup), ifSetup_(ifSetup), lo1Setup_(lo1Setup) {}

void tTessorPowerPrimitive::initBoardAfterFPGALoad(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    // true switches the main rails on. powerDown switches them off with false, after all three
    // boards.
    PowerPrimitiveUtilities::setTallowbyPowerRails(privateMap_, true, status);
}

void tTessorPowerPrimitive::powerUp(nQOAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    _powerUpModemBoard(status);
    _powerUpIfBoard(status);
    _powerUpLo1Board(status);
}

void tTessorPowerPrimitive::powerDown(nQOAPALS100::tStatus& status) {
    // A local status, merged at the end, so a fatal error the caller already held doesn't
    // short-circuit the steps below.
    nQOAPALS100::tStatus own;
    _powerDownLo1Board(own);
    _powerDownIfBoard(own);
    _powerDownModemBoard(own);
    PowerPrimitiveUtilities::setTallowbyPowerRails(privateMap_, false, own);
    status.merge(own);
}

void tTessorPowerPrimitive::_powerUpModemBoard(nQOAPALS100::tStatus& status) {
    // powerUp is given the whole sequence set, while the power-down paths run only its down list.
    modemBoard(modemSetup_).powerUp(boardpower::kModemSequences, status);
}

void tTessorPowerPrimitive::_powerUpIfBoard(nQOAPALS100::tStatus& status) {
    ifBoard(ifSetup_).powerUp(boardpower::kIfSequences, status);
}

void tTessorPowerPrimitive::_powerUpLo1Board(nQOAPALS100::tStatus& status) {
    lo1Board(lo1Setup_).powerUp(boardpower::kLo1Sequences, status);
}

void tTessorPowerPrimitive::_powerDownModemBoard(nQOAPALS100::tStatus& status) {
    modemBoard(modemSetup_).run(boardpower::kModemSequences.down, status);
}

void tTessorPowerPrimitive::_powerDownIfBoard(nQOAPALS100::tStatus& status) {
    ifBoard(ifSetup_).run(boardpower::kIfSequences.down, status);
}

void tTessorPowerPrimitive::_powerDownLo1Board(nQOAPALS100::tStatus& status) {
    lo1Board(lo1Setup_).run(boardpower::kLo1Sequences.down, status);
}

}  // namespace nVEXAK000

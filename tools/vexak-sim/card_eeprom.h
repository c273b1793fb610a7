// A card whose EEPROM could not be read at start, as every command that starts a card names it: the
// card's capabilities and identity come from its EEPROM, so a card that could not read it answers
// nothing that the command could show, and the user's way on is the file of the state folder.
#pragma once

#include <string>

#include "core/basecard/tessor_device.h"
#include "host/harness/harness.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/virtual_basecard.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/status_meaning.h"

namespace cardeeprom {

// What names the card's unread EEPROM: its stored flash status and the file ("stored flash status
// -52002: the card's EEPROM (DIR/eeprom.img) could not be read"); "" when the start read it, or when the
// EEPROM is in memory and has no file to name.
inline std::string unread(int64_t flashStatus, const std::string& path) {
    if (flashStatus >= 0 || path.empty()) return "";
    return "stored flash status " + simstatus::withMeaning(flashStatus) + ": the card's EEPROM " +
           simtext::fileInParentheses(path) + " could not be read";
}

// The file of the card's EEPROM ("" for one in memory).
inline std::string fileOf(hosthw::VirtualBasecard& card) {
    return card.identity() != nullptr ? card.identity()->eeprom().medium().path() : "";
}

// The same for a card the driver took at plug.
inline std::string unread(hosthw::VirtualBasecard& card, const hostharness::PlugResult& plugged) {
    if (!plugged.bound || plugged.device == nullptr) return "";
    const auto* device = static_cast<nVEXAK000::tTessorDevice*>(
        static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    return unread(device->getFlashStatus().getCode(), fileOf(card));
}

}  // namespace cardeeprom

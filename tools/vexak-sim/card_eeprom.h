// A card whose EEPROM could not be read at start, as every command that starts a card names it: the
// card's capabilities and identity come from its EEPROM, so a card that could not read it answers
// nothing that the command could show, and the user's way on is the file of the state folder.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/basecard/device_queries.h"
#include "core/basecard/tessor_device.h"
#include "core/platform/board_identity.h"
#include "host/harness/harness.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/storage/provisioning.h"
#include "host/hw/virtual_basecard.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/started_as.h"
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

// A number as the driver's revisions are shown: 0x and hexadecimal digits.
inline std::string hex(uint64_t value, int digits = 8) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

// A folder as a line pasted in any folder names it: a relative one (as the user gave --state) below
// the folder the program runs in. Where the program cannot name that folder (its path is past what the
// system returns), the folder as given.
inline std::string fromAnywhere(const std::string& folder) {
    if (!folder.empty() && folder[0] == '/') return folder;
    char* const here = getcwd(nullptr, 0);
    if (here == nullptr) return folder;
    std::string whole = here;
    std::free(here);
    return whole + (whole.back() == '/' ? "" : "/") + folder;
}

// The call that programs revisions into the EEPROM at path, as a shell runs it pasted where the user is:
// the program as it was started, the card's model (the call refuses a state of another model) and the
// state folder, whole, from the root and quoted.
inline std::string programBack(const rfplatki::FlashId& id, u32 current, u32 oldest, const std::string& path) {
    const auto* board = nVEXAK000::board::findIdentityBySubsystem(static_cast<u16>(id.productCode));
    std::string model = board != nullptr ? board->name : "";
    for (char& c : model) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string folder = fromAnywhere(path.substr(0, path.rfind('/')));
    // A shell's substitution would drop a line feed the name ends in; "/." names the same folder.
    if (!folder.empty() && folder.back() == '\n') folder += "/.";
    return startedas::words() + " call rfplat_programFirmwareRevisions '{\"flashId\":{\"productCode\":" +
           hex(id.productCode, 4) + ",\"flag\":" + std::to_string(id.flag) + ",\"upstreamProductCode\":" +
           hex(id.upstreamProductCode, 4) + "},\"current\":" + hex(current) + ",\"oldest\":" + hex(oldest) +
           "}' --model " + model + " --state " + simtext::shellWord(folder);
}

// What names the firmware revisions the card's EEPROM holds when the start refused them (a
// programFirmwareRevisions call can store any): the stored basecard status, the file, the revisions, and
// the ways back, the factory's revisions programmed back among them; "" when the start took them, or when
// the EEPROM is in memory. The driver's own check decides, against the revisions it supports.
inline std::string refusedRevisions(hosthw::VirtualBasecard& card, const hostharness::PlugResult& plugged) {
    const std::string path = fileOf(card);
    if (!plugged.bound || plugged.device == nullptr || path.empty()) return "";
    auto* device = static_cast<nVEXAK000::tTessorDevice*>(
        static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
    const rfplatki::FlashId& id = device->getFlashId();
    u32 current = 0, oldest = 0;
    nQOAPALS100::tStatus read;
    device->getFirmwareRevisions(0, id, current, oldest, read);
    if (read.isFatal() || current == 0) return "";  // none stored: the start checks nothing
    const nVEXAK000::tRevisionPair driver = nVEXAK000::driverRevisionsFor(static_cast<u16>(id.productCode));
    nQOAPALS100::tStatus check;
    nVEXAK000::checkFirmwareRevision(driver.current, driver.oldest, current, oldest, check);
    if (check.isNotFatal() || device->getBasecardStatus().getCode() != check.getCode()) return "";
    const hosthw::storage::BasecardProperties factory;
    return "stored basecard status " + simstatus::withMeaning(check.getCode()) + ": the card's EEPROM " +
           simtext::fileInParentheses(path) + " holds the firmware revisions current " + hex(current) +
           " and oldest " + hex(oldest) + ", which this driver (current " + hex(driver.current) + ", oldest " +
           hex(driver.oldest) + ") cannot start with: program the factory's back (" +
           programBack(id, factory.firmwareCurrent, factory.firmwareOldest, path) + "), or remove eeprom.img, and " +
           hosthw::storage::freshEepromInstead() + ", or use another state folder";
}

}  // namespace cardeeprom

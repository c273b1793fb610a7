// Provisioning of the virtual instrument's persistent media: the valid initial images that a board
// leaves the factory with (nothing in the driver initialises blank storage), and the folder that holds
// the media of one virtual instrument across restarts.
//
// The calibration EEPROM (8 MiB, 64 KiB sectors):
//   0x000000 layout header, six u32: POSC select flag, POSC copy A, copy B, capability-list select flag,
//            list copy A, copy B; the geographic-address register at 0x3F0 in the same sector;
//   0x010000 POSC select flag (alone in its sector), 0x020000 / 0x030000 POSC copies;
//   0x040000 capability-list select flag (alone, so rewriting it never erases the header);
//   0x050000 / 0x060000 capability-list copies: SerialNumber (id 4) at 0, the PXI geographic address
//            (0x4741) at 0x10 when the board has one, DeviceSpecific (1) at 0x20, last, so its data can
//            grow; links are relative (type 2), the last header has type 0 and link 0, so the start-up
//            walker (absolute addresses) and the EEPROM controller (offsets in the sector) agree;
//   0x200000 - 0x7FFFFF calibration window with an empty partition table in its last two sectors.
// Select flags are 0 (copy A) or 1 (copy B).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/board_identity.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/medium.h"

namespace hosthw::storage {

struct EepromLayout {
    static constexpr uint32_t kPoscFlag = 0x10000;
    static constexpr uint32_t kPoscCopyA = 0x20000;
    static constexpr uint32_t kPoscCopyB = 0x30000;
    static constexpr uint32_t kCapListFlag = 0x40000;
    static constexpr uint32_t kCapListCopyA = 0x50000;
    static constexpr uint32_t kCapListCopyB = 0x60000;
    static constexpr uint32_t kGeographicRegister = 0x3F0;
    static constexpr uint32_t kSerialOffset = 0x00;
    static constexpr uint32_t kGeographicOffset = 0x10;
    static constexpr uint32_t kDeviceSpecificOffset = 0x20;
    static constexpr uint32_t kCalibrationWindow = 0x200000;
    static constexpr uint32_t kCalibrationSize = 0x600000;
    static constexpr uint32_t kSubsystemIdOffset = 14;  // in a POSC copy
};

// What the EEPROM tells about the board.
struct BoardIdentity {
    uint64_t serial = 0xFFFFFFFF0012ABCDull;  // upper half all ones: the serial is the low half
    std::optional<uint32_t> geographicSlot = 7;
    std::vector<uint8_t> deviceSpecific = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    uint16_t subsystemId = nVEXAK000::board::kSubsystemTessor;
};

// The basecard's production values as a property stream: ids 1 to 22 at their fixed sizes, then the
// CRC property {23, 4, CRC-32 of the bytes before it}.
struct BasecardProperties {
    uint16_t flashRevision = 1;
    uint16_t secondRevision = 0;
    uint32_t partNumber = 0x00012345;
    uint16_t partNumberSuffix = 0x0001;
    uint32_t firmwareCurrent = 0x0205C000;
    uint32_t firmwareOldest = 0x0100C000;
    uint16_t basecardRevision = 2;
    uint16_t daughtercardRevision = 3;
};
std::vector<uint8_t> propertyStream(const BasecardProperties& properties);
// The identity a factory-fresh instrument of the subsystem carries: the serial number and slot of
// the default, and a valid property stream as its DeviceSpecific data.
BoardIdentity factoryIdentity(uint16_t subsystemId);

uint32_t crc32(const uint8_t* data, uint64_t length);

// The empty partition table as both copies hold it: header {1, 1, 14, 17, 0}, CRC, padding (20 bytes).
std::vector<uint8_t> emptyPartitionTable();
// Writes the empty table at both copy addresses (raw, as the factory does).
void provisionPartitionTables(Medium& medium, uint64_t copyA, uint64_t copyB);
// The capability list of one copy (sector-sized image).
std::vector<uint8_t> capabilityList(const BoardIdentity& identity, uint32_t sectorSize);
// The whole EEPROM image: erases the medium (raw) and writes every structure above.
void provisionEeprom(Medium& medium, const BoardIdentity& identity);
// The subsystem identifier (the model) an EEPROM image was provisioned for: the one its selected
// self-configuration copy presents; none when that copy holds no record.
std::optional<uint16_t> provisionedSubsystem(const Medium& eeprom);
// What removing a state folder's EEPROM image does, as a way on from an EEPROM no start can use: "the
// next run provisions a factory-fresh EEPROM of its model there (what the old one held is lost: ...)".
std::string freshEepromInstead();
// The basecard's 64 MiB serial flash as the factory leaves it: the empty partition table in its last
// two sectors; and a fresh one in memory.
void provisionBasecardFlash(Medium& medium);
std::shared_ptr<Medium> factoryBasecardFlash();

// The folders on the way to folder (itself included) that are missing, outermost first: those an
// opening of the state folder makes.
std::vector<std::string> missingFoldersOnTheWay(const std::string& folder);

// A state folder locked against the other processes that make its media.
class FolderLock;

// The points at which a missing medium is made, in order: a new image of full size, erased, that has
// no name yet; the image provisioned, still without its name; the image named in the folder.
enum class ProvisioningStep { kMade, kWritten, kPublished };
// Called at each of those points with the medium's file name (null: nothing is called), so that a test
// can stop the process there as a kill would.
using ProvisioningProbe = void (*)(const std::string& name, ProvisioningStep step);
void setProvisioningProbe(ProvisioningProbe probe);

// Called with the folder when the lock of a state folder is held by another process and this one is
// about to wait for it (null: nothing is called), so that the program can say why it waits. The wait
// itself goes on until the lock is free; a signal that stops the program stops it.
using FolderLockWait = void (*)(const std::string& folder);
void setFolderLockWait(FolderLockWait onWait);

// The media of one virtual instrument, in a folder: "eeprom.img" (calibration EEPROM) and
// "basecard-flash.img" (64 MiB serial flash of the basecard, partition tables in its last two
// sectors). Missing media are made and provisioned; existing ones are kept, so the instrument's
// identity and calibration survive a restart. A medium is provisioned whole before it takes its name
// in the folder, so a process stopped at any moment leaves each medium either missing or whole; and an
// opening that finds a medium missing locks the folder until it has every medium it was asked for, so
// of openings started together one makes the media and the others use them. A medium that cannot be
// read (another size) or an EEPROM provisioned for another model refuses the opening, naming the file,
// and is left as it is. Without a folder a temporary one is made and removed with the object.
class InstrumentState {
  public:
    static constexpr uint64_t kBasecardFlashSize = 0x4000000;
    static constexpr uint32_t kBasecardFlashSector = 0x10000;

    // A head's flash to open with the basecard's media: the head's port and model.
    struct Head {
        int port;
        HeadKind kind;
    };
    // What an opening made for its folder: the folders on the way (outermost first) and the media.
    struct Made {
        std::vector<std::string> folders;
        std::vector<std::string> media;
    };
    // Null with a reason in error when the folder or a medium cannot be made, the heads' flashes
    // among them. An empty folder: a temporary one is made. temporary: folder is one that
    // makeTemporaryFolder() made, removed with the object as well (whether the opening succeeds or not).
    // made, when given, gets what a failed opening made and left in place, for the caller to name.
    static std::unique_ptr<InstrumentState> open(const std::string& folder, uint16_t subsystemId,
                                                 std::string* error, const std::vector<Head>& heads = {},
                                                 bool temporary = false, Made* made = nullptr);
    // A new folder for a temporary state, under TMPDIR (else /tmp), for a caller that must know it
    // before the media are made in it (to remove it when a signal stops the program); "" with why in
    // error, naming where it was tried, when it cannot be made.
    static std::string makeTemporaryFolder(std::string* error);
    ~InstrumentState();
    InstrumentState(const InstrumentState&) = delete;
    InstrumentState& operator=(const InstrumentState&) = delete;

    const std::string& folder() const { return folder_; }
    bool temporary() const { return temporary_; }
    // Media that this opening made (and provisioned) rather than found.
    const std::vector<std::string>& provisioned() const { return provisioned_; }
    // The folders on the way to the state folder (itself included) that this opening made, outermost first.
    const std::vector<std::string>& madeFolders() const { return madeFolders_; }
    std::shared_ptr<Medium> eeprom() const { return eeprom_; }
    std::shared_ptr<Medium> basecardFlash() const { return basecardFlash_; }
    // The 64 MiB serial flash of the head on an RF port, "head<port>-flash.img", provisioned for that
    // head model when missing; the same medium on every call. Null (reason in error) when it cannot be made.
    std::shared_ptr<Medium> headFlash(int port, HeadKind kind, std::string* error = nullptr);

  private:
    InstrumentState();
    std::string folder_;
    // The folder's lock while this object makes media.
    std::unique_ptr<FolderLock> lock_;
    bool temporary_ = false;
    std::vector<std::string> provisioned_;
    std::vector<std::string> madeFolders_;
    std::shared_ptr<Medium> eeprom_;
    std::shared_ptr<Medium> basecardFlash_;
    std::vector<std::pair<int, std::shared_ptr<Medium>>> headFlashes_;

    // headFlash, the folder left locked when this made the medium.
    std::shared_ptr<Medium> openHeadFlash(int port, HeadKind kind, std::string* error);
};

}  // namespace hosthw::storage

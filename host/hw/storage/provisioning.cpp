#include "host/hw/storage/provisioning.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/platform/driver/select_flag.h"
#include "host/hw/storage/nor_eeprom.h"

namespace hosthw::storage {

namespace {

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void append(std::vector<uint8_t>& bytes, uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Computed here, bit by bit (reflected 0xEDB88320, all-ones start and final XOR): the images are made
// independently of the driver's own CRC code, and the host library needs nothing of the core for them.
uint32_t crc32(const uint8_t* data, uint64_t length) {
    if (length == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> propertyStream(const BasecardProperties& p) {
    std::vector<uint8_t> stream;
    for (uint32_t id = 1; id <= 22; ++id) {
        const bool wide = id == 3 || id == 5 || id == 6 || id == 7 || id == 9 || (id >= 11 && (id % 2) == 1);
        const unsigned size = wide ? 4 : 2;
        uint32_t value = 0;
        switch (id) {
            case 1: value = p.flashRevision; break;
            case 2: value = p.secondRevision; break;
            case 3: value = p.partNumber; break;
            case 4: value = p.partNumberSuffix; break;
            case 5: value = p.firmwareCurrent; break;
            case 6: value = p.firmwareOldest; break;
            case 8: value = p.basecardRevision; break;
            case 12: value = p.daughtercardRevision; break;
            default: value = 0; break;
        }
        append(stream, id, 4);
        append(stream, size, 4);
        append(stream, value, size);
    }
    const uint32_t crc = crc32(stream.data(), stream.size());
    append(stream, 23, 4);
    append(stream, 4, 4);
    append(stream, crc, 4);
    return stream;
}

BoardIdentity factoryIdentity(uint16_t subsystemId) {
    BoardIdentity identity;
    identity.subsystemId = subsystemId;
    identity.deviceSpecific = propertyStream(BasecardProperties{});
    return identity;
}

std::vector<uint8_t> emptyPartitionTable() {
    std::vector<uint8_t> table = {1, 1, 14, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t crc = crc32(table.data(), table.size());
    append(table, crc, 4);
    table.push_back(0xFF);  // erased bytes up to the write alignment (4)
    table.push_back(0xFF);
    return table;
}

void provisionPartitionTables(Medium& medium, uint64_t copyA, uint64_t copyB) {
    const auto table = emptyPartitionTable();
    for (uint64_t at : {copyA, copyB}) {
        medium.fill(at, medium.sectorSize(), Medium::kErased);
        medium.poke(at, table.data(), table.size());
    }
}

std::vector<uint8_t> capabilityList(const BoardIdentity& identity, uint32_t sectorSize) {
    using L = EepromLayout;
    std::vector<uint8_t> list(sectorSize, 0xFF);
    const bool geographic = identity.geographicSlot.has_value();
    const uint32_t afterSerial = geographic ? L::kGeographicOffset : L::kDeviceSpecificOffset;
    put32(list, L::kSerialOffset, (4u << 16) | (afterSerial - L::kSerialOffset) | 2u);
    put32(list, L::kSerialOffset + 4, static_cast<uint32_t>(identity.serial));
    put32(list, L::kSerialOffset + 8, static_cast<uint32_t>(identity.serial >> 32));
    put32(list, L::kSerialOffset + 12, 0);
    if (geographic) {
        put32(list, L::kGeographicOffset, (0x4741u << 16) | (L::kDeviceSpecificOffset - L::kGeographicOffset) | 2u);
        put32(list, L::kGeographicOffset + 4, L::kGeographicRegister);
        put32(list, L::kGeographicOffset + 8, 4 | (3u << 8) | (8u << 16));  // windowed, 32 bits, bits 8-12
        put32(list, L::kGeographicOffset + 12, 0);
    }
    put32(list, L::kDeviceSpecificOffset, 1u << 16);  // last: type 0, link 0
    put32(list, L::kDeviceSpecificOffset + 4, static_cast<uint32_t>(identity.deviceSpecific.size()));
    const size_t room = sectorSize - L::kDeviceSpecificOffset - 8;
    std::memcpy(list.data() + L::kDeviceSpecificOffset + 8, identity.deviceSpecific.data(),
                std::min(room, identity.deviceSpecific.size()));
    return list;
}

void provisionEeprom(Medium& medium, const BoardIdentity& identity) {
    using L = EepromLayout;
    const uint32_t sector = medium.sectorSize();
    medium.fill(0, medium.size(), Medium::kErased);
    const uint32_t header[6] = {L::kPoscFlag, L::kPoscCopyA, L::kPoscCopyB,
                                L::kCapListFlag, L::kCapListCopyA, L::kCapListCopyB};
    medium.poke(0, header, sizeof header);
    medium.poke32(L::kGeographicRegister, (identity.geographicSlot.value_or(0) & 31u) << 8);
    // The bridge's power-on self-configuration: a small synthetic record; the subsystem identifier the
    // function presents is the u16 at byte 14.
    std::vector<uint8_t> posc = {'P', 'O', 'S', 'C', 1, 0, 0, 0};
    append(posc, nVEXAK000::board::kVendorID, 2);
    append(posc, nVEXAK000::board::kBridgeDeviceID, 2);
    append(posc, nVEXAK000::board::kVendorID, 2);
    append(posc, identity.subsystemId, 2);
    medium.poke(L::kPoscCopyA, posc.data(), posc.size());
    medium.poke(L::kPoscCopyB, posc.data(), posc.size());
    medium.poke32(L::kPoscFlag, 0);
    const auto list = capabilityList(identity, sector);
    medium.poke(L::kCapListCopyA, list.data(), list.size());
    medium.poke(L::kCapListCopyB, list.data(), list.size());
    medium.poke32(L::kCapListFlag, 0);
    provisionPartitionTables(medium, L::kCalibrationWindow + L::kCalibrationSize - sector,
                             L::kCalibrationWindow + L::kCalibrationSize - 2 * sector);
}

std::optional<uint16_t> provisionedSubsystem(const Medium& eeprom) {
    using L = EepromLayout;
    // The flag is read by the rule the driver reads it by (a cut update may leave a half-written one).
    const uint32_t flag = eeprom.read32(L::kPoscFlag);
    const uint64_t copy = nVEXAK000::selectFlagNamesCopyB(flag) ? L::kPoscCopyB : L::kPoscCopyA;
    const auto record = eeprom.read(copy, L::kSubsystemIdOffset + 2);
    if (record[0] != 'P' || record[1] != 'O' || record[2] != 'S' || record[3] != 'C') return std::nullopt;
    return static_cast<uint16_t>(record[L::kSubsystemIdOffset] | (record[L::kSubsystemIdOffset + 1] << 8));
}

void provisionBasecardFlash(Medium& medium) {
    provisionPartitionTables(medium, InstrumentState::kBasecardFlashSize - InstrumentState::kBasecardFlashSector,
                             InstrumentState::kBasecardFlashSize - 2 * InstrumentState::kBasecardFlashSector);
}

std::shared_ptr<Medium> factoryBasecardFlash() {
    std::shared_ptr<Medium> medium(
        Medium::inMemory(InstrumentState::kBasecardFlashSize, InstrumentState::kBasecardFlashSector));
    provisionBasecardFlash(*medium);
    return medium;
}

namespace {

FolderLockWait lockWait = nullptr;

}  // namespace

void setFolderLockWait(FolderLockWait onWait) {
    lockWait = onWait;
}

// The folder locked against the other processes that make its media, for as long as the object lives.
// A folder that cannot be locked is used unlocked: a medium is still never named over another. When
// another process holds the lock, the wait is announced once before it begins.
class FolderLock {
  public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        held_ = flock(fd_, LOCK_EX | LOCK_NB) == 0;
        if (held_ || errno != EWOULDBLOCK) return;
        if (lockWait != nullptr) lockWait(folder);
        while (!held_) {
            held_ = flock(fd_, LOCK_EX) == 0;
            if (!held_ && errno != EINTR) break;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

namespace {

ProvisioningProbe probe = nullptr;

void reach(const std::string& name, ProvisioningStep step) {
    if (probe != nullptr) probe(name, step);
}

// The medium name in folder, made and provisioned first when it is missing; made says whether this call
// made it. The folder is locked (lock) before anything is made, and left locked for the caller's next
// media. Null, with why in error ("cannot use FILE: ..." or "cannot make FILE: ..."), when it can be
// neither opened nor made.
std::shared_ptr<Medium> openMedium(const std::string& folder, const std::string& name, uint64_t size,
                                   uint32_t sector, const std::function<void(Medium&)>& provision,
                                   std::unique_ptr<FolderLock>& lock, bool& made, std::string& error) {
    made = false;
    const std::string path = folder + "/" + name;
    bool missing = false;
    // The image at path; null when it is missing, or with why in error when it cannot be used.
    auto kept = [&]() {
        std::shared_ptr<Medium> found = Medium::inFile(path, size, sector, &error, &missing);
        if (!found && !missing) error = "cannot use " + error;
        return found;
    };
    std::shared_ptr<Medium> medium = kept();
    if (medium || !missing) return medium;
    if (!lock) {
        lock = std::make_unique<FolderLock>(folder);
        // Another process may have made it while this one waited for the lock.
        medium = kept();
        if (medium || !missing) return medium;
    }
    // What a process stopped while making it left: no one else is making it now.
    if (lock->held()) Medium::removeLeftovers(folder, name);
    medium = Medium::inNewFile(folder, name, size, sector, &error);
    if (!medium) {
        error = "cannot make " + error;
        return nullptr;
    }
    reach(name, ProvisioningStep::kMade);
    provision(*medium);
    reach(name, ProvisioningStep::kWritten);
    bool exists = false;
    if (!medium->publish(path, &error, &exists)) {
        // Named meanwhile by a process that could not lock the folder either: that image is the one.
        if (exists) return kept();
        error = "cannot make " + error;
        return nullptr;
    }
    reach(name, ProvisioningStep::kPublished);
    made = true;
    return medium;
}

}  // namespace

std::string freshEepromInstead() {
    return "the next run provisions a factory-fresh EEPROM of its model there (what the old one held is "
           "lost: the board identity with its serial number, and the calibration data; the flashes are kept)";
}

void setProvisioningProbe(ProvisioningProbe next) {
    probe = next;
}

InstrumentState::InstrumentState() = default;

std::string InstrumentState::makeTemporaryFolder(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    const bool fromEnvironment = tmp != nullptr && *tmp != '\0';
    const std::string parent = fromEnvironment ? tmp : "/tmp";
    std::string pattern = parent + "/vexak-state-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
    if (error != nullptr)
        *error = "cannot make a temporary state folder in '" + parent + "'" +
                 (fromEnvironment ? " (TMPDIR)" : "") + ": " + std::strerror(errno);
    return "";
}

namespace {

// The first link on the way to folder (folder itself included) that leads nowhere, named with its target
// and why it cannot be followed; "" when there is none.
std::string danglingLinkOf(const std::string& folder) {
    std::filesystem::path at;
    for (const auto& part : std::filesystem::path(folder)) {
        if (part.empty()) continue;
        at /= part;
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0) return "";
        if (!S_ISLNK(info.st_mode) || stat(at.c_str(), &info) == 0) continue;
        const int code = errno;
        char target[4096] = {};
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        return (at == std::filesystem::path(folder) ? "" : "'" + at.string() + "' is ") + "a link to '" +
               std::string(target, n > 0 ? static_cast<size_t>(n) : 0) +
               "', which cannot be opened: " + std::strerror(code);
    }
    return "";
}

// Why an EEPROM that holds another board identity than the one asked for refuses the opening. Another
// model's identity names that model; one that no model has (a development call can write any) cannot be
// run at all, so the way on is said: the file removed is provisioned anew, with what goes with it.
std::string otherIdentity(const std::string& path, uint16_t kept, uint16_t asked) {
    const auto* keptModel = nVEXAK000::board::findIdentityBySubsystem(kept);
    const auto* askedModel = nVEXAK000::board::findIdentityBySubsystem(asked);
    const std::string wanted = askedModel != nullptr ? std::string("a ") + askedModel->name : "this";
    if (keptModel != nullptr)
        return path + " holds a " + keptModel->name + " basecard, not " + wanted +
               " one: run it as that model (--model " + lowercase(keptModel->name) + ") or use another state folder";
    char id[8];
    std::snprintf(id, sizeof id, "0x%04X", kept);
    std::string models;
    for (const auto& identity : nVEXAK000::board::kIdentities) {
        char model[32];
        std::snprintf(model, sizeof model, "%s%s 0x%04X", models.empty() ? "" : ", ", identity.name,
                      identity.subsystemID);
        models += model;
    }
    return path + " holds the board identity (subsystem ID) " + id + ", which no basecard model has (" +
           models + "), so no model can run it: remove it, and " + freshEepromInstead() +
           ", or use another state folder";
}

}  // namespace

std::vector<std::string> missingFoldersOnTheWay(const std::string& folder) {
    std::vector<std::string> missing;
    for (std::filesystem::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat info {};
        if (lstat(at.c_str(), &info) == 0 || errno != ENOENT) break;
        if (at.filename().empty()) continue;  // a trailing slash
        missing.insert(missing.begin(), at.string());
    }
    return missing;
}

std::unique_ptr<InstrumentState> InstrumentState::open(const std::string& folder, uint16_t subsystemId,
                                                       std::string* error, const std::vector<Head>& heads,
                                                       bool temporary, Made* made) {
    std::unique_ptr<InstrumentState> state(new InstrumentState());
    // A refused opening keeps what it made before the refusal; the caller names it.
    const auto refused = [&]() -> std::unique_ptr<InstrumentState> {
        if (made != nullptr) *made = {state->madeFolders_, state->provisioned_};
        return nullptr;
    };
    if (folder.empty()) {
        state->folder_ = makeTemporaryFolder(error);
        if (state->folder_.empty()) return refused();
        state->temporary_ = true;
    } else if (temporary) {
        state->folder_ = folder;
        state->temporary_ = true;
    } else {
        std::error_code code;
        // The folders on the way that are missing, outermost first: said to the user as they are made.
        const std::vector<std::string> missing = missingFoldersOnTheWay(folder);
        std::filesystem::create_directories(folder, code);
        for (const std::string& way : missing) {
            struct stat info {};
            if (stat(way.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) state->madeFolders_.push_back(way);
        }
        struct stat info {};
        if (!code && stat(folder.c_str(), &info) != 0) code.assign(errno, std::generic_category());
        if (!code && !S_ISDIR(info.st_mode)) code.assign(ENOTDIR, std::generic_category());
        if (code) {
            // A link that leads nowhere is named with its target, not taken for a file in the way.
            const std::string dangling = danglingLinkOf(folder);
            if (error != nullptr)
                *error = "cannot use state folder '" + folder +
                         "': " + (dangling.empty() ? code.message() : dangling);
            return refused();
        }
        state->folder_ = folder;
    }
    bool madeNow = false;
    std::string why;
    state->eeprom_ = openMedium(
        state->folder_, "eeprom.img", NorEeprom::kSize, NorEeprom::kSectorSize,
        [&](Medium& medium) { provisionEeprom(medium, factoryIdentity(subsystemId)); }, state->lock_, madeNow,
        why);
    if (!state->eeprom_) {
        if (error != nullptr) *error = why;
        return refused();
    }
    if (madeNow) {
        state->provisioned_.push_back("eeprom.img");
    } else if (const auto kept = provisionedSubsystem(*state->eeprom_); kept && *kept != subsystemId) {
        if (error != nullptr) *error = otherIdentity(state->eeprom_->path(), *kept, subsystemId);
        return refused();
    }
    state->basecardFlash_ =
        openMedium(state->folder_, "basecard-flash.img", kBasecardFlashSize, kBasecardFlashSector,
                   provisionBasecardFlash, state->lock_, madeNow, why);
    if (!state->basecardFlash_) {
        if (error != nullptr) *error = why;
        return refused();
    }
    if (madeNow) state->provisioned_.push_back("basecard-flash.img");
    for (const Head& head : heads)
        if (!state->openHeadFlash(head.port, head.kind, error)) return refused();
    state->lock_.reset();
    return state;
}

std::shared_ptr<Medium> InstrumentState::headFlash(int port, HeadKind kind, std::string* error) {
    std::shared_ptr<Medium> medium = openHeadFlash(port, kind, error);
    lock_.reset();
    return medium;
}

std::shared_ptr<Medium> InstrumentState::openHeadFlash(int port, HeadKind kind, std::string* error) {
    for (const auto& [known, medium] : headFlashes_)
        if (known == port) return medium;
    const std::string name = "head" + std::to_string(port) + "-flash.img";
    bool made = false;
    std::string why;
    std::shared_ptr<Medium> medium = openMedium(
        folder_, name, kBasecardFlashSize, kBasecardFlashSector,
        [&](Medium& fresh) {
            provisionHeadFlash(fresh, kind, factoryHeadPairs(kind, static_cast<uint32_t>(port)));
        },
        lock_, made, why);
    if (!medium) {
        if (error != nullptr) *error = why;
        return nullptr;
    }
    if (made) provisioned_.push_back(name);
    headFlashes_.emplace_back(port, medium);
    return medium;
}

InstrumentState::~InstrumentState() {
    eeprom_.reset();
    basecardFlash_.reset();
    headFlashes_.clear();
    if (temporary_) {
        std::error_code code;
        std::filesystem::remove_all(folder_, code);
    }
}

}  // namespace hosthw::storage

/*
 * Drives a calibration flash through a paged PCI window. FlashWindowAccessor loads the high
 * address bits into a page register and reads or writes 16-bit words at the low bits.
 * TBCalEEPROMController builds byte reads, sector erases and word programs on top of it, polling
 * after each command until the flash reads back what was asked. Public read and write are offset
 * by calibrationWindowBase_ and limited to the calibration window. The guarded updates zero that
 * base with tBaseGuard, write the unselected copy, switch the select flag, rewrite the other copy
 * and restore the flag. _settleUpdate then turns how far that sequence got into success, a warning
 * or an error.
 */
#include "core/storage/tb_cal_eeprom_controller.h"

#include "core/bridgechip/bit_utils.h"
#include "core/platform/debug.h"
#include "core/platform/driver/select_flag.h"
#include "core/platform/rtl.h"
#include "core/platform/wait_deadline.h"
#include "core/platform/time.h"
#include "core/storage/storage_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using nQOAPAL000::tTimeout;
using nQOAPAL000::tTimeWasterSpin;
using nQOAPAL000::tTimebasePrecise;
using nQOAPAL000::tWaitDeadline;

namespace {

// This is the debug print level for every message in this file.
constexpr i32 kLevel = 0x4000;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. The header words, select flags and
// capability headers are all read this way.
u32 get32(const u8* p) {
    return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
}

// The inverse of get32, writing the low byte first.
void put32(u8* p, u32 value) {
    for (u32 i = 0; i < 4; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

// Owns one array from allocateArray and frees it on scope exit, so the early returns in the update
// paths leave nothing allocated. Callers check status before using data().
class tSectorBuffer {
  public:
    tSectorBuffer(u32 size, tStatus& status) : data_(allocateArray<u8>(size, status)) {}
    ~tSectorBuffer() { freeArray(data_); }
    tSectorBuffer(const tSectorBuffer&) = delete;
    tSectorBuffer& operator=(const tSectorBuffer&) = delete;
    u8* data() { return data_; }

  private:
    u8* data_;
};

// Each write of a select flag erases the flag's whole sector: it must hold nothing else the layout
// header names (the header itself included). flagField is the flag's offset in the header.
bool sharesFlagSector(const u8* header, u32 flagField) {
    // With a sector size of 0x1000, for example, a flag at 0x3000 lies in sector 3.
    const u32 sector = get32(header + flagField) / TBCalEEPROMController::kSectorSize;
    // Sector 0 holds the header itself, so a flag there always shares its sector.
    if (sector == 0) return true;
    // Every header word except the flag's own is taken as an address. One that falls in the flag's
    // sector would be erased along with the flag.
    for (u32 field = 0; field + 4 <= TBCalEEPROMController::kHeaderSize; field += 4) {
        if (field != flagField && get32(header + field) / TBCalEEPROMController::kSectorSize == sector) return true;
    }
    return false;
}

// _verifyData uses this to decide whether a polled word has reached its target.
bool matches(u16 value, u16 expected, u32 mode, tStatus& status) {
    switch (mode) {
        case DataCompareMode::kCompareWord:
            return value == expected;
        // This mode serves the first byte at an odd address, whose low half was programmed as all
        // ones and holds the neighbouring byte.
        case DataCompareMode::kCompareHighByte:
            return (value & 0xFF00) == (expected & 0xFF00);
        default:
            if (status.isNotFatal()) QO_SET_STATUS(status, kStatusInvalidParameter);
            return (value & 0x00FF) == (expected & 0x00FF);
    }
}

}  // namespace

// ---- FlashWindowAccessor ------------------------------------------------------------------------------

FlashWindowAccessor::FlashWindowAccessor(const tBrigoWindowDescriptor& window, tWindowControlRegister* control,
                                         tStatus& status)
    : control_(control), width_(ceilLog2(window.size)), mask_(0), accessor_(nullptr) {
    // A window of 0x1000 bytes gives a width of 12 and a mask of 0xFFF. The mask selects the
    // offset inside the window, and its complement selects the page bits. The width-32 branch
    // avoids a 32-bit shift.
    mask_ = width_ >= 32 ? 0xFFFFFFFFu : (1u << width_) - 1;
    // The mask is set even on a fatal status. accessor_ then stays null, and every later access
    // reports kStatusNotFound.
    if (status.isFatal()) return;
    accessor_ = new (status, true) qokova::IoAccessorMappedPci(
        window.size, window.barPhysicalAddress + window.offset, window.barMappedAddress + window.offset, false);
}

FlashWindowAccessor::~FlashWindowAccessor() {
    delete accessor_;
}

// The raw paths call this before each read, write or erase, so that _page combines a freshly read
// low byte.
void FlashWindowAccessor::refreshPage(const iDevicePresence* presence, tStatus& status) {
    if (status.isFatal()) return;
    if (control_ == nullptr || accessor_ == nullptr) {
        QO_SET_STATUS(status, kStatusNotFound);
        return;
    }
    // Its low byte goes into every page write: all ones from a card gone from the bus is never kept.
    refreshAnswered(*control_, presence, status, "The EEPROM window's page register");
}

// With mask 0xFFF and address 0x12345, the register gets 0x12000 plus its own low byte, and the
// word access then uses offset 0x345. Each access sets the page again; none relies on an earlier
// one.
void FlashWindowAccessor::_page(u32 address, tStatus& status) {
    if (status.isFatal()) return;
    if (control_ == nullptr || accessor_ == nullptr) {
        QO_SET_STATUS(status, kStatusNotFound);
        return;
    }
    // The page register takes the address with the window's low bits cleared; bits 0-7 are kept.
    const u32 value = (address & ~mask_) | (control_->value & 0xFFu);
    control_->store(value);
    control_->flush(status, false);
}

u16 FlashWindowAccessor::read16(u32 address, tStatus& status) {
    _page(address, status);
    if (status.isFatal()) return 0xFFFF;
    const u16 value = accessor_->read16(address & mask_, status);
    // On failure the word is reported as 0xFFFF, the same as an erased cell, so callers must go by
    // status rather than by the value.
    return status.isFatal() ? 0xFFFF : value;
}

void FlashWindowAccessor::write16(u32 address, u16 value, tStatus& status) {
    _page(address, status);
    if (status.isFatal()) return;
    accessor_->write16(address & mask_, value, status);
}

// ---- TBCalEEPROMController ------------------------------------------------------------------------------

// Sets the window base to 0 for an update and puts the previous value back on every exit.
class TBCalEEPROMController::tBaseGuard {
  public:
    // Because the base is saved here and restored in the destructor, every early return of an
    // update puts the public base back.
    explicit tBaseGuard(TBCalEEPROMController& owner) : owner_(owner), saved_(owner.calibrationWindowBase_) {
        owner_.calibrationWindowBase_ = 0;
    }
    ~tBaseGuard() { owner_.calibrationWindowBase_ = saved_; }

  private:
    TBCalEEPROMController& owner_;
    u32 saved_;
};

// The base starts at kCalibrationWindowBase, so public read and write address the calibration
// window except while a guarded update runs.
TBCalEEPROMController::TBCalEEPROMController(const tBrigoWindowDescriptor& window, tWindowControlRegister* control,
                                             tStatus& status)
    : window_(window, control, status), calibrationWindowBase_(kCalibrationWindowBase) {}

TBCalEEPROMController::~TBCalEEPROMController() {}

bool TBCalEEPROMController::_publicRangeOk(u32 address, u32 length, tStatus& status) {
    if (status.isFatal()) return false;
    // The limit applies only while the base is the default. The sum is widened to 64 bits, so
    // address 0xFFFFFFF0 with length 0x20 cannot wrap past the check.
    if (calibrationWindowBase_ == kCalibrationWindowBase && u64{address} + length > kCalibrationWindowSize) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return false;
    }
    return true;
}

void TBCalEEPROMController::read(void* buffer, u32 address, u32 length, tStatus& status) {
    if (!_publicRangeOk(address, length, status)) return;
    readRaw(address, length, buffer, status);
}

void TBCalEEPROMController::write(const void* buffer, u32 address, u32 length, tStatus& status) {
    if (!_publicRangeOk(address, length, status)) return;
    window_.refreshPage(presence_, status);
    // With erase requested, every sector the range touches is erased whole before programming, so
    // the other bytes of those sectors read 0xFF afterwards.
    _writeData(static_cast<const u8*>(buffer), u64{calibrationWindowBase_} + address, length, true, status);
}

void TBCalEEPROMController::getInfo(wqtk::FlashGeometry& geometry, tStatus& status) {
    if (status.isFatal()) return;
    // These values come from the class constants alone; the device is not accessed.
    geometry = wqtk::FlashGeometry{kCalibrationWindowSize,
                                   kSectorSize,
                                   kCalibrationWindowSize - kSectorSize,
                                   kCalibrationWindowSize - 2 * kSectorSize,
                                   kCalibrationWindowSize - 2 * kSectorSize - 1,
                                   kSectorSize - 4,
                                   2,
                                   0xFF};
}

void TBCalEEPROMController::readRaw(u32 address, u32 length, void* out, tStatus& status) {
    if (status.isFatal()) return;
    if (out == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    // The page register is refreshed before the read, so each page write carries a current low
    // byte.
    window_.refreshPage(presence_, status);
    _readData(u64{calibrationWindowBase_} + address, length, static_cast<u8*>(out), status);
}

// This path has no window limit and no erase: words are programmed over whatever the cells already
// hold.
void TBCalEEPROMController::writeRaw(const void* buffer, u32 address, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    window_.refreshPage(presence_, status);
    _writeData(static_cast<const u8*>(buffer), u64{calibrationWindowBase_} + address, length, false, status);
}

void TBCalEEPROMController::_readData(u64 a, u32 length, u8* out, tStatus& status) {
    if (status.isFatal()) return;
    // a is 64-bit, so an end of exactly 2^32 passes and anything beyond it is refused.
    if (a + length > 0x100000000ull) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    u32 at = 0;
    bool allOnes = false;
    // Example with a=5 and length 4: the high byte of the word at 4 goes to out[0], the words at 6
    // fill out[1] and out[2], and the low byte of the word at 8 fills out[3].
    if ((a & 1) != 0 && length != 0) {
        out[at++] = static_cast<u8>(_readWord(static_cast<u32>(a - 1), allOnes, status) >> 8);
        ++a;
    }
    while (length - at >= 2 && status.isNotFatal()) {
        const u16 word = _readWord(static_cast<u32>(a), allOnes, status);
        out[at] = static_cast<u8>(word);
        out[at + 1] = static_cast<u8>(word >> 8);
        at += 2;
        a += 2;
    }
    if (length - at == 1 && status.isNotFatal()) out[at] = static_cast<u8>(_readWord(static_cast<u32>(a), allOnes, status));
    // Every 0xFFFF word seen in the run is checked once, at the end, rather than word by word.
    _confirmAllOnes(allOnes, status);
}

u16 TBCalEEPROMController::_readWord(u32 address, bool& allOnes, tStatus& status) {
    const u16 word = window_.read16(address, status);
    // allOnes is sticky: a single all-ones word anywhere in a run sets it for the rest of the run.
    allOnes = allOnes || word == 0xFFFF;
    return word;
}

void TBCalEEPROMController::_confirmAllOnes(bool allOnes, tStatus& status) const {
    // deviceAnswered is given an all-ones value and presence_, so an erased-looking read is
    // checked against the card still answering.
    if (allOnes) deviceAnswered(0xFFFFFFFF, presence_, status, "A calibration EEPROM word");
}

void TBCalEEPROMController::_programWord(u32 address, u16 value, u32 mode, tStatus& status) {
    // The two unlock writes and 0xA0 must come in this order, immediately before the target write.
    // Each of them also goes through _page.
    window_.write16(0xAAA, 0x00AA, status);
    window_.write16(0x554, 0x0055, status);
    window_.write16(0xAAA, 0x00A0, status);
    window_.write16(address, value, status);
    // The target word is polled until it reads back within the program time-out.
    _verifyData(value, address, false, status, mode);
}

void TBCalEEPROMController::_writeData(const u8* data, u64 a, u32 length, bool erase, tStatus& status) {
    if (status.isFatal()) return;
    if (data == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    // A zero length returns before the range check, so no sector is erased.
    if (length == 0) return;
    if (a + length > 0x100000000ull) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    if (erase) {
        // With a sector size of 0x1000, a=0xFFE and length 4, last is 1, so sectors 0 and 1 are
        // erased.
        const u64 last = (a + length - 1) / kSectorSize;
        for (u64 index = a / kSectorSize; index <= last && status.isNotFatal(); ++index)
            eraseSector(static_cast<u32>(index), status);
    }
    u32 at = 0;
    if ((a & 1) != 0 && status.isNotFatal()) {
        // An odd start shares its word with the byte before it. The new byte goes in the high half
        // and the low half is 0xFF, which programming leaves as the cell holds it, so only the
        // high byte is compared.
        _programWord(static_cast<u32>(a - 1), static_cast<u16>((u16{data[0]} << 8) | 0x00FF),
                     DataCompareMode::kCompareHighByte, status);
        ++at;
        ++a;
    }
    while (length - at >= 2 && status.isNotFatal()) {
        _programWord(static_cast<u32>(a), static_cast<u16>(data[at] | (u16{data[at + 1]} << 8)),
                     DataCompareMode::kCompareWord, status);
        at += 2;
        a += 2;
    }
    // A trailing byte goes in the low half, with 0xFF in the high half.
    if (length - at == 1 && status.isNotFatal())
        _programWord(static_cast<u32>(a), static_cast<u16>(0xFF00 | data[at]), DataCompareMode::kCompareWord, status);
}

void TBCalEEPROMController::eraseSector(u32 index, tStatus& status) {
    if (status.isFatal()) return;
    const u64 address = u64{index} * kSectorSize;
    // The lower bound is the current base: with the default base only the calibration window's
    // sectors can be erased, while under tBaseGuard every sector from 0 can.
    if (address < calibrationWindowBase_ || address >= 0x100000000ull) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    window_.refreshPage(presence_, status);
    // Erase is six writes: unlock, 0x80, unlock again, then 0x30 at the sector's own address.
    window_.write16(0xAAA, 0x00AA, status);
    window_.write16(0x554, 0x0055, status);
    window_.write16(0xAAA, 0x0080, status);
    window_.write16(0xAAA, 0x00AA, status);
    window_.write16(0x554, 0x0055, status);
    window_.write16(static_cast<u32>(address), 0x0030, status);
    // Only the sector's first word is polled, until it reads 0xFFFF.
    _verifyData(0xFFFF, static_cast<u32>(address), true, status, DataCompareMode::kCompareWord);
}

void TBCalEEPROMController::_verifyData(u16 expected, u32 address, bool erase, tStatus& status, u32 mode) {
    if (status.isFatal()) return;
    // A read after each pause until the word matches; the last pause is cut to the time-out, so the
    // final read comes at it, not a whole pause (half a second for an erase) later.
    const tWaitDeadline deadline = tWaitDeadline::microseconds(erase ? kEraseTimeoutMilliseconds * 1000
                                                                     : kProgramTimeoutMicroseconds);
    // The poll interval depends on the operation: milliseconds for an erase, microseconds for a
    // word program.
    const u64 interval = erase ? kErasePollMilliseconds * 1000 : kProgramPollMicroseconds;
    bool matched = false;
    bool allOnes = false;
    while (!matched && status.isNotFatal()) {
        const u64 pause = deadline.pauseMicroseconds(interval);
        // A pause of 0 means the deadline has already passed, so the loop leaves to make its last
        // read.
        if (pause == 0) break;
        // This is a busy-wait spin on the precise time base, not a sleep.
        tTimeout<tTimeWasterSpin, tTimebasePrecise>(pause, nQOAPAL200_kTimeUnitMicrosecond, true).waitForTimeout();
        matched = matches(_readWord(address, allOnes, status), expected, mode, status);
    }
    // One last read at the time-out.
    if (!matched && status.isNotFatal()) {
        matched = matches(_readWord(address, allOnes, status), expected, mode, status);
        if (!matched && status.isNotFatal()) QO_SET_STATUS(status, kStatusHardwareCheckFailed);
    }
    // An erased word (or one programmed to all ones) matches what a card gone from the bus answers.
    if (matched) _confirmAllOnes(allOnes, status);
}

// ---- Guarded updates ------------------------------------------------------------------------------------

void TBCalEEPROMController::programSubsystemId(u16 value, tStatus& status) {
    if (status.isFatal()) return;
    // The guard must come first: the header read at address 0 and the erases of both copies need
    // offsets counted from 0.
    tBaseGuard base(*this);
    window_.refreshPage(presence_, status);
    u8 header[kHeaderSize];
    _readData(0, kHeaderSize, header, status);
    if (status.isFatal()) return;
    // Header words 0, 4 and 8 hold the select flag's address and the addresses of copy A and copy
    // B.
    const u32 flagAddress = get32(header);
    const u32 copyA = get32(header + 4);
    const u32 copyB = get32(header + 8);
    // With a sector size of 0x1000, a flag at 0x2004 is refused here; the flag word must start its
    // sector.
    if (flagAddress % kSectorSize != 0) {
        QO_PRINT_AT(kLevel, "POSC select flag does not start at the beginning of a sector!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    if (sharesFlagSector(header, 0)) {
        QO_PRINT_AT(kLevel, "POSC select flag shares its sector with other flash content!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    u8 flagBytes[4];
    _readData(flagAddress, 4, flagBytes, status);
    if (status.isFatal()) return;
    const u32 flag = get32(flagBytes);
    // The active copy is the one the flag names, and newFlag names the other copy.
    const bool onB = selectFlagNamesCopyB(flag);
    const u32 active = onB ? copyB : copyA;
    const u32 inactive = onB ? copyA : copyB;
    const u32 newFlag = selectFlagForOtherCopy(flag);
    if ((kSectorSize & (kSectorSize - 1)) != 0) {
        QO_PRINT_AT(kLevel, "Flash sector size is not a power of 2!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    if (active % kSectorSize != 0 || inactive % kSectorSize != 0) {
        QO_PRINT_AT(kLevel, "POSC does not start at the beginning of a sector!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    tSectorBuffer image(kSectorSize, status);
    if (status.isFatal()) return;
    _readData(active, kSectorSize, image.data(), status);
    if (status.isFatal()) return;
    // The value is placed little-endian in bytes 14 and 15 of a copy of the active sector; the
    // rest of the sector is carried over unchanged.
    image.data()[14] = static_cast<u8>(value);
    image.data()[15] = static_cast<u8>(value >> 8);
    u8 flagWord[4];
    // write gathers the failures of the whole sequence apart from status. Once it turns fatal,
    // every later _writeData in the sequence does nothing.
    tStatus write;
    _writeData(image.data(), inactive, kSectorSize, true, write);
    if (write.isFatal()) {
        // The flag still selects the old copy, untouched.
        status.merge(write);
        return;
    }
    put32(flagWord, newFlag);
    // The flag now names the copy just written, so a stop after this point still loads the new
    // content.
    _writeData(flagWord, flagAddress, 4, true, write);
    // The old copy is brought to the same content.
    _writeData(image.data(), active, kSectorSize, true, write);
    // bothNew is true only when both copy writes and the flag switch succeeded.
    const bool bothNew = write.isNotFatal();
    put32(flagWord, flag);
    // Restoring the first flag value is safe once both copies hold the new content.
    _writeData(flagWord, flagAddress, 4, true, write);
    _settleUpdate(write, flagAddress, copyA, copyB, inactive, bothNew, status);
}

void TBCalEEPROMController::_settleUpdate(const tStatus& write, u32 flagAddress, u32 copyA, u32 copyB, u32 newCopy,
                                          bool bothNew, tStatus& status) {
    // The whole sequence succeeded, so status is left as it came in.
    if (write.isNotFatal()) return;
    // Both copies verified with the new content: whatever the flag now holds, every reader finds it.
    if (bothNew) {
        QO_SET_STATUS(status, wqtk::kWarningCopyNotWritten);
        return;
    }
    // Otherwise the flag decides, read as the next start reads it: the copy with the new content, the
    // update stands; the old one, it is refused.
    tStatus read;
    u8 bytes[4];
    // The flag is read with its own status, so a read failure is not confused with the write
    // failure.
    _readData(flagAddress, 4, bytes, read);
    if (read.isFatal()) {
        // Which copy the next start loads is not known: the call says so.
        QO_SET_STATUS(status, wqtk::kStatusCorruptStorage);
        return;
    }
    // The flag is read the way the next start reads it, through selectFlagNamesCopyB.
    const u32 selected = selectFlagNamesCopyB(get32(bytes)) ? copyB : copyA;
    if (selected == newCopy) {
        QO_SET_STATUS(status, wqtk::kWarningCopyNotWritten);
        return;
    }
    // The flag still names the old content, so the write failure reaches the caller as an error.
    status.merge(write);
}

// Walks the capability chain. Each header word carries an id in its upper 16 bits, a link in bits
// 2 to 15, and a link kind in bits 0 and 1. Kind 0 is absolute, kind 1 is absolute with its upper
// half taken from the word before, and kind 2 is relative to the header. Returns the offset of the
// header with the given id.
u32 TBCalEEPROMController::_findCapability(const u8* image, u32 imageSize, u32 id, tStatus& status) {
    if (status.isFatal()) return 0;
    // No 16-bit id can equal this value, so the call returns 0 with no error.
    if (id == 0xFFFFFFFF) return 0;
    if (image == nullptr || imageSize < 4) {
        QO_SET_STATUS(status, kStatusHardwareCheckFailed);
        return 0;
    }
    u32 offset = 0;
    // A chain has at most one header per word of the sector; more steps mean it loops.
    for (u32 steps = 0; steps <= imageSize / 4; ++steps) {
        if (u64{offset} + 4 > imageSize) break;
        const u32 header = get32(image + offset);
        // For example, header 0x00050102 holds id 5, kind 2 and link 0x100.
        const u32 link = header & 0xFFFC;
        u64 next = 0;
        switch (header & 3) {
            case 0:
                next = link;
                break;
            case 1:
                if (offset == 0) {
                    QO_SET_STATUS(status, kStatusHardwareCheckFailed);
                    return 0;
                }
                // A previous word of 0x00020000 and a link of 0x40 give 0x20040, which the size
                // check below refuses unless the image is that large.
                next = (get32(image + offset - 4) & 0xFFFF0000u) | link;
                break;
            case 2:
                // A kind-2 header at 0x40 with link 0x100 leads to 0x140.
                next = u64{offset} + link;
                break;
            default:
                QO_SET_STATUS(status, kStatusHardwareCheckFailed);
                return 0;
        }
        const bool found = (header >> 16) == id;
        if (found) {
            // The data behind the header must lie in the sector too (the serial number's two words).
            const u64 payload = id == kSerialNumberId ? 8 : 0;
            // The serial number needs its two data words inside the image. A capability that fails
            // this check is reported as a hardware check failure.
            if (u64{offset} + 4 + payload > imageSize) break;
            return offset;
        }
        // A zero link ends the chain without a match and reports kStatusNotFound.
        if (next == 0) {
            QO_SET_STATUS(status, kStatusNotFound);
            return 0;
        }
        // A link past the image leaves the loop and reports kStatusHardwareCheckFailed.
        if (next + 4 > imageSize) break;
        offset = static_cast<u32>(next);
    }
    QO_SET_STATUS(status, kStatusHardwareCheckFailed);
    return 0;
}

void TBCalEEPROMController::_writeAndVerify(const u8* image, u32 address, u8* scratch, tStatus& status) {
    if (status.isFatal()) return;
    _writeData(image, address, kSectorSize, true, status);
    if (status.isFatal()) {
        QO_PRINT_AT(kLevel, "Failed to write capability data to address: 0x%X.", address);
        return;
    }
    // scratch receives the read-back, so the image is compared byte for byte with what the flash
    // now holds.
    _readData(address, kSectorSize, scratch, status);
    if (status.isFatal()) return;
    if (qort::memcmp(scratch, image, kSectorSize) != 0) {
        // A copy that does not read back as written must never be selected.
        QO_PRINT_AT(kLevel, "Failed to verify written capability data to address: 0x%X.", address);
        QO_SET_STATUS(status, kStatusHardwareCheckFailed);
    }
}

void TBCalEEPROMController::_updateCapability(u32 id, const void* data, u32 size, u32 low, u32 high,
                                              tStatus& status) {
    if (status.isFatal()) return;
    // For the serial number, data and size are ignored and low and high are used instead.
    if (id == kDeviceSpecificId && data == nullptr && size != 0) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    tBaseGuard base(*this);
    window_.refreshPage(presence_, status);
    tSectorBuffer image(kSectorSize, status);
    tSectorBuffer flagImage(kSectorSize, status);
    tSectorBuffer scratch(kSectorSize, status);
    if (status.isFatal()) return;
    if ((kSectorSize & (kSectorSize - 1)) != 0) {
        QO_PRINT_AT(kLevel, "Flash sector size is not a power of 2!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    u8 header[kHeaderSize];
    _readData(0, kHeaderSize, header, status);
    if (status.isFatal()) return;
    // For the capability list, header words 12, 16 and 20 hold the flag's address and the
    // addresses of copies A and B.
    const u32 flagAddress = get32(header + 12);
    if (sharesFlagSector(header, 12)) {
        QO_PRINT_AT(kLevel, "CapList select flag shares its sector with other flash content!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    // This flag may sit anywhere in its sector. With a sector size of 0x1000, a flag at 0x3010
    // gives flagSector 0x3000 and flagOffset 0x10.
    const u32 flagSector = flagAddress & ~(kSectorSize - 1);
    const u32 flagOffset = flagAddress - flagSector;
    if (flagOffset > kSectorSize - 4) {
        QO_PRINT_AT(kLevel, "CapList does not start at the beginning of a sector!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    // The whole flag sector is read, so rewriting it keeps every byte apart from the flag word.
    _readData(flagSector, kSectorSize, flagImage.data(), status);
    if (status.isFatal()) return;
    const u32 flag = get32(flagImage.data() + flagOffset);
    const bool onB = selectFlagNamesCopyB(flag);
    const u32 active = onB ? get32(header + 20) : get32(header + 16);
    const u32 inactive = onB ? get32(header + 16) : get32(header + 20);
    const u32 newFlag = selectFlagForOtherCopy(flag);
    if (active % kSectorSize != 0 || inactive % kSectorSize != 0) {
        QO_PRINT_AT(kLevel, "CapList does not start at the beginning of a sector!");
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    _readData(active, kSectorSize, image.data(), status);
    if (status.isFatal()) return;
    tStatus walk;
    // The walk gets its own status so that its code can be merged together with
    // kStatusAlreadyExists.
    const u32 offset = _findCapability(image.data(), kSectorSize, id, walk);
    if (walk.isFatal()) {
        if (id == kDeviceSpecificId) {
            QO_PRINT_AT(kLevel, "Could not find the DeviceSpecific capability in the sector data!");
        } else {
            QO_PRINT_AT(kLevel, "Could not find the SerialNumber capability in the sector data!");
        }
        status.merge(walk);
        QO_SET_STATUS(status, kStatusAlreadyExists);
        return;
    }
    if (id == kDeviceSpecificId) {
        // The data may grow only up to the next capability of the chain, or the sector's end.
        u32 end = kSectorSize;
        u32 at = 0;
        for (u32 steps = 0; steps <= kSectorSize / 4 && u64{at} + 4 <= kSectorSize; ++steps) {
            const u32 h = get32(image.data() + at);
            // end becomes the nearest header found after the target's header.
            if (at > offset && at < end) end = at;
            const u32 link = h & 0xFFFC;
            u64 next = 0;
            switch (h & 3) {
                case 0: next = link; break;
                case 1: next = at == 0 ? 0 : ((get32(image.data() + at - 4) & 0xFFFF0000u) | link); break;
                case 2: next = u64{at} + link; break;
                default: next = 0; break;
            }
            // The walk stops at a zero link, at a link back to the same header, or at one past the
            // sector. If no later header is found, end stays at the sector's end.
            if (next == 0 || next == at || next + 4 > kSectorSize) break;
            at = static_cast<u32>(next);
        }
        // A header at 0x40 with the next one at 0x100 leaves 0x100 - 0x40 - 4 = 0xBC bytes for the
        // data.
        const u32 room = end - offset - 4;
        if (size > room) {
            QO_PRINT_AT(kLevel, "Size of serializedCapabilities: %d Bytes is larger than remainingSectorSpace: %d Bytes.",
                        static_cast<int>(size), static_cast<int>(room));
            QO_SET_STATUS(status, kStatusAlreadyExists);
            return;
        }
        if (size != 0) qort::memcpy(image.data() + offset + 4, data, size);
    } else {
        if (u64{offset} + 12 > kSectorSize) {
            QO_SET_STATUS(status, kStatusHardwareCheckFailed);
            return;
        }
        // The two serial number words follow the 4-byte header, little-endian.
        put32(image.data() + offset + 4, low);
        put32(image.data() + offset + 8, high);
    }
    tStatus write;
    // The inactive copy is read back before the flag moves, so a copy that did not read back as
    // written is never selected.
    _writeAndVerify(image.data(), inactive, scratch.data(), write);
    if (write.isFatal()) {
        // The flag still selects the old copy, untouched.
        status.merge(write);
        return;
    }
    // Only the flag word changes; the rest of the flag sector is written back as it was read.
    put32(flagImage.data() + flagOffset, newFlag);
    _writeData(flagImage.data(), flagSector, kSectorSize, true, write);
    _writeAndVerify(image.data(), active, scratch.data(), write);
    const bool bothNew = write.isNotFatal();
    put32(flagImage.data() + flagOffset, flag);
    _writeData(flagImage.data(), flagSector, kSectorSize, true, write);
    // The copy addresses are passed in A, B order, the way _settleUpdate decodes the flag.
    _settleUpdate(write, flagAddress, get32(header + 16), get32(header + 20), inactive, bothNew, status);
}

void TBCalEEPROMController::writeDeviceSpecificCapability(const void* data, u32 size, tStatus& status) {
    _updateCapability(kDeviceSpecificId, data, size, 0, 0, status);
}

void TBCalEEPROMController::writeSerialNumber(u32 low, u32 high, tStatus& status) {
    _updateCapability(kSerialNumberId, nullptr, 0, low, high, status);
}

}  // namespace nVEXAK000

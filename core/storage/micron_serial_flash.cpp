/*
 * Implements the flash command protocol over the engine's registers, and the windowed calibration
 * accessor on top of it. Every command goes through issueCommand, which writes the address, starts
 * the operation and polls the reduced status until the engine is active and idle. The data phase
 * then streams words through the data register, and stopOperation ends each command. read checks
 * the identification word first, while eraseSectors and program wrap their work in writeEnable and
 * closeLatch. MicronCalAccessor turns window offsets into absolute addresses and erases whole
 * sectors before it programs.
 */
#include "core/storage/micron_serial_flash.h"

#include "core/platform/debug.h"
#include "core/platform/time.h"

namespace nVEXAK000 {

namespace {

using nQOAPAL000::tTimebasePrecise;
using nQOAPAL000::tTimeout;
using nQOAPAL000::tTimeWasterSpin;
using tDeadline = tTimeout<tTimeWasterSpin, tTimebasePrecise>;

constexpr i64 kHardwareCheckFailed = nQOAPALS100::kStatusHardwareCheckFailed;

// Spins for the poll interval between status reads; no wait in this file sleeps or yields.
void pause() {
    tDeadline(MicronSerialFlashManager::kPollMicroseconds, nQOAPAL200_kTimeUnitMicrosecond, true).waitForTimeout();
}

// True only when the active bit is set and the busy bit is clear: 0x1 passes, while 0x3 (still
// busy) and 0x0 (stopped) do not.
bool activeAndIdle(u32 code) {
    return (code & (MicronFlashAccessor::kCodeActive | MicronFlashAccessor::kCodeBusy)) ==
           MicronFlashAccessor::kCodeActive;
}

// Reads the status until the engine is not busy; -52018 once deadline has passed.
void waitWhileBusyUntil(MicronFlashAccessor* accessor, const tDeadline& deadline, tStatus& status) {
    for (;;) {
        // Sampled before the read, so a deadline that passes during a pause still gets one more
        // status read, and an engine that went idle just in time is not reported as failed.
        const bool expired = deadline.hasExpired();
        const u32 code = accessor->readStatus(status);
        if (status.isFatal()) return;
        if ((code & MicronFlashAccessor::kCodeBusy) == 0) return;
        if (expired) {
            QO_SET_STATUS(status, kHardwareCheckFailed);
            return;
        }
        pause();
    }
}

}  // namespace

// Each call starts a full deadline of its own, unlike the single deadline shared inside
// issueCommand.
void MicronSerialFlashManager::waitWhileBusy(tStatus& status) {
    waitWhileBusyUntil(accessor_, tDeadline(kWaitMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true), status);
}

void MicronSerialFlashManager::waitForAddress(u32 expected, tStatus& status) {
    tDeadline deadline(kWaitMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    for (;;) {
        const bool expired = deadline.hasExpired();
        const u32 address = accessor_->readAddress(status);
        if (status.isFatal()) return;
        // After a page program, the engine's address register reaching the expected end shows that
        // every word was taken.
        if (address == expected) return;
        // An address of all ones may be an engine gone from the bus: its status, which never reads all
        // ones from an engine that answers, tells (and ends the wait with -52018 if so).
        if (address == 0xFFFFFFFFu) {
            (void)accessor_->readStatus(status);
            if (status.isFatal()) return;
        }
        if (expired) {
            QO_SET_STATUS(status, kHardwareCheckFailed);
            return;
        }
        pause();
    }
}

// A command that comes up neither idle nor in error is started again after a pause, always on the
// same deadline. After the deadline expires, one last status read decides between success and
// kHardwareCheckFailed.
void MicronSerialFlashManager::issueCommand(u32 address, u8 type, tStatus& status) {
    if (status.isFatal()) return;
    // Write disable is the only type that leaves the address register as it is.
    if (type != MicronFlashAccessor::kWriteDisable) accessor_->writeAddress(address, status, true);
    tDeadline deadline(kWaitMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    for (;;) {
        accessor_->startOperation(type, status);
        // The command's one deadline bounds its busy waits too: an attempt started near its end does not
        // wait a whole time-out more.
        if (status.isNotFatal()) waitWhileBusyUntil(accessor_, deadline, status);
        u32 code = accessor_->readStatus(status);
        if (status.isFatal()) return;
        if (code & MicronFlashAccessor::kCodeError) {
            QO_PRINT_AT(kQosdbgLevelError, "Error in flash operation. flashOpStatus = x%X", code);
            QO_SET_STATUS(status, kHardwareCheckFailed);
            return;
        }
        // Success leaves the operation running; the caller streams its data and then calls
        // stopOperation.
        if (activeAndIdle(code)) return;
        pause();
        if (!deadline.hasExpired()) continue;
        code = accessor_->readStatus(status);
        if (status.isFatal()) return;
        QO_PRINT_AT(kQosdbgLevelError, "Last chance flashOpStatus = x%X", code);
        if (code & MicronFlashAccessor::kCodeError) {
            QO_PRINT_AT(kQosdbgLevelError, "Error in flash operation. flashOpStatus = x%X", code);
            QO_SET_STATUS(status, kHardwareCheckFailed);
        } else if (!activeAndIdle(code)) {
            QO_PRINT_AT(kQosdbgLevelError, "Failed flash operation, flash is not active");
            QO_SET_STATUS(status, kHardwareCheckFailed);
        }
        return;
    }
}

// Reads one word of the I/O window into a scratch status and drops the result, then always reports
// kHardwareCheckFailed, so a stop that met the bus failure word never succeeds.
void MicronSerialFlashManager::probeIoWindow(tStatus& status) {
    tStatus scratch;
    if (ioWindow_ != nullptr) (void)ioWindow_->read32(kProbeOffset, scratch);
    QO_SET_STATUS(status, kHardwareCheckFailed);
}

// Runs whatever the caller's status holds, on a status of its own merged at the end: a failed
// operation still leaves the engine stopped, and the caller's first error stays the one reported.
void MicronSerialFlashManager::stopOperation(tStatus& status) {
    tStatus own;
    accessor_->startOperation(MicronFlashAccessor::kStop, own);
    tDeadline deadline(kStopWaitMilliseconds, nQOAPAL200_kTimeUnitMillisecond, true);
    while (own.isNotFatal()) {
        const bool expired = deadline.hasExpired();
        const u32 code = accessor_->readStatus(own);
        if (own.isFatal()) break;
        // Compared with the reduced code, which reduceStatus passes through unchanged for this
        // word.
        if (code == MicronFlashAccessor::kBusFailure) {
            probeIoWindow(own);
            break;
        }
        if (code & MicronFlashAccessor::kCodeError) {
            QO_PRINT_AT(kQosdbgLevelError, "Error in stopping flash operation. flashOpStatus = x%X", code);
            QO_SET_STATUS(own, kHardwareCheckFailed);
            break;
        }
        // Done once neither active nor busy is set, the state a new command starts from.
        if ((code & (MicronFlashAccessor::kCodeActive | MicronFlashAccessor::kCodeBusy)) == 0) break;
        if (expired) {
            QO_SET_STATUS(own, kHardwareCheckFailed);
            break;
        }
        pause();
    }
    status.merge(own);
}

// Each latch change is a whole command of its own: it is issued, waited out and stopped before the
// next command starts.
void MicronSerialFlashManager::writeEnable(tStatus& status) {
    issueCommand(0, MicronFlashAccessor::kWriteEnable, status);
    if (status.isFatal()) return;
    waitWhileBusy(status);
    stopOperation(status);
}

void MicronSerialFlashManager::writeDisable(tStatus& status) {
    issueCommand(0, MicronFlashAccessor::kWriteDisable, status);
    if (status.isFatal()) return;
    waitWhileBusy(status);
    stopOperation(status);
}

// Bytes are stored low byte first, so a data word 0x44332211 fills four bytes as 11 22 33 44. A
// length of 0 reads only the identification word.
void MicronSerialFlashManager::read(void* buffer, u32 address, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    issueCommand(address, MicronFlashAccessor::kRead, status);
    if (status.isFatal()) return;
    // The first word of every read is the JEDEC identification; bit 8 (capacity 0x20 or 0x21) is free.
    const u32 id = accessor_->readData(status);
    if (status.isFatal() || (id & ~0x100u) != kIdentification) {
        stopOperation(status);
        QO_SET_STATUS(status, kHardwareCheckFailed);
        return;
    }
    u8* out = static_cast<u8*>(buffer);
    const u32 words = length / 4;
    for (u32 i = 0; i < words; ++i) {
        const u32 word = accessor_->readData(status);
        if (status.isFatal()) {
            stopOperation(status);
            return;
        }
        for (u32 b = 0; b < 4; ++b) out[4 * i + b] = static_cast<u8>(word >> (8 * b));
    }
    const u32 tail = length % 4;
    // A length of 6 reads one full word, then a second word of which only the two low bytes are
    // kept.
    if (tail != 0) {
        const u32 word = accessor_->readData(status);
        if (status.isFatal()) {
            stopOperation(status);
            return;
        }
        for (u32 b = 0; b < tail; ++b) out[4 * words + b] = static_cast<u8>(word >> (8 * b));
    }
    stopOperation(status);
}

void MicronSerialFlashManager::eraseSectors(u32 firstSector, u32 count, u32 sectorSize, tStatus& status) {
    if (status.isFatal()) return;
    // Every sector address must be a flash address: a count that would wrap is refused before the
    // write enable, so nothing is erased.
    if (count != 0 && (u64{firstSector} + count) * sectorSize > 0x100000000ull) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    writeEnable(status);
    for (u32 k = 0; k < count && status.isNotFatal(); ++k) {
        issueCommand((firstSector + k) * sectorSize, MicronFlashAccessor::kErase, status);
        if (status.isFatal()) break;
        waitWhileBusy(status);
        stopOperation(status);
    }
    closeLatch(status);
}

void MicronSerialFlashManager::closeLatch(tStatus& status) {
    // Also after a failure: the latch may be set, and no later command may find the flash writable.
    tStatus own;
    writeDisable(own);
    if (status.isNotFatal()) status.merge(own);
}

void MicronSerialFlashManager::program(const void* data, u32 address, u32 length, tStatus& status) {
    if (status.isFatal()) return;
    writeEnable(status);
    // After a failed writeEnable this returns at once on the fatal status, and only the latch is
    // closed.
    issueCommand(address, MicronFlashAccessor::kProgram, status);
    if (status.isFatal()) {
        closeLatch(status);
        return;
    }
    const u8* in = static_cast<const u8*>(data);
    const u32 words = length / 4;
    u32 written = 0;
    for (; written < words; ++written) {
        u32 word = 0;
        for (u32 b = 0; b < 4; ++b) word |= u32{in[4 * written + b]} << (8 * b);
        accessor_->writeData(word, status, true);
        // Waits for the engine after every 64 words (a full page) before the next page starts.
        if (status.isNotFatal() && (written + 1) % kPageWords == 0) waitWhileBusy(status);
        if (status.isFatal()) {
            stopOperation(status);
            closeLatch(status);
            return;
        }
    }
    const u32 tail = length % 4;
    if (tail != 0) {
        // Bytes past the length stay 0xFF: a tail of one byte 0xAB gives 0xFFFFFFAB.
        u32 word = 0xFFFFFFFFu;
        for (u32 b = 0; b < tail; ++b) {
            word &= ~(0xFFu << (8 * b));
            word |= u32{in[4 * words + b]} << (8 * b);
        }
        accessor_->writeData(word, status, true);
        if (status.isFatal()) {
            stopOperation(status);
            closeLatch(status);
            return;
        }
        ++written;
    }
    // The engine programs whole pages: the rest of the page (a whole one when none is open) is filled
    // with words that leave the flash as it is.
    const u32 fill = kPageWords - written % kPageWords;
    // Fill words go out unchecked: writeData returns at once once the status is fatal, and the
    // waits below are then skipped.
    for (u32 i = 0; i < fill; ++i) accessor_->writeData(0xFFFFFFFFu, status, true);
    if (status.isNotFatal()) {
        // Example: 260 bytes at 0x1000 write 65 words plus 63 fill words, so the wait is for
        // address 0x1000 + 4 x 128 = 0x1200.
        waitForAddress(address + 4 * (written + fill), status);
        if (status.isNotFatal()) waitWhileBusy(status);
    }
    // Reached on success and on failure alike, so the engine is stopped and the latch closed on
    // every path past the start of the program command.
    stopOperation(status);
    closeLatch(status);
}

bool MicronCalAccessor::rangeOk(u32 offset, u32 length, tStatus& status) const {
    // Summed in 64 bits so that an offset near the top of u32 cannot wrap past the check.
    if (length == 0 || u64{offset} + length > geometry_.size) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    return true;
}

void MicronCalAccessor::read(void* buffer, u32 offset, u32 length, tStatus& status) {
    if (status.isFatal() || !rangeOk(offset, length, status)) return;
    flash_->read(buffer, base_ + offset, length, status);
}

void MicronCalAccessor::write(const void* buffer, u32 offset, u32 length, tStatus& status) {
    if (status.isFatal() || !rangeOk(offset, length, status)) return;
    // Example: base 0x2C0000, sectorSize 0x10000, offset 0x10 and length 0x20 give start 0x2C0010
    // and first = last = 0x2C. One sector at 0x2C0000 is erased and then programmed, and the
    // sector's bytes outside the range are left erased.
    const u64 start = u64{base_} + offset;
    const u64 first = start / geometry_.sectorSize;
    const u64 last = (start + length - 1) / geometry_.sectorSize;
    // Refuses any span whose sectors reach the sector index (base + size) / sectorSize or beyond
    // it, so the erase stays within the window's sectors.
    if (first < base_ / geometry_.sectorSize || last >= (u64{base_} + geometry_.size) / geometry_.sectorSize) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    // Erase comes before program; a failed erase returns before anything is programmed.
    flash_->eraseSectors(static_cast<u32>(first), static_cast<u32>(last - first + 1), geometry_.sectorSize, status);
    if (status.isFatal()) return;
    flash_->program(buffer, static_cast<u32>(start), length, status);
}

// Copies the geometry only when the status holds no error.
void MicronCalAccessor::getInfo(wqtk::FlashGeometry& geometry, tStatus& status) {
    if (status.isFatal()) return;
    geometry = geometry_;
}

wqtk::FlashGeometry MicronCalAccessor::basecardGeometry() {
    return wqtk::FlashGeometry{0x4000000, 0x10000, 0x3FF0000, 0x3FE0000, 0x3FDFFFF, 0xFFFC, 4, 0xFF};
}

wqtk::FlashGeometry MicronCalAccessor::headGeometry() {
    return wqtk::FlashGeometry{0x3D40000, 0x10000, 0x3D30000, 0x3D20000, 0x3D1FFFF, 0xFFFC, 4, 0xFF};
}

}  // namespace nVEXAK000

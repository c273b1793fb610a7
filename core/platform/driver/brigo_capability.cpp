#include "core/platform/driver/brigo_capability.h"
#include "core/platform/driver/select_flag.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/presence.h"
#include "core/platform/qokal_hw.h"

namespace nVEXAK000::nQOAPAL000 {

using namespace nQOAPALS100;

// ---- tBRIGO ----------------------------------------------------------------------------------------

volatile u8* tBRIGO::locate(u32 address, u32 width) {
    u64 offset;
    if (mode_ == kModeWindowed) {
        const u32 page = address & pageMask_;
        if (page != currentPage_) {
            writeRegister(kWindowPage, page);
            currentPage_ = page;
        }
        offset = u64{windowOffset_} + (address & ~pageMask_);
    } else {
        offset = u64{windowOffset_} + address;
    }
    if (base_ == nullptr || offset + width > size_) {
        outOfRange_ = true;
        return nullptr;
    }
    return base_ + offset;
}

u32 tBRIGO::read32(u32 address) {
    volatile u8* at = locate(address, 4);
    return at != nullptr ? nQOKAL100_memoryRead32(at) : 0xFFFFFFFF;
}

u16 tBRIGO::read16(u32 address) {
    volatile u8* at = locate(address, 2);
    return at != nullptr ? nQOKAL100_memoryRead16(at) : 0xFFFF;
}

u8 tBRIGO::read8(u32 address) {
    volatile u8* at = locate(address, 1);
    return at != nullptr ? nQOKAL100_memoryRead8(at) : 0xFF;
}

bool tBRIGO::stillAnswers(tStatus& status, const char* what) {
    tStatus own;
    if (deviceAnswered(0xFFFFFFFF, device_ != nullptr ? device_->getPresence() : nullptr, own, what)) return true;
    foundGone_ = true;
    status.merge(own);
    return false;
}

bool tBRIGO::answered(bool allOnes, tStatus& status) {
    if (status.isFatal()) return false;
    return !allOnes || stillAnswers(status, "A capability word");
}

u32 tBRIGO::readAnswered32(u32 address, tStatus& status) {
    if (status.isFatal()) return 0;
    const u32 word = read32(address);
    return answered(word == 0xFFFFFFFF, status) ? word : 0;
}

u16 tBRIGO::readAnswered16(u32 address, tStatus& status) {
    if (status.isFatal()) return 0;
    const u16 half = read16(address);
    return answered(half == 0xFFFF, status) ? half : 0;
}

u8 tBRIGO::readAnswered8(u32 address, tStatus& status) {
    if (status.isFatal()) return 0;
    const u8 byte = read8(address);
    return answered(byte == 0xFF, status) ? byte : 0;
}

u32 tBRIGO::readRegister(u32 offset) {
    if (base_ == nullptr || u64{offset} + 4 > size_) return 0;
    return nQOKAL100_memoryRead32(base_ + offset);
}

void tBRIGO::writeRegister(u32 offset, u32 value) {
    if (base_ == nullptr || u64{offset} + 4 > size_) return;
    nQOKAL100_memoryWrite32(base_ + offset, value);
}

// Window control has bits no field uses (5 and 6): all ones is never its value, and is refused without
// asking. The page may be all ones; that read is taken only from a card confirmed present, and read
// again then, so that a card that left and came back between the read and the check gives no value.
bool tBRIGO::readWindowRegister(u32 offset, u32& value, tStatus& status) {
    value = readRegister(offset);
    if (value != 0xFFFFFFFF) return true;
    if (offset == kWindowControl) {
        foundGone_ = true;
        tStatus own;
        deviceAnswered(value, nullptr, own, "The bridge's window control");
        status.merge(own);
        return false;
    }
    if (!stillAnswers(status, "The bridge's window page")) return false;
    value = readRegister(offset);
    return value != 0xFFFFFFFF || stillAnswers(status, "The bridge's window page");
}

// The values to restore are taken once per walk: a reader that enters windowed mode again inside the walk
// (the geographic capability's) would otherwise save the walk's own windowed values over them. All ones
// from a card that left would be written back once it returns: such a read saves and writes nothing.
bool tBRIGO::enterWindowedMode(tStatus& status) {
    if (!windowSaved_) {
        u32 control = 0;
        u32 page = 0;
        if (!readWindowRegister(kWindowControl, control, status) || !readWindowRegister(kWindowPage, page, status))
            return false;
        savedControl_ = control;
        savedPage_ = page;
        windowSaved_ = true;
    }
    u32 control = 0;
    if (!readWindowRegister(kWindowControl, control, status)) return false;
    windowOffset_ = control & ~0xFFu;
    pageMask_ = 0xFFFFFFFFu << (control & 31);
    writeRegister(kWindowControl, savedControl_ | 0x80);
    writeRegister(kWindowPage, currentPage_);
    mode_ = kModeWindowed;
    return true;
}

void tBRIGO::restoreWindow() {
    if (!windowSaved_) return;
    writeRegister(kWindowControl, savedControl_);
    writeRegister(kWindowPage, savedPage_);
    currentPage_ = savedPage_;
    windowSaved_ = false;
}

// ---- Capabilities ----------------------------------------------------------------------------------

template <>
void tSerialNumber<tBRIGO>::readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address,
                                           tStatus& status) {
    if (status.isFatal()) return;
    const u64 low = accessor.readAnswered32(address + 4, status);
    const u64 high = accessor.readAnswered32(address + 8, status);
    if (status.isFatal()) return;
    serial_ = low | (high << 32);
    address_ = address;
}

template <>
void tGeographicAddress<tBRIGO>::readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address,
                                                tStatus& status) {
    if (status.isFatal()) return;
    const u32 r = accessor.readAnswered32(address + 4, status);
    const u32 w = accessor.readAnswered32(address + 8, status);
    if (status.isFatal()) return;
    switch (w & 0xF) {
        case tBRIGO::kModeDirect:
            accessor.setDirectMode();
            break;
        case tBRIGO::kModeWindowed:
            if (!accessor.enterWindowedMode(status)) return;
            break;
        default:
            QO_SET_STATUS(status, kStatusBadSize);
            return;
    }
    const u32 widthCode = (w >> 8) & 7;
    const u32 width = widthCode == 1 ? 1 : widthCode == 2 ? 2 : 4;
    // A register the description places beyond BAR 0 is refused before it is read.
    if ((w & 0xF) == tBRIGO::kModeDirect && u64{r} + width > accessor.getSize()) {
        QO_SET_STATUS(status, kStatusBadSize);
        accessor.enterWindowedMode(status);
        return;
    }
    const u32 value = width == 1   ? accessor.readAnswered8(r, status)
                      : width == 2 ? accessor.readAnswered16(r, status)
                                   : accessor.readAnswered32(r, status);
    if (status.isFatal()) {
        accessor.enterWindowedMode(status);
        return;
    }
    // Taken only with the window back: a card that left meanwhile leaves the capability as it was.
    const u32 slot = (value >> ((w >> 16) & 31)) & 31;
    if (!accessor.enterWindowedMode(status)) return;
    slot_ = slot;
    address_ = address;
}

template <>
void tDeviceSpecific<tBRIGO>::readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address,
                                             tStatus& status) {
    if (status.isFatal()) return;
    const u32 count = accessor.readAnswered32(address + 4, status);
    if (status.isFatal()) return;
    if (count > kMaxBytes) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    u8* data = allocateArray<u8>(count == 0 ? 1 : count, status);
    if (data == nullptr) return;
    // Taken only whole: a card that leaves part way leaves the data this capability held.
    u32 at = 0;
    const u32 from = address + 8;
    while (count - at >= 4 && status.isNotFatal()) {
        const u32 word = accessor.readAnswered32(from + at, status);
        for (u32 i = 0; i < 4; ++i) data[at + i] = static_cast<u8>(word >> (8 * i));
        at += 4;
    }
    if (count - at >= 2 && status.isNotFatal()) {
        const u16 half = accessor.readAnswered16(from + at, status);
        data[at] = static_cast<u8>(half);
        data[at + 1] = static_cast<u8>(half >> 8);
        at += 2;
    }
    if (count - at >= 1 && status.isNotFatal()) data[at] = accessor.readAnswered8(from + at, status);
    if (status.isFatal()) {
        freeArray(data);
        return;
    }
    freeArray(data_);
    data_ = data;
    size_ = count;
    address_ = address;
}

// ---- The walk ----------------------------------------------------------------------------------------

u32 tQOCapabilityPCIAccessor::_findNextOffset(u32 address, u32 header, tStatus& status) {
    if (status.isFatal()) return 0;
    const u32 pointer = header & 0xFFFC;
    switch (header & 3) {
        case 0:
            return pointer;
        case 1: {
            if (pointer == 0) return 0;
            // All ones from a card that left would name a page no chain has: the card gone (-52018).
            const u32 upper = readAnswered32(address - 4, status);
            return status.isFatal() ? 0 : (upper & 0xFFFF0000u) | pointer;
        }
        case 2:
            return pointer == 0 ? 0 : address + pointer;
        default:
            QO_SET_STATUS(status, kStatusHardwareCheckFailed);
            return 0;
    }
}

void tQOCapabilityPCIAccessor::getCapability(tQOCapabilityBase& capability, tStatus& status) {
    if (status.isFatal()) return;
    if (!enterWindowedMode(status)) {
        restoreWindow();
        return;
    }
    outOfRange_ = false;
    u32 address = chainStart_;
    // A header of all ones is kind 3 (-52018) from a card that answers, the card gone otherwise: the
    // start tells the two apart (foundGone).
    if (capability.address_ != 0)
        address = _findNextOffset(capability.address_, readAnswered32(capability.address_, status), status);
    u32 steps = 0;
    while (address != 0 && status.isNotFatal()) {
        const u32 header = readAnswered32(address, status);
        if (status.isFatal()) break;
        // The header's next pointer is checked even on the capability looked for (kind 3: -52018).
        const u32 next = _findNextOffset(address, header, status);
        if (status.isFatal()) break;
        if ((header >> 16) == capability.getID()) break;
        // A chain that comes back on itself would be walked for ever.
        if (++steps > kMaxChainLength) {
            QO_SET_STATUS(status, kStatusHardwareCheckFailed);
            break;
        }
        address = next;
    }
    if (outOfRange_ && status.isNotFatal()) QO_SET_STATUS(status, kStatusHardwareCheckFailed);
    if (address == 0 && status.isNotFatal()) {
        QO_SET_STATUS(status, kStatusNotFound);
        address = 0xFFFFFFFF;
    }
    capability.readCapability(static_cast<tQOCapabilityBRIGOAccessor&>(*this), address, status);
    if (outOfRange_ && status.isNotFatal()) QO_SET_STATUS(status, kStatusHardwareCheckFailed);
    restoreWindow();
}

tQOCapabilityBRIGOAccessor::tQOCapabilityBRIGOAccessor(tPCIDevice* device, tStatus& status, u32 directory,
                                                       u32 even, u32 odd)
    : tQOCapabilityPCIAccessor(device) {
    mapping_ = device->mapBAR(0, status, 0);
    if (status.isFatal()) return;
    base_ = static_cast<u8*>(mapping_);
    size_ = device->getBARSize(0);
    // All ones from a card that left is no window register, directory, flag or chain start: the card
    // gone (-52018).
    enterWindowedMode(status);
    const u32 d = readAnswered32(directory, status);
    if (status.isFatal() || d == 0 || (d & 3) != 0 || outOfRange_) {
        restoreWindow();
        if (status.isNotFatal())
            QO_SET_STATUS(status, outOfRange_ ? kStatusHardwareCheckFailed : kStatusNotSupported);
        return;
    }
    const u32 h = readAnswered32(d, status);
    const u32 start = readAnswered32(selectFlagNamesCopyB(h) ? odd : even, status);
    restoreWindow();
    if (status.isFatal()) return;
    if (start == 0 || (start & 3) != 0 || outOfRange_) {
        QO_SET_STATUS(status, outOfRange_ ? kStatusHardwareCheckFailed : kStatusNotSupported);
        return;
    }
    chainStart_ = start;
}

tQOCapabilityBRIGOAccessor::~tQOCapabilityBRIGOAccessor() {
    device_->unmapBAR(mapping_, 0);
}

}  // namespace nVEXAK000::nQOAPAL000

u32 qokova::retrieveSerialNumber(nVEXAK000::nQOAPAL000::tPCIDevice* device, nQOAPALS100::tStatus& status) {
    using namespace nVEXAK000::nQOAPAL000;
    if (status.isFatal()) return 0;
    nQOAPALS100::tStatus own;
    tSerialNumber<tBRIGO> serial;
    {
        tQOCapabilityBRIGOAccessor accessor(device, own, 12, 16, 20);
        accessor.getCapability(serial, own);
    }
    return own.isSuccess() ? static_cast<u32>(serial.serial_) : 0xFFFFFFFF;
}

#include "core/fpga/hmb/hmb_manager.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/qokal_dma.h"
#include "core/platform/qokal_hw.h"

namespace qokova {

namespace {

using tGuard = nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex>;

constexpr u32 kRegSignature = 0;
constexpr u32 kRegEnable1 = 4;
constexpr u32 kRegInUse = 8;
constexpr u32 kRegAddressLow1 = 12;
constexpr u32 kRegAddressHigh1 = 16;
constexpr u32 kRegCommand = 20;
constexpr u32 kRegCapabilities = 24;
constexpr u32 kRegPageOffset = 28;
constexpr u32 kRegSecondLow = 32;
constexpr u32 kRegSecondHigh = 36;
constexpr u32 kRegSecondAttribute = 40;
constexpr u32 kRegDescriptors = 256;
constexpr u8 kKeepAttribute = 0xFF;

}  // namespace

HMBManager::HMBManager(kernel::IIoAccessor* window, u32 blockOffset, tStatus& status)
    : mapCount_(0),
      secondMapped_(false),
      window_(window),
      blockOffset_(blockOffset),
      highestDescriptor_(0),
      first_{nullptr, 0, 0},
      second_{nullptr, 0, 0},
      lock_(status),
      signature_(0xFFFFFFFF),
      descriptorCount_(0),
      largestBuffer_(0),
      largestSecond_(0) {
    if (status.isFatal()) return;
    // The block's registers up to the last descriptor must lie inside the window.
    if (u64{blockOffset} + kRegDescriptors + 16 * kMaxDescriptors > window->getSize()) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    tStatus read;
    const u32 signature = window_->read32(reg(kRegSignature), read);
    signature_ = read.isFatal() ? 0xFFFFFFFF : signature;
    if (signature_ == kSignatureVersion1) {
        descriptorCount_ = 1;
        largestBuffer_ = 0x400000;
    } else if (signature_ == kSignatureVersion2) {
        const u32 capabilities = window_->read32(reg(kRegCapabilities), status);
        descriptorCount_ = u32{1} << (capabilities & 0xF);
        if (descriptorCount_ > kMaxDescriptors) descriptorCount_ = kMaxDescriptors;
        largestBuffer_ = u64{1} << ((capabilities >> 8) & 0x1F);
        largestSecond_ = u64{1} << ((capabilities >> 16) & 0x1F);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    }
}

HMBManager::~HMBManager() {
    tStatus scratch;
    disableAll(scratch);
    release(first_);
    release(second_);
}

void HMBManager::setEnabled(bool second, bool enable, tStatus& status) {
    if (status.isFatal()) return;
    if (signature_ == kSignatureVersion1) {
        if (second) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        window_->write32(reg(kRegEnable1), enable ? 1 : 0, status);
    } else if (signature_ == kSignatureVersion2) {
        const u32 command = second ? (enable ? 16 : 32) : (enable ? 1 : 2);
        window_->write32(reg(kRegCommand), command, status);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    }
}

void HMBManager::program(u32 index, u64 address, u8 attribute, bool second, tStatus& status) {
    if (status.isFatal()) return;
    const u32 low = static_cast<u32>(address);
    const u32 high = static_cast<u32>(address >> 32);
    if (signature_ == kSignatureVersion1) {
        if (index != 0 || second) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        window_->write32(reg(kRegAddressLow1), low, status);
        window_->write32(reg(kRegAddressHigh1), high, status);
    } else if (signature_ == kSignatureVersion2) {
        if (second) {
            if (index != 0) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
                return;
            }
            window_->write32(reg(kRegSecondLow), low, status);
            window_->write32(reg(kRegSecondHigh), high, status);
            if (attribute != kKeepAttribute) window_->write32(reg(kRegSecondAttribute), attribute, status);
            return;
        }
        if (index >= kMaxDescriptors) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        const u32 at = kRegDescriptors + 16 * index;
        window_->write32(reg(at), low, status);
        window_->write32(reg(at + 4), high, status);
        if (attribute != kKeepAttribute) window_->write32(reg(at + 8), attribute, status);
    } else {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    }
}

bool HMBManager::allocate(tBuffer& buffer, u64 size, tStatus& status) {
    const u64 page = nQOKAL100_getPageSize();
    if (page == 0 || size == 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return false;
    }
    const u64 pages = size / page + (size % page != 0 ? 1 : 0);
    buffer.pages = nQOKAL220_tPageList_createFromAllocation(pages, 7);
    if (buffer.pages == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return false;
    }
    u64 address = 0, run = 0;
    if (nQOKAL220_tPageList_getPhysicalAddress(buffer.pages, 0, &address, &run) != 0 || run < pages * page) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
        release(buffer);
        return false;
    }
    buffer.size = pages * page;
    buffer.busAddress = address;
    return true;
}

void HMBManager::release(tBuffer& buffer) {
    if (buffer.pages != nullptr) nQOKAL220_tPageList_destroy(buffer.pages);
    buffer = {nullptr, 0, 0};
}

// The register page must lie inside the FPGA window (the offset comes from the loaded logic), and a
// mapping may not be larger than the buffer it shows.
void HMBManager::mapToUser(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u16 selector,
                           nVEXAK000::nQOAPAL000::tUserMemoryMap& map, tStatus& status) {
    if (status.isFatal()) return;
    tGuard guard(lock_);
    const u64 size = map.getSize();
    if (selector == kSelectorRegisterPage) {
        if (size != kRegisterPageSize) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        const u32 offset = window_->read32(reg(kRegPageOffset), status) & 0xFFFFFFF;
        if (status.isFatal()) return;
        if (u64{offset} + kRegisterPageSize > window_->getSize()) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return;
        }
        map.mapPhysicalAddress(event, window_->getPhysicalAddress() + offset, kRegisterPageSize, 0, status);
        return;
    }
    const bool second = selector == kSelectorSecondBuffer;
    tBuffer& buffer = second ? second_ : first_;
    if (second && secondMapped_) {
        QO_SET_STATUS(status, kStatusSecondBufferMapped);
        return;
    }
    if (!second && mapCount_ != 0) {
        if (size > buffer.size) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        map.mapPhysicalAddress(event, buffer.busAddress, size, 0, status);
        if (!status.isFatal()) ++mapCount_;
        return;
    }
    if (size > (second ? largestSecond_ : largestBuffer_)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    if (!allocate(buffer, size, status)) return;
    map.mapPhysicalAddress(event, buffer.busAddress, size, 0, status);
    if (!second) window_->write32(reg(kRegInUse), u32{highestDescriptor_} + 1, status);
    program(0, buffer.busAddress, kKeepAttribute, second, status);
    setEnabled(second, true, status);
    if (status.isFatal()) {
        release(buffer);
        return;
    }
    if (second)
        secondMapped_ = true;
    else
        mapCount_ = 1;
}

void HMBManager::unmapFromUser(u16 selector) {
    tGuard guard(lock_);
    tStatus scratch;
    if (selector == kSelectorRegisterPage) return;
    if (selector == kSelectorSecondBuffer) {
        if (!secondMapped_) return;
        secondMapped_ = false;
        setEnabled(true, false, scratch);
        release(second_);
        return;
    }
    if (mapCount_ == 0) return;
    if (--mapCount_ == 0) {
        setEnabled(false, false, scratch);
        release(first_);
    }
}

void HMBManager::clientFunctionCall(u32 function, const void* record, u64 size, tStatus& status) {
    if (status.isFatal()) return;
    if (function != kClientFunctionDescriptor) {
        QO_SET_STATUS(status, kStatusFeatureNotSupported);
        return;
    }
    if (size != 16 || record == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    const u8 index = static_cast<const u8*>(record)[0];
    if (index >= descriptorCount_) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
}

void HMBManager::disableAll(tStatus& status) {
    tGuard guard(lock_);
    if (mapCount_ != 0) setEnabled(false, false, status);
    if (secondMapped_) setEnabled(true, false, status);
}

void HMBManager::enableAll(tStatus& status) {
    tGuard guard(lock_);
    if (mapCount_ != 0) setEnabled(false, true, status);
    if (secondMapped_) setEnabled(true, true, status);
}

void HMBManager::restore(tStatus& status) {
    tGuard guard(lock_);
    if (mapCount_ != 0) {
        tStatus read;
        u32 inUse = window_->read32(reg(kRegInUse), read);
        if (read.isFatal()) inUse = 0xFFFF;
        if (inUse != u32{highestDescriptor_} + 1) {
            window_->write32(reg(kRegInUse), u32{highestDescriptor_} + 1, status);
            program(0, first_.busAddress, kKeepAttribute, false, status);
        }
        setEnabled(false, true, status);
    }
    if (secondMapped_) {
        program(0, second_.busAddress, kKeepAttribute, true, status);
        setEnabled(true, true, status);
    }
}

}  // namespace qokova

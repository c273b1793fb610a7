// The capability record of a Drevik head: built in, never read from or written to the head (it has no
// calibration flash). Keys 1 to 44 hold the identity and production fields; the link stores the
// front-end board's variant in key 8.
#pragma once

#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class tDrevikDeviceCapabilities : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kMaxKey = 44;
    static constexpr u32 kSerialLowKey = 3;
    static constexpr u32 kSerialHighKey = 4;
    static constexpr u32 kModuleRevisionKey = 5;
    static constexpr u32 kPartNumber0Key = 7;
    static constexpr u32 kPartNumber1Key = 8;
    static constexpr u32 kFirmwareFirstKey = 9;
    static constexpr u32 kFirmwareSecondKey = 10;
    static constexpr u32 kProductCodeKey = 11;

    tDrevikDeviceCapabilities();
    virtual ~tDrevikDeviceCapabilities() = default;

    u64 serialNumber() const { return (static_cast<u64>(field(kSerialHighKey)) << 32) | field(kSerialLowKey); }
    u8 moduleRevision() const { return static_cast<u8>(field(kModuleRevisionKey)); }
    u32 partNumber(u32 index) const { return index == 0 ? field(kPartNumber0Key) : field(kPartNumber1Key); }
    u32 productCode() const { return field(kProductCodeKey); }
    // The front-end variant, 0 or 1 (a larger value: -52005).
    void setFrontEndVariant(u32 variant, tStatus& status);
    u32 frontEndVariant() const { return field(kPartNumber1Key); }
    u32 field(u32 key) const { return key >= 1 && key <= kMaxKey ? fields_[key] : 0; }
    void setField(u32 key, u32 value) {
        if (key >= 1 && key <= kMaxKey) fields_[key] = value;
    }
    // The stored load status: nothing is ever loaded, so it stays clean.
    const tStatus& loadStatus() const { return loadStatus_; }

  private:
    u32 fields_[kMaxKey + 1];
    tStatus loadStatus_;
};

}  // namespace nVEXAK000

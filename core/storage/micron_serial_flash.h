// The serial NOR flash behind an FPGA flash engine, in three layers:
//   - MicronFlashAccessor: the engine's three 32-bit registers (setup/status at 0, address at 4, write
//     data/read data at 8) through one generated memory-interface map; one implementation per map type,
//     all from one template, so any map with those register names can sit behind it;
//   - MicronSerialFlashManager: the command protocol (read with the JEDEC check, sector erase, page
//     program with fill words, write enable and disable, polling with deadlines);
//   - MicronCalAccessor: one window of the flash with its geometry, as a calibration accessor.
//
// Waits are busy-waits on the monotonic counter with 3 us between polls and end after 1024 ms (1000 ms
// for a stop); a failed register access ends a wait at once, since its error is already in the status,
// and so does a status word of all ones (an engine gone from the bus).
// No locks: callers serialise (device lock, or construction of the owning head).
#pragma once

#include "core/fpga/ioaccessor/io_accessor.h"
#include "core/platform/presence.h"
#include "core/regaccess/regmap_runtime.h"
#include "core/storage/cal_accessor.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class MicronFlashAccessor : public nQOAPALS100::tHeapObject {
  public:
    // Operation types of startOperation and the engine opcodes they start.
    enum OperationType : u8 { kStop = 0, kRead = 1, kProgram = 2, kErase = 3, kWriteDisable = 4, kWriteEnable = 5 };
    // The raw status word a read across a down link returns.
    static constexpr u32 kBusFailure = 0xE8808801u;
    // Bits of the reduced status code.
    static constexpr u32 kCodeActive = 0x1;
    static constexpr u32 kCodeBusy = 0x2;
    static constexpr u32 kCodeError = 0x8;

    virtual ~MicronFlashAccessor() {}
    virtual u32 readData(tStatus& status) = 0;
    virtual u32 readAddress(tStatus& status) = 0;
    virtual void writeData(u32 value, tStatus& status, bool force) = 0;
    virtual void writeAddress(u32 address, tStatus& status, bool force) = 0;
    // The reduced code: bit 0 raw bit 4 (active), bit 1 raw bit 7 (busy), bit 3 raw bit 5 (error); the
    // bus failure word passes unchanged.
    virtual u32 readStatus(tStatus& status) = 0;
    virtual void startOperation(u8 type, tStatus& status) = 0;

    static u32 reduceStatus(u32 raw) {
        if (raw == kBusFailure) return raw;
        return ((raw >> 4) & 1u) | (((raw >> 7) & 1u) << 1) | (((raw >> 5) & 1u) << 3);
    }
    // The setup word of an operation type (type <= 5).
    static u32 setupWord(u8 type) {
        static constexpr u8 kOpcodes[] = {0, 0, 1, 2, 4, 5};
        return type == kStop ? 0u : (kOpcodes[type] | 0x10u);
    }
};

// The accessor over one generated memory-interface map (FlashOpSetup, FlashOpStatus, FlashAddress,
// FlashReadData, FlashWriteData). The map is the caller's.
template <typename TMap>
class MicronFlashAccessorOverMap : public MicronFlashAccessor {
  public:
    using Map = TMap;
    explicit MicronFlashAccessorOverMap(TMap* map) : map_(map) {}

    u32 readData(tStatus& status) override {
        if (status.isFatal()) return 0;
        map_->FlashReadData.refresh(status);
        return map_->FlashReadData.value;
    }
    u32 readAddress(tStatus& status) override {
        if (status.isFatal()) return 0;
        map_->FlashAddress.refresh(status);
        return map_->FlashAddress.value;
    }
    // The status has bits no field uses: all ones is an engine gone from the bus, never "busy", so a
    // poll ends at its first such read (-52018) instead of at its time-out.
    u32 readStatus(tStatus& status) override {
        if (status.isFatal()) return 0;
        map_->FlashOpStatus.refresh(status);
        if (status.isFatal() || !nVEXAK000::deviceAnswered(map_->FlashOpStatus.value, nullptr, status,
                                                           "The flash engine's status"))
            return 0;
        return reduceStatus(map_->FlashOpStatus.value);
    }
    void writeData(u32 value, tStatus& status, bool force) override {
        if (status.isFatal()) return;
        map_->FlashWriteData.store(value);
        map_->FlashWriteData.flush(status, force);
    }
    void writeAddress(u32 address, tStatus& status, bool force) override {
        if (status.isFatal()) return;
        map_->FlashAddress.store(address);
        map_->FlashAddress.flush(status, force);
    }
    void startOperation(u8 type, tStatus& status) override {
        if (status.isFatal()) return;
        if (type > kWriteEnable) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
            return;
        }
        map_->FlashOpSetup.store(setupWord(type));
        map_->FlashOpSetup.flush(status, true);
    }
    TMap* getMap() const { return map_; }

  private:
    TMap* map_;
};

class MicronSerialFlashManager : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u64 kWaitMilliseconds = 1024;
    static constexpr u64 kStopWaitMilliseconds = 1000;
    static constexpr u64 kPollMicroseconds = 3;
    static constexpr u32 kPageWords = 64;
    static constexpr u32 kIdentification = 0x20BA2010u;
    static constexpr u32 kProbeOffset = 0x7FF8;

    MicronSerialFlashManager(MicronFlashAccessor* accessor, qokova::kernel::IIoAccessor* ioWindow)
        : accessor_(accessor), ioWindow_(ioWindow) {}
    virtual ~MicronSerialFlashManager() {}

    void read(void* buffer, u32 address, u32 length, tStatus& status);
    void eraseSectors(u32 firstSector, u32 count, u32 sectorSize, tStatus& status);
    void program(const void* data, u32 address, u32 length, tStatus& status);

    // Building blocks.
    void issueCommand(u32 address, u8 type, tStatus& status);
    void stopOperation(tStatus& status);
    void writeEnable(tStatus& status);
    void writeDisable(tStatus& status);
    // writeDisable whatever the status holds; its own failure joins only a status without one.
    void closeLatch(tStatus& status);
    // Public forms that return at once on an error, and the recovery probe of the I/O window.
    void waitWhileBusyChecked(tStatus& status) {
        if (status.isNotFatal()) waitWhileBusy(status);
    }
    void waitForAddressChecked(u32 expected, tStatus& status) {
        if (status.isNotFatal()) waitForAddress(expected, status);
    }
    void probeIoWindow(tStatus& status);

    MicronFlashAccessor* getAccessor() const { return accessor_; }

  private:
    void waitWhileBusy(tStatus& status);
    void waitForAddress(u32 expected, tStatus& status);

    MicronFlashAccessor* accessor_;
    qokova::kernel::IIoAccessor* ioWindow_;
};

class MicronCalAccessor : public wqtk::iCalAccessor {
  public:
    MicronCalAccessor(MicronSerialFlashManager* flash, u32 windowBase, const wqtk::FlashGeometry& geometry)
        : flash_(flash), base_(windowBase), geometry_(geometry) {}

    // Both check the range against the window in 64 bits: length > 0 and offset + length <= size, else
    // -52003 and nothing is read, erased or programmed.
    void read(void* buffer, u32 offset, u32 length, tStatus& status) override;
    void write(const void* buffer, u32 offset, u32 length, tStatus& status) override;
    void getInfo(wqtk::FlashGeometry& geometry, tStatus& status) override;

    u32 getWindowBase() const { return base_; }
    MicronSerialFlashManager* getSerialFlash() const { return flash_; }

    // The two windows the stacks give.
    static wqtk::FlashGeometry basecardGeometry();
    static wqtk::FlashGeometry headGeometry();
    static constexpr u32 kBasecardWindowBase = 0x0;
    static constexpr u32 kHeadWindowBase = 0x2C0000;

  private:
    bool rangeOk(u32 offset, u32 length, tStatus& status) const;

    MicronSerialFlashManager* flash_;
    u32 base_;
    wqtk::FlashGeometry geometry_;
};

}  // namespace nVEXAK000

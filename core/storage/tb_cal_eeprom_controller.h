// The calibration EEPROM behind the bridge chip: a 16-bit parallel NOR flash that the bridge shows
// through configuration-port window 0. The controller pages the window, reads, programs and erases
// the flash with the standard command sequences and polls for completion, offers the calibration
// window (from 0x200000, 6 MiB) as a calibration accessor, and performs the two guarded updates of the
// flash: the subsystem identifier in the bridge's power-on self-configuration (POSC) image and the
// data of a capability in the capability list. Both keep two copies and a select flag, and rewrite
// the inactive copy, move the flag, rewrite the other copy and move the flag back, so the flag always
// selects a whole copy.
//
// Layout header at flash address 0, six u32: POSC select flag, POSC copy A, copy B, capability-list
// select flag, list copy A, copy B. A flag selects copy B when its bit 0 is set, copy A otherwise, the
// rule the start's capability walk reads it by (core/platform/driver/select_flag.h).
//
// No lock of its own: callers hold the device lock. An update busy-waits for seconds per sector.
#pragma once

#include "core/bridgechip/config_port_accessor.h"
#include "core/fpga/ioaccessor/io_accessor_mapped.h"
#include "core/platform/presence.h"
#include "core/regmaps/bridge/brigo_core_regmap.h"
#include "core/storage/cal_accessor.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;
using tWindowControlRegister = nVYX3::tTallowbyBrigoCoreRegMap::tConfPortWindowNControlType;

// 16-bit access to the flash through window 0, paging the window as needed.
class FlashWindowAccessor {
  public:
    FlashWindowAccessor(const tBrigoWindowDescriptor& window, tWindowControlRegister* control, tStatus& status);
    ~FlashWindowAccessor();
    FlashWindowAccessor(const FlashWindowAccessor&) = delete;
    FlashWindowAccessor& operator=(const FlashWindowAccessor&) = delete;

    u16 read16(u32 address, tStatus& status);
    void write16(u32 address, u16 value, tStatus& status);
    // Reads the page register into its shadow: the platform's own accessors page the same window
    // directly, behind the shadow's back. A read of all ones is taken only when presence confirms the
    // card answers (-52018 otherwise, and the shadow keeps what it held).
    void refreshPage(const iDevicePresence* presence, tStatus& status);
    u32 getAddressWidth() const { return width_; }

  private:
    void _page(u32 address, tStatus& status);

    tWindowControlRegister* control_;
    u32 width_;
    u32 mask_;
    qokova::IoAccessorMappedPci* accessor_;
};

namespace DataCompareMode {
enum CompareModes : u32 { kCompareWord = 0, kCompareHighByte = 2 };
}

class TBCalEEPROMController : public wqtk::iCalAccessor {
  public:
    static constexpr u32 kSectorSize = 0x10000;
    static constexpr u32 kCalibrationWindowBase = 0x200000;
    static constexpr u32 kCalibrationWindowSize = 0x600000;
    static constexpr u32 kHeaderSize = 24;
    static constexpr u32 kDeviceSpecificId = 1;
    static constexpr u32 kSerialNumberId = 4;
    // Completion polls: word program every 60 us up to 300 us, sector erase every 500 ms up to 3.5 s.
    static constexpr u64 kProgramPollMicroseconds = 60;
    static constexpr u64 kProgramTimeoutMicroseconds = 300;
    static constexpr u64 kErasePollMilliseconds = 500;
    static constexpr u64 kEraseTimeoutMilliseconds = 3500;

    TBCalEEPROMController(const tBrigoWindowDescriptor& window, tWindowControlRegister* control, tStatus& status);
    ~TBCalEEPROMController() override;

    // The calibration window (addresses from kCalibrationWindowBase; the range must lie in it).
    void read(void* buffer, u32 address, u32 length, tStatus& status) override;
    void write(const void* buffer, u32 address, u32 length, tStatus& status) override;
    void getInfo(wqtk::FlashGeometry& geometry, tStatus& status) override;
    virtual void readRaw(u32 address, u32 length, void* out, tStatus& status);
    virtual void writeRaw(const void* buffer, u32 address, u32 length, tStatus& status);
    virtual void eraseSector(u32 index, tStatus& status);

    void programSubsystemId(u16 value, tStatus& status);
    void writeDeviceSpecificCapability(const void* data, u32 size, tStatus& status);
    void writeSerialNumber(u32 low, u32 high, tStatus& status);

    // The offset of capability id in a list image (0xFFFFFFFF: offset 0). Bounded walk.
    u32 _findCapability(const u8* image, u32 imageSize, u32 id, tStatus& status);
    u32 getCalibrationWindowBase() const { return calibrationWindowBase_; }
    // What confirms a word of all ones: erased words read so, as does a card gone from the bus (null:
    // nothing does, and all ones is no answer).
    void setPresence(const iDevicePresence* presence) { presence_ = presence; }

  private:
    class tBaseGuard;

    void _readData(u64 address, u32 length, u8* out, tStatus& status);
    void _writeData(const u8* data, u64 address, u32 length, bool erase, tStatus& status);
    void _programWord(u32 address, u16 value, u32 mode, tStatus& status);
    void _verifyData(u16 expected, u32 address, bool erase, tStatus& status, u32 mode);
    void _updateCapability(u32 id, const void* data, u32 size, u32 low, u32 high, tStatus& status);
    void _writeAndVerify(const u8* image, u32 address, u8* scratch, tStatus& status);
    // After a guarded update's write failed: the update stands (with a warning) when the select flag picks
    // a copy with the new content, else the failure is the call's; a flag that cannot be read back leaves
    // it in doubt, and the call says so (-1074097804).
    void _settleUpdate(const tStatus& write, u32 flagAddress, u32 copyA, u32 copyB, u32 newCopy, bool bothNew,
                       tStatus& status);
    bool _publicRangeOk(u32 address, u32 length, tStatus& status);

    // One read of the window; a word of all ones is remembered in allOnes.
    u16 _readWord(u32 address, bool& allOnes, tStatus& status);
    // -52018 unless presence confirms the card still answers: called once a read met a word of all ones.
    void _confirmAllOnes(bool allOnes, tStatus& status) const;

    FlashWindowAccessor window_;
    u32 calibrationWindowBase_;
    const iDevicePresence* presence_ = nullptr;
};

}  // namespace nVEXAK000

// Board identity through the vendor capabilities the Brigo bridge exposes behind BAR 0: the windowed
// accessor of the bridge's configuration window, the capability chain walk, and the serial number,
// geographic address and device-specific capabilities.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

// The bridge accessor's state.
class tBRIGO {
  public:
    static constexpr u32 kWindowControl = 0xC0;
    static constexpr u32 kWindowPage = 0xE0;
    static constexpr u32 kModeDirect = 1;
    static constexpr u32 kModeWindowed = 4;

    u32 read32(u32 address);
    u16 read16(u32 address);
    u8 read8(u32 address);
    // Reads of a capability's words, where all ones may be a legal value: all ones is an answer only
    // while the device still answers (-52018 otherwise, and the word is no answer).
    u32 readAnswered32(u32 address, tStatus& status);
    u16 readAnswered16(u32 address, tStatus& status);
    u8 readAnswered8(u32 address, tStatus& status);
    // Saves the window registers (once per walk) and enters windowed mode. A window register that reads
    // all ones from a device no longer answering is no value: nothing is saved or written from it, the
    // mode stays as it was, status takes -52018 and the answer is false. The verdict does not depend on
    // a failure status already holds (a failure path enters the mode again, too).
    bool enterWindowedMode(tStatus& status);
    // Writes back the saved window registers; nothing when none were saved.
    void restoreWindow();
    void setDirectMode() {
        mode_ = kModeDirect;
        windowOffset_ = 0;
    }
    u64 getSize() const { return size_; }
    // An access fell outside BAR 0 (the hardware named a window beyond it); the walk reports -52018.
    bool outOfRange() const { return outOfRange_; }
    // A read of the accessor's found the device gone from the bus (its failure was -52018 for that).
    bool foundGone() const { return foundGone_; }

  protected:
    explicit tBRIGO(tPCIDevice* device) : device_(device) {}

    tPCIDevice* device_;
    void* mapping_ = nullptr;
    u8* base_ = nullptr;
    u64 size_ = 0;
    u32 mode_ = kModeWindowed;
    u32 savedControl_ = 0;
    u32 savedPage_ = 0;
    u32 windowOffset_ = 0;
    u32 currentPage_ = 0;
    u32 pageMask_ = 0;
    bool outOfRange_ = false;
    bool windowSaved_ = false;  // savedControl_ and savedPage_ hold the values to restore
    bool foundGone_ = false;

  private:
    // The BAR 0 address of a windowed address, or null when it lies outside BAR 0.
    volatile u8* locate(u32 address, u32 width);
    // False, with -52018 in status, when a word read all ones and the device no longer answers.
    bool answered(bool allOnes, tStatus& status);
    // Whether a read of all ones is an answer: the device still answers. Otherwise -52018 merged into
    // status, whatever it held.
    bool stillAnswers(tStatus& status, const char* what);
    // One window register, by the rule above; false when it is no value.
    bool readWindowRegister(u32 offset, u32& value, tStatus& status);
    u32 readRegister(u32 offset);
    void writeRegister(u32 offset, u32 value);
};

class tQOCapabilityBRIGOAccessor;

// A capability object: the walk looks for getID and hands the address to readCapability.
class tQOCapabilityBase : public nQOAPALS100::tHeapObject {
  public:
    virtual ~tQOCapabilityBase() {}
    virtual u16 getID() const = 0;
    virtual void readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address, tStatus& status) = 0;

    u32 address_ = 0;  // where the capability was found; a starting hint when not 0
};

template <typename Accessor>
class tQOCapability : public tQOCapabilityBase {};

template <typename Accessor>
class tSerialNumber : public tQOCapability<Accessor> {
  public:
    u16 getID() const override { return 4; }
    void readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address, tStatus& status) override;
    u64 serial_ = 0;
};

template <typename Accessor>
class tGeographicAddress : public tQOCapability<Accessor> {
  public:
    u16 getID() const override { return 0x4741; }
    void readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address, tStatus& status) override;
    u32 slot_ = 0;
};

template <typename Accessor>
class tDeviceSpecific : public tQOCapability<Accessor> {
  public:
    // Bytes of a device-specific capability taken at most; a larger count from the hardware is refused.
    static constexpr u32 kMaxBytes = 4096;
    ~tDeviceSpecific() override { nQOAPALS100::freeArray(data_); }
    u16 getID() const override { return 1; }
    void readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address, tStatus& status) override;
    u8* data_ = nullptr;
    u32 size_ = 0;
};

// The chain walk over the accessor.
class tQOCapabilityPCIAccessor : public tBRIGO {
  public:
    // Headers followed at most before the walk gives up on a chain that loops.
    static constexpr u32 kMaxChainLength = 1024;

    void getCapability(tQOCapabilityBase& capability, tStatus& status);
    u32 _findNextOffset(u32 address, u32 header, tStatus& status);
    u32 getChainStart() const { return chainStart_; }

  protected:
    explicit tQOCapabilityPCIAccessor(tPCIDevice* device) : tBRIGO(device) {}
    u32 chainStart_ = 0;
};

class tQOCapabilityBRIGOAccessor : public tQOCapabilityPCIAccessor {
  public:
    // The driver passes 12 (directory), 16 and 20 (first capability when the directory's bit 0 is
    // clear or set).
    tQOCapabilityBRIGOAccessor(tPCIDevice* device, tStatus& status, u32 directory, u32 even, u32 odd);
    // Unmaps BAR 0.
    ~tQOCapabilityBRIGOAccessor();
};

template <>
void tSerialNumber<tBRIGO>::readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address,
                                           tStatus& status);
template <>
void tGeographicAddress<tBRIGO>::readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address,
                                                tStatus& status);
template <>
void tDeviceSpecific<tBRIGO>::readCapability(tQOCapabilityBRIGOAccessor& accessor, u32 address,
                                             tStatus& status);

}  // namespace nVEXAK000::nQOAPAL000

namespace qokova {
// The board's serial number (low 32 bits), or 0xFFFFFFFF when it cannot be read; the caller's status
// is left untouched.
u32 retrieveSerialNumber(nVEXAK000::nQOAPAL000::tPCIDevice* device, nQOAPALS100::tStatus& status);
}  // namespace qokova

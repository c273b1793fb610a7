// The basecard's side of the ioctl path: the entry guard every guarded call runs in, the context
// handed to every implementation, the frame that takes the brackets the decoders ask for, and the two
// device interfaces that carry the decoders.
#pragma once

#include "core/ioctl/ioctl_decoder_atomickovaddkwqt.h"
#include "core/ioctl/ioctl_decoder_vexak.h"
#include "core/ioctl/ioctl_frame.h"
#include "core/ioctl/config_ioctl.h"
#include "core/ioctl/rfplat_ioctl.h"
#include "core/platform/driver/device_core.h"
#include "core/platform/status.h"
#include "core/platform/sync.h"
#include "core/platform/types.h"

namespace rfplatki {

// The identity of one device with a calibration flash, as exchanged with user space.
struct FlashId {
    u64 productCode;
    u8 port;
    u8 flag;
    u8 pad0[6];
    u64 upstreamProductCode;
    u8 upstreamPort;
    u8 pad1[7];
};
static_assert(sizeof(FlashId) == 32);

// Equal when every field but the padding is.
inline bool operator==(const FlashId& a, const FlashId& b) {
    return a.productCode == b.productCode && a.port == b.port && a.flag == b.flag &&
           a.upstreamProductCode == b.upstreamProductCode && a.upstreamPort == b.upstreamPort;
}

}  // namespace rfplatki

namespace armki {
class ARMDispatcher;
}
namespace wqtk {
class iFlashPartitionManager;
}
namespace qovisa {
class VisaDispatcher;
}
namespace listmodek {
class DeviceListMode;
}
namespace wqtkova {
class KovaIoctlImpl;
}

namespace nVEXAK000 {

class tTessorDevice;
class CompositePrimitiveManager;
class tLoPrimitives;

// The initialisation an ioctl needs before it may run.
enum DriverStatusLevel : u32 {
    kLevelNone = 0,
    kLevelFlash = 1,
    kLevelBasecard = 2,
    kLevelDaughtercard = 3,
    kLevelFpgaLoad = 4,
};

// Scoped guard of a call on "brannic_vexak": device-core entry, device lock, level gate, session
// check and, when asked, the binding to the session's list-mode session. The destructor undoes exactly
// what the constructor took, in reverse order.
class IoctlEntryHelper {
  public:
    IoctlEntryHelper(tTessorDevice& device, const nQOAPAL000::tEventDescriptor& event,
                     DriverStatusLevel level, nQOAPALS100::tStatus& status, bool bindListMode);
    // The reduced guard: device-core entry and device lock only.
    struct tReduced {};
    IoctlEntryHelper(tReduced, tTessorDevice& device, const nQOAPAL000::tEventDescriptor& event,
                     nQOAPALS100::tStatus& status);
    ~IoctlEntryHelper();
    IoctlEntryHelper(const IoctlEntryHelper&) = delete;
    IoctlEntryHelper& operator=(const IoctlEntryHelper&) = delete;

  private:
    void take(tTessorDevice& device, nQOAPALS100::tStatus& status);

    nQOAPAL000::tDeviceCore* enteredCore_;
    nQOAPAL000::tMutex* lock_;  // set only when the constructor took it
    nQOAPAL000::tSession* session_;
    void (*exitCallback_)(nQOAPAL000::tSession* session);
};
static_assert(sizeof(IoctlEntryHelper) == 32);

// The context every implementation receives. No lock of its own: its scratch buffers are used only
// under the entry guard.
class IoctlCollection {
  public:
    struct tScratch {
        void* address;
        u64 capacity;  // elements
        u64 length;    // elements
        u64 bytes;     // allocated; the element size may differ from one call to the next
    };

    explicit IoctlCollection(tTessorDevice& device);
    // Frees the scratch buffers (the interface's destructor calls it).
    void freeScratchBuffers();

    tTessorDevice* getDevice() const { return device_; }
    // The device's register-map registry, which the register access by name works on.
    armki::ARMDispatcher* getArmDispatcher();
    void checkInitializationStatus(u32 type, nQOAPALS100::tStatus& status);
    // The status answers an accessory record that a write left unread and that still cannot be read.
    u64 getSerialNumber(rfplatki::FlashId id, nQOAPALS100::tStatus& status);
    u32 getSerialNumberPrefix(rfplatki::FlashId id, nQOAPALS100::tStatus& status);
    void checkKovaSession(nQOAPAL000::tSession* session);
    // Answers 1.1 whatever the list holds; no device call.
    u32 getSubSystemVersion(const void* list, u16& major, u16& minor, nQOAPALS100::tStatus& status);
    // Not supported on this device.
    void* createReservationClientFromDescriptor(const void* descriptor, nQOAPALS100::tStatus& status);
    // Does nothing on this device; the register-access group calls it after each write by name.
    void afterRegisterWrite() {}
    // The device's FPGA ioctl object. (ioctl_collection.cpp)
    wqtkova::KovaIoctlImpl* getAtomicKovaInterface();
    // The device's instrument-I/O dispatcher, and its list-mode resources (null until the instruction
    // framework is up). (ioctl_collection.cpp)
    qovisa::VisaDispatcher* getVisaDispatcher();
    listmodek::DeviceListMode* getListMode();
    // The device's check with the first two words; the other two are passed on unread.
    void checkPersonalityCompatibility(u32 current, u32 oldest, u32 compat2, u32 compat3,
                                       nQOAPALS100::tStatus& status);
    // Makes buffer i hold n elements of elementSize bytes: grows (never shrinks), length n. A failed
    // allocation leaves the buffer empty with capacity 0. Counts are checked in 64 bits.
    void* reserveScratch(u32 index, u64 n, u64 elementSize, nQOAPALS100::tStatus& status);
    const tScratch& scratch(u32 index) const { return scratch_[index]; }

    // What the configuration groups end at: the device's composite primitive manager and its LO
    // subsystem, handed over by whoever builds them (null until then: the configuration calls answer
    // -52005, the LO message calls succeed doing nothing).
    CompositePrimitiveManager* getCompositePrimitiveManager() const { return composite_; }
    void setCompositePrimitiveManager(CompositePrimitiveManager* composite) { composite_ = composite; }
    tLoPrimitives* getLoPrimitives() const { return loPrimitives_; }
    void setLoPrimitives(tLoPrimitives* lo) { loPrimitives_ = lo; }
    // The calibration flash router of the basecard and the heads, handed over by whoever builds the flash
    // stacks (null until then: the partition calls answer -52006).
    wqtk::iFlashPartitionManager* getCalFlashRouter() const { return calFlashRouter_; }
    void setCalFlashRouter(wqtk::iFlashPartitionManager* router) { calFlashRouter_ = router; }
    // The calling open's attached reservation client id (0 without one).
    u32 getSessionClientId(const nQOAPAL000::tEventDescriptor& event) const;
    // What a deploy of this call may name: the open's attached id and any other id attached on the
    // device. (ioctl_collection.cpp)
    tDeployGate getDeployGate(const nQOAPAL000::tEventDescriptor& event) const;

  private:
    tScratch scratch_[4];
    tTessorDevice* device_;
    CompositePrimitiveManager* composite_ = nullptr;
    tLoPrimitives* loPrimitives_ = nullptr;
    wqtk::iFlashPartitionManager* calFlashRouter_ = nullptr;
};

// Takes the brackets the generated unmarshallers ask for.
class tTessorIoctlFrame : public nIoctl::iIoctlFrame {
  public:
    explicit tTessorIoctlFrame(tTessorDevice& device) : device_(&device) {}
    void enterBracket(const nQOAPAL000::tEventDescriptor& event, nIoctl::tBracket bracket,
                      nIoctl::tBracketState& state, nQOAPALS100::tStatus& status) override;
    void leaveBracket(const nQOAPAL000::tEventDescriptor& event, nIoctl::tBracket bracket,
                      nIoctl::tBracketState& state) override;
    u64 ioControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in, u64 inSize, void* out,
                  u64 outSize, nQOAPALS100::tStatus& status) override;

  private:
    tTessorDevice* device_;
};

// "brannic_vexak": the instrument functions.
template <typename tDevice, typename tSessionType>
class tInterfaceTemplate_vexak : public nQOAPAL000::tDeviceInterface {
  public:
    tInterfaceTemplate_vexak(tDevice& device, const char* name)
        : nQOAPAL000::tDeviceInterface(&device, nullptr, name),
          collection_(device),
          frame_(device),
          decoder_(frame_, &collection_) {
        decoder_.setImplementation(&rfplat_);
        decoder_.setImplementation(static_cast<nIoctl::iRFConfigV1Ioctl*>(&rfConfig_));
        decoder_.setImplementation(static_cast<nIoctl::iLOConfigV1Ioctl*>(&loConfig_));
        decoder_.setImplementation(static_cast<nIoctl::iBasecardConfigV1Ioctl*>(&basecardConfig_));
        decoder_.setImplementation(static_cast<nIoctl::iSettingsHalIoctl*>(&settings_));
        decoder_.setImplementation(static_cast<nIoctl::iBrannicLoIoctl*>(&brannicLo_));
    }
    ~tInterfaceTemplate_vexak() override { collection_.freeScratchBuffers(); }

    u64 decodeIOControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in, u64 inSize,
                        void* out, u64 outSize, nQOAPALS100::tStatus& status) override {
        return decoder_.decodeIOControl(event, code, in, inSize, out, outSize, status);
    }

    IoctlCollection& getCollection() { return collection_; }
    nIoctl::tIoctlDecoder_vexak& getDecoder() { return decoder_; }

  private:
    IoctlCollection collection_;
    tTessorIoctlFrame frame_;
    tRfplatIoctlImpl rfplat_;
    tRFConfigV1IoctlImpl rfConfig_;
    tLOConfigV1IoctlImpl loConfig_;
    tBasecardConfigV1IoctlImpl basecardConfig_;
    tSettingsHalIoctlImpl settings_;
    tBrannicLoIoctlImpl brannicLo_;
    nIoctl::tIoctlDecoder_vexak decoder_;
};

// "brannic_atomickovaddkwqt": the FPGA functions.
template <typename tDevice, typename tSessionType>
class tInterfaceTemplate_atomickovaddkwqt : public nQOAPAL000::tDeviceInterface {
  public:
    tInterfaceTemplate_atomickovaddkwqt(tDevice& device, const char* name)
        : nQOAPAL000::tDeviceInterface(&device, nullptr, name),
          collection_(device),
          frame_(device),
          decoder_(frame_, &collection_) {}
    ~tInterfaceTemplate_atomickovaddkwqt() override { collection_.freeScratchBuffers(); }

    u64 decodeIOControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in, u64 inSize,
                        void* out, u64 outSize, nQOAPALS100::tStatus& status) override {
        return decoder_.decodeIOControl(event, code, in, inSize, out, outSize, status);
    }

    IoctlCollection& getCollection() { return collection_; }
    nIoctl::tIoctlDecoder_atomickovaddkwqt& getDecoder() { return decoder_; }

  private:
    IoctlCollection collection_;
    tTessorIoctlFrame frame_;
    nIoctl::tIoctlDecoder_atomickovaddkwqt decoder_;
};

}  // namespace nVEXAK000

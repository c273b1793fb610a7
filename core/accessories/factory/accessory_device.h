// The common interface of every accessory on the accessory bus (the heads and the switch accessory
// behind a head), as the basecard's accessory factory, interrupt handler and device queries drive it.
//
// A head family plugs in by deriving its device from iAccessoryDevice, overriding what it supports (the
// defaults report -52002 where there is a status, and answer 0 or null elsewhere), and adding one
// creator to the factory's table (accessory_creators.cpp), which builds it from tAccessoryCreateArgs.
// Every operation that takes a status does nothing when the status already holds an error, unless its
// comment says otherwise. The basecard serialises every call under its device lock; a device holds no
// lock of its own.
#pragma once

#include "core/basecard/accessory_descriptor.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/storage/cal_flash_manager.h"

namespace armki {
class ARMDispatcher;
}
namespace cbak {
class SettlingTimerHandler;
}
namespace qoifw {
class ContextInterface;
}
namespace rfvrdreserve {
class iReservationPolicyRegistry;
}
namespace SnoopingManager {
class SnoopingManager;
}

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

class iPrimitiveManager;
class SharedTimerManager;
class tTessorLimiterHelper;
class tTessorMasterDeviceImpl;

using tAccessoryDescriptors = qohtl::Vector<tAccessoryDescriptor>;

// What a device's interrupt check reports; the caller zeroes it before the call.
struct tAccessoryInterruptInfo {
    u8 lost;      // the device's link is gone: nothing else was looked at
    u8 fault;     // a fault that shuts the FPGA resources down (-63171)
    u8 alarm;     // an alarm that shuts the FPGA resources down (-63170)
    u8 more;      // another event is pending behind this one
    u32 connectMask;     // downstream links to make: bit 0 pass-through head, bit 1 port 0, bit 2 port 1
    u32 disconnectMask;  // downstream links gone, same bits
};
static_assert(sizeof(tAccessoryInterruptInfo) == 12);

// Everything an accessory device may be built over; each creator takes what its class needs.
struct tAccessoryCreateArgs {
    tTessorMasterDeviceImpl* masterDevice;
    const tAccessoryDescriptor* descriptor;
    armki::ARMDispatcher* dispatcher;
    qokova::kernel::IIoAccessor* fpgaAccessor;
    cbak::SettlingTimerHandler* acqSettlingTimerHandler;
    cbak::SettlingTimerHandler* genSettlingTimerHandler;
    SnoopingManager::SnoopingManager* snoopingManager;
    SharedTimerManager* sharedTimerManager;
    rfvrdreserve::iReservationPolicyRegistry* reservationRegistry;
    tTessorLimiterHelper* limiterHelper;
};

// The identity record of a head from its four identity words: product code, port (bits 0-7) and flag
// (bits 8-15), upstream product code, upstream port (bits 0-7).
inline rfplatki::FlashId flashIdOf(const u64 (&identity)[4]) {
    rfplatki::FlashId id{};
    id.productCode = identity[0];
    id.port = static_cast<u8>(identity[1] & 0xFF);
    id.flag = static_cast<u8>((identity[1] >> 8) & 0xFF);
    id.upstreamProductCode = identity[2];
    id.upstreamPort = static_cast<u8>(identity[3] & 0xFF);
    return id;
}

class iAccessoryDevice : public nQOAPALS100::tHeapObject, public iCalFlashAccessory {
  public:
    static constexpr u32 kNoValue = 0xFFFFFFFF;

    virtual ~iAccessoryDevice();

    // Bring-up after creation: registers the maps, links the boards, powers up.
    virtual void initialize(tStatus& status);
    // Loads the partition manager of the calibration flash; the outcome shows through ensureStateLevel(1).
    virtual void loadCalFlash(tStatus& status);
    // Puts the accessory to rest; runs whatever the status holds and merges its own outcome.
    virtual void shutdown(tStatus& status);
    // Appends the descriptors of every accessory found behind this one.
    virtual void linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status);
    // The links a connect mask selects (bits as tAccessoryInterruptInfo::connectMask).
    virtual void linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status);
    // Merges the stored statuses that the level needs (1 flash, 2 connected, 3 operational, 4 powered);
    // level 0 does nothing.
    void ensureStateLevel(i32 level, tStatus& status) override;
    // Merges what its creation, loadCalFlash and initialize kept in statuses of their own rather than the
    // caller's (the record reads, the calibration load, the link and power steps), whatever the status
    // holds. A failure there may be a card gone from the bus: the factory asks.
    virtual void mergeKeptStatuses(tStatus& status);
    // Removes every dispatcher registration of the accessory's maps.
    virtual void refreshRegMapRegistration();
    // Makes the accessory's snoopable maps known to list mode under either context (null: skipped).
    virtual void registerSnoopedRegMaps(const qoifw::ContextInterface* acquisition,
                                        const qoifw::ContextInterface* generation, tStatus& status);
    // Checks the accessory's hardware again (self-test and link check).
    virtual void reinitializeAndVerify(tStatus& status);
    virtual void markRegMapsDirty();
    // Null when the accessory has none (yet).
    virtual iPrimitiveManager* getPrimitiveManager();
    // Null until loadCalFlash loaded one.
    wqtk::iFlashPartitionManager* getCalFlashManager() override;
    // The accessory's 32-byte identity.
    rfplatki::FlashId getIdentity() override;
    virtual u64 getSerialNumber();
    // The serial-number prefix word.
    virtual u32 getCapabilityWord();
    // The module revision.
    virtual u32 getCapabilityByte();
    // Index 0 and 1: the part number's two words; other indices -52005 and kNoValue.
    virtual u32 getCapabilityField(u32 index, tStatus& status);
    virtual u16 getProductId();
    // A capability record a write left unread is read again, as the next start reads it, before a
    // query answers from it or a write sets it; its error when it still cannot be. Nothing for an
    // accessory whose record is not stored.
    virtual void readCapabilitiesLeftUnread(tStatus& status);
    // The firmware revision pair of a selector; zeros when unknown.
    virtual void getCapabilityPair(u32 selector, u32& current, u32& oldest);
    virtual void setCapabilityPair(u32 selector, u32 current, u32 oldest, tStatus& status);
    // Writes the capability record to the accessory's flash.
    virtual void commitCapabilities(tStatus& status);
    virtual u32 getGenerationFlag();
    // Reads and re-arms the accessory's interrupt sources; fills info (zeroed by the caller).
    virtual void handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status);

  protected:
    iAccessoryDevice() = default;
    iAccessoryDevice(const iAccessoryDevice&) = delete;
    iAccessoryDevice& operator=(const iAccessoryDevice&) = delete;
};

// Builds one class of accessory device. The object is constructed with status and deleted again by the
// factory when status then holds an error.
using tAccessoryCreator = iAccessoryDevice* (*)(const tAccessoryCreateArgs& args, tStatus& status);

// The creator of a type code in this build, or null when no class exists for it.
tAccessoryCreator findAccessoryCreator(u64 typeCode);

}  // namespace nVEXAK000

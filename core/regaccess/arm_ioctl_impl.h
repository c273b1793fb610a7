// The "arm" ioctl group: register access by map name. Every operation resolves the map again by the
// name the caller sent (so a removed map is unreachable at the next call) and runs the one map
// operation under the registration's recursive mutex. The decoder has already taken the entry guard.
#pragma once

#include "core/ioctl/ioctl_impl.h"
#include "core/regaccess/dispatcher.h"

namespace armhal {

using nQOAPALS100::tStatus;
using nVEXAK000::IoctlCollection;
using nVEXAK000::nQOAPAL000::tEventDescriptor;

class ArmIoctlImpl : public nVEXAK000::nIoctl::iArmIoctl {
  public:
    // Largest element index of the "Ex" operations; a larger one is refused with -52002.
    static constexpr u64 kMaxExtension = 0xFFFFFF;

    // dispatcher: the registry getArmDispatcher answers unless a derived class resolves it from the
    // collection.
    explicit ArmIoctlImpl(armki::ARMDispatcher* dispatcher = nullptr) : dispatcher_(dispatcher) {}
    ~ArmIoctlImpl() override;

    void arm_write(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                   u32 id, u32 value, u8 force, tStatus& status) override;
    void arm_read(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                  u32 id, u32* value, tStatus& status) override;
    void arm_flushRegister(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                           u64 nameLength, u32 id, u8 force, tStatus& status) override;
    void arm_refreshRegister(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                             u64 nameLength, u32 id, tStatus& status) override;
    void arm_getNumberOfRegistrations(IoctlCollection* collection, const tEventDescriptor& event, u64* count,
                                      tStatus& status) override;
    void arm_getRegistrationNames(IoctlCollection* collection, const tEventDescriptor& event, u64 buffer,
                                  tStatus& status) override;
    void arm_flushRegMap(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                         u8 force, tStatus& status) override;
    void arm_set(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength, u32 id,
                 u32 value, tStatus& status) override;
    void arm_get(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength, u32 id,
                 u32* value, tStatus& status) override;
    void arm_writeEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                     u32 id, u64 index, u64 value, u8 force, tStatus& status) override;
    void arm_readEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                    u32 id, u64 index, u64* value, tStatus& status) override;
    void arm_setEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                   u32 id, u64 index, u64 value, tStatus& status) override;
    void arm_getEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                   u32 id, u64 index, u64* value, tStatus& status) override;
    void arm_flushRegisterEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                             u64 nameLength, u32 id, u64 index, u8 force, tStatus& status) override;
    void arm_refreshRegisterEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                               u64 nameLength, u32 id, u64 index, tStatus& status) override;
    // fieldCount is the caller's capacity (at most 64 are used); the field count is returned in
    // *fieldCountOut, which keeps the caller's value when the lookup fails or the register has more
    // fields than that (-52019).
    void arm_getRegisterFormat(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                               u64 nameLength, u32 id, u32 fieldCount, u64 fieldTypes, u64 fieldValues,
                               u32* fieldCountOut, tStatus& status) override;
    void arm_getSizeOfRegistrationList(IoctlCollection* collection, const tEventDescriptor& event, u64* size,
                                       tStatus& status) override;
    void arm_getRegistrationList(IoctlCollection* collection, const tEventDescriptor& event, u64 buffer,
                                 tStatus& status) override;

  protected:
    // The device's registry; -52004 when there is none.
    virtual armki::ARMDispatcher* getArmDispatcher(IoctlCollection* collection);
    // Runs after every write and set by name, whatever their outcome; the basecard needs nothing here.
    virtual void afterRegisterWrite(IoctlCollection* collection) {}

  private:
    // Resolves the named map and runs op(map) under its registration's mutex.
    template <typename TOp>
    void withMap(IoctlCollection* collection, const tEventDescriptor& event, u64 name, u64 nameLength,
                 tStatus& status, TOp&& op);

    armki::ARMDispatcher* dispatcher_;
};

}  // namespace armhal

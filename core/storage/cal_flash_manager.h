// Calibration flash managers, the calibration flash stacks and the flash router.
//
// A calibration flash manager owns the partition manager of one board's calibration window and keeps
// the outcome of its last load in a status of its own, so a failed load never fails the caller of the
// load but comes back through checkLoaded. A stack is the whole chain of one board, built in place:
// engine accessor, serial flash manager, calibration accessor, calibration flash manager.
//
// The router is the partition interface behind the partition ioctls: it hands each call to the
// partition manager of the board its FlashId names (the basecard's, or an accessory head's, found by
// the head's identity), bracketing basecard calls with the flash-access bit when asked to.
//
// No locks of their own: the basecard device's lock serialises every call.
#pragma once

#include "core/storage/flash_partition_manager.h"
#include "core/storage/micron_serial_flash.h"

namespace nVEXAK000 {

class tCalFlashManagerBase {
  public:
    tCalFlashManagerBase(wqtk::iCalAccessor* accessor, const rfplatki::FlashId* flashId)
        : accessor_(accessor), flashId_(flashId) {}
    ~tCalFlashManagerBase() { reset(); }
    tCalFlashManagerBase(const tCalFlashManagerBase&) = delete;
    tCalFlashManagerBase& operator=(const tCalFlashManagerBase&) = delete;

    void reset();
    wqtk::FlashPartitionManager* getPartitionManager() const { return manager_; }
    void load(tStatus& status);
    void checkLoaded(tStatus& status);
    const tStatus& loadStatus() const { return loadStatus_; }

  private:
    wqtk::iCalAccessor* accessor_;
    wqtk::FlashPartitionManager* manager_ = nullptr;
    const rfplatki::FlashId* flashId_;
    tStatus loadStatus_;
};

class tTessorCalFlashManager : public tCalFlashManagerBase {
  public:
    using tCalFlashManagerBase::tCalFlashManagerBase;
};

class AccessoryCalFlashManager : public tCalFlashManagerBase {
  public:
    using tCalFlashManagerBase::tCalFlashManagerBase;
};

// The flash-access register of the basecard (the LO configuration endpoint's setup register): bit 2
// is set around basecard flash work; after every successful write bit 12 leaves the cached value.
class tFlashAccessRegister {
  public:
    static constexpr u32 kAccessBit = 1u << 2;
    static constexpr u32 kClearedAfterWrite = 1u << 12;

    tFlashAccessRegister(arm::tCachedRecord<u32>* record, qokova::kernel::IIoAccessor* accessor)
        : record_(record), accessor_(accessor) {}
    // Sets or clears bit 2 and writes the register (outside its window -52006).
    void write(bool access, tStatus& status);
    arm::tCachedRecord<u32>* record() const { return record_; }

  private:
    arm::tCachedRecord<u32>* record_;
    qokova::kernel::IIoAccessor* accessor_;
};

// The stack of one board. TAccessorImpl is the engine accessor over the board's memory-interface map.
template <typename TAccessorImpl, typename TManager>
class tCalFlashStack : public nQOAPALS100::tHeapObject {
  public:
    template <typename TMap>
    tCalFlashStack(TMap* map, qokova::kernel::IIoAccessor* ioWindow, u32 windowBase,
                   const wqtk::FlashGeometry& geometry, const rfplatki::FlashId* flashId)
        : engine_(map), serialFlash_(&engine_, ioWindow), calAccessor_(&serialFlash_, windowBase, geometry),
          manager_(&calAccessor_, flashId) {}

    TAccessorImpl& engine() { return engine_; }
    MicronSerialFlashManager& serialFlash() { return serialFlash_; }
    MicronCalAccessor& calAccessor() { return calAccessor_; }
    TManager& manager() { return manager_; }

  private:
    TAccessorImpl engine_;
    MicronSerialFlashManager serialFlash_;
    MicronCalAccessor calAccessor_;
    TManager manager_;
};

// The basecard's stack: the flash-access register besides the layers.
template <typename TAccessorImpl>
class tTessorCalFlashStackT : public tCalFlashStack<TAccessorImpl, tTessorCalFlashManager> {
  public:
    using Base = tCalFlashStack<TAccessorImpl, tTessorCalFlashManager>;
    using TMap = typename TAccessorImpl::Map;
    tTessorCalFlashStackT(TMap* calFlashMap, qokova::kernel::IIoAccessor* ioWindow, const rfplatki::FlashId* flashId,
                          tFlashAccessRegister* flashAccess)
        : Base(calFlashMap, ioWindow, MicronCalAccessor::kBasecardWindowBase, MicronCalAccessor::basecardGeometry(),
               flashId),
          flashAccess_(flashAccess) {}

    // Loads the partition manager with the flash-access bit set around it; the bit stays set when the
    // set or the load failed.
    void loadTessorCalFlash(tStatus& status) {
        if (status.isNotFatal() && flashAccess_ != nullptr) flashAccess_->write(true, status);
        this->manager().load(status);
        if (status.isNotFatal() && flashAccess_ != nullptr) flashAccess_->write(false, status);
    }
    void checkTessorCalFlash(tStatus& status) { this->manager().checkLoaded(status); }
    wqtk::FlashPartitionManager* getTessorCalPartitionManager() { return this->manager().getPartitionManager(); }
    void resetTessorCalFlash() { this->manager().reset(); }
    tFlashAccessRegister* flashAccess() const { return flashAccess_; }

  private:
    tFlashAccessRegister* flashAccess_;
};

// A head's stack: the head window of its 64 MiB flash.
template <typename TAccessorImpl>
class tAccessoryCalFlashStackT : public tCalFlashStack<TAccessorImpl, AccessoryCalFlashManager> {
  public:
    using Base = tCalFlashStack<TAccessorImpl, AccessoryCalFlashManager>;
    using TMap = typename TAccessorImpl::Map;
    tAccessoryCalFlashStackT(TMap* memInterfaceMap, qokova::kernel::IIoAccessor* ioWindow,
                             const rfplatki::FlashId* identity)
        : Base(memInterfaceMap, ioWindow, MicronCalAccessor::kHeadWindowBase, MicronCalAccessor::headGeometry(),
               identity) {}
    void loadCalFlash(tStatus& status) { this->manager().load(status); }
    void checkCalFlash(tStatus& status) { this->manager().checkLoaded(status); }
    // The last load's outcome alone (nothing when no load ran).
    void mergeLoadStatus(tStatus& status) { status.merge(this->manager().loadStatus()); }
    wqtk::FlashPartitionManager* getCalFlashManager() { return this->manager().getPartitionManager(); }
};

// What the router needs of an accessory device.
class iCalFlashAccessory {
  public:
    virtual rfplatki::FlashId getIdentity() = 0;
    virtual void ensureStateLevel(i32 level, tStatus& status) = 0;
    virtual wqtk::iFlashPartitionManager* getCalFlashManager() = 0;

  protected:
    ~iCalFlashAccessory() = default;
};

// The accessory factory's device list as the router walks it (entries may be empty).
class iCalFlashAccessoryList {
  public:
    virtual u64 accessoryCount() = 0;
    virtual iCalFlashAccessory* accessoryAt(u64 index) = 0;

  protected:
    ~iCalFlashAccessoryList() = default;
};

// The FlashId fields that name a flash: u64 at 0, bytes 8 and 9, u64 at 16, byte 24.
inline bool sameFlash(const rfplatki::FlashId& a, const rfplatki::FlashId& b) {
    return a == b;
}

class CalFlashManagerRouter : public wqtk::iFlashPartitionManager {
  public:
    CalFlashManagerRouter(const rfplatki::FlashId* basecardId, wqtk::iFlashPartitionManager* basecardManager,
                          tFlashAccessRegister* flashAccess, iCalFlashAccessoryList* accessories, bool bracketing)
        : basecardId_(basecardId),
          basecard_(basecardManager),
          flashAccess_(flashAccess),
          accessories_(accessories),
          bracketing_(bracketing) {}
    ~CalFlashManagerRouter() override {}

    u32 readPartition(u32 id, const wqtk::tUserBuffer& buffer, const rfplatki::FlashId& flashId, u32& sequenceNumber,
                      tStatus& status) override;
    void writePartition(u32 id, const wqtk::tUserBuffer& buffer, u8 writeFlags, const rfplatki::FlashId& flashId,
                        u32& sequenceNumber, tStatus& status) override;
    void deletePartition(u32 id, const rfplatki::FlashId& flashId, u32& sequenceNumber, tStatus& status) override;
    void readPartitionTable(const wqtk::tUserBuffer& buffer, const rfplatki::FlashId& flashId,
                            tStatus& status) override;
    u32 getPartitionList(const wqtk::tUserBuffer& buffer, const rfplatki::FlashId& flashId, tStatus& status) override;
    void getFlashDeviceInfo(u32& size, u32& sectorSize, u32& writeAlignment, const rfplatki::FlashId& flashId,
                            tStatus& status) override;
    rfplatki::FlashId getFlashId() override;

    wqtk::iFlashPartitionManager* findPartitionManager(const rfplatki::FlashId& flashId, tStatus& status);
    void setFlashAccess(tStatus& status);
    void clearFlashAccess();
    bool accessFlagSet() const { return accessFlag_; }

  private:
    template <typename TCall>
    void route(const rfplatki::FlashId& flashId, tStatus& status, TCall&& call);

    const rfplatki::FlashId* basecardId_;
    wqtk::iFlashPartitionManager* basecard_;
    tFlashAccessRegister* flashAccess_;
    iCalFlashAccessoryList* accessories_;
    bool bracketing_;
    bool accessFlag_ = false;
};

}  // namespace nVEXAK000

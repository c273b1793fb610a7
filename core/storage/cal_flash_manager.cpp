/*
 * Keeps one calibration flash partition manager alive and sends partition calls to the manager of
 * whichever flash the caller names. tCalFlashManagerBase builds its manager from the accessor and
 * flash ID and keeps the build outcome in its own status, which checkLoaded reports later.
 * CalFlashManagerRouter picks the basecard manager when the ID matches it, and otherwise the first
 * accessory with that identity. For the basecard, when bracketing is on, it sets the access bit
 * through tFlashAccessRegister before the call, and route clears the bit afterwards.
 */
#include "core/storage/cal_flash_manager.h"

#include "core/storage/tessor_cal_flash.h"

namespace nVEXAK000 {

// Drops the manager and forgets any earlier load failure, so a later checkLoaded reports no
// session instead of a stale failure.
void tCalFlashManagerBase::reset() {
    delete manager_;
    manager_ = nullptr;
    loadStatus_ = tStatus();
}

// The construction's outcome (table load included) lands in the own status, not the caller's: only a
// failed allocation fails the caller.
void tCalFlashManagerBase::load(tStatus& status) {
    if (status.isFatal()) return;
    loadStatus_ = tStatus();
    wqtk::FlashPartitionManager* fresh = new (status, true)
        wqtk::FlashPartitionManager(accessor_, nullptr, 0, *flashId_, false, loadStatus_);
    // The old manager is replaced even when allocation failed; the merge below then makes the load
    // fatal, so checkLoaded reports the allocation failure.
    delete manager_;
    manager_ = fresh;
    if (status.isFatal()) loadStatus_.merge(status);
    // A manager whose construction or table load failed is discarded, so no call reaches a
    // half-loaded table.
    if (loadStatus_.isFatal()) {
        delete manager_;
        manager_ = nullptr;
    }
}

// A failed load is reported with its own status; a manager that is absent without a failure (never
// loaded, or reset) gives kStatusNoSession.
void tCalFlashManagerBase::checkLoaded(tStatus& status) {
    if (status.isFatal()) return;
    if (loadStatus_.isFatal()) {
        status.merge(loadStatus_);
    } else if (manager_ == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
    }
}

void tFlashAccessRegister::write(bool access, tStatus& status) {
    if (status.isFatal()) return;
    // The register is shared with the LO endpoint, whose next write sends the cached value: a write
    // that failed leaves the cache as it was.
    const u32 kept = record_->value;
    if (access) {
        record_->value |= kAccessBit;
    } else {
        record_->value &= ~kAccessBit;
    }
    arm::flushRecord<32>(*record_, accessor_, 0u, true, status);
    if (status.isFatal()) {
        record_->value = kept;
        return;
    }
    // Only after a flush succeeds are the kClearedAfterWrite bits dropped from the cache, so they
    // are sent once and not repeated.
    record_->value &= ~kClearedAfterWrite;
}

tTessorCalFlashStack* initTessorCalFlashStack(nModemCommonRegMap::tModemCommonRegMap& modemCommon,
                                              qokova::kernel::IIoAccessor* ioWindow, const rfplatki::FlashId* flashId,
                                              tFlashAccessRegister* flashAccess, tStatus& status) {
    // The stack's storage window is the modem register map's CalFlashWin.
    return new (status, true) tTessorCalFlashStack(&modemCommon.CalFlashWin, ioWindow, flashId, flashAccess);
}

void destroyTessorCalFlashStack(tTessorCalFlashStack* stack) {
    delete stack;
}

void CalFlashManagerRouter::setFlashAccess(tStatus& status) {
    if (status.isFatal()) return;
    if (flashAccess_ != nullptr) flashAccess_->write(true, status);
    // The flag is set even without a register or after a failed write, so route still closes the
    // bracket.
    accessFlag_ = true;
}

void CalFlashManagerRouter::clearFlashAccess() {
    tStatus own;
    // Closing uses a local status: its failure never reaches the caller, and the flag drops
    // regardless.
    if (flashAccess_ != nullptr) flashAccess_->write(false, own);
    accessFlag_ = false;
}

wqtk::iFlashPartitionManager* CalFlashManagerRouter::findPartitionManager(const rfplatki::FlashId& flashId,
                                                                         tStatus& status) {
    if (status.isFatal()) return nullptr;
    // A basecard ID match never falls through to the accessories; with no basecard manager it ends
    // in no session.
    if (basecardId_ != nullptr && sameFlash(flashId, *basecardId_)) {
        if (basecard_ != nullptr) {
            if (bracketing_) setFlashAccess(status);
            return basecard_;
        }
    } else if (accessories_ != nullptr) {
        const u64 count = accessories_->accessoryCount();
        for (u64 i = 0; i < count; ++i) {
            iCalFlashAccessory* accessory = accessories_->accessoryAt(i);
            if (accessory == nullptr) continue;
            if (!sameFlash(accessory->getIdentity(), flashId)) continue;
            accessory->ensureStateLevel(1, status);
            if (status.isFatal()) return nullptr;
            wqtk::iFlashPartitionManager* manager = accessory->getCalFlashManager();
            if (manager != nullptr) return manager;
            break;  // the first match decides, even without a manager
        }
    }
    // Reached when nothing matched or the match had no manager; any access bit still set is
    // dropped here too.
    QO_SET_STATUS(status, nQOAPALS100::kStatusNoSession);
    if (accessFlag_) clearFlashAccess();
    return nullptr;
}

template <typename TCall>
void CalFlashManagerRouter::route(const rfplatki::FlashId& flashId, tStatus& status, TCall&& call) {
    if (status.isFatal()) return;
    wqtk::iFlashPartitionManager* manager = findPartitionManager(flashId, status);
    if (status.isNotFatal() && manager != nullptr) call(*manager);
    // A bracket whose opening failed is closed too: its write may have reached the register.
    if (accessFlag_) clearFlashAccess();
}

u32 CalFlashManagerRouter::readPartition(u32 id, const wqtk::tUserBuffer& buffer, const rfplatki::FlashId& flashId,
                                         u32& sequenceNumber, tStatus& status) {
    u32 result = 0;
    // result stays 0 when no manager is found or the status was already fatal.
    route(flashId, status, [&](wqtk::iFlashPartitionManager& m) {
        result = m.readPartition(id, buffer, flashId, sequenceNumber, status);
    });
    return result;
}

void CalFlashManagerRouter::writePartition(u32 id, const wqtk::tUserBuffer& buffer, u8 writeFlags,
                                           const rfplatki::FlashId& flashId, u32& sequenceNumber, tStatus& status) {
    route(flashId, status, [&](wqtk::iFlashPartitionManager& m) {
        m.writePartition(id, buffer, writeFlags, flashId, sequenceNumber, status);
    });
}

void CalFlashManagerRouter::deletePartition(u32 id, const rfplatki::FlashId& flashId, u32& sequenceNumber,
                                            tStatus& status) {
    route(flashId, status,
          [&](wqtk::iFlashPartitionManager& m) { m.deletePartition(id, flashId, sequenceNumber, status); });
}

void CalFlashManagerRouter::readPartitionTable(const wqtk::tUserBuffer& buffer, const rfplatki::FlashId& flashId,
                                               tStatus& status) {
    route(flashId, status, [&](wqtk::iFlashPartitionManager& m) { m.readPartitionTable(buffer, flashId, status); });
}

u32 CalFlashManagerRouter::getPartitionList(const wqtk::tUserBuffer& buffer, const rfplatki::FlashId& flashId,
                                            tStatus& status) {
    u32 result = 0;
    route(flashId, status,
          [&](wqtk::iFlashPartitionManager& m) { result = m.getPartitionList(buffer, flashId, status); });
    return result;
}

void CalFlashManagerRouter::getFlashDeviceInfo(u32& size, u32& sectorSize, u32& writeAlignment,
                                               const rfplatki::FlashId& flashId, tStatus& status) {
    route(flashId, status, [&](wqtk::iFlashPartitionManager& m) {
        m.getFlashDeviceInfo(size, sectorSize, writeAlignment, flashId, status);
    });
}

// Returns the default ID {0, 0, 1, 0, 0}, whatever flashes the router serves.
rfplatki::FlashId CalFlashManagerRouter::getFlashId() {
    return rfplatki::defaultFlashId();
}

}  // namespace nVEXAK000

/*
 * Builds, registers and tears down the basecard's named register maps over BAR 0. The constructor
 * maps BAR 0, puts one bounded accessor over all of it and one over its fixed-logic window, then
 * builds the board tree, the optional clock-chip map and the two DIO auxiliary maps, which
 * rebuildDioAuxMaps hangs both on the board and in the DIO endpoint's slots. addToDispatcher and
 * removeAll share the flags dioAuxAgain_, clockChipAdded_ and inDispatcher_, so removal only tries
 * the auxiliary and clock-chip names whose add succeeded. The destructor removes first, then frees
 * the maps before the accessors and unmaps BAR 0 last.
 */
#include "core/basecard/tessor_regmap_support.h"

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/regaccess_codes.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using tAuxMap = nShared::nAuxInterfaceRegMap::tAuxInterfaceRegMap;

namespace {

// The clock chip's eight registers (0-6, 15) power up with the shadows the map's resets hold; the map is
// keyed by register number, so its window is open.
constexpr u32 kOpenWindow = 0xFFFFFFFF;

}  // namespace

tTessorRegMapSupport::tTessorRegMapSupport(nQOAPAL000::tPCIDevice& device, armki::ARMDispatcher& dispatcher,
                                           TICDCE18005Accessor* clockChip, tStatus& status)
    : device_(&device),
      dispatcher_(&dispatcher),
      bar0_(nullptr),
      bridgeAccessor_(nullptr),
      fixedLogicAccessor_(nullptr),
      board_(nullptr),
      clockChipMap_(nullptr),
      dioAuxAgain_{false, false},
      clockChipAdded_(false),
      inDispatcher_(false) {
    // A status that is already fatal leaves every pointer null, and the destructor and the other
    // methods check for that.
    if (status.isFatal()) return;
    bar0_ = device.mapBAR(0, status, 0);
    if (status.isFatal()) return;
    const u64 barSize = device.getBARSize(0);
    const u64 physical = device.getDescriptor().memory[0].start;
    const u64 mapped = reinterpret_cast<u64>(bar0_);
    // The accessor bounds every access: on a BAR that ends inside the window (no basecard bridge) the
    // window keeps only what the BAR holds, and none of it when the BAR ends before it.
    const u64 fixedLogicSize = barSize <= kFixedLogicOffset                     ? 0
                               : barSize - kFixedLogicOffset < kFixedLogicSize ? barSize - kFixedLogicOffset
                                                                               : kFixedLogicSize;
    // The bridge accessor spans the whole BAR, and the window accessor gets the clipped size: a
    // BAR of 0xB0000 bytes gives 0x10000, one of 0x100000 gives the full 0x20000, and one of
    // 0x80000 gives 0.
    bridgeAccessor_ = new (status, true) qokova::IoAccessorMappedPci(barSize, physical, mapped, false);
    fixedLogicAccessor_ = new (status, true) qokova::IoAccessorMappedPci(
        fixedLogicSize, physical + kFixedLogicOffset, mapped + kFixedLogicOffset, false);
    // One check covers both allocations; a null accessor left behind here is deleted by the
    // destructor, and deleting a null pointer does nothing.
    if (status.isFatal()) return;
    // A register of all ones is an answer only while the card answers (its configuration space).
    bridgeAccessor_->setPresence(device.getPresence());
    fixedLogicAccessor_->setPresence(device.getPresence());
    // The board tree reaches the hardware only through the window accessor, so its register
    // offsets count from kFixedLogicOffset in BAR 0.
    board_ = new (status, true) nTessorBoard::tTessorBoard(fixedLogicAccessor_, status);
    if (status.isFatal()) return;
    // Without a clock-chip accessor clockChipMap_ stays null, and the add and removal steps then
    // skip the clock-chip name.
    if (clockChip != nullptr)
        clockChipMap_ = new (status, true) nVYX3::tTICDCE18005RegMap(clockChip, 0, 0, kOpenWindow);
    // This runs last because it reads the DIO endpoint fields of the board's host map.
    rebuildDioAuxMaps(status);
}

void tTessorRegMapSupport::rebuildDioAuxMaps(tStatus& status) {
    if (status.isFatal()) return;
    // hostMap is used without a null check, so this relies on the board having built its host map.
    auto& dio = board_->hostMap->DioConfigEndpointWin;
    const u32 base = dio.baseAddress;
    const u32 start = dio.windowOffset;
    // The size is the endpoint window capped at kDioAuxSpan, or 0 when the base lies below the
    // window offset: windowSize 0x200 gives 0x80, and 0x40 gives 0x40.
    const u32 size = base >= start ? (dio.windowSize < kDioAuxSpan ? dio.windowSize : kDioAuxSpan) : 0;
    tAuxMap** members[2] = {&board_->dioAux0, &board_->dioAux1};
    arm::tMapInterface** slots[2] = {&dio.AuxBusSlot0, &dio.AuxBusSlot1};
    for (u32 i = 0; i < 2 && status.isNotFatal(); ++i) {
        // The maps sit at base - start in the window, the second kDioAux1Offset further on: base
        // 0x3000 with start 0x1000 gives 0x2000 and 0x3000.
        auto* fresh = new (status, true) tAuxMap(fixedLogicAccessor_, base + i * kDioAux1Offset - start, 0, size);
        // The endpoint slot never keeps pointing at the map that goes, whether or not its successor came.
        *slots[i] = nullptr;
        delete *members[i];
        *members[i] = fresh;
        // A map built while the status is fatal still belongs to the board member, but the slot
        // does not point at it.
        if (fresh != nullptr && status.isNotFatal()) *slots[i] = fresh;
    }
}

tTessorRegMapSupport::~tTessorRegMapSupport() {
    tStatus fresh;
    // A fresh status lets every registered name be removed before its map is freed, whatever error
    // came earlier.
    removeFromDispatcher(fresh);
    delete clockChipMap_;
    nQOAPALS100::destroyObject(board_);
    delete fixedLogicAccessor_;
    delete bridgeAccessor_;
    // BAR 0 is unmapped only after both accessors over it are gone.
    if (bar0_ != nullptr) device_->unmapBAR(bar0_, 0);
}

void tTessorRegMapSupport::addToDispatcher(tStatus& status) {
    // A null board means the constructor failed, and a second add would register the names twice.
    if (status.isFatal() || inDispatcher_ || board_ == nullptr) return;
    board_->addToDispatcher(*dispatcher_, status);
    tAuxMap* aux[2] = {board_->dioAux0, board_->dioAux1};
    for (u32 i = 0; i < 2; ++i) {
        // Each auxiliary add runs on its own status, so dioAuxAgain_ records exactly that add,
        // while merge keeps the first error in status.
        if (aux[i] == nullptr || status.isFatal()) continue;
        tStatus local;
        if (board_->hostMap == nullptr) {
            QO_SET_STATUS(local, kStatusNotFound);
        } else {
            aux[i]->addToDispatcher(*dispatcher_, local, kDioAuxNames[i]);
            dioAuxAgain_[i] = local.isNotFatal();
        }
        status.merge(local);
    }
    // The clock-chip name is tried only when everything before it succeeded; otherwise the undo
    // below runs.
    if (clockChipMap_ != nullptr && status.isNotFatal()) {
        dispatcher_->add(kClockChipName, *clockChipMap_, status);
        clockChipAdded_ = status.isNotFatal();
    }
    if (status.isNotFatal()) {
        inDispatcher_ = true;
        return;
    }
    // Nothing of a failed add stays registered.
    tStatus undo;
    // undo is dropped, so the caller sees the add's own error and not the errors from removing
    // names that were never added.
    removeAll(undo);
}

void tTessorRegMapSupport::removeFromDispatcher(tStatus& status) {
    if (!inDispatcher_) return;
    removeAll(status);
}

void tTessorRegMapSupport::removeAll(tStatus& status) {
    // The board's removal runs on every call, also for names it never added.
    if (board_ != nullptr) board_->removeFromDispatcher(*dispatcher_, status);
    tAuxMap* aux[2] = {board_ != nullptr ? board_->dioAux0 : nullptr, board_ != nullptr ? board_->dioAux1 : nullptr};
    for (u32 i = 0; i < 2; ++i) {
        // The flag is cleared even when removal fails, so a later call does not try that name
        // again.
        if (!dioAuxAgain_[i] || aux[i] == nullptr) continue;
        tStatus local;
        if (board_->hostMap == nullptr) {
            QO_SET_STATUS(local, kStatusNotFound);
        } else {
            aux[i]->removeFromDispatcher(*dispatcher_, local, kDioAuxNames[i]);
        }
        dioAuxAgain_[i] = false;
        status.merge(local);
    }
    if (clockChipAdded_) {
        tStatus local;
        dispatcher_->remove(kClockChipName, local);
        clockChipAdded_ = false;
        status.merge(local);
    }
    // This is cleared whatever errors were merged, so after any removal the set counts as
    // unregistered.
    inDispatcher_ = false;
}

void tTessorRegMapSupport::markAllDirty(tStatus& status) {
    if (status.isFatal() || board_ == nullptr) return;
    nTessorBoard::tTessorBoard& b = *board_;
    arm::tMapInterface* maps[] = {b.hostMap,     b.modemTransmit, b.modemReceive, b.modemCommon,
                                  b.ifTransmit,  b.ifReceive,     b.ifCommon,     b.lo1Transmit,
                                  b.lo1Receive,  b.lo1Common,     b.dioAux0,      b.dioAux1};
    for (arm::tMapInterface* map : maps) {
        // Null entries, such as an auxiliary map whose rebuild failed, are skipped.
        if (map != nullptr) map->markDirtyRegMap();
    }
}

}  // namespace nVEXAK000

/*
 * Carries out the "arm" ioctls by map name. Each single-register operation and the whole-map flush
 * go through withMap, which looks the map up in the dispatcher on every call and runs one map
 * operation while holding that registration's mutex. Reads narrow their 64-bit result to the
 * caller's 32 bits, and the "Ex" forms first check the element index inside the lock. Every set
 * and write then calls the afterRegisterWrite hook. The registration list and the name block are
 * staged in kernel memory and copied into the caller's buffer with writeToUser.
 */
#include "core/regaccess/arm_ioctl_impl.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/rtl.h"
#include "core/regaccess/regaccess_codes.h"

namespace armhal {

using nVEXAK000::nQOAPAL000::tAutoLock;
using nVEXAK000::nQOAPAL000::tMutex;

namespace {

// The 32-bit result of arm_get and arm_read: 0 on an error, and -240036 with 0 when it does not fit.
u32 narrow(u64 value, tStatus& status) {
    if (status.isFatal()) return 0;
    // Anything above 32 bits is refused rather than truncated: 0xFFFFFFFF passes unchanged, but
    // 0x100000000 sets the status and yields 0.
    if (value > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, qoregitools::kStatusValueTooWide);
        return 0;
    }
    return static_cast<u32>(value);
}

// The element index of an "Ex" operation; out of range sets -52002, after which the map does nothing.
u32 extensionOf(u64 index, tStatus& status) {
    if (index > ArmIoctlImpl::kMaxExtension) QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    // kMaxExtension has all of its low 24 bits set, so the mask keeps the cast in range. For
    // example, 0x1000005 sets the status and masks to 5, but every caller tests the status before
    // it uses that value.
    return static_cast<u32>(index & ArmIoctlImpl::kMaxExtension);
}

// Writes length bytes to the caller's memory at address. The copy takes a 32-bit length, and a list
// of many long names may exceed it, so larger blocks go in pieces; a failed piece ends the copy.
void writeToUser(const tEventDescriptor& event, u64 address, const void* source, u64 length,
                 tStatus& status) {
    if (status.isFatal() || length == 0) return;
    const nVEXAK000::nQOAPAL000::tUserBuffer user(
        event, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), length);
    // Each piece is 2^30 bytes, which fits the copy's u32 length. A 2.5 GiB block goes as pieces
    // of 2^30, 2^30 and 2^29 bytes at offsets 0, 2^30 and 2^31.
    constexpr u64 kPiece = u64{1} << 30;
    for (u64 offset = 0; offset < length && status.isNotFatal(); offset += kPiece) {
        const u64 rest = length - offset;
        const u32 piece = static_cast<u32>(rest < kPiece ? rest : kPiece);
        user.write(offset, static_cast<const u8*>(source) + offset, piece, status);
    }
}

}  // namespace

ArmIoctlImpl::~ArmIoctlImpl() = default;

// This base version ignores the collection and returns the pointer given to the constructor, which
// may be null.
armki::ARMDispatcher* ArmIoctlImpl::getArmDispatcher(IoctlCollection*) {
    return dispatcher_;
}

template <typename TOp>
void ArmIoctlImpl::withMap(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                           u64 nameLength, tStatus& status, TOp&& op) {
    if (status.isFatal()) return;
    armki::ARMDispatcher* dispatcher = getArmDispatcher(collection);
    if (dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    arm::tMapInterface* map = nullptr;
    tMutex* mutex = nullptr;
    // The lookup fills both map and mutex. If either is left null without an error, op is not run
    // and the status stays unchanged.
    dispatcher->getRegistration(event, name, nameLength, &map, status, &mutex);
    if (status.isFatal() || map == nullptr || mutex == nullptr) return;
    // The lock is taken only after the lookup succeeds and is released when withMap returns, so op
    // never runs without it.
    tAutoLock<tMutex> lock(*mutex);
    op(*map);
}

void ArmIoctlImpl::arm_get(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                           u64 nameLength, u32 id, u32* value, tStatus& status) {
    // wide starts at 0 and narrow returns 0 on any error, so a failed lookup stores 0 in *value
    // instead of leaving it unset.
    u64 wide = 0;
    withMap(collection, event, name, nameLength, status,
            [&](arm::tMapInterface& map) { map.get(id, wide, status, 0); });
    *value = narrow(wide, status);
}

void ArmIoctlImpl::arm_read(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                            u64 nameLength, u32 id, u32* value, tStatus& status) {
    u64 wide = 0;
    withMap(collection, event, name, nameLength, status,
            [&](arm::tMapInterface& map) { map.read(id, wide, status, 0); });
    *value = narrow(wide, status);
}

void ArmIoctlImpl::arm_set(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                           u64 nameLength, u32 id, u32 value, tStatus& status) {
    withMap(collection, event, name, nameLength, status,
            [&](arm::tMapInterface& map) { map.set(id, value, status, 0); });
    // The hook runs even when the lookup or the set failed, because nothing here tests the status
    // before calling it.
    afterRegisterWrite(collection);
}

void ArmIoctlImpl::arm_write(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                             u64 nameLength, u32 id, u32 value, u8 force, tStatus& status) {
    // Any nonzero force byte counts as true. Extension 0 addresses the plain register of the
    // non-"Ex" forms.
    withMap(collection, event, name, nameLength, status,
            [&](arm::tMapInterface& map) { map.write(id, value, force != 0, status, 0); });
    afterRegisterWrite(collection);
}

void ArmIoctlImpl::arm_flushRegister(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                                     u64 nameLength, u32 id, u8 force, tStatus& status) {
    withMap(collection, event, name, nameLength, status,
            [&](arm::tMapInterface& map) { map.flush(id, force != 0, status, 0); });
}

void ArmIoctlImpl::arm_refreshRegister(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                                       u64 nameLength, u32 id, tStatus& status) {
    withMap(collection, event, name, nameLength, status,
            [&](arm::tMapInterface& map) { map.refresh(id, status, 0); });
}

void ArmIoctlImpl::arm_getEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                             u64 nameLength, u32 id, u64 index, u64* value, tStatus& status) {
    // The 64-bit result is returned without narrowing. On any error *value is set to 0, not to
    // whatever the map may have left in result.
    u64 result = 0;
    withMap(collection, event, name, nameLength, status, [&](arm::tMapInterface& map) {
        // The index is checked inside the lambda, so a bad index is only reported after the map
        // has been found and while its mutex is held.
        const u32 extension = extensionOf(index, status);
        if (status.isNotFatal()) map.get(id, result, status, extension);
    });
    *value = status.isFatal() ? 0 : result;
}

void ArmIoctlImpl::arm_readEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                              u64 nameLength, u32 id, u64 index, u64* value, tStatus& status) {
    u64 result = 0;
    withMap(collection, event, name, nameLength, status, [&](arm::tMapInterface& map) {
        const u32 extension = extensionOf(index, status);
        if (status.isNotFatal()) map.read(id, result, status, extension);
    });
    *value = status.isFatal() ? 0 : result;
}

void ArmIoctlImpl::arm_setEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                             u64 nameLength, u32 id, u64 index, u64 value, tStatus& status) {
    withMap(collection, event, name, nameLength, status, [&](arm::tMapInterface& map) {
        const u32 extension = extensionOf(index, status);
        if (status.isNotFatal()) map.set(id, value, status, extension);
    });
    afterRegisterWrite(collection);
}

void ArmIoctlImpl::arm_writeEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                               u64 nameLength, u32 id, u64 index, u64 value, u8 force, tStatus& status) {
    withMap(collection, event, name, nameLength, status, [&](arm::tMapInterface& map) {
        const u32 extension = extensionOf(index, status);
        if (status.isNotFatal()) map.write(id, value, force != 0, status, extension);
    });
    afterRegisterWrite(collection);
}

void ArmIoctlImpl::arm_flushRegisterEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                                       u64 nameLength, u32 id, u64 index, u8 force, tStatus& status) {
    withMap(collection, event, name, nameLength, status, [&](arm::tMapInterface& map) {
        const u32 extension = extensionOf(index, status);
        if (status.isNotFatal()) map.flush(id, force != 0, status, extension);
    });
}

void ArmIoctlImpl::arm_refreshRegisterEx(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                                         u64 nameLength, u32 id, u64 index, tStatus& status) {
    withMap(collection, event, name, nameLength, status, [&](arm::tMapInterface& map) {
        const u32 extension = extensionOf(index, status);
        if (status.isNotFatal()) map.refresh(id, status, extension);
    });
}

void ArmIoctlImpl::arm_flushRegMap(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                                   u64 nameLength, u8 force, tStatus& status) {
    withMap(collection, event, name, nameLength, status,
            [&](arm::tMapInterface& map) { map.flushRegMap(force != 0, status); });
}

void ArmIoctlImpl::arm_getRegisterFormat(IoctlCollection* collection, const tEventDescriptor& event, u64 name,
                                         u64 nameLength, u32 id, u32 fieldCount, u64 fieldTypes,
                                         u64 fieldValues, u32* fieldCountOut, tStatus& status) {
    if (status.isFatal()) return;
    armki::ARMDispatcher* dispatcher = getArmDispatcher(collection);
    if (dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    // count starts as the caller's capacity and is passed by reference so the dispatcher can
    // replace it. Whatever it holds afterwards goes back through *fieldCountOut.
    u32 count = fieldCount;
    dispatcher->getRegisterFormat(event, name, nameLength, id, count, fieldTypes, fieldValues, status);
    *fieldCountOut = count;
}

void ArmIoctlImpl::arm_getNumberOfRegistrations(IoctlCollection* collection, const tEventDescriptor&,
                                                u64* count, tStatus& status) {
    // On an error, *count is left as the caller set it.
    if (status.isFatal()) return;
    armki::ARMDispatcher* dispatcher = getArmDispatcher(collection);
    if (dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    *count = dispatcher->getNumberOfRegistrations();
}

void ArmIoctlImpl::arm_getSizeOfRegistrationList(IoctlCollection* collection, const tEventDescriptor&,
                                                 u64* size, tStatus& status) {
    // On an error, *size is left unchanged.
    if (status.isFatal()) return;
    armki::ARMDispatcher* dispatcher = getArmDispatcher(collection);
    if (dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    *size = dispatcher->getSizeOfRegistrationList();
}

void ArmIoctlImpl::arm_getRegistrationList(IoctlCollection* collection, const tEventDescriptor& event,
                                           u64 buffer, tStatus& status) {
    if (status.isFatal()) return;
    armki::ARMDispatcher* dispatcher = getArmDispatcher(collection);
    if (dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    // The terminating zero that the size call counts is not copied.
    qohtl::BasicString<char> text;
    // The text is built fully in kernel memory before any byte is copied, so a failed build copies
    // nothing.
    dispatcher->getRegistrationList(text, status);
    writeToUser(event, buffer, text.c_str(), text.length(), status);
}

void ArmIoctlImpl::arm_getRegistrationNames(IoctlCollection* collection, const tEventDescriptor& event,
                                            u64 buffer, tStatus& status) {
    if (status.isFatal()) return;
    armki::ARMDispatcher* dispatcher = getArmDispatcher(collection);
    if (dispatcher == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    // The name block gets one slot of kRegistrationNameSlot bytes per registration, counted at
    // this moment.
    const u64 count = dispatcher->getNumberOfRegistrations();
    if (count == 0) {
        // Nothing to copy: the fill step reports the missing block as a missing buffer.
        dispatcher->getRegistrationNames(nullptr, status);
        return;
    }
    // Guards the multiplication below: count * slot fits in a u64 exactly when count <= max /
    // slot, so a larger count is refused before any allocation.
    if (count > ~u64{0} / qoregitools::kRegistrationNameSlot) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return;
    }
    // For example, 3 registrations give a block of 3 * kRegistrationNameSlot bytes, with each name
    // at a multiple of the slot size.
    const u64 bytes = count * qoregitools::kRegistrationNameSlot;
    char* block = nQOAPALS100::allocateArray<char>(bytes, status);
    // A failed allocation returns before anything is filled or copied.
    if (block == nullptr) return;
    // Bytes that the fill step leaves untouched reach the caller as zeros rather than old heap
    // contents.
    qort::memset(block, 0, bytes);
    dispatcher->getRegistrationNames(block, status);
    writeToUser(event, buffer, block, bytes, status);
    // Reached whatever the fill and copy did, because neither call returns early here, so the
    // block is freed on every path after a successful allocation.
    nQOAPALS100::freeArray(block);
}

}  // namespace armhal

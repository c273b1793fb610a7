/*
 * Keeps the register-map registry as a vector of entries in order of addition, plus an
 * open-addressed hash index of entry positions, so that a lookup probes a few slots instead of
 * scanning every name. add grows the index before appending and then indexes the new entry; remove
 * erases and rebuilds the whole index. A lookup strips an optional version suffix, finds the map
 * name and lets the registration check the version. The wrapper layer owns the registrations, and
 * the outer layer first copies the name from user memory.
 */
#include "core/regaccess/dispatcher.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/rtl.h"
#include "core/regaccess/regaccess_codes.h"

namespace qoregitools {

namespace {

// Mixes each byte in with an xor and then a multiply. find, indexEntry and add all hash through
// here, so a stored Entry::hash always matches the hash a lookup computes for the same bytes.
u32 hashName(const char* name, u64 length) {
    u32 hash = 2166136261u;
    for (u64 i = 0; i < length; ++i) {
        hash ^= static_cast<u8>(name[i]);
        hash *= 16777619u;
    }
    return hash;
}

// Position of the first "_Ver" in name, or its length when there is none.
u64 versionSplit(const char* name, u64 length) {
    // The separator is four characters plus its terminating zero, which is why the scan compares
    // four bytes. Example: "Map_Ver2" gives 3, and "Map_Ve" (length 6) stops after i = 2 and gives
    // 6.
    static_assert(sizeof(kVersionSeparator) == 5);
    for (u64 i = 0; i + 4 <= length; ++i) {
        if (name[i] == '_' && name[i + 1] == 'V' && name[i + 2] == 'e' && name[i + 3] == 'r') return i;
    }
    return length;
}

}  // namespace

namespace {

// The caller's memory at a user address carried in an ioctl record.
nVEXAK000::nQOAPAL000::tUserBuffer userBuffer(const nVEXAK000::nQOAPAL000::tEventDescriptor& event,
                                              u64 address, u64 size) {
    return nVEXAK000::nQOAPAL000::tUserBuffer(
        event, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
}

}  // namespace

// ---- Registration ----------------------------------------------------------------------------------

Registration::Registration(const char* versionText, const char* oldestCompatibleText, tStatus& status)
    : supportsVersioning(versionText != nullptr && versionText[0] != '\0'),
      version(versionText, status),
      oldestCompatibleVersion(oldestCompatibleText, status),
      mutex(status) {}

Registration::~Registration() = default;

// The checks run in order: an unspecified request passes only on an unversioned map; a specified
// one fails on an unversioned map; otherwise it fails below oldestCompatibleVersion and only gets
// the warning above version. Example: with oldest A and version B, any request from A to B passes
// untouched.
void Registration::checkVersion(const Version& requested, tStatus& status) const {
    if (status.isFatal()) return;
    const bool unspecified = requested == Version();
    if (unspecified) {
        if (supportsVersioning) QO_SET_STATUS(status, kStatusVersionRequired);
        return;
    }
    if (!supportsVersioning) {
        QO_SET_STATUS(status, kStatusVersionNotSupported);
        return;
    }
    if (requested < oldestCompatibleVersion) {
        QO_SET_STATUS(status, kStatusVersionTooOld);
    } else if (requested > version) {
        QO_SET_STATUS(status, kStatusVersionWarning);
    }
}

// ---- DispatcherBase --------------------------------------------------------------------------------

template <typename TRegistration>
DispatcherBase<TRegistration>::~DispatcherBase() {
    // Only the name copies are freed here; the derived destructor has already dealt with the
    // registrations.
    for (Entry& entry : entries) nQOAPALS100::freeArray(entry.name);
    nQOAPALS100::freeArray(index);
}

// Probes linearly from the hash's low bits until it reaches an empty slot (no such name) or an
// entry with the same hash, length and bytes. The count-0 return also covers a null index.
// Example: with indexSize 16, a hash ending in 0x23 starts at slot 3, then tries 4, 5 and so on,
// wrapping from 15 to 0.
template <typename TRegistration>
u64 DispatcherBase<TRegistration>::find(const char* name, u64 length) const {
    const u64 count = entries.size();
    if (count == 0) return count;
    const u32 hash = hashName(name, length);
    const Entry* data = entries.data();
    const u64 mask = indexSize - 1;
    for (u64 slot = hash & mask;; slot = (slot + 1) & mask) {
        const u32 held = index[slot];
        if (held == 0) return count;
        const Entry& entry = data[held - 1];
        if (entry.hash == hash && entry.length == length && qort::memcmp(entry.name, name, length) == 0) {
            return held - 1;
        }
    }
}

// Keeps the slot count at least twice the entry count, doubling from 16. Example: an empty index
// and entryCount 9 start at 16; 18 > 16, so it doubles to 32. If the allocation fails, the old
// index stays in use and false is returned.
template <typename TRegistration>
bool DispatcherBase<TRegistration>::reserveIndex(u64 entryCount, tStatus& status) {
    if (status.isFatal()) return false;
    if (entryCount * 2 <= indexSize) return true;
    // Positions are stored in 32 bits; no registry comes near that.
    if (entryCount >= 0x7FFFFFFFu) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusMemoryFull);
        return false;
    }
    u64 size = indexSize != 0 ? indexSize : 16;
    while (entryCount * 2 > size) size *= 2;
    u32* grown = nQOAPALS100::allocateArray<u32>(size, status);
    if (grown == nullptr) return false;
    nQOAPALS100::freeArray(index);
    index = grown;
    indexSize = size;
    rebuildIndex();
    return true;
}

// Needs room in the index, so reserveIndex must run first. A slot stores position + 1 so that 0
// can mean empty; position 0 is stored as 1.
template <typename TRegistration>
void DispatcherBase<TRegistration>::indexEntry(u64 position) {
    const Entry& added = entries[position];
    const u64 mask = indexSize - 1;
    for (u64 slot = added.hash & mask;; slot = (slot + 1) & mask) {
        const u32 held = index[slot];
        if (held == 0) {
            index[slot] = static_cast<u32>(position + 1);
            return;
        }
        const Entry& entry = entries[held - 1];
        // An earlier entry of the same name shadows this one.
        if (entry.hash == added.hash && entry.length == added.length &&
            qort::memcmp(entry.name, added.name, added.length) == 0) {
            return;
        }
    }
}

// Zeroes every slot and re-enters the entries in order, so the first of several equal names wins
// again; once that first one is removed, the next one becomes reachable.
template <typename TRegistration>
void DispatcherBase<TRegistration>::rebuildIndex() {
    if (index == nullptr) return;
    qort::memset(index, 0, indexSize * sizeof(u32));
    for (u64 i = 0; i < entries.size(); ++i) indexEntry(i);
}

// The order matters. The index grows before the append, so a failed growth leaves no entry without
// a slot, and indexEntry runs after push_back because it reads the entry at its position. On any
// failure the copy is freed and nothing is added.
template <typename TRegistration>
void DispatcherBase<TRegistration>::add(const char* name, TRegistration* registration, tStatus& status) {
    if (status.isFatal()) return;
    if (name == nullptr) {
        QO_SET_STATUS(status, kStatusNullName);
        return;
    }
    const u64 length = qort::strlen(name);
    char* copy = nQOAPALS100::allocateArray<char>(length + 1, status);
    if (copy == nullptr) return;
    qort::memcpy(copy, name, length + 1);
    if (reserveIndex(entries.size() + 1, status)) {
        entries.push_back(Entry{copy, length, hashName(name, length), registration}, status);
    }
    if (status.isFatal()) {
        nQOAPALS100::freeArray(copy);
        return;
    }
    indexEntry(entries.size() - 1);
}

// The entry is copied before erase because erase moves the later entries forward; the index is
// rebuilt for their new positions, and the registration goes back to the caller.
template <typename TRegistration>
TRegistration* DispatcherBase<TRegistration>::remove(const char* name, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (name == nullptr) {
        QO_SET_STATUS(status, kStatusNullName);
        return nullptr;
    }
    const u64 position = find(name, qort::strlen(name));
    if (position == entries.size()) {
        QO_SET_STATUS(status, kStatusNameNotRegistered);
        return nullptr;
    }
    Entry entry = entries[position];
    entries.erase(position);
    rebuildIndex();
    nQOAPALS100::freeArray(entry.name);
    return entry.registration;
}

template <typename TRegistration>
TRegistration* DispatcherBase<TRegistration>::remove(const char* name) {
    tStatus scratch;
    return remove(name, scratch);
}

// Only the part before the first "_Ver" is looked up, so "Map_Ver2" finds "Map". A version parse
// error stops before the lookup, and an error from checkVersion stops before *out is set.
template <typename TRegistration>
void DispatcherBase<TRegistration>::getRegistration(const char* name, TRegistration** out, tStatus& status,
                                                    tMutex** mutexOut) {
    if (status.isFatal()) return;
    if (name == nullptr) {
        QO_SET_STATUS(status, kStatusNullName);
        return;
    }
    const u64 length = qort::strlen(name);
    const u64 mapLength = versionSplit(name, length);
    // The text after "_Ver" (possibly empty) is the requested version; no suffix asks for none.
    const Version requested(mapLength < length ? name + mapLength + sizeof(kVersionSeparator) - 1 : nullptr,
                            status);
    if (status.isFatal()) return;
    const u64 position = find(name, mapLength);
    if (position == entries.size()) {
        QO_SET_STATUS(status, kStatusNameNotRegistered);
        return;
    }
    TRegistration* registration = entries[position].registration;
    registration->checkVersion(requested, status);
    if (status.isFatal()) return;
    *out = registration;
    if (mutexOut != nullptr) *mutexOut = &registration->getMutex();
}

// Counts one tab between each pair of neighbouring names plus the terminating zero. Example: "ab"
// and "cde" give 2 + 1 + 3 + 1 = 7; no entries give 1.
template <typename TRegistration>
u64 DispatcherBase<TRegistration>::getSizeOfRegistrationList() const {
    u64 textLength = 0;
    for (const Entry& entry : entries) {
        if (textLength != 0) ++textLength;
        textLength += entry.length;
    }
    return textLength + 1;
}

// Reserves the text length without the zero up front. A failed append returns at once and leaves
// the partial list in out.
template <typename TRegistration>
void DispatcherBase<TRegistration>::getRegistrationList(qohtl::BasicString<char>& out,
                                                        tStatus& status) const {
    if (status.isFatal()) return;
    out.clear();
    out.reserve(getSizeOfRegistrationList() - 1, status);
    const char tab = '\t';
    for (const Entry& entry : entries) {
        if (!out.empty()) out.append(&tab, &tab + 1, status);
        out.append(entry.name, entry.name + entry.length, status);
        if (status.isFatal()) return;
    }
}

// Each slot gets min(length + 1, 64) bytes, and the rest of the slot is left as it was. Example: a
// 10-character name writes 11 bytes.
template <typename TRegistration>
void DispatcherBase<TRegistration>::getRegistrationNames(char* out, tStatus& status) const {
    if (status.isFatal()) return;
    if (out == nullptr) {
        QO_SET_STATUS(status, kStatusNullName);
        return;
    }
    char* slot = out;
    for (const Entry& entry : entries) {
        const u64 bytes = entry.length + 1 < kRegistrationNameSlot ? entry.length + 1 : kRegistrationNameSlot;
        qort::memcpy(slot, entry.name, bytes);
        slot += kRegistrationNameSlot;
    }
}

// ---- WrapperDispatcher -----------------------------------------------------------------------------

template <typename TMap>
WrapperDispatcher<TMap>::~WrapperDispatcher() {
    // Every registration still present goes with the registry; the base frees the names.
    for (auto& entry : this->entries) {
        delete entry.registration;
        entry.registration = nullptr;
    }
}

// The local status makes deleting the registration depend only on failures in this call, not on
// anything already in status. A registration that failed to construct, or that the base refused,
// is deleted because no entry holds it.
template <typename TMap>
void WrapperDispatcher<TMap>::add(const char* name, TMap& map, tStatus& status) {
    if (status.isFatal()) return;
    tStatus local;
    auto* registration = new (local, true) tRegistration(map, local);
    if (registration != nullptr && local.isNotFatal()) Base::add(name, registration, local);
    if (local.isFatal()) delete registration;
    status.merge(local);
}

template <typename TMap>
void WrapperDispatcher<TMap>::remove(const char* name, tStatus& status) {
    // Deleting null does nothing, so a failed removal deletes nothing; the map itself is never
    // deleted here.
    delete Base::remove(name, status);
}

template <typename TMap>
void WrapperDispatcher<TMap>::remove(const char* name) {
    tStatus scratch;
    remove(name, scratch);
}

// *out becomes null when the lookup fails; it is left untouched only when status already held an
// error on entry.
template <typename TMap>
void WrapperDispatcher<TMap>::getRegistration(const char* name, TMap** out, tStatus& status,
                                              tMutex** mutexOut) {
    if (status.isFatal()) return;
    tRegistration* registration = nullptr;
    Base::getRegistration(name, &registration, status, mutexOut);
    *out = registration != nullptr ? registration->getMap() : nullptr;
}

// ---- Dispatcher ------------------------------------------------------------------------------------

template <typename TMap, template <typename> class TWrapperDispatcher>
void Dispatcher<TMap, TWrapperDispatcher>::getRegistration(
    const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u64 userName, u64 nameLength, TMap** out,
    tStatus& status, tMutex** mutexOut) {
    // The buffer is one byte longer than the name and zeroed, so the text always ends in a zero
    // for strlen; a zero byte inside the user text cuts the name there. A nameLength of 0 skips
    // the copy and looks up the empty name. The buffer is freed on every path once allocated.
    if (status.isFatal()) return;
    if (nameLength > kMaxUserNameLength) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    char* name = nQOAPALS100::allocateArray<char>(nameLength + 1, status);
    if (name == nullptr) return;
    qort::memset(name, 0, nameLength + 1);
    // nameLength is at most kMaxUserNameLength, so it fits the copy's 32-bit length.
    if (nameLength != 0) {
        userBuffer(event, userName, nameLength).read(0, name, static_cast<u32>(nameLength), status);
    }
    if (status.isNotFatal()) TWrapperDispatcher<TMap>::getRegistration(name, out, status, mutexOut);
    nQOAPALS100::freeArray(name);
}

// These give the definitions that the header's extern template declarations refer to.
template class DispatcherBase<RegistrationWrapper<arm::tMapInterface>>;
template class WrapperDispatcher<arm::tMapInterface>;
template class Dispatcher<arm::tMapInterface, WrapperDispatcher>;

}  // namespace qoregitools

// ---- ARMDispatcher ---------------------------------------------------------------------------------

namespace armki {

ARMDispatcher::~ARMDispatcher() = default;

void ARMDispatcher::getRegisterFormat(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u64 userName,
                                      u64 nameLength, u32 id, u32& count, u64 userTypes, u64 userMasks,
                                      tStatus& status) {
    if (status.isFatal()) return;
    arm::tMapInterface* map = nullptr;
    qoregitools::tMutex* mutex = nullptr;
    getRegistration(event, userName, nameLength, &map, status, &mutex);
    // A failed lookup returns before count is touched.
    if (status.isFatal() || map == nullptr) return;

    nVEXAK000::nQOAPAL000::tAutoLock<qoregitools::tMutex> lock(*mutex);
    // The bound is needed because types and masks are stack arrays of kMaxFormatFields entries,
    // and the lock is held through both user writes. Example: count 100 gives capacity 64; 3
    // fields then write 3 type bytes and 24 mask bytes.
    const u32 capacity = count < kMaxFormatFields ? count : kMaxFormatFields;
    arm::FieldType types[kMaxFormatFields];
    u64 masks[kMaxFormatFields];
    u32 fields = capacity;
    map->getRegisterFormat(id, fields, types, masks, status);
    // A map never reports more than it was given room for; should one, the caller's capacity still holds.
    if (fields > capacity) fields = capacity;
    count = fields;
    // count is stored before this return, so a map error still reports the map's count; the
    // default implementation sets 0.
    if (status.isFatal() || fields == 0) return;

    u8 typeBytes[kMaxFormatFields];
    for (u32 i = 0; i < fields; ++i) typeBytes[i] = static_cast<u8>(types[i]);
    const u32 maskBytes = fields * static_cast<u32>(sizeof(u64));
    qoregitools::userBuffer(event, userTypes, fields).write(0, typeBytes, fields, status);
    qoregitools::userBuffer(event, userMasks, maskBytes).write(0, masks, maskBytes, status);
}

}  // namespace armki

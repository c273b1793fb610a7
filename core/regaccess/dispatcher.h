// The register-map registry: owners add their maps under names, and the "arm" ioctls find a map by the
// name user space sends, optionally with the version the caller was built against ("<map>_Ver<version>").
//
// The registry takes no lock of its own: its callers serialise additions, removals and lookups (the
// "arm" ioctls run under the device's recursive lock). Each registration carries a recursive mutex that
// serialises the map operations done by name.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/string.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/sync.h"
#include "core/platform/types.h"
#include "core/regaccess/dynamic_access.h"
#include "core/regaccess/version.h"

namespace nVEXAK000::nQOAPAL000 {
struct tEventDescriptor;
}  // namespace nVEXAK000::nQOAPAL000

namespace qoregitools {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tMutex;

// Separates a map name from a requested version in a lookup name.
inline constexpr char kVersionSeparator[] = "_Ver";

// Longest map name, version suffix included, that user space may send. The name is copied into a
// kernel buffer of that length plus one, so it is bounded; longer names are refused with -52005.
// Registration names are at most arm::kMaxRegistrationName (255) characters, so the cap leaves ample
// room for any version text.
inline constexpr u64 kMaxUserNameLength = 1024;

// Width of one slot of getRegistrationNames.
inline constexpr u64 kRegistrationNameSlot = 64;

// One registered name: the versions of its map, fixed when it was added, and the lock of access by name.
class Registration : public nQOAPALS100::tHeapObject {
  public:
    // Parses both version texts; a malformed text, or a mutex that cannot be made, fails the status.
    Registration(const char* versionText, const char* oldestCompatibleText, tStatus& status);
    virtual ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    virtual bool getSupportsVersioning() const { return supportsVersioning; }
    virtual Version getVersion() const { return version; }
    virtual Version getOldestCompatibleVersion() const { return oldestCompatibleVersion; }
    // Whether a caller that asked for `requested` may use the map: a versioned map needs a version no
    // older than its oldest compatible one (newer than its own version is a warning, +240000); an
    // unversioned map must be asked without a version.
    virtual void checkVersion(const Version& requested, tStatus& status) const;

    tMutex& getMutex() { return mutex; }

  protected:
    bool supportsVersioning;
    Version version;
    Version oldestCompatibleVersion;
    tMutex mutex;
};

// A registration of one map. The map is not owned: its owner removes the name before the map dies.
template <typename TMap>
class RegistrationWrapper final : public Registration {
  public:
    RegistrationWrapper(TMap& map, tStatus& status)
        : Registration(map.getVersion(), map.getOldestCompatibleVersion(), status), map(&map) {}
    ~RegistrationWrapper() override = default;

    TMap* getMap() const { return map; }

  private:
    TMap* map;
};

// The entries in the order of their addition, each with its own copy of the name. Names compare byte
// for byte over their whole length. Duplicates are kept: the first of a name shadows the later ones
// until it is removed.
template <typename TRegistration>
class DispatcherBase : public nQOAPALS100::tHeapObject {
  public:
    DispatcherBase() = default;
    // Frees the names; the registrations are the derived class's to delete.
    virtual ~DispatcherBase();
    DispatcherBase(const DispatcherBase&) = delete;
    DispatcherBase& operator=(const DispatcherBase&) = delete;

    // Appends name (copied) with its registration: -240031 for a null name, -52000 when the copy or the
    // entry cannot be had (nothing is then added).
    void add(const char* name, TRegistration* registration, tStatus& status);
    // Takes the first entry of exactly that name out (no "_Ver" handling) and returns its registration:
    // -240031 for a null name, -240024 when none is registered.
    TRegistration* remove(const char* name, tStatus& status);
    TRegistration* remove(const char* name);
    // Looks a map name, optionally followed by "_Ver<version>", up and checks the version. Only when the
    // status then holds no error are *out and *mutexOut (when not null) set.
    void getRegistration(const char* name, TRegistration** out, tStatus& status, tMutex** mutexOut);

    u64 getNumberOfRegistrations() const { return entries.size(); }
    // Bytes of the tab-separated list of getRegistrationList plus its terminating zero.
    u64 getSizeOfRegistrationList() const;
    // out := the names in entry order, separated by tabs.
    void getRegistrationList(qohtl::BasicString<char>& out, tStatus& status) const;
    // Each name into its own 64-byte slot of out (count x 64 bytes): its bytes and terminating zero, at
    // most 64 bytes, so a name of 64 characters or more fills its slot without a terminating zero.
    // -240031 for a null out.
    void getRegistrationNames(char* out, tStatus& status) const;

    // The name of the entry at index (entry order), for walks over all entries; null past the end.
    const char* getNameAt(u64 index) const { return index < entries.size() ? entries[index].name : nullptr; }

  protected:
    struct Entry {
        char* name;  // own copy, zero-terminated
        u64 length;
        u32 hash;  // of the name's bytes; compared before the bytes, so a scan rarely touches them
        TRegistration* registration;
    };

    // Index of the first entry whose name is the length bytes at name, or the entry count.
    u64 find(const char* name, u64 length) const;

    qohtl::Vector<Entry> entries;

  private:
    // An open-addressed index over the entries, so that a lookup costs the same with thousands of names
    // as with a few: each slot holds the position + 1 of the first entry of a name (0: empty). It is at
    // most half full; a removal, which moves the entries behind it forward, rebuilds it in place.
    bool reserveIndex(u64 entryCount, tStatus& status);
    void indexEntry(u64 position);
    void rebuildIndex();

    u32* index = nullptr;
    u64 indexSize = 0;  // a power of two, or 0
};

// The registry of maps: creates the registration of each map it adds and deletes it on removal.
template <typename TMap>
class WrapperDispatcher : public DispatcherBase<RegistrationWrapper<TMap>> {
    using Base = DispatcherBase<RegistrationWrapper<TMap>>;

  public:
    using tRegistration = RegistrationWrapper<TMap>;

    WrapperDispatcher() = default;
    // Removes and deletes every registration still present.
    ~WrapperDispatcher() override;

    using Base::add;
    using Base::getRegistration;
    // Registers map under name. On any failure (allocation, a malformed version text of the map, the
    // mutex) nothing is registered.
    void add(const char* name, TMap& map, tStatus& status);
    // Removes the first entry of exactly that name and deletes its registration (not the map):
    // -240031 for a null name, -240024 when none is registered.
    void remove(const char* name, tStatus& status);
    // As above with the outcome dropped.
    void remove(const char* name);
    // The map of a lookup (see DispatcherBase::getRegistration); *out is null when none was found.
    void getRegistration(const char* name, TMap** out, tStatus& status, tMutex** mutexOut);
};

template <typename TMap, template <typename> class TWrapperDispatcher>
class Dispatcher : public TWrapperDispatcher<TMap> {
  public:
    using TWrapperDispatcher<TMap>::getRegistration;
    // Lookup by a name in user memory: nameLength bytes at userName (at most kMaxUserNameLength, else
    // -52005) are copied into a zeroed kernel buffer and looked up as getRegistration by name. When
    // the copy fails its code stays in the status and *out is not touched.
    void getRegistration(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u64 userName, u64 nameLength,
                         TMap** out, tStatus& status, tMutex** mutexOut);
};

extern template class DispatcherBase<RegistrationWrapper<arm::tMapInterface>>;
extern template class WrapperDispatcher<arm::tMapInterface>;
extern template class Dispatcher<arm::tMapInterface, WrapperDispatcher>;

}  // namespace qoregitools

namespace armki {

using nQOAPALS100::tStatus;

// The device's register-map registry. Owners (and the generated composites' addToDispatcher and
// removeFromDispatcher) reach it through arm::IMapRegistry.
class ARMDispatcher final
    : public qoregitools::Dispatcher<arm::tMapInterface, qoregitools::WrapperDispatcher>,
      public arm::IMapRegistry {
    using Base = qoregitools::Dispatcher<arm::tMapInterface, qoregitools::WrapperDispatcher>;

  public:
    // Most fields one register reports.
    static constexpr u32 kMaxFormatFields = 64;

    ARMDispatcher() = default;
    ~ARMDispatcher() override;

    using Base::getRegistration;
    void add(const char* name, arm::tMapInterface& map, tStatus& status) override {
        Base::add(name, map, status);
    }
    void remove(const char* name, tStatus& status) override { Base::remove(name, status); }
    void remove(const char* name) { Base::remove(name); }

    // The field layout of register id of the named map into user memory: on entry count is the
    // caller's capacity (bounded by kMaxFormatFields); on success it is the field count, and that many
    // type bytes (each arm::FieldType cut to its low byte) and u64 masks are written to userTypes and
    // userMasks. A register with more fields than the capacity fails with -52019 and count unchanged;
    // an unknown one gives the map's code with count 0. A failed lookup leaves count as it was. Nothing
    // is written to user memory when the status holds an error.
    void getRegisterFormat(const nVEXAK000::nQOAPAL000::tEventDescriptor& event, u64 userName, u64 nameLength,
                           u32 id, u32& count, u64 userTypes, u64 userMasks, tStatus& status);
};

}  // namespace armki

// The typed register records of the generated classes and their per-field accessors.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/regmap_runtime.h"
#include "core/regmaps/map_node.h"

namespace arm {

// The typed accessors of one field, one row per field in a generated record class: Record is the
// class, T the field's type, then its name, mask, lowest bit and kind. A cached record offers read (the
// register refreshed first), get, set (the cache only) and write (set, then flush) by the field's
// layouts; a record without a cached value reads and writes the hardware each time, a field write
// sending only its own bits.
#define ARM_FIELD_READ_(T, Name, mask, lsb, kind)                                                   \
    T read##Name(nQOAPALS100::tStatus& status) {                                                 \
        this->refresh(status);                                                                   \
        return static_cast<T>(arm::fieldGet(this->value, mask, lsb, kind));                      \
    }
#define ARM_FIELD_GET_(T, Name, mask, lsb, kind) \
    T get##Name() const { return static_cast<T>(arm::fieldGet(this->value, mask, lsb, kind)); }
#define ARM_FIELD_SET_(Record, T, Name, mask, lsb, kind)                                              \
    Record& set##Name(T fieldValue) {                                                               \
        this->store(arm::fieldInsert(this->value, mask, lsb, kind, static_cast<u64>(fieldValue)));   \
        return *this;                                                                               \
    }                                                                                               \
    Record& write##Name(T fieldValue, nQOAPALS100::tStatus& status, bool force = false) {           \
        if (status.isNotFatal()) {                                                                  \
            set##Name(fieldValue);                                                                  \
            this->flush(status, force);                                                             \
        }                                                                                           \
        return *this;                                                                               \
    }
#define ARM_FIELD_RW(Record, T, Name, mask, lsb, kind) \
    ARM_FIELD_READ_(T, Name, mask, lsb, kind)          \
    ARM_FIELD_GET_(T, Name, mask, lsb, kind)           \
    ARM_FIELD_SET_(Record, T, Name, mask, lsb, kind)
#define ARM_FIELD_RO(Record, T, Name, mask, lsb, kind) \
    ARM_FIELD_READ_(T, Name, mask, lsb, kind)          \
    ARM_FIELD_GET_(T, Name, mask, lsb, kind)
#define ARM_FIELD_WO(Record, T, Name, mask, lsb, kind) \
    ARM_FIELD_GET_(T, Name, mask, lsb, kind)           \
    ARM_FIELD_SET_(Record, T, Name, mask, lsb, kind)
#define ARM_FIELD_KEPT(Record, T, Name, mask, lsb, kind) ARM_FIELD_GET_(T, Name, mask, lsb, kind)
#define ARM_DIRECT_R(width, T, Name, mask, lsb, kind)                                  \
    T read##Name(nQOAPALS100::tStatus& status) {                                    \
        return static_cast<T>(arm::fieldGet(this->readRegister(status), mask, lsb, kind)); \
    }
#define ARM_DIRECT_W(width, T, Name, mask, lsb, kind)                                                    \
    void write##Name(T fieldValue, nQOAPALS100::tStatus& status) {                                    \
        arm::directWrite<width>(*this, this->map()->accessor,                                         \
                                arm::fieldOnly(mask, lsb, kind, static_cast<u64>(fieldValue)), status); \
    }
#define ARM_DIRECT_RW(width, T, Name, mask, lsb, kind) \
    ARM_DIRECT_R(width, T, Name, mask, lsb, kind)      \
    ARM_DIRECT_W(width, T, Name, mask, lsb, kind)

// A record that knows its map, so that its typed accessors reach the accessor; table::bindRecords
// sets it when the map is built.
template <typename TBase>
class tOwnedRecord : public TBase {
public:
    tMapNode* owner;
};

// A typed register record with a cached value: its map reaches the accessor; the generated field
// accessors derive from it. Reading and writing exist by the register's access.
template <typename TMap, typename TValue, u32 kWidth, bool kReadable, bool kWritable, u64 kClear>
class tTypedRecord : public tOwnedRecord<tCachedRecord<TValue>> {
public:
    static constexpr TValue kSelfClearing = static_cast<TValue>(kClear);
    TMap* map() const { return static_cast<TMap*>(this->owner); }

    void flush(tStatus& status, bool force)
        requires kWritable
    {
        flushRecord<kWidth>(*this, map()->accessor, kSelfClearing, force, status);
    }
    void refresh(tStatus& status)
        requires kReadable
    {
        refreshRecord<kWidth>(*this, map()->accessor, status);
    }
    TValue readRegister(tStatus& status)
        requires kReadable
    {
        refresh(status);
        return this->value;
    }
};

// A typed register record without a cached value: every access goes to the hardware. kAsIs: a failed
// read gives what the accessor returned rather than all ones.
template <typename TMap, typename TValue, u32 kWidth, bool kReadable, bool kWritable, bool kAsIs>
class tTypedDirectRecord : public tOwnedRecord<tDirectRecord> {
public:
    static constexpr TValue kSelfClearing = 0;
    TMap* map() const { return static_cast<TMap*>(this->owner); }

    TValue readRegister(tStatus& status)
        requires kReadable
    {
        if constexpr (kAsIs) {
            if (status.isFatal()) return static_cast<TValue>(widthMask(kWidth));
            if (!inWindow) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
                return static_cast<TValue>(widthMask(kWidth));
            }
            return static_cast<TValue>(busRead<kWidth>(map()->accessor, address, status));
        } else {
            return static_cast<TValue>(directRead<kWidth>(*this, map()->accessor, status));
        }
    }
    void writeRegister(TValue registerValue, tStatus& status)
        requires kWritable
    {
        directWrite<kWidth>(*this, map()->accessor, registerValue, status);
    }
};

}  // namespace arm

// The shared run-time of the generated register maps: register records, field extraction and
// insertion, hardware access by width, windows, format reports and registration names. Everything
// here is inline: map operations allocate nothing, log nothing and dispatch by switch in the
// generated code, which calls these helpers with constant masks and shifts.
#pragma once

#include "core/platform/codes/platform_codes.h"
#include "core/platform/presence.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dynamic_access.h"

namespace arm {

using nQOAPALS100::tStatus;

// How a field turns a value into bits and back.
enum tFieldKind : u8 {
    kFieldBool = 0,  // one bit; any non-zero value sets it
    kFieldUint = 1,  // unsigned; a wider value is cut to the field's width
    kFieldLsb = 2,   // one bit that keeps only bit 0 of the value
    kFieldFlag = 3,  // one flag spread over several bits: reads 1 if any is set, sets the lowest
};

template <typename TValue>
constexpr u64 fieldGet(TValue value, u64 mask, u32 shift, tFieldKind kind) {
    if (kind == kFieldFlag) return (static_cast<u64>(value) & mask) != 0 ? 1 : 0;
    return (static_cast<u64>(value) & mask) >> shift;
}

template <typename TValue>
constexpr TValue fieldInsert(TValue old, u64 mask, u32 shift, tFieldKind kind, u64 value) {
    u64 bits = 0;
    switch (kind) {
        case kFieldBool:
            bits = value != 0 ? (u64{1} << shift) : 0;
            break;
        case kFieldLsb:
            bits = (value & 1u) << shift;
            break;
        case kFieldFlag:
            bits = value != 0 ? (mask & (~mask + 1)) : 0;
            break;
        case kFieldUint:
            bits = (value << shift) & mask;
            break;
    }
    return static_cast<TValue>((static_cast<u64>(old) & ~mask) | bits);
}

// The bits one field writes on a map without shadow values: the field alone, every other bit 0.
constexpr u64 fieldOnly(u64 mask, u32 shift, tFieldKind kind, u64 value) {
    return fieldInsert<u64>(0, mask, shift, kind, value);
}

constexpr u64 widthMask(u32 width) {
    return width >= 64 ? ~u64{0} : ((u64{1} << width) - 1);
}

// Where a map sees its registers: accessor address of windowOffset, and the covered offsets.
struct tWindow {
    u32 baseAddress;
    u32 windowOffset;
    u32 windowSize;
};

// Only the register's first offset is tested.
constexpr bool inWindow(const tWindow& window, u32 offset) {
    return offset >= window.windowOffset && offset - window.windowOffset < window.windowSize;
}
// Modulo 2^32, as the accessor addresses are.
constexpr u32 addressOf(const tWindow& window, u32 offset) {
    return window.baseAddress + offset - window.windowOffset;
}

// Window of a sub-map placed at memberOffset with extent memberSize in its parent's register space:
// the intersection of the parent's window with the member's extent, so that a register counts as in
// the window only when the parent's window covers it. Computed in 64-bit arithmetic; an empty
// intersection gives window size 0 (every register of the member outside).
constexpr tWindow placeSubMap(const tWindow& parent, u32 memberOffset, u32 memberSize) {
    const u64 parentStart = parent.windowOffset;
    const u64 parentEnd = parentStart + parent.windowSize;
    const u64 memberStart = memberOffset;
    const u64 memberEnd = memberStart + memberSize;
    const u64 low = parentStart > memberStart ? parentStart : memberStart;
    const u64 high = parentEnd < memberEnd ? parentEnd : memberEnd;
    if (high <= low) {
        return tWindow{static_cast<u32>(parent.baseAddress + memberOffset - parent.windowOffset), 0, 0};
    }
    return tWindow{static_cast<u32>(parent.baseAddress + static_cast<u32>(low) - parent.windowOffset),
                   static_cast<u32>(low - memberStart), static_cast<u32>(high - low)};
}

// A word of all ones is an answer only while the device answers, where the accessor can tell (its
// presence): otherwise the read fails with -52018, so that no cache keeps it and no read hands it on.
// The extra read is made only for a word of all ones.
template <u32 kWidth, typename TAccessor>
inline void confirmAllOnes(TAccessor* accessor, u64 value, tStatus& status) {
    if constexpr (requires { accessor->getPresence(); }) {
        if (status.isFatal() || value != widthMask(kWidth)) return;
        const nVEXAK000::iDevicePresence* presence = accessor->getPresence();
        if (presence != nullptr) nVEXAK000::deviceAnswered(0xFFFFFFFFu, presence, status);
    }
}

// Hardware access through the accessor operation of the register's width.
template <u32 kWidth, typename TAccessor>
inline u64 busRead(TAccessor* accessor, u32 address, tStatus& status) {
    static_assert(kWidth == 8 || kWidth == 16 || kWidth == 32 || kWidth == 64);
    u64 value = 0;
    if constexpr (kWidth == 8)
        value = accessor->read8(address, status);
    else if constexpr (kWidth == 16)
        value = accessor->read16(address, status);
    else if constexpr (kWidth == 32)
        value = accessor->read32(address, status);
    else
        value = accessor->read64(address, status);
    confirmAllOnes<kWidth>(accessor, value, status);
    return value;
}

template <u32 kWidth, typename TAccessor>
inline void busWrite(TAccessor* accessor, u32 address, u64 value, tStatus& status) {
    static_assert(kWidth == 8 || kWidth == 16 || kWidth == 32 || kWidth == 64);
    if constexpr (kWidth == 8)
        accessor->write8(address, static_cast<u8>(value), status);
    else if constexpr (kWidth == 16)
        accessor->write16(address, static_cast<u16>(value), status);
    else if constexpr (kWidth == 32)
        accessor->write32(address, static_cast<u32>(value), status);
    else
        accessor->write64(address, value, status);
}

// The record of a register with a cached value. The generated nested register types derive from it
// and add the pointer to their map.
template <typename TValue>
struct tCachedRecord {
    u32 address;
    TValue value;
    bool dirty;
    bool inWindow;

    void reset(const tWindow& window, u32 offset, TValue resetValue, bool startDirty) {
        address = addressOf(window, offset);
        value = resetValue;
        dirty = startDirty;
        inWindow = arm::inWindow(window, offset);
    }
    // A change marks the register dirty; an unchanged value costs no write at the next flush.
    void store(TValue newValue) {
        if (newValue != value) {
            value = newValue;
            dirty = true;
        }
    }
};

// Writes the cached value when forced or dirty; after a successful write the self-clearing bits
// leave the cache and the register is clean. A failed write keeps both.
template <u32 kWidth, typename TValue, typename TAccessor>
inline void flushRecord(tCachedRecord<TValue>& record, TAccessor* accessor, TValue selfClearing, bool force,
                        tStatus& status) {
    if (status.isFatal()) return;
    if (!force && !record.dirty) return;
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    busWrite<kWidth>(accessor, record.address, record.value, status);
    if (status.isFatal()) return;
    record.value = static_cast<TValue>(record.value & ~selfClearing);
    record.dirty = false;
}

// Reads the register into the cache; a failed read leaves cache and dirty flag as they were.
template <u32 kWidth, typename TValue, typename TAccessor>
inline void refreshRecord(tCachedRecord<TValue>& record, TAccessor* accessor, tStatus& status) {
    if (status.isFatal()) return;
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    const u64 value = busRead<kWidth>(accessor, record.address, status);
    if (status.isFatal()) return;
    record.value = static_cast<TValue>(value);
    record.dirty = false;
}

// Runs one register step of a whole-map operation on a fresh status merged into the caller's, so a
// failing register does not stop the others (the first error wins).
template <typename TStep>
inline void runStep(tStatus& status, TStep&& step) {
    tStatus local;
    step(local);
    status.merge(local);
}

// The record of a register on a map without shadow values: every access goes to the hardware.
struct tDirectRecord {
    u32 address;
    bool inWindow;

    void reset(const tWindow& window, u32 offset) {
        address = addressOf(window, offset);
        inWindow = arm::inWindow(window, offset);
    }
};

// Outside the window (or on a failed status) the result is all ones of the width, as an absent
// device reads; a one-bit field of it reads 1.
template <u32 kWidth, typename TAccessor>
inline u64 directRead(const tDirectRecord& record, TAccessor* accessor, tStatus& status) {
    if (status.isFatal()) return widthMask(kWidth);
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return widthMask(kWidth);
    }
    const u64 value = busRead<kWidth>(accessor, record.address, status);
    return status.isFatal() ? widthMask(kWidth) : value;
}

template <u32 kWidth, typename TAccessor>
inline void directWrite(const tDirectRecord& record, TAccessor* accessor, u64 value, tStatus& status) {
    if (status.isFatal()) return;
    if (!record.inWindow) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
        return;
    }
    busWrite<kWidth>(accessor, record.address, value, status);
}

// One field of a register layout as getRegisterFormat reports it.
struct tFieldFormat {
    FieldType type;
    u64 mask;
};

// count is the caller's capacity on entry and the field count on success; a smaller capacity fails
// with -52019 and leaves count and both arrays untouched.
inline void reportFormat(const tFieldFormat* fields, u32 fieldCount, u32& count, FieldType* types, u64* masks,
                         tStatus& status) {
    if (count < fieldCount) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBufferTooSmall);
        return;
    }
    count = fieldCount;
    for (u32 i = 0; i < fieldCount; ++i) {
        types[i] = fields[i].type;
        masks[i] = fields[i].mask;
    }
}

inline void refuseId(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
}
inline void refuseFormat(u32& count, tStatus& status) {
    count = 0;
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

// Registration names: parent, "_", then the member's suffix (its window name and map name joined by
// "_"). Names are built on the stack; one longer than the cap is refused with -52005.
constexpr u32 kMaxRegistrationName = 255;
struct tNameBuffer {
    char text[kMaxRegistrationName + 1];
};

inline bool composeName(const char* parent, const char* suffix, tNameBuffer& out, tStatus& status) {
    if (status.isFatal()) return false;
    u32 length = 0;
    for (const char* part : {parent, "_", suffix}) {
        for (; *part != '\0'; ++part) {
            if (length >= kMaxRegistrationName) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
                return false;
            }
            out.text[length++] = *part;
        }
    }
    out.text[length] = '\0';
    return true;
}

// arm_append_name: out := parent + "_" + child.
inline void arm_append_name(const char* parent, const char* child, tNameBuffer& out, tStatus& status) {
    composeName(parent, child, out, status);
}

}  // namespace arm

namespace arm {
// An array element index at or beyond the array's length.
inline void refuseIndex(tStatus& status) {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotFound);
}
}  // namespace arm

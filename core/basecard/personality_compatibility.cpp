// The check of an FPGA personality's version pair against the card's flash revisions, which the
// device-specific capability carries as properties 1 (flash revision) and 2 (oldest compatible) of its
// property stream: {u32 id, u32 size, value} records ending in the CRC property (id 23) over all bytes
// before it. A stream that does not read cleanly gives both revisions 0.
#include "core/basecard/tessor_device.h"
#include "core/platform/crc32.h"
#include "core/platform/rtl.h"

namespace nVEXAK000 {

namespace {

constexpr i32 kFlashTooOld = -1074100382;         // the card's flash is older than the personality supports
constexpr i32 kPersonalityTooOld = -1074100381;   // the personality is older than the card's flash supports
constexpr i32 kFlashPairInverted = -52003;        // the flash's oldest revision is above its current one
constexpr i32 kPersonalityPairInverted = -52018;  // the personality's oldest version is above its current one
constexpr u32 kCrcProperty = 23;

// Value sizes of the known properties 1 to 23.
constexpr u8 kPropertySize[24] = {0, 2, 2, 4, 2, 4, 4, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4};

u32 readLittle(const u8* at, u32 bytes) {
    u32 value = 0;
    for (u32 i = 0; i < bytes; ++i) value |= u32{at[i]} << (8 * i);
    return value;
}

struct tFlashRevisions {
    u32 current;
    u32 oldest;
};

// Properties 1 and 2, or zeros when the stream is malformed or its CRC does not match.
tFlashRevisions readFlashRevisions(const u8* stream, u64 size) {
    tFlashRevisions revisions{0, 0};
    if (stream == nullptr || size < 12) return revisions;
    u32 crc = 0;
    bool sawCrc = false;
    u64 at = 0;
    while (at + 8 <= size) {
        const u32 id = readLittle(stream + at, 4);
        const u32 length = readLittle(stream + at + 4, 4);
        at += 8;
        if (length > size - at) return {0, 0};
        if (id >= 1 && id <= kCrcProperty) {
            if (length != kPropertySize[id]) return {0, 0};
            const u32 value = readLittle(stream + at, length);
            if (id == 1) revisions.current = value;
            if (id == 2) revisions.oldest = value;
            if (id == kCrcProperty) {
                crc = value;
                sawCrc = true;
            }
        }
        at += length;
    }
    if (!sawCrc || qort::crc32(stream, size - 12) != crc) return {0, 0};
    return revisions;
}

}  // namespace

u32 tTessorDevice::recordFlashRevision() const {
    return readFlashRevisions(getDeviceSpecificData(), getDeviceSpecificSize()).current;
}

u32 tTessorDevice::getFlashRevision() const {
    const u32 recorded = recordFlashRevision();
    return recorded != 0 ? recorded : derivedFlashRevision_;
}

// A card whose record carries no flash revision is checked against the one its load derived.
void tTessorDevice::checkPersonalityCompatibility(u32 current, u32 oldest, tStatus& status) {
    // Checked against the revisions the next start reads: a list a write left in doubt is read again.
    reloadDeviceSpecificInDoubt(status);
    if (status.isFatal()) return;
    tFlashRevisions flash = readFlashRevisions(getDeviceSpecificData(), getDeviceSpecificSize());
    if (flash.current == 0) flash.current = derivedFlashRevision_;
    // The later test wins, as in every version-window check.
    i32 code = 0;
    if (flash.current < oldest) code = kFlashTooOld;
    if (current < flash.oldest) code = kPersonalityTooOld;
    if (flash.current < flash.oldest) code = kFlashPairInverted;
    if (current < oldest) code = kPersonalityPairInverted;
    if (code != 0) QO_SET_STATUS(status, code);
}

}  // namespace nVEXAK000

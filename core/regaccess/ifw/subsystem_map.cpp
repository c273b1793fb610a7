/*
 * Reads the block directory of subsystem 0 through an instruction target and turns it into a flat
 * array of linked contexts. readDirectory checks the signature, version and entry count, waits for
 * the ready flag, fills one DirectoryEntry per entry through the select registers and clears ready
 * again. buildContexts then orders the entries by subsystem id, flattens their records, gives the
 * root every unclaimed context and links each context to its children by walking the pre-order
 * list. The entries are freed in the constructor, and count stays 0 after any failure.
 */
#include "core/regaccess/ifw/subsystem_map.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/qokal_sync.h"
#include "core/platform/time.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/ifw/version_compatibility.h"

namespace qoifw {

using nQOAPALS100::tStatus;

namespace {

// Directory registers sit in subsystem 0 with the register number as address; the value stays 0
// when the target stores nothing.
u64 readRegister(InstructionTarget* target, u64 number, tStatus& status) {
    u64 value = 0;
    target->read(ReadInstruction{0, number}, &value, status, kDefaultTimeoutMs);
    return value;
}

// Each directory write waits for completion, so a select lands before the reads that depend on it.
void writeRegister(InstructionTarget* target, u64 number, u64 value, tStatus& status) {
    target->write(WriteInstruction{0, number, value}, true, status, kDefaultTimeoutMs);
}

}  // namespace

SubsystemMap::DirectoryEntry::~DirectoryEntry() {
    if (records != nullptr) nQOAPALS100::freeArray(records);
}

// Entries from readDirectory are freed here whatever happened; buildContexts does nothing after a
// failure.
SubsystemMap::SubsystemMap(InstructionTarget* target, tStatus& status) : contexts(nullptr), count(0) {
    DirectoryEntry* entries = nullptr;
    u64 entryCount = 0;
    readDirectory(target, entries, entryCount, status);
    buildContexts(entries, entryCount, status);
    delete[] entries;
}

SubsystemMap::~SubsystemMap() {
    destroyContexts();
}

// Resetting count along with the array makes every later lookup fail with bad size.
void SubsystemMap::destroyContexts() {
    if (contexts == nullptr) return;
    // Array delete destroys last to first.
    delete[] contexts;
    contexts = nullptr;
    count = 0;
}

const ContextInterface* SubsystemMap::getContext(u32 index, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    if (index < count) return &contexts[index];
    QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    return nullptr;
}

// Searches by address, so only a pointer into this map's own array is found.
u64 SubsystemMap::getContextIndex(const ContextInterface* context, tStatus& status) const {
    if (status.isFatal()) return 0;
    for (u64 i = 0; context != nullptr && i < count; ++i) {
        if (static_cast<const ContextInterface*>(&contexts[i]) == context) return i;
    }
    QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
    return 0;
}

void SubsystemMap::readDirectory(InstructionTarget* target, DirectoryEntry*& entries, u64& entryCount,
                                 tStatus& status) {
    if (status.isFatal()) return;
    // A mismatch becomes a bad-signature code only when the read itself succeeded.
    if (readRegister(target, kRegSignature, status) != kSignature) {
        if (status.isNotFatal()) QO_SET_STATUS(status, kStatusBadDirectorySignature);
        return;
    }
    // One register holds both versions: 0x0000000200000003 is version 3 with oldest compatible
    // version 2.
    const u64 version = readRegister(target, kRegVersion, status);
    if (status.isFatal()) return;
    const tVersionCompatibility result(kRequesterVersion, kRequesterOldestVersion, static_cast<u32>(version),
                                       static_cast<u32>(version >> 32), static_cast<i32>(kStatusHardwareTooOld),
                                       static_cast<i32>(kStatusDriverTooOld),
                                       static_cast<i32>(nQOAPALS100::kStatusInvalidParameter),
                                       static_cast<i32>(nQOAPALS100::kStatusHardwareCheckFailed));
    if (result.getStatusCode() != 0) QO_SET_STATUS(status, result.getStatusCode());

    const u64 n = readRegister(target, kRegEntryCount, status);
    if (status.isFatal()) return;
    // The count is checked before it sizes an allocation, so 0 or more than 255 is refused.
    if (n == 0 || n > kMaxEntries) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    entryCount = n;
    DirectoryEntry* fresh = new (status, true) DirectoryEntry[n];
    delete[] entries;
    entries = fresh;
    if (status.isFatal() || entries == nullptr) return;

    {
        // Waits up to 5000 ms for ready to read exactly 1, reading once more after the deadline
        // before reporting not-ready.
        nVEXAK000::nQOAPAL000::tTimeout<nVEXAK000::nQOAPAL000::tTimeWasterSpin,
                                        nVEXAK000::nQOAPAL000::tTimebaseEfficient>
            deadline(kReadyTimeoutMs, nQOAPAL200_kTimeUnitMillisecond, true);
        for (;;) {
            const bool passed = deadline.hasExpired();
            if (readRegister(target, kRegReady, status) == 1) break;
            if (status.isFatal()) return;
            nQOKAL200_yield();
            if (passed) {
                QO_SET_STATUS(status, kStatusDirectoryNotReady);
                return;
            }
        }
    }

    u64 total = 0;
    // The running total is checked as each entry arrives, so reading stops once the contexts pass
    // 4096.
    for (u64 k = 0; k < n && status.isNotFatal(); ++k) {
        readDirectoryEntry(target, k, entries[k], status);
        total += entries[k].contextCount;
        if (total > kMaxContexts) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    }

    // A fresh status lets the clear go out even after a failure, and its own result is merged
    // afterwards.
    tStatus clear;
    writeRegister(target, kRegReady, 0, clear);
    status.merge(clear);
}

// Selects the entry, reads its subsystem id and context count, then selects each context and reads
// six fields, truncated to the record's widths (a uid of 0x12345 is stored as 0x2345).
void SubsystemMap::readDirectoryEntry(InstructionTarget* target, u64 index, DirectoryEntry& entry, tStatus& status) {
    if (status.isFatal()) return;
    writeRegister(target, kRegEntrySelect, index, status);
    const ReadInstruction entryReads[2] = {{0, kRegEntrySubsystem}, {0, kRegEntryContextCount}};
    u64 entryValues[2] = {0, 0};
    target->readBlock(entryReads, 2, entryValues, status, kDefaultTimeoutMs);
    if (status.isFatal()) return;
    entry.subsystemId = static_cast<u8>(entryValues[0]);
    const u64 contextCount = entryValues[1];
    if (contextCount > kMaxContextsPerEntry) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        return;
    }
    ContextRecord* records = nQOAPALS100::allocateArray<ContextRecord>(contextCount, status);
    // Earlier records of this entry are freed and replaced even when the allocation failed.
    if (entry.records != nullptr) nQOAPALS100::freeArray(entry.records);
    entry.records = records;
    if (status.isFatal()) return;
    entry.contextCount = contextCount;
    if (contextCount == 0) return;

    const ReadInstruction contextReads[6] = {{0, kRegUid},      {0, kRegContextVersion}, {0, kRegOldestVersion},
                                             {0, kRegInstance}, {0, kRegChildCount},     {0, kRegBaseAddress}};
    for (u64 i = 0; i < contextCount && status.isNotFatal(); ++i) {
        writeRegister(target, kRegContextSelect, i, status);
        u64 v[6] = {0, 0, 0, 0, 0, 0};
        // v follows the order of contextReads, which fixes which value lands in which field.
        target->readBlock(contextReads, 6, v, status, kDefaultTimeoutMs);
        ContextRecord& r = entry.records[i];
        r.uid = static_cast<u16>(v[0]);
        r.version = static_cast<u16>(v[1]);
        r.oldestCompatibleVersion = static_cast<u16>(v[2]);
        r.instance = static_cast<u8>(v[3]);
        r.childCount = static_cast<u8>(v[4]);
        r.baseAddress = v[5];
    }
}

void SubsystemMap::buildContexts(DirectoryEntry* entries, u64 n, tStatus& status) {
    if (status.isFatal() || entries == nullptr || n == 0) return;

    DirectoryEntry** order = nQOAPALS100::allocateArray<DirectoryEntry*>(n, status);
    ContextRecord** flat = nullptr;
    u8* flatSubsystem = nullptr;
    u64 total = 0;
    if (status.isNotFatal()) {
        for (u64 i = 0; i < n; ++i) order[i] = &entries[i];
        // Entries ordered by subsystem id; equal ids may change their relative order.
        u64 j = 0;
        // Each pass moves the entries with one id to the front, so ids [3,1,3,0] become [0,1,3,3];
        // passes stop once at most one entry is left unplaced.
        for (u32 id = 0; id <= 255 && j + 1 < n; ++id) {
            for (u64 l = j; l < n; ++l) {
                if (order[l]->subsystemId == id) {
                    DirectoryEntry* swap = order[j];
                    order[j] = order[l];
                    order[l] = swap;
                    ++j;
                }
            }
        }
        for (u64 i = 0; i < n; ++i) total += order[i]->contextCount;
        if (total == 0 || total > kMaxContexts) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    }
    if (status.isNotFatal()) {
        flat = nQOAPALS100::allocateArray<ContextRecord*>(total, status);
        flatSubsystem = nQOAPALS100::allocateArray<u8>(total, status);
    }
    // flat lists the records in sorted entry order with their subsystem ids alongside, and sum
    // counts the children all contexts claim.
    if (status.isNotFatal()) {
        u64 f = 0;
        u64 sum = 0;
        for (u64 i = 0; i < n; ++i) {
            for (u64 c = 0; c < order[i]->contextCount; ++c) {
                flat[f] = &order[i]->records[c];
                flatSubsystem[f] = order[i]->subsystemId;
                sum += flat[f]->childCount;
                ++f;
            }
        }
        // Every context no other context claims becomes a child of the root; the root holds at most 255.
        if (sum >= total || u64{flat[0]->childCount} + (total - 1 - sum) > Context::kMaxChildren) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
        } else {
            flat[0]->childCount = static_cast<u8>(flat[0]->childCount + (total - 1 - sum));
        }
    }
    if (status.isNotFatal()) {
        destroyContexts();
        contexts = new (status, true) Context[total];
    }
    for (u64 f = 0; status.isNotFatal() && f < total; ++f) {
        const ContextRecord& r = *flat[f];
        const ContextInterface** children = nullptr;
        if (r.childCount != 0) {
            children = nQOAPALS100::allocateArray<const ContextInterface*>(r.childCount, status);
            if (status.isFatal()) break;
        }
        u64 filled = 0;
        u64 skip = 0;
        // A child is taken whenever skip is 0; skip then counts the rest of that child's subtree,
        // each later context adding its own children and removing itself. Above, the root gets
        // contexts 1 and 2, and context 2 gets 3 and 4.
        for (u64 index = f + 1; filled < r.childCount; ++index) {
            // Running past the end means the child counts do not describe one tree.
            if (index >= total) {
                QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
                break;
            }
            if (skip == 0) {
                children[filled++] = &contexts[index];
                skip = flat[index]->childCount;
            } else {
                skip += u64{flat[index]->childCount} - 1;
            }
        }
        if (status.isFatal()) {
            // Freed here because the list was never handed to a context.
            if (children != nullptr) nQOAPALS100::freeArray(children);
            break;
        }
        contexts[f].initialize(flatSubsystem[f], r.baseAddress, r.uid, r.instance, r.version, r.oldestCompatibleVersion,
                               children, r.childCount);
    }
    // count is set only after every context is initialized; on failure the map ends empty.
    if (status.isNotFatal()) {
        count = total;
    } else {
        destroyContexts();
    }
    // The temporaries are freed on every path, and each may be null when an earlier step failed.
    if (flatSubsystem != nullptr) nQOAPALS100::freeArray(flatSubsystem);
    if (flat != nullptr) nQOAPALS100::freeArray(flat);
    if (order != nullptr) nQOAPALS100::freeArray(order);
}

}  // namespace qoifw

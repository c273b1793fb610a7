#include "core/storage/flash_partition_manager.h"

#include "core/platform/crc32.h"
#include "core/platform/debug.h"
#include "core/platform/rtl.h"

namespace wqtk {

using namespace nQOAPALS100;

namespace {

u32 get32(const u8* p) {
    return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
}

void put32(u8* p, u32 value) {
    for (u32 i = 0; i < 4; ++i) p[i] = static_cast<u8>(value >> (8 * i));
}

// A scratch byte buffer of the heap, freed with its owner.
class tScratch {
  public:
    tScratch(u64 size, tStatus& status) : data_(allocateArray<u8>(size == 0 ? 1 : size, status)), size_(size) {}
    ~tScratch() { freeArray(data_); }
    tScratch(const tScratch&) = delete;
    tScratch& operator=(const tScratch&) = delete;
    u8* data() { return data_; }
    u64 size() const { return size_; }

  private:
    u8* data_;
    u64 size_;
};

// Heap sort of {offset, length} pairs by offset; no allocation.
struct tRegion {
    u64 offset;
    u64 length;
};

void siftDown(tRegion* r, u64 start, u64 end) {
    u64 root = start;
    while (2 * root + 1 < end) {
        u64 child = 2 * root + 1;
        if (child + 1 < end && r[child].offset < r[child + 1].offset) ++child;
        if (!(r[root].offset < r[child].offset)) return;
        const tRegion t = r[root];
        r[root] = r[child];
        r[child] = t;
        root = child;
    }
}

void sortRegions(tRegion* r, u64 count) {
    if (count < 2) return;
    for (u64 i = count / 2; i-- > 0;) siftDown(r, i, count);
    for (u64 end = count - 1; end > 0; --end) {
        const tRegion t = r[0];
        r[0] = r[end];
        r[end] = t;
        siftDown(r, 0, end);
    }
}

}  // namespace

// ---- FlashPartition -------------------------------------------------------------------------------

FlashPartition::FlashPartition(const PartitionInfo& info, const ByteVector& data, u32 alignment, tStatus& status)
    : info_(info), alignment_(alignment) {
    data_.assign(data, status);
}

FlashPartition::FlashPartition(FlashPartition&& other) noexcept : info_(other.info_), alignment_(other.alignment_) {
    data_.swap(other.data_);
}

FlashPartition& FlashPartition::operator=(FlashPartition&& other) noexcept {
    info_ = other.info_;
    alignment_ = other.alignment_;
    data_.swap(other.data_);
    return *this;
}

void FlashPartition::assign(const FlashPartition& other, tStatus& status) {
    if (status.isFatal()) return;
    data_.assign(other.data_, status);
    if (status.isFatal()) return;
    info_ = other.info_;
    alignment_ = other.alignment_;
}

void FlashPartition::resize(u32 n, tStatus& status) {
    if (status.isFatal()) return;
    data_.resize(n, u8{0xFF}, status);
    if (status.isFatal()) return;
    info_.storedLength = n + 4;
    info_.allocatedLength = static_cast<u32>(roundUp(u64{n} + 4, alignment_));
}

void FlashPartition::exchangeData(ByteVector& other) {
    data_.swap(other);
    info_.storedLength = static_cast<u32>(data_.size()) + 4;
    info_.allocatedLength = static_cast<u32>(roundUp(data_.size() + 4, alignment_));
}

void FlashPartition::copyIn(const void* source, u32 n, tStatus& status) {
    if (status.isFatal()) return;
    if (data_.size() < n) {
        QO_SET_STATUS(status, kStatusAccessDenied);
        return;
    }
    if (n != 0) qort::memcpy(data_.data(), source, n);
}

void FlashPartition::copyOut(void* destination, u32 n, tStatus& status) const {
    if (status.isFatal()) return;
    if (data_.size() < n) {
        QO_SET_STATUS(status, kStatusAccessDenied);
        return;
    }
    if (n != 0) qort::memcpy(destination, data_.data(), n);
}

u8* FlashPartition::dataPointer(u32 n, tStatus& status) {
    if (status.isFatal()) return nullptr;
    if (data_.size() < n) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return nullptr;
    }
    return data_.data();
}

void FlashPartition::copyToVector(ByteVector& out, tStatus& status) const {
    out.assign(data_, status);
}

void FlashPartition::copyFromVector(const ByteVector& in, tStatus& status) {
    data_.assign(in, status);
}

void FlashPartition::copyRange(u32 offset, void* destination, u32 count, tStatus& status) const {
    if (status.isFatal()) return;
    if (u64{offset} + count > data_.size()) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    if (count != 0) qort::memcpy(destination, data_.data() + offset, count);
}

// ---- SequenceNumberMap ----------------------------------------------------------------------------

u32 SequenceNumberMap::firstNumber(u32 id) const {
    const u32 start = 2 * id;
    return start < floor_ ? floor_ : start;
}

u32 SequenceNumberMap::get(u32 id, tStatus& status) {
    if (auto* entry = map_.findValue(id)) return entry->number;
    const u32 fresh = firstNumber(id);
    tStatus local;
    map_.insert_helper(id, tEntry{fresh, nextStamp_++}, local);
    if (local.isFatal()) status.merge(local);
    return fresh;
}

void SequenceNumberMap::check(u32 id, u32 presented, tStatus& status) const {
    if (status.isFatal()) return;
    const auto* entry = map_.findValue(id);
    if (entry == nullptr) {
        QO_SET_STATUS(status, kStatusNoPartition);
    } else if (entry->number != presented) {
        QO_SET_STATUS(status, kStatusStaleSequenceNumber);
    }
}

void SequenceNumberMap::increment(u32 id, u32& out, tStatus& status) {
    if (status.isFatal()) return;
    auto* entry = map_.findValue(id);
    if (entry == nullptr) {
        QO_SET_STATUS(status, kStatusNoPartition);
        return;
    }
    ++entry->number;
    out = entry->number;
}

void SequenceNumberMap::incrementAll() {
    for (auto* node = map_.first(); node != nullptr; node = map_.next(node)) ++node->second.number;
}

void SequenceNumberMap::insert(u32 id, tStatus& status) {
    if (status.isFatal() || map_.find(id) != nullptr) return;
    map_.insert_helper(id, tEntry{firstNumber(id), nextStamp_++}, status);
}

// ---- iFlashPartitionManager defaults ----------------------------------------------------------------

u32 iFlashPartitionManager::readPartition(u32, const tUserBuffer&, const rfplatki::FlashId&, u32&, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
    return 0;
}
void iFlashPartitionManager::writePartition(u32, const tUserBuffer&, u8, const rfplatki::FlashId&, u32&,
                                            tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}
void iFlashPartitionManager::deletePartition(u32, const rfplatki::FlashId&, u32&, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}
void iFlashPartitionManager::readPartitionTable(const tUserBuffer&, const rfplatki::FlashId&, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}
u32 iFlashPartitionManager::getPartitionList(const tUserBuffer&, const rfplatki::FlashId&, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
    return 0;
}
void iFlashPartitionManager::getFlashDeviceInfo(u32&, u32&, u32&, const rfplatki::FlashId&, tStatus& status) {
    if (status.isNotFatal()) QO_SET_STATUS(status, kStatusNotSupported);
}
rfplatki::FlashId iFlashPartitionManager::getFlashId() {
    return rfplatki::defaultFlashId();
}

// ---- Construction ---------------------------------------------------------------------------------

FlashPartitionManager::FlashPartitionManager(iCalAccessor* accessor, const u32* coreIds, u32 coreIdCount,
                                             const rfplatki::FlashId& flashId, bool initializeBlank,
                                             tStatus& status)
    : accessor_(accessor), geometry_{0, 0, 0, 0, 0, 0, 0, 0xFF}, flashId_(flashId) {
    if (status.isFatal()) return;
    if (coreIdCount != 0) coreIds_.append(coreIds, coreIds + coreIdCount, status);
    _construct(initializeBlank, status);
}

FlashPartitionManager::FlashPartitionManager(iCalAccessor* accessor, const u32* coreIds, u32 coreIdCount,
                                             tStatus& status)
    : FlashPartitionManager(accessor, coreIds, coreIdCount, rfplatki::defaultFlashId(), false, status) {}

FlashPartitionManager::FlashPartitionManager(iCalAccessor* accessor, PartitionMap& partitions, u8 tableLoaded,
                                             u8 lastWrittenCopy, tStatus& status)
    : tableLoaded_(tableLoaded),
      lastWrittenCopy_(lastWrittenCopy),
      accessor_(accessor),
      geometry_{0, 0, 0, 0, 0, 0, 0, 0xFF},
      flashId_(rfplatki::defaultFlashId()) {
    while (tPartitionMapElement* element = partitions.first()) {
        partitions.erase(element);
        partitions_.insert(element);
        ++partitionCount_;
    }
    if (status.isFatal()) return;
    accessor_->getInfo(geometry_, status);
    _validateGeometry(status);
    if (status.isFatal()) return;
    for (tPartitionMapElement* e = partitions_.first(); e != nullptr; e = partitions_.next(e))
        sequence_.get(e->key, status);
    sequence_.incrementAll();
}

void FlashPartitionManager::_construct(bool initializeBlank, tStatus& status) {
    if (status.isFatal()) return;
    accessor_->getInfo(geometry_, status);
    _validateGeometry(status);
    if (status.isFatal()) return;
    if (initializeBlank) _initializeBlankFlash(status);
    if (tableLoaded_ == 0) _loadTable(true, status);
}

FlashPartitionManager::~FlashPartitionManager() {
    _destroyMap(partitions_);
}

void FlashPartitionManager::_destroyMap(PartitionMap& map) {
    while (tPartitionMapElement* element = map.first()) {
        map.erase(element);
        destroyObject(element);
    }
}

u32 FlashPartitionManager::_countMap(PartitionMap& map) {
    u32 count = 0;
    for (tPartitionMapElement* e = map.first(); e != nullptr; e = map.next(e)) ++count;
    return count;
}

void FlashPartitionManager::_validateGeometry(tStatus& status) {
    if (status.isFatal()) return;
    const FlashGeometry& g = geometry_;
    if (g.sectorSize == 0 || g.writeAlignment == 0 || g.size <= 3 || g.maxTableSize <= 3 ||
        g.lastDataByte > g.tableCopyA || g.lastDataByte > g.tableCopyB) {
        QO_SET_STATUS(status, kStatusBadSize);
    }
}

// ---- Blobs ------------------------------------------------------------------------------------------

u64 FlashPartitionManager::_blobSpan(u32 address, u32 dataLength) const {
    const u64 pos = address % geometry_.writeAlignment;
    return roundUp(pos + dataLength + 4, geometry_.writeAlignment);
}

void FlashPartitionManager::_writeBlob(const void* data, u32 address, u32 dataLength, tStatus& status) {
    if (status.isFatal()) return;
    ByteVector scratch;
    scratch.resize(_blobSpan(address, dataLength), status);
    _writeBlobThrough(scratch, data, address, dataLength, status);
}

bool FlashPartitionManager::_writeBlobThrough(ByteVector& scratch, const void* data, u32 address, u32 dataLength,
                                              tStatus& status) {
    if (status.isFatal()) return false;
    const u64 pos = address % geometry_.writeAlignment;
    const u64 start = address - pos;
    const u64 total = _blobSpan(address, dataLength);
    if (start + total > geometry_.size) {
        QO_SET_STATUS(status, kStatusBadSize);
        return false;
    }
    if (_overlapsCorePartition(start, total)) {
        QO_SET_STATUS(status, kStatusReadOnlyPartition);
        return false;
    }
    // Reserved by the caller before its first write; a scratch too small is refused before this one.
    if (scratch.size() < total) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return false;
    }
    u8* buffer = scratch.data();
    qort::memset(buffer, geometry_.erasedValue, total);
    if (dataLength != 0) qort::memcpy(buffer + pos, data, dataLength);
    const u32 crc = qort::crc32(data, dataLength);
    put32(buffer + pos + dataLength, crc);
    accessor_->write(buffer, static_cast<u32>(start), static_cast<u32>(total), status);
    if (status.isFatal()) return false;
    qort::memset(buffer, 0, total);
    accessor_->read(buffer, static_cast<u32>(start), static_cast<u32>(total), status);
    if (status.isFatal()) return false;
    if (get32(buffer + pos + dataLength) != crc ||
        (dataLength != 0 && qort::memcmp(buffer + pos, data, dataLength) != 0)) {
        QO_SET_STATUS(status, kStatusCorruptStorage);
    }
    return true;
}

bool FlashPartitionManager::_readBlob(u32 address, u32 dataLength, ByteVector& out, tStatus& status) {
    if (status.isFatal()) return false;
    const u64 pos = address % geometry_.writeAlignment;
    const u64 start = address - pos;
    const u64 total = roundUp(pos + dataLength + 4, geometry_.writeAlignment);
    // A blob that does not fit the window cannot be sound.
    if (start + total > geometry_.size) return false;
    tScratch scratch(total, status);
    if (status.isFatal()) return false;
    for (u32 attempt = 0; attempt < kReadAttempts; ++attempt) {
        accessor_->read(scratch.data(), static_cast<u32>(start), static_cast<u32>(total), status);
        if (status.isFatal()) return false;
        const u8* data = scratch.data() + pos;
        if (get32(data + dataLength) == qort::crc32(data, dataLength)) {
            out.clear();
            out.append(data, data + dataLength + 4, status);
            return status.isNotFatal();
        }
    }
    return false;
}

// ---- Tables -----------------------------------------------------------------------------------------

bool FlashPartitionManager::_readTableCopy(u32 address, ByteVector& out, tStatus& status) {
    if (status.isFatal()) return false;
    u8 probe[6];
    u32 headerSize = 0;
    bool good = false;
    for (u32 attempt = 0; attempt < kReadAttempts && !good; ++attempt) {
        accessor_->read(probe, address, sizeof probe, status);
        if (status.isFatal()) return false;
        headerSize = get32(probe + 2);
        good = headerSize >= kHeaderSize && headerSize <= geometry_.maxTableSize;
    }
    if (!good) return false;
    tScratch header(headerSize, status);
    if (status.isFatal()) return false;
    u64 length = 0;
    good = false;
    for (u32 attempt = 0; attempt < kReadAttempts && !good; ++attempt) {
        accessor_->read(header.data(), address, headerSize, status);
        if (status.isFatal()) return false;
        length = u64{get32(header.data() + 10)} * get32(header.data() + 6) + get32(header.data() + 2);
        good = length >= kHeaderSize && length <= geometry_.maxTableSize;
    }
    if (!good) return false;
    if (!_readBlob(address, static_cast<u32>(length), out, status)) return false;
    // The CRC word stays out of the table bytes.
    out.truncate(length);
    return _tableCopySound(out);
}

bool FlashPartitionManager::_tableCopySound(const ByteVector& table) const {
    const u8* t = table.data();
    const u64 length = table.size();
    if (length < kHeaderSize) return false;
    const u32 headerSize = get32(t + 2);
    const u32 entrySize = get32(t + 6);
    const u32 count = get32(t + 10);
    if (entrySize != kEntrySize || headerSize < kHeaderSize) return false;
    if (u64{headerSize} + u64{count} * kEntrySize != length) return false;
    const u64 dataEnd = u64{geometry_.lastDataByte} + 1;
    for (u32 k = 0; k < count; ++k) {
        const u8* e = t + headerSize + u64{kEntrySize} * k;
        if (get32(e) == 0) continue;
        const u64 offset = get32(e + 4);
        const u64 dataSize = get32(e + 8);
        const u64 stored = get32(e + 12);
        if (stored < 4 || stored != dataSize + 4) return false;
        const u64 end = offset + roundUp(stored, geometry_.sectorSize);
        if (end > dataEnd) return false;
        for (u32 j = 0; j < k; ++j) {
            const u8* f = t + headerSize + u64{kEntrySize} * j;
            if (get32(f) == 0) continue;
            const u64 otherOffset = get32(f + 4);
            const u64 otherEnd = otherOffset + roundUp(get32(f + 12), geometry_.sectorSize);
            if (offset < otherEnd && otherOffset < end) return false;
        }
    }
    return true;
}

void FlashPartitionManager::_checkTableVersion(u8 formatVersion, u8 oldestCompatibleVersion, tStatus& status) {
    if (status.isFatal()) return;
    i64 code = 0;
    if (formatVersion < kReaderVersion) code = kStatusTableTooOld;
    if (oldestCompatibleVersion > kReaderVersion) code = kStatusTableNeedsNewerReader;
    if (formatVersion < oldestCompatibleVersion) code = kStatusHardwareCheckFailed;
    if (code != 0) QO_SET_STATUS(status, code);
}

void FlashPartitionManager::_parseTable(const ByteVector* table, bool checkCore, tStatus& status) {
    PartitionMap fresh;
    u32 freshCount = 0;
    if (!_buildMap(table, checkCore, fresh, freshCount, status)) return;
    _installMap(fresh, freshCount, status);
}

bool FlashPartitionManager::_buildMap(const ByteVector* table, bool checkCore, PartitionMap& fresh, u32& freshCount,
                                      tStatus& status) {
    if (status.isFatal()) return false;
    if (table == nullptr || table->size() < kHeaderSize) {
        QO_SET_STATUS(status, kStatusNullTable);
        return false;
    }
    const u8* t = table->data();
    _checkTableVersion(t[0], t[1], status);
    if (status.isFatal()) return false;
    const u32 headerSize = get32(t + 2);
    const u32 count = get32(t + 10);
    // Entries are 17 bytes apart; a table whose length does not hold them all is refused before any
    // entry is read.
    if (u64{headerSize} + u64{count} * kEntrySize > table->size()) {
        QO_SET_STATUS(status, kStatusCorruptStorage);
        return false;
    }
    freshCount = 0;
    for (u32 k = 0; k < count && status.isNotFatal(); ++k) {
        const u8* e = t + headerSize + u64{kEntrySize} * k;
        const u32 id = get32(e);
        if (id == 0) continue;
        if (fresh.find(id) != nullptr) {
            QO_SET_STATUS(status, kStatusInvalidParameter);
            break;
        }
        const u32 offset = get32(e + 4);
        const u32 dataSize = get32(e + 8);
        const u32 stored = get32(e + 12);
        const u8 flags = e[16];
        tPartitionMapElement* element = createObject<tPartitionMapElement>(status);
        if (element == nullptr) break;
        element->key = id;
        FlashPartition& partition = element->partition;
        partition = FlashPartition(PartitionInfo{id, offset, 4, 0, flags, 0}, geometry_.sectorSize);
        if (FlashPartition* current = _findPartition(id)) partition.assign(*current, status);
        // Every partition is sized from its entry, so stored data is readable after a restart
        // whatever its id.
        partition.resize(dataSize, status);
        partition.info() = PartitionInfo{id, offset, stored, static_cast<u32>(roundUp(stored, geometry_.sectorSize)),
                                         flags, 0};
        fresh.insert(element);
        ++freshCount;
    }
    if (status.isNotFatal() && checkCore && !_hasAllCorePartitions(fresh)) {
        for (u64 i = 0; i < coreIds_.size(); ++i) {
            if (fresh.find(coreIds_[i]) == nullptr)
                QO_PRINT_AT(0x4000, "core partition 0x%X is missing from partition table!", coreIds_[i]);
        }
        QO_SET_STATUS(status, kStatusCorePartitionMissing);
    }
    if (status.isFatal()) {
        _destroyMap(fresh);
        return false;
    }
    return true;
}

void FlashPartitionManager::_installMap(PartitionMap& fresh, u32 freshCount, tStatus& status) {
    for (tPartitionMapElement* e = fresh.first(); e != nullptr; e = fresh.next(e)) sequence_.get(e->key, status);
    sequence_.incrementAll();
    _destroyMap(partitions_);
    _moveMap(fresh, partitions_);
    partitionCount_ = freshCount;
}

void FlashPartitionManager::_moveMap(PartitionMap& from, PartitionMap& to) {
    while (tPartitionMapElement* element = from.first()) {
        from.erase(element);
        to.insert(element);
    }
}

bool FlashPartitionManager::_readLoadableTable(ByteVector& out, u8& copy, tStatus& status) {
    copy = 0;
    if (_readTableCopy(geometry_.tableCopyA, out, status)) return true;
    if (status.isFatal()) return false;
    copy = 1;
    return _readTableCopy(geometry_.tableCopyB, out, status);
}

// A load writes nothing. One that takes copy B because copy A did not read sound does not store B's
// table back to A: it cannot tell a copy A whose reads failed from a broken one, and a sound copy A
// that differs from B holds the table the last store's answer named (refused, with the old table put
// back in A while B kept the refused one; or standing with copy A alone), which a restart loads.
void FlashPartitionManager::_loadTable(bool checkCore, tStatus& status) {
    if (status.isFatal()) return;
    ByteVector bytes;
    u8 copy = 0;
    if (!_readLoadableTable(bytes, copy, status)) {
        if (status.isNotFatal()) QO_SET_STATUS(status, kStatusCorruptStorage);
        return;
    }
    PartitionMap fresh;
    u32 freshCount = 0;
    if (!_buildMap(&bytes, checkCore, fresh, freshCount, status)) return;
    // Staged data lives only in memory: a table loaded again (after a store that left the medium in
    // doubt) keeps it, over the stored copy of a partition staged since.
    tPartitionMapElement* next = nullptr;
    for (tPartitionMapElement* e = partitions_.first(); e != nullptr; e = next) {
        next = partitions_.next(e);
        if ((e->partition.info().flags & kPartitionStaged) == 0) continue;
        if (tPartitionMapElement* stored = fresh.find(e->key)) {
            fresh.erase(stored);
            destroyObject(stored);
            --freshCount;
        }
        partitions_.erase(e);
        fresh.insert(e);
        ++freshCount;
    }
    _installMap(fresh, freshCount, status);
    if (status.isFatal()) return;
    tableLoaded_ = 1;
    lastWrittenCopy_ = copy;
    storedTable_.swap(bytes);
}

u32 FlashPartitionManager::_serializeTable(u8* buffer, u32 length, bool skipStaged, tStatus& status) {
    if (status.isFatal()) return 0;
    const u64 required = kHeaderSize + u64{kEntrySize} * partitionCount_;
    if (length < required) {
        QO_SET_STATUS(status, kStatusBufferTooSmall);
        return 0;
    }
    u32 count = 0;
    u8* at = buffer + kHeaderSize;
    for (tPartitionMapElement* e = partitions_.first(); e != nullptr; e = partitions_.next(e)) {
        const PartitionInfo& info = e->partition.info();
        if (skipStaged && (info.flags & kPartitionStaged) != 0) continue;
        put32(at, info.id);
        put32(at + 4, info.offset);
        put32(at + 8, info.storedLength - 4);
        put32(at + 12, info.storedLength);
        at[16] = info.flags;
        at += kEntrySize;
        ++count;
    }
    buffer[0] = 1;
    buffer[1] = 1;
    put32(buffer + 2, kHeaderSize);
    put32(buffer + 6, kEntrySize);
    put32(buffer + 10, count);
    return kHeaderSize + kEntrySize * count;
}

void FlashPartitionManager::_storeTable(tStatus& status) {
    if (status.isFatal()) return;
    tCommitSpace space;
    _reserveStore(space, status);
    _writeTableCopies(space.next.data(), static_cast<u32>(space.next.size()), space.scratch, false, status);
    if (status.isNotFatal()) storedTable_.swap(space.next);
}

void FlashPartitionManager::_serializeStoredTable(ByteVector& table, tStatus& status) {
    if (status.isFatal()) return;
    // Room for every partition, staged ones included, which the stored table leaves out.
    table.resize(kHeaderSize + u64{kEntrySize} * partitionCount_, status);
    if (status.isFatal()) return;
    table.truncate(_serializeTable(table.data(), static_cast<u32>(table.size()), true, status));
}

void FlashPartitionManager::_reservePutBackTable(tCommitSpace& space, tStatus& status) {
    if (status.isFatal() || storedTable_.size() != 0) return;
    _serializeStoredTable(space.rebuilt, status);
}

void FlashPartitionManager::_reserveStore(tCommitSpace& space, tStatus& status) {
    _serializeStoredTable(space.next, status);
    if (status.isFatal()) return;
    const u64 kept = storedTable_.size() != 0 ? storedTable_.size() : space.rebuilt.size();
    const u32 longest = static_cast<u32>(kept > space.next.size() ? kept : space.next.size());
    _reserveBlob(space, geometry_.tableCopyA, longest, status);
    _reserveBlob(space, geometry_.tableCopyB, longest, status);
}

void FlashPartitionManager::_reserveBlob(tCommitSpace& space, u32 address, u32 dataLength, tStatus& status) {
    if (status.isFatal()) return;
    const u64 span = _blobSpan(address, dataLength);
    if (span > space.scratch.size()) space.scratch.resize(span, status);
}

void FlashPartitionManager::_writeTableCopies(const u8* table, u32 length, ByteVector& scratch, bool putBack,
                                              tStatus& status) {
    if (status.isFatal()) return;
    const auto write = [&](u8 copy) {
        const u32 address = copy == 0 ? geometry_.tableCopyA : geometry_.tableCopyB;
        if (putBack) _putBackThrough(scratch, table, address, length, status);
        else _writeBlobThrough(scratch, table, address, length, status);
    };
    // The copy last known good is overwritten last, so one whole copy survives any interruption.
    const u8 first = lastWrittenCopy_ == 0 ? 1 : 0;
    write(first);
    if (status.isFatal()) return;
    lastWrittenCopy_ = first;
    const u8 second = first == 0 ? 1 : 0;
    write(second);
    if (status.isFatal()) return;
    lastWrittenCopy_ = second;
}

// A put-back (a write that undoes a refused one) that the medium took but that reads back otherwise is
// written again, as often as a read is tried: the write it undoes may have been refused only for a
// read that failed, and one lost operation of a single put-back would then leave neither the old bytes
// nor the new. An accessor that fails is not asked again.
void FlashPartitionManager::_putBackThrough(ByteVector& scratch, const void* data, u32 address, u32 dataLength,
                                            tStatus& status) {
    if (status.isFatal()) return;
    for (u32 attempt = 1;; ++attempt) {
        tStatus write;
        const bool tookIt = _writeBlobThrough(scratch, data, address, dataLength, write);
        if (write.isNotFatal() || !tookIt || attempt == kReadAttempts) {
            status.merge(write);
            return;
        }
    }
}

u8 FlashPartitionManager::_tableCopyAHolds(const ByteVector& first, const ByteVector& second, ByteVector& scratch) {
    const u32 address = geometry_.tableCopyA;
    const u64 pos = address % geometry_.writeAlignment;
    const u64 longest = first.size() > second.size() ? first.size() : second.size();
    const u64 total = _blobSpan(address, static_cast<u32>(longest));
    if (scratch.size() < total) return 0;
    // A copy that holds a table's bytes and its CRC reads as that table to any load: its probe and
    // header give the same length.
    const auto holds = [&](const ByteVector& table) {
        const u8* at = scratch.data() + pos;
        return table.size() != 0 && qort::memcmp(at, table.data(), table.size()) == 0 &&
               get32(at + table.size()) == qort::crc32(table.data(), table.size());
    };
    for (u32 attempt = 0; attempt < kReadAttempts; ++attempt) {
        tStatus read;
        accessor_->read(scratch.data(), static_cast<u32>(address - pos), static_cast<u32>(total), read);
        if (read.isFatal()) return 0;
        if (holds(first)) return 1;
        if (holds(second)) return 2;
    }
    return 0;
}

// Stores the table the commit reserved (space.next, serialised from the map as the call left it). Its
// bytes become the manager's copy of the stored table once they have landed. Everything the store and
// its put-back write or read comes from space, taken before the call's first write, so no allocation
// can fail part way. When the store fails, undo puts the map back as it was before the call and the
// table the medium held before is stored again, so the call is refused with nothing changed. When even
// that does not land, neither table is known to be whole on the medium, and copy A, which a restart
// takes whenever it reads sound, decides: read sound as the old table, the call is refused; as the new
// one, it stands, taken back into memory with redo and answered with a warning. Copy A not read sound
// (its reads may have failed where a restart's would not) leaves the manager unable to tell: the call
// answers that the store cannot be read back and leaves the table to be loaded again by the next call,
// so memory follows what a restart loads. Either way the copy a load takes becomes the last written
// one, so the next store overwrites the other first and no refused table can come back. True when the
// call's change stands.
template <typename Undo, typename Redo>
bool FlashPartitionManager::_storeTableOrSettle(tCommitSpace& space, Undo&& undo, Redo&& redo, tStatus& status) {
    ByteVector& next = space.next;
    tStatus store;
    if (status.isNotFatal())
        _writeTableCopies(next.data(), static_cast<u32>(next.size()), space.scratch, false, store);
    if (status.isNotFatal() && store.isNotFatal()) {
        storedTable_.swap(next);
        return true;
    }
    undo();
    if (status.isFatal()) return false;
    const bool known = storedTable_.size() != 0;
    ByteVector& kept = known ? storedTable_ : space.rebuilt;
    tStatus putBack;
    _writeTableCopies(kept.data(), static_cast<u32>(kept.size()), space.scratch, true, putBack);
    if (putBack.isNotFatal()) {
        if (!known) storedTable_.swap(space.rebuilt);
        status.merge(store);
        return false;
    }
    const u8 holds = _tableCopyAHolds(kept, next, space.scratch);
    if (holds == 1) {
        lastWrittenCopy_ = 0;
        if (!known) storedTable_.swap(space.rebuilt);
        status.merge(store);
        return false;
    }
    if (holds == 2) {
        redo();
        lastWrittenCopy_ = 0;
        storedTable_.swap(next);
        QO_SET_STATUS(status, kWarningCopyNotWritten);
        return true;
    }
    tableLoaded_ = 0;
    QO_SET_STATUS(status, kStatusCorruptStorage);
    return false;
}

void FlashPartitionManager::_initializeBlankFlash(tStatus& status) {
    if (status.isFatal()) return;
    u8 a[6];
    u8 b[6];
    accessor_->read(a, geometry_.tableCopyA, sizeof a, status);
    accessor_->read(b, geometry_.tableCopyB, sizeof b, status);
    if (status.isFatal()) return;
    const u32 erased = u32{geometry_.erasedValue} * 0x01010101u;
    if (get32(a + 2) != erased || get32(b + 2) != erased) return;
    tableLoaded_ = 1;
    lastWrittenCopy_ = 0;
    _storeTable(status);
}

bool FlashPartitionManager::_overlapsCorePartition(u64 start, u64 length) const {
    for (u64 i = 0; i < coreIds_.size(); ++i) {
        const FlashPartition* core = _findPartition(coreIds_[i]);
        if (core == nullptr) continue;
        const u64 offset = core->info().offset;
        const u64 end = offset + core->info().allocatedLength;
        if (start < end && offset < start + length) return true;
    }
    return false;
}

bool FlashPartitionManager::_hasAllCorePartitions(PartitionMap& map) const {
    for (u64 i = 0; i < coreIds_.size(); ++i) {
        if (map.find(coreIds_[i]) == nullptr) return false;
    }
    return true;
}

// ---- Partition operations ---------------------------------------------------------------------------

FlashPartition* FlashPartitionManager::_findPartition(u32 id) const {
    tPartitionMapElement* e = partitions_.find(id);
    return e != nullptr ? &e->partition : nullptr;
}

void FlashPartitionManager::_ensureTableLoaded(tStatus& status) {
    if (status.isFatal() || tableLoaded_ != 0) return;
    _loadTable(true, status);
}

u32 FlashPartitionManager::_getSequenceNumber(u32 id, tStatus& status) {
    const u32 number = sequence_.get(id, status);
    // Readers may name any id: numbers of ids without a partition are capped, the oldest dropped.
    while (sequence_.size() > u64{partitionCount_} + kMaxAbsentSequenceNumbers) {
        if (!sequence_.dropOldest(
                [this, id](u32 candidate) { return candidate != id && partitions_.find(candidate) == nullptr; }))
            break;
    }
    return number;
}

bool FlashPartitionManager::_sizeAcceptable(u64 n, tStatus& status) const {
    // No partition holds more than the data area less its CRC word; checked before any allocation.
    if (n + 4 > u64{geometry_.lastDataByte} + 1) {
        QO_SET_STATUS(status, kStatusBadSize);
        return false;
    }
    return true;
}

u64 FlashPartitionManager::_stagedBytes() const {
    u64 total = 0;
    PartitionMap& map = const_cast<PartitionMap&>(partitions_);
    for (tPartitionMapElement* e = map.first(); e != nullptr; e = map.next(e)) {
        if ((e->partition.info().flags & kPartitionStaged) != 0) total += e->partition.heldBytes();
    }
    return total;
}

u32 FlashPartitionManager::_partitionDataSize(u32 id) const {
    const FlashPartition* p = _findPartition(id);
    return p != nullptr ? p->dataSize() : 0;
}

void FlashPartitionManager::_loadPartitionData(FlashPartition& partition, tStatus& status) {
    if (status.isFatal() || partition.info().dataLoaded != 0) return;
    const u32 size = partition.dataSize();
    ByteVector blob;
    if (!_readBlob(partition.info().offset, size, blob, status)) {
        if (status.isNotFatal()) QO_SET_STATUS(status, kStatusCorruptStorage);
        return;
    }
    partition.copyIn(blob.data(), size, status);
    if (status.isFatal()) return;
    partition.info().dataLoaded = 1;
}

u8* FlashPartitionManager::_getPartitionData(u32 id, u32 size, tStatus& status) {
    _ensureTableLoaded(status);
    if (status.isFatal()) return nullptr;
    FlashPartition* partition = _findPartition(id);
    if (partition == nullptr) {
        QO_SET_STATUS(status, kStatusNoPartition);
        return nullptr;
    }
    _loadPartitionData(*partition, status);
    return partition->dataPointer(size, status);
}

u32 FlashPartitionManager::readPartition(u32 id, const tUserBuffer& buffer, const rfplatki::FlashId&,
                                         u32& sequenceNumber, tStatus& status) {
    if (status.isFatal()) return 0;
    // A size query loads a table left to be loaded again as a read does, before the number and the
    // size are taken from it: no reader answers from two versions of the table.
    _ensureTableLoaded(status);
    if (status.isFatal()) return 0;
    sequenceNumber = _getSequenceNumber(id, status);
    if (status.isFatal()) return 0;
    const u64 n = buffer.getSize();
    if (n > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, kStatusBadSize);
        return 0;
    }
    const u32 size = _partitionDataSize(id);
    if (n == 0) return size;
    if (n < size) {
        QO_SET_STATUS(status, kStatusBufferTooSmall);
        return size;
    }
    if (size == 0) {
        QO_SET_STATUS(status, kStatusNoPartition);
        return 0;
    }
    const u8* data = _getPartitionData(id, size, status);
    if (status.isFatal()) return size;
    buffer.write(0, data, size, status);
    return size;
}

void FlashPartitionManager::_planRelocation(FlashPartition& partition, u32 n, bool& moved, u32& newOffset,
                                            bool& resize, bool& inPlace, tStatus& status) {
    moved = false;
    resize = false;
    inPlace = false;
    newOffset = partition.info().offset;
    if (status.isFatal()) return;
    const u64 needed = roundUp(u64{n} + 4, geometry_.sectorSize);
    const bool staged = (partition.info().flags & kPartitionStaged) != 0;
    const bool fixed = (partition.info().flags & kPartitionFixedLocation) != 0;
    // A stored partition staged since keeps its place, which the stored table may still name.
    const bool placed = partition.info().offset < geometry_.size;
    if (!fixed && (!staged || placed)) {
        // The stored copy stays valid until a table naming the new place has landed: look for room
        // that leaves the partition's own sectors alone. Only a full medium rewrites it where it lies.
        tStatus search;
        newOffset = _findFreeOffset(partition.info().id, needed, search, false);
        if (search.isNotFatal()) {
            moved = true;
        } else {
            newOffset = _findFreeOffset(partition.info().id, needed, status);
            if (status.isFatal()) return;
            moved = staged || newOffset != partition.info().offset;
            inPlace = true;
        }
    } else if (staged || needed != partition.info().allocatedLength) {
        newOffset = _findFreeOffset(partition.info().id, needed, status);
        if (status.isFatal()) return;
        if (fixed && newOffset != partition.info().offset) {
            QO_SET_STATUS(status, kStatusMemoryFull);
            return;
        }
        moved = staged || newOffset != partition.info().offset;
    }
    resize = n != partition.dataSize();
}

u32 FlashPartitionManager::_findFreeOffset(u32 excludedId, u64 length, tStatus& status, bool exclude) {
    if (status.isFatal()) return 0;
    const u64 dataEnd = u64{geometry_.lastDataByte} + 1;
    // The table a restart would load may still name sectors the map no longer does (a partition staged
    // since at a smaller size): they stay taken until a table without them has landed. A manager that
    // has neither read nor written it (one that adopted its map) reads it first, and places nothing
    // while it cannot.
    if (storedTable_.size() < kHeaderSize) {
        ByteVector table;
        u8 copy = 0;
        if (!_readLoadableTable(table, copy, status)) {
            if (status.isNotFatal()) QO_SET_STATUS(status, kStatusCorruptStorage);
            return 0;
        }
        storedTable_.swap(table);
    }
    const u8* stored = storedTable_.data();
    const u32 storedCount = storedTable_.size() >= kHeaderSize ? get32(stored + 10) : 0;
    const u32 storedHeader = storedCount != 0 ? get32(stored + 2) : 0;
    tScratch scratch(sizeof(tRegion) * (u64{partitionCount_} + storedCount + 1), status);
    if (status.isFatal()) return 0;
    tRegion* regions = reinterpret_cast<tRegion*>(scratch.data());
    u64 count = 0;
    for (tPartitionMapElement* e = partitions_.first(); e != nullptr; e = partitions_.next(e)) {
        if (exclude && e->key == excludedId) continue;
        regions[count++] = tRegion{e->partition.info().offset, e->partition.info().allocatedLength};
    }
    for (u32 k = 0; k < storedCount; ++k) {
        const u8* e = stored + storedHeader + u64{kEntrySize} * k;
        if (get32(e) == 0 || (exclude && get32(e) == excludedId)) continue;
        regions[count++] = tRegion{get32(e + 4), roundUp(get32(e + 12), geometry_.sectorSize)};
    }
    sortRegions(regions, count);
    u64 candidate = 0;
    for (u64 i = 0; i < count; ++i) {
        // A staged partition's placeholder lies beyond the data area; nothing placed reaches it.
        if (regions[i].offset >= candidate + length) break;
        const u64 end = regions[i].offset + regions[i].length;
        if (end > candidate) candidate = end;
    }
    if (candidate + length > dataEnd) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return 0;
    }
    return static_cast<u32>(candidate);
}

void FlashPartitionManager::_flushPartition(u32 id, ByteVector& scratch, tStatus& status) {
    _ensureTableLoaded(status);
    if (status.isFatal()) return;
    FlashPartition* partition = _findPartition(id);
    if (partition == nullptr) {
        QO_SET_STATUS(status, kStatusNoPartition);
        return;
    }
    if ((partition->info().flags & kPartitionReadOnly) != 0) {
        QO_SET_STATUS(status, kStatusReadOnlyPartition);
        return;
    }
    if ((partition->info().flags & kPartitionStaged) != 0) {
        QO_SET_STATUS(status, kStatusStagedPartition);
        return;
    }
    const u32 size = partition->dataSize();
    const u8* data = partition->dataPointer(size, status);
    _writeBlobThrough(scratch, data, partition->info().offset, size, status);
}

void FlashPartitionManager::_createPartition(u32 id, const tUserBuffer& buffer, bool commit, tStatus& status) {
    if (status.isFatal()) return;
    const u64 n = buffer.getSize();
    if (n > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    if (!_sizeAcceptable(n, status)) return;
    if (partitionCount_ >= kMaxPartitions) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    if (!commit && _stagedBytes() + n > u64{geometry_.lastDataByte} + 1) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    const u64 stored = n + 4;
    const u64 allocated = roundUp(stored, geometry_.sectorSize);
    u32 offset = geometry_.size;
    u8 flags = kPartitionStaged;
    if (commit) {
        offset = _findFreeOffset(id, allocated, status);
        flags = 0;
    }
    if (status.isFatal()) return;
    if (partitions_.find(id) != nullptr) {
        QO_SET_STATUS(status, kStatusInvalidParameter);
        return;
    }
    tCommitSpace space;
    if (commit) _reservePutBackTable(space, status);
    tPartitionMapElement* element = createObject<tPartitionMapElement>(status);
    if (element == nullptr) return;
    element->key = id;
    element->partition = FlashPartition(
        PartitionInfo{id, offset, static_cast<u32>(stored), static_cast<u32>(allocated), flags, 0},
        geometry_.sectorSize);
    element->partition.resize(static_cast<u32>(n), status);
    element->partition.info().offset = offset;
    element->partition.info().flags = flags;
    u8* data = element->partition.dataPointer(static_cast<u32>(n), status);
    if (status.isNotFatal()) buffer.read(0, data, static_cast<u32>(n), status);
    if (status.isFatal()) {
        destroyObject(element);
        return;
    }
    element->partition.info().dataLoaded = 1;
    const auto insert = [&] {
        partitions_.insert(element);
        ++partitionCount_;
    };
    const auto unlink = [&] {
        partitions_.erase(element);
        --partitionCount_;
    };
    if (!commit) {
        insert();
        return;
    }
    // The table naming the new partition, and room for its blob, before its first write.
    insert();
    _reserveStore(space, status);
    unlink();
    _reserveBlob(space, offset, static_cast<u32>(n), status);
    _writeBlobThrough(space.scratch, data, offset, static_cast<u32>(n), status);
    if (status.isFatal()) {
        destroyObject(element);
        return;
    }
    insert();
    // Until the table naming it has landed, the blob lies in what the stored table calls free space.
    if (!_storeTableOrSettle(space, unlink, insert, status)) destroyObject(element);
}

void FlashPartitionManager::writePartition(u32 id, const tUserBuffer& buffer, u8 writeFlags,
                                           const rfplatki::FlashId&, u32& sequenceNumber, tStatus& status) {
    if (status.isFatal()) return;
    const u64 size = buffer.getSize();
    if (size > 0xFFFFFFFFull || size == 0) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    if (!_sizeAcceptable(size, status)) return;
    const u32 n = static_cast<u32>(size);
    const bool commit = (writeFlags & 1) != 0;
    // A staged write too: whether the partition exists, and its flags, come from the table a restart
    // loads, and a writer's number from before a load no longer holds.
    _ensureTableLoaded(status);
    sequence_.check(id, sequenceNumber, status);
    if (status.isFatal()) return;
    FlashPartition* partition = _findPartition(id);
    if (partition == nullptr) {
        _createPartition(id, buffer, commit, status);
        sequence_.increment(id, sequenceNumber, status);
        return;
    }
    if ((partition->info().flags & kPartitionReadOnly) != 0) {
        QO_SET_STATUS(status, kStatusReadOnlyPartition);
        return;
    }
    if (commit) {
        _commitRewrite(*partition, buffer, n, sequenceNumber, status);
        return;
    }
    const bool wasStaged = (partition->info().flags & kPartitionStaged) != 0;
    const u64 others = _stagedBytes() - (wasStaged ? partition->heldBytes() : 0);
    if (others + n > u64{geometry_.lastDataByte} + 1) {
        QO_SET_STATUS(status, kStatusMemoryFull);
        return;
    }
    // The caller's bytes are copied in before the partition is touched: a buffer that cannot be read
    // leaves it, size and data, as every other client sees it.
    ByteVector bytes;
    bytes.resize(n, u8{0xFF}, status);
    if (status.isNotFatal()) buffer.read(0, bytes.data(), n, status);
    if (status.isFatal()) return;
    partition->exchangeData(bytes);
    partition->info().flags |= kPartitionStaged;
    partition->info().dataLoaded = 1;
    sequence_.increment(id, sequenceNumber, status);
}

void FlashPartitionManager::_commitRewrite(FlashPartition& partition, const tUserBuffer& buffer, u32 n,
                                           u32& sequenceNumber, tStatus& status) {
    bool moved = false;
    bool resize = false;
    bool inPlace = false;
    u32 newOffset = 0;
    _planRelocation(partition, n, moved, newOffset, resize, inPlace, status);
    if (status.isFatal()) return;
    ByteVector bytes;
    bytes.resize(n, u8{0xFF}, status);
    if (status.isNotFatal()) buffer.read(0, bytes.data(), n, status);
    if (status.isFatal()) return;
    // A write over the partition's own stored copy can be undone only with its old bytes at hand.
    const bool staged = (partition.info().flags & kPartitionStaged) != 0;
    const u64 needed = roundUp(u64{n} + 4, geometry_.sectorSize);
    const bool overOwn = !staged && newOffset < u64{partition.info().offset} + partition.info().allocatedLength &&
                         partition.info().offset < newOffset + needed;
    // Without them a write that fails would leave no copy at all: refused before it.
    if (overOwn) {
        _loadPartitionData(partition, status);
        if (status.isFatal()) return;
    }
    // A partition staged since keeps a stored copy that the stored table names; a write over it keeps
    // its bytes to put back, and a write that leaves that entry as it is stores no table.
    u32 storedOffset = 0;
    u32 storedSize = 0;
    u8 storedFlags = 0;
    const bool named = staged && _storedPlace(partition.info().id, storedOffset, storedSize, storedFlags);
    const bool overStored = named && newOffset < storedOffset + roundUp(u64{storedSize} + 4, geometry_.sectorSize) &&
                            storedOffset < newOffset + needed;
    ByteVector storedCopy;
    bool storedCopyKept = false;
    if (overStored) {
        storedCopyKept = _readBlob(storedOffset, storedSize, storedCopy, status);
        if (!storedCopyKept && status.isNotFatal()) QO_SET_STATUS(status, kStatusCorruptStorage);
        if (status.isFatal()) return;
    }
    // The partition keeps its info and data (a staged one its only copy) in kept and bytes until the
    // write has landed; undo trades them back exactly.
    const PartitionInfo kept = partition.info();
    PartitionInfo next = kept;
    next.offset = newOffset;
    next.flags &= static_cast<u8>(~kPartitionStaged);
    next.dataLoaded = 1;
    next.storedLength = n + 4;
    next.allocatedLength = static_cast<u32>(roundUp(u64{n} + 4, partition.alignment()));
    const bool tableUnchanged = named && storedOffset == newOffset && storedSize == n &&
                                storedFlags == next.flags;
    const bool storing = (moved || resize) && !tableUnchanged;
    const auto apply = [&] {
        partition.exchangeData(bytes);
        partition.info() = next;
    };
    const auto undo = [&] {
        partition.exchangeData(bytes);
        partition.info() = kept;
    };
    // The table to store and room for every blob the call may write or put back, before its first
    // write: a failed allocation refuses the call with nothing written.
    tCommitSpace space;
    if (storing) _reservePutBackTable(space, status);
    apply();
    if (storing) _reserveStore(space, status);
    _reserveBlob(space, newOffset, n, status);
    if (overOwn) _reserveBlob(space, kept.offset, kept.storedLength - 4, status);
    if (overStored) _reserveBlob(space, storedOffset, storedSize, status);
    if (status.isFatal()) {
        undo();
        return;
    }
    _flushPartition(partition.info().id, space.scratch, status);
    bool stands = status.isNotFatal();
    if (!stands) {
        undo();
    } else if (storing) {
        stands = _storeTableOrSettle(space, undo, apply, status);
    }
    if (!stands) {
        // Without its old bytes, or when that write fails too, a stored copy is lost: a partition
        // read from it learns that from the medium, a staged one keeps its data in memory.
        if (overOwn) {
            tStatus own;
            const u8* data = partition.dataPointer(partition.dataSize(), own);
            if (!_putBackBlob(data, partition.info().offset, partition.dataSize(),
                              own.isNotFatal() && partition.info().dataLoaded != 0, space.scratch, status))
                partition.info().dataLoaded = 0;
        }
        if (overStored)
            _putBackBlob(storedCopy.data(), storedOffset, storedSize, storedCopyKept, space.scratch, status);
        return;
    }
    // Written, but over the only copy: a cut during it would have lost the partition.
    if (inPlace) QO_SET_STATUS(status, kWarningRewrittenInPlace);
    sequence_.increment(partition.info().id, sequenceNumber, status);
}

// A refused rewrite went over a stored copy: its old bytes (when known) go back. False when they
// cannot; the failure joins the call's.
bool FlashPartitionManager::_putBackBlob(const u8* data, u32 offset, u32 size, bool known, ByteVector& scratch,
                                         tStatus& status) {
    tStatus putBack;
    if (!known) QO_SET_STATUS(putBack, kStatusCorruptStorage);
    _putBackThrough(scratch, data, offset, size, putBack);
    if (putBack.isNotFatal()) return true;
    status.merge(putBack);
    return false;
}

bool FlashPartitionManager::_storedPlace(u32 id, u32& offset, u32& dataSize, u8& flags) const {
    if (storedTable_.size() < kHeaderSize) return false;
    const u8* t = storedTable_.data();
    const u32 count = get32(t + 10);
    for (u32 k = 0; k < count; ++k) {
        const u8* e = t + get32(t + 2) + u64{kEntrySize} * k;
        if (get32(e) != id) continue;
        offset = get32(e + 4);
        dataSize = get32(e + 8);
        flags = e[16];
        return true;
    }
    return false;
}

void FlashPartitionManager::deletePartition(u32 id, const rfplatki::FlashId&, u32& sequenceNumber,
                                            tStatus& status) {
    _ensureTableLoaded(status);
    if (status.isFatal()) return;
    tPartitionMapElement* element = partitions_.find(id);
    if (element == nullptr) return;
    if ((element->partition.info().flags & kPartitionReadOnly) != 0) {
        QO_SET_STATUS(status, kStatusReadOnlyPartition);
        return;
    }
    const auto unlink = [&] {
        partitions_.erase(element);
        --partitionCount_;
    };
    const auto insert = [&] {
        partitions_.insert(element);
        ++partitionCount_;
    };
    tCommitSpace space;
    _reservePutBackTable(space, status);
    if (status.isFatal()) return;
    unlink();
    _reserveStore(space, status);
    if (status.isFatal()) {
        insert();
        return;
    }
    // The partition is released only once no table a restart would load names it.
    if (!_storeTableOrSettle(space, insert, unlink, status)) return;
    destroyObject(element);
    sequence_.increment(id, sequenceNumber, status);
}

void FlashPartitionManager::readPartitionTable(const tUserBuffer& buffer, const rfplatki::FlashId&,
                                               tStatus& status) {
    _ensureTableLoaded(status);
    if (status.isFatal()) return;
    const u64 n = buffer.getSize();
    if (n > 0xFFFFFFFFull) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    // The scratch holds what the table needs, not what the caller offered.
    const u64 required = kHeaderSize + u64{kEntrySize} * partitionCount_;
    if (n < required) {
        QO_SET_STATUS(status, kStatusBufferTooSmall);
        return;
    }
    tScratch scratch(required, status);
    if (status.isFatal()) return;
    const u32 length = _serializeTable(scratch.data(), static_cast<u32>(required), false, status);
    if (status.isFatal()) return;
    // Staged partitions show their placeholder offset.
    for (u32 k = 0; k < get32(scratch.data() + 10); ++k) {
        u8* e = scratch.data() + kHeaderSize + u64{kEntrySize} * k;
        if ((e[16] & kPartitionStaged) != 0) put32(e + 4, geometry_.size);
    }
    buffer.write(0, scratch.data(), length, status);
}

u32 FlashPartitionManager::getPartitionList(const tUserBuffer& buffer, const rfplatki::FlashId&, tStatus& status) {
    _ensureTableLoaded(status);
    if (status.isFatal()) return 0;
    const u32 count = partitionCount_;
    const u64 need = 4 * u64{count};
    const u64 n = buffer.getSize();
    if (n == 0) return count;
    if (n < need) {
        QO_SET_STATUS(status, kStatusBufferTooSmall);
        return count;
    }
    tScratch scratch(need, status);
    if (status.isFatal()) return count;
    u8* at = scratch.data();
    for (tPartitionMapElement* e = partitions_.first(); e != nullptr; e = partitions_.next(e)) {
        put32(at, e->key);
        at += 4;
    }
    if (need != 0) buffer.write(0, scratch.data(), static_cast<u32>(need), status);
    return count;
}

void FlashPartitionManager::getFlashDeviceInfo(u32& size, u32& sectorSize, u32& writeAlignment,
                                               const rfplatki::FlashId&, tStatus& status) {
    if (status.isFatal()) return;
    size = geometry_.size;
    sectorSize = geometry_.sectorSize;
    writeAlignment = geometry_.writeAlignment;
}

PartitionInfo FlashPartitionManager::getPartitionInfo(u32 id, tStatus& status) {
    _ensureTableLoaded(status);
    if (status.isFatal()) return PartitionInfo{0, 0, 0, 0, 0, 0};
    const FlashPartition* p = _findPartition(id);
    if (p == nullptr) {
        QO_SET_STATUS(status, kStatusNoPartition);
        return PartitionInfo{0, 0, 0, 0, 0, 0};
    }
    return p->info();
}

void FlashPartitionManager::getPartitionInfos(qohtl::Vector<PartitionInfo>& infos, tStatus& status) {
    infos.clear();
    _ensureTableLoaded(status);
    for (tPartitionMapElement* e = partitions_.first(); e != nullptr && status.isNotFatal(); e = partitions_.next(e))
        infos.push_back(e->partition.info(), status);
}

bool FlashPartitionManager::hasPartition(u32 id, tStatus& status) {
    _ensureTableLoaded(status);
    return status.isNotFatal() && _findPartition(id) != nullptr;
}

bool FlashPartitionManager::isFlag2Set(u32 id, tStatus& status) {
    _ensureTableLoaded(status);
    if (status.isFatal()) return false;
    const FlashPartition* p = _findPartition(id);
    if (p == nullptr) {
        QO_SET_STATUS(status, kStatusNoPartition);
        return false;
    }
    return (p->info().flags & kPartitionFlag2) != 0;
}

void FlashPartitionManager::writePartitionTable(const tUserBuffer& buffer, tStatus& status) {
    // The partitions the new table keeps take their data from the table a restart loads.
    _ensureTableLoaded(status);
    if (status.isFatal()) return;
    const u64 n = buffer.getSize();
    if (n < kHeaderSize || n > geometry_.maxTableSize) {
        QO_SET_STATUS(status, kStatusTableSizeOutOfRange);
        return;
    }
    ByteVector bytes;
    bytes.resize(n, status);
    if (status.isFatal()) return;
    buffer.read(0, bytes.data(), static_cast<u32>(n), status);
    if (status.isFatal()) return;
    const u64 length = u64{get32(bytes.data() + 10)} * get32(bytes.data() + 6) + get32(bytes.data() + 2);
    if (length < kHeaderSize || length > geometry_.maxTableSize || length != n) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    // Written elsewhere or not, a table is taken only when it is sound.
    if (!_tableCopySound(bytes)) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    PartitionMap fresh;
    u32 freshCount = 0;
    if (!_buildMap(&bytes, true, fresh, freshCount, status)) return;
    // The new table's ids get their numbers before the first write, so taking it in allocates nothing.
    for (tPartitionMapElement* e = fresh.first(); e != nullptr && status.isNotFatal(); e = fresh.next(e))
        sequence_.get(e->key, status);
    tCommitSpace space;
    _reservePutBackTable(space, status);
    if (status.isFatal()) {
        _destroyMap(fresh);
        return;
    }
    // The current map waits aside, whole, until the new table has landed.
    PartitionMap aside;
    const u32 asideCount = partitionCount_;
    const auto takeNew = [&] {
        _moveMap(partitions_, aside);
        _moveMap(fresh, partitions_);
        partitionCount_ = freshCount;
    };
    const auto keepOld = [&] {
        _moveMap(partitions_, fresh);
        _moveMap(aside, partitions_);
        partitionCount_ = asideCount;
    };
    takeNew();
    _reserveStore(space, status);
    if (status.isFatal()) {
        keepOld();
        _destroyMap(fresh);
        return;
    }
    if (!_storeTableOrSettle(space, keepOld, takeNew, status)) {
        _destroyMap(fresh);
        return;
    }
    keepOld();
    _installMap(fresh, freshCount, status);
}

}  // namespace wqtk

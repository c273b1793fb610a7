// Partitioned calibration storage over one iCalAccessor: a partition table in two copies (the last
// two sectors of the window, copy A in the very last) and numbered partitions stored as data plus a
// CRC-32 in whole sectors of their own below them.
//
// Table copy (packed, little-endian): u8 formatVersion 1, u8 oldestCompatibleVersion 1, u32
// headerSize 14, u32 entrySize 17, u32 entryCount, then the entries in ascending id order {u32 id,
// u32 offset, u32 data size, u32 stored length (= data size + 4), u8 flags}, then the CRC-32 of all
// preceding bytes, then erased bytes up to the write alignment. At most 3,854 entries (0xFFFC bytes).
//
// Storage contents are outside input: a table copy is used only when its structure, CRC and every
// entry are sound (entry size 17, lengths consistent, each partition inside the data area, no two
// overlapping); otherwise the other copy is tried. Sizes and offsets are computed in 64 bits.
//
// Sequence numbers are in-memory tokens that reject stale writers: a reader gets the current number
// of an id, a writer presents it and receives the next; every table load moves every number on.
//
// No lock of its own: the caller serialises every call on one manager.
#pragma once

#include "core/platform/containers/map.h"
#include "core/platform/containers/vector.h"
#include "core/platform/driver/user_io.h"
#include "core/storage/cal_accessor.h"
#include "core/storage/storage_codes.h"

namespace wqtk {

using tUserBuffer = nVEXAK000::nQOAPAL000::tUserBuffer;

// The allocator of partition data.
template <typename T>
class AllocPaged : public qohtl::apal::Allocator<T> {
  public:
    constexpr AllocPaged() = default;
    template <typename U>
    constexpr AllocPaged(const AllocPaged<U>&) {}
};

using ByteVector = qohtl::Vector<u8, AllocPaged<u8>>;

constexpr u8 kPartitionReadOnly = 0x01;
constexpr u8 kPartitionFixedLocation = 0x02;
constexpr u8 kPartitionFlag2 = 0x04;
constexpr u8 kPartitionStaged = 0x08;

struct PartitionInfo {
    u32 id;
    u32 offset;
    u32 storedLength;  // data size + 4
    u32 allocatedLength;
    u8 flags;
    u8 dataLoaded;

    bool operator==(const PartitionInfo& other) const {
        return id == other.id && offset == other.offset && storedLength == other.storedLength &&
               allocatedLength == other.allocatedLength && flags == other.flags && dataLoaded == other.dataLoaded;
    }
};

// x rounded up to a multiple of a (x when a is 0), in 64 bits.
constexpr u64 roundUp(u64 x, u64 a) {
    return a == 0 || x % a == 0 ? x : x + (a - x % a);
}

class FlashPartition {
  public:
    FlashPartition() : info_{0, 0, 4, 0, 0, 0}, alignment_(0) {}
    FlashPartition(const PartitionInfo& info, u32 alignment) : info_(info), alignment_(alignment) {}
    FlashPartition(const PartitionInfo& info, const ByteVector& data, u32 alignment, tStatus& status);
    FlashPartition(const FlashPartition&) = delete;
    FlashPartition& operator=(const FlashPartition&) = delete;
    FlashPartition(FlashPartition&& other) noexcept;
    FlashPartition& operator=(FlashPartition&& other) noexcept;

    // A copy of other, data included (-52000 when the data cannot be copied).
    void assign(const FlashPartition& other, tStatus& status);

    PartitionInfo& info() { return info_; }
    const PartitionInfo& info() const { return info_; }
    u32 dataSize() const { return info_.storedLength - 4; }
    u64 heldBytes() const { return data_.size(); }
    u32 alignment() const { return alignment_; }

    // Truncates or appends 0xFF bytes; sets storedLength and allocatedLength to match.
    void resize(u32 n, tStatus& status);
    // Trades the data for other's (no allocation, so it cannot fail); sets storedLength and
    // allocatedLength to match the data taken. Trading back restores the data exactly.
    void exchangeData(ByteVector& other);
    // Copies n bytes in or out of the data (-52012 when it holds fewer).
    void copyIn(const void* source, u32 n, tStatus& status);
    void copyOut(void* destination, u32 n, tStatus& status) const;
    // The data, when it holds at least n bytes (-52003 otherwise).
    u8* dataPointer(u32 n, tStatus& status);
    void copyToVector(ByteVector& out, tStatus& status) const;
    void copyFromVector(const ByteVector& in, tStatus& status);
    // count bytes of the data from offset into destination; the range must lie in the data (-52003).
    void copyRange(u32 offset, void* destination, u32 count, tStatus& status) const;

  private:
    PartitionInfo info_;
    ByteVector data_;
    u32 alignment_;
};

struct tPartitionMapElement {
    u32 key;
    FlashPartition partition;
    qoitl_RBNode mapNode;
};

// Partition id to sequence number. Entries of ids without a partition are capped by the manager; a
// dropped entry raises the floor above its number, so an id read again never starts below a number a
// writer may still hold for it.
class SequenceNumberMap {
  public:
    // The stored number; an id without one gets its first number, 2 x id or the floor if higher
    // (inserted). Out of memory: -52000, that first number.
    u32 get(u32 id, tStatus& status);
    void check(u32 id, u32 presented, tStatus& status) const;
    void increment(u32 id, u32& out, tStatus& status);
    void incrementAll();
    void insert(u32 id, tStatus& status);
    bool has(u32 id) const { return map_.find(id) != nullptr; }
    u64 size() const { return map_.size(); }
    // Drops the entry inserted longest ago whose id the predicate accepts; false when none does.
    template <typename Predicate>
    bool dropOldest(Predicate droppable);

  private:
    struct tEntry {
        u32 number;
        u64 stamp;  // insertion order
    };
    u32 firstNumber(u32 id) const;
    qohtl::Map<u32, tEntry> map_;
    u64 nextStamp_ = 0;
    // Above every number a dropped entry held; it only grows.
    u32 floor_ = 0;
};

class iFlashPartitionManager : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iFlashPartitionManager() {}
    virtual u32 readPartition(u32 id, const tUserBuffer& buffer, const rfplatki::FlashId& flashId,
                              u32& sequenceNumber, tStatus& status);
    virtual void writePartition(u32 id, const tUserBuffer& buffer, u8 writeFlags, const rfplatki::FlashId& flashId,
                                u32& sequenceNumber, tStatus& status);
    virtual void deletePartition(u32 id, const rfplatki::FlashId& flashId, u32& sequenceNumber, tStatus& status);
    virtual void readPartitionTable(const tUserBuffer& buffer, const rfplatki::FlashId& flashId, tStatus& status);
    virtual u32 getPartitionList(const tUserBuffer& buffer, const rfplatki::FlashId& flashId, tStatus& status);
    virtual void getFlashDeviceInfo(u32& size, u32& sectorSize, u32& writeAlignment,
                                    const rfplatki::FlashId& flashId, tStatus& status);
    virtual rfplatki::FlashId getFlashId();
};

class FlashPartitionManager : public iFlashPartitionManager {
  public:
    using PartitionMap = qoitl::Map<u32, tPartitionMapElement, &tPartitionMapElement::key,
                                    &tPartitionMapElement::mapNode>;

    static constexpr u32 kReaderVersion = 1;
    static constexpr u32 kHeaderSize = 14;
    static constexpr u32 kEntrySize = 17;
    static constexpr u32 kReadAttempts = 5;
    // Partitions per manager, staged ones included: what one stored table can hold.
    static constexpr u32 kMaxPartitions = 3854;
    // Sequence numbers kept for ids that have no partition (readers may name any id).
    static constexpr u32 kMaxAbsentSequenceNumbers = 1024;

    FlashPartitionManager(iCalAccessor* accessor, const u32* coreIds, u32 coreIdCount,
                          const rfplatki::FlashId& flashId, bool initializeBlank, tStatus& status);
    FlashPartitionManager(iCalAccessor* accessor, const u32* coreIds, u32 coreIdCount, tStatus& status);
    // Adopts a built partition map (emptied into this manager) instead of reading the storage.
    FlashPartitionManager(iCalAccessor* accessor, PartitionMap& partitions, u8 tableLoaded, u8 lastWrittenCopy,
                          tStatus& status);
    ~FlashPartitionManager() override;
    FlashPartitionManager(const FlashPartitionManager&) = delete;
    FlashPartitionManager& operator=(const FlashPartitionManager&) = delete;

    u32 readPartition(u32 id, const tUserBuffer& buffer, const rfplatki::FlashId& flashId, u32& sequenceNumber,
                      tStatus& status) override;
    void writePartition(u32 id, const tUserBuffer& buffer, u8 writeFlags, const rfplatki::FlashId& flashId,
                        u32& sequenceNumber, tStatus& status) override;
    void deletePartition(u32 id, const rfplatki::FlashId& flashId, u32& sequenceNumber, tStatus& status) override;
    void readPartitionTable(const tUserBuffer& buffer, const rfplatki::FlashId& flashId, tStatus& status) override;
    u32 getPartitionList(const tUserBuffer& buffer, const rfplatki::FlashId& flashId, tStatus& status) override;
    void getFlashDeviceInfo(u32& size, u32& sectorSize, u32& writeAlignment, const rfplatki::FlashId& flashId,
                            tStatus& status) override;
    rfplatki::FlashId getFlashId() override { return flashId_; }

    // Every query below, like every operation above, first loads a table not loaded or left to be
    // loaded again by a store in doubt, so no answer comes from a table a restart would not load.
    PartitionInfo getPartitionInfo(u32 id, tStatus& status);
    // Empties infos, loads the table when needed and appends one info per partition in id order.
    void getPartitionInfos(qohtl::Vector<PartitionInfo>& infos, tStatus& status);
    bool hasPartition(u32 id, tStatus& status);
    bool isFlag2Set(u32 id, tStatus& status);
    void writePartitionTable(const tUserBuffer& buffer, tStatus& status);

    bool isTableLoaded() const { return tableLoaded_ != 0; }
    u8 getLastWrittenCopy() const { return lastWrittenCopy_; }
    const FlashGeometry& getGeometry() const { return geometry_; }
    u32 partitionCount() const { return partitionCount_; }
    SequenceNumberMap& sequenceNumbers() { return sequence_; }

    // The table and blob steps (public for the tests of the storage format).
    bool _readBlob(u32 address, u32 dataLength, ByteVector& out, tStatus& status);
    void _writeBlob(const void* data, u32 address, u32 dataLength, tStatus& status);
    bool _readTableCopy(u32 address, ByteVector& out, tStatus& status);
    void _checkTableVersion(u8 formatVersion, u8 oldestCompatibleVersion, tStatus& status);
    void _parseTable(const ByteVector* table, bool checkCore, tStatus& status);
    void _loadTable(bool checkCore, tStatus& status);
    u32 _serializeTable(u8* buffer, u32 length, bool skipStaged, tStatus& status);
    void _storeTable(tStatus& status);
    // Reads the table a load would take (copy A, else copy B) and which copy it came from.
    bool _readLoadableTable(ByteVector& out, u8& copy, tStatus& status);
    void _initializeBlankFlash(tStatus& status);
    bool _overlapsCorePartition(u64 start, u64 length) const;
    bool _hasAllCorePartitions(PartitionMap& map) const;
    void _validateGeometry(tStatus& status);
    // First fit in the data area; with exclude, the partition excludedId does not block itself.
    u32 _findFreeOffset(u32 excludedId, u64 length, tStatus& status, bool exclude = true);

  private:
    // What a commit writes to the medium, puts back and reads to settle, taken whole before its first
    // write: no allocation after it can leave a store half done or a stored copy without its put-back.
    struct tCommitSpace {
        ByteVector scratch;  // one blob on its way to the medium and back, the largest the commit writes
        ByteVector next;     // the table the commit stores
        ByteVector rebuilt;  // the table a refused store puts back when none is held (an adopted map)
    };
    // Before the map changes: the table to put back, when the manager holds none.
    void _reservePutBackTable(tCommitSpace& space, tStatus& status);
    // Once the map holds the change: the table to store, and room to write either table to both copies
    // and read copy A back.
    void _reserveStore(tCommitSpace& space, tStatus& status);
    // Room to write dataLength bytes (and the CRC) at address, and read them back.
    void _reserveBlob(tCommitSpace& space, u32 address, u32 dataLength, tStatus& status);
    u64 _blobSpan(u32 address, u32 dataLength) const;
    // _writeBlob through a scratch reserved for it (no allocation). True when the medium took the write
    // and it was read back, whether or not the bytes read match.
    bool _writeBlobThrough(ByteVector& scratch, const void* data, u32 address, u32 dataLength, tStatus& status);
    // Which of two tables copy A holds (1 the first, 2 the second, 0 neither or unreadable), read into
    // scratch (no allocation).
    u8 _tableCopyAHolds(const ByteVector& first, const ByteVector& second, ByteVector& scratch);
    void _construct(bool initializeBlank, tStatus& status);
    // Builds a map from table bytes without touching the current one (false on any refusal).
    bool _buildMap(const ByteVector* table, bool checkCore, PartitionMap& fresh, u32& freshCount, tStatus& status);
    // Makes fresh the current map: new sequence numbers, the old map released.
    void _installMap(PartitionMap& fresh, u32 freshCount, tStatus& status);
    // Both copies, the one not last written first; a put-back writes each again while it reads back
    // otherwise.
    void _writeTableCopies(const u8* table, u32 length, ByteVector& scratch, bool putBack, tStatus& status);
    void _putBackThrough(ByteVector& scratch, const void* data, u32 address, u32 dataLength, tStatus& status);
    // The table a store of the map writes (staged partitions left out), in a vector of its own.
    void _serializeStoredTable(ByteVector& table, tStatus& status);
    template <typename Undo, typename Redo>
    bool _storeTableOrSettle(tCommitSpace& space, Undo&& undo, Redo&& redo, tStatus& status);
    void _commitRewrite(FlashPartition& partition, const tUserBuffer& buffer, u32 n, u32& sequenceNumber,
                        tStatus& status);
    bool _putBackBlob(const u8* data, u32 offset, u32 size, bool known, ByteVector& scratch, tStatus& status);
    // Where the table a restart would load places id, with its data size and flags (false: nowhere known).
    bool _storedPlace(u32 id, u32& offset, u32& dataSize, u8& flags) const;
    static void _moveMap(PartitionMap& from, PartitionMap& to);
    bool _tableCopySound(const ByteVector& table) const;
    void _planRelocation(FlashPartition& partition, u32 n, bool& moved, u32& newOffset, bool& resize,
                         bool& inPlace, tStatus& status);
    void _createPartition(u32 id, const tUserBuffer& buffer, bool commit, tStatus& status);
    void _flushPartition(u32 id, ByteVector& scratch, tStatus& status);
    void _loadPartitionData(FlashPartition& partition, tStatus& status);
    u8* _getPartitionData(u32 id, u32 size, tStatus& status);
    u32 _partitionDataSize(u32 id) const;
    FlashPartition* _findPartition(u32 id) const;
    void _ensureTableLoaded(tStatus& status);
    u32 _getSequenceNumber(u32 id, tStatus& status);
    bool _sizeAcceptable(u64 n, tStatus& status) const;
    u64 _stagedBytes() const;
    static void _destroyMap(PartitionMap& map);
    static u32 _countMap(PartitionMap& map);

    PartitionMap partitions_;
    u32 partitionCount_ = 0;
    u8 tableLoaded_ = 0;
    u8 lastWrittenCopy_ = 0;
    iCalAccessor* accessor_;
    FlashGeometry geometry_;
    qohtl::Vector<u32> coreIds_;
    rfplatki::FlashId flashId_;
    SequenceNumberMap sequence_;
    // The table bytes a load would take, as far as this manager knows them: what a refused store puts
    // back, and the sectors the space search leaves alone. It may still name a partition staged since,
    // which no table stored now would. Replaced only by bytes already held, never by a copy made after
    // a write.
    ByteVector storedTable_;
};

template <typename Predicate>
bool SequenceNumberMap::dropOldest(Predicate droppable) {
    typename qohtl::Map<u32, tEntry>::ItlMapNode* oldest = nullptr;
    for (auto* node = map_.first(); node != nullptr; node = map_.next(node)) {
        if (!droppable(node->first)) continue;
        if (oldest == nullptr || node->second.stamp < oldest->second.stamp) oldest = node;
    }
    if (oldest == nullptr) return false;
    const u32 above = oldest->second.number == 0xFFFFFFFFu ? oldest->second.number : oldest->second.number + 1;
    if (above > floor_) floor_ = above;
    map_.erase(oldest);
    return true;
}

}  // namespace wqtk

// The scatter-gather chain a Brigo DMA channel executes: fixed-size chunks carved from DMA-able link
// memory, each a 16-byte header naming the next chunk followed by entries (16-byte buffer descriptors
// or 8-byte register writes). The chain is packed, balanced and closed into a ring before the channel
// is started at its first chunk.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/dma/dma.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000::nQOAPAL000 {

// Host-side record of one chunk (from the layer's heap).
class tBRIGOSGLChunkyLink {
  public:
    static constexpr u32 kHeaderSize = 16;
    static constexpr u32 kFlagLast = 0x80000000;
    static constexpr u32 kFlagRing = 0x40000000;

    tBRIGOSGLChunkyLink(tBRIGOSGLChunkyLink* previous, u64 busAddress, u64 capacity, u8* kernel,
                        tStatus& status);

    void addBufferDescriptor(u64 address, u32 count, tStatus& status);
    void addRegisterWrite(u32 offset, u32 value, u32 widthCode, u32& position, tStatus& status);
    void writeHeader();
    void reset();
    void linkTo(tBRIGOSGLChunkyLink* chunk);
    void markRing();
    bool isRingMarked() const;

    u32 entryBoundary(u32 n) const;
    static u32 copyEntries(tBRIGOSGLChunkyLink& source, u32 sourceOffset, tBRIGOSGLChunkyLink& destination,
                           u32 max);
    void pullFromNext(u32 target, tBRIGOSGLChunkyLink* stop);
    void pullFromPrevious(u32 target);

    u32 getUsed() const { return used_; }
    u32 getPayload() const { return used_ - kHeaderSize; }
    u32 getFlags() const;
    u64 getBusAddress() const { return busAddress_; }
    u64 getCapacity() const { return capacity_; }
    u8* getKernel() const { return kernel_; }
    tBRIGOSGLChunkyLink* getNext() const { return next_; }
    tBRIGOSGLChunkyLink* getPrevious() const { return previous_; }

  private:
    friend class tBRIGOSGL;
    u8* entries() const { return kernel_ + kHeaderSize; }
    u32 freeBytes() const { return static_cast<u32>(capacity_) - used_; }
    // Size of the entry at offset of the entry area: 16 for a buffer descriptor, 8 for a register write.
    u32 entrySizeAt(u32 offset) const;
    // Removes the first count payload bytes.
    void dropFront(u32 count);

    u32 used_;
    tBRIGOSGLChunkyLink* previous_;
    tBRIGOSGLChunkyLink* next_;
    u64 busAddress_;
    u64 capacity_;
    u8* kernel_;
};

class tBRIGOSGL : public tHeapObject {
  public:
    // A chunk holds at least its header and one buffer descriptor; a smaller size is refused (-52005).
    static constexpr u32 kSmallestChunk = tBRIGOSGLChunkyLink::kHeaderSize + 16;

    struct tAppended {
        tBRIGOSGLChunkyLink* chunk;
        u32 position;
    };
    struct tLink {
        u64 busAddress;
        u32 length;
    };

    // One block of DMA-able memory that chunks are carved from, in 512-byte steps.
    class tLinkMemory : public tHeapObject {
      public:
        tLinkMemory() : used(0), busAddress(0), usable(0), kernel(0), next(nullptr) {}
        virtual ~tLinkMemory() {}
        virtual void consume(u64 bytes) { used = (used + bytes + 511) & ~u64{511}; }
        virtual void commit() {}
        virtual void reset() {
            used = 0;
            next = nullptr;
        }

        u64 used;
        u64 busAddress;
        u64 usable;
        u64 kernel;
        tLinkMemory* next;  // older block
    };

    template <typename tMap>
    class tDMALinkMemory : public tLinkMemory {
      public:
        explicit tDMALinkMemory(tDMAConfiguration* configuration)
            : configuration_(configuration), map_(configuration), mapping_(nullptr) {}
        ~tDMALinkMemory() override;
        void commit() override;

        tDMAConfiguration* configuration_;
        tPageList pages_;
        tMap map_;
        void* mapping_;
    };

    tBRIGOSGL();
    virtual ~tBRIGOSGL();

    void initialize(tDMAConfiguration* configuration, u32 chunkSize, tStatus& status);
    tBRIGOSGLChunkyLink* addChunk(tStatus& status);
    tAppended addBuffer(u64 busAddress, u32 byteCount, tStatus& status, bool startNewChunk);
    tAppended addRegisterWrite(u32 offset, u32 value, u32 widthCode, tStatus& status, bool startNewChunk);
    void addDMAMapSegments(tDMAMap& map, tStatus& status);
    void finalizeRing(tStatus& status) { finalizeRing(true, status); }
    void finalizeRing(bool markPair, tStatus& status);
    void finalizeList();
    void commit();
    tLink getLinkAddress() const;
    u64 getFirstChunkAddress() const { return getLinkAddress().busAddress; }
    u32 getFirstChunkLength() const { return getLinkAddress().length; }
    void reset();
    void release();
    virtual tLinkMemory* allocateLinkMemory(tStatus& status);

    u32 compact();
    void balance();

    u32 getChunkSize() const { return chunkSize_; }
    tBRIGOSGLChunkyLink* getFirstChunk() const { return first_; }
    tBRIGOSGLChunkyLink* getCurrentChunk() const { return current_; }
    // Chunks from the first, following next until none or the first again.
    u32 countChunks() const;
    u32 countLinkMemoryBlocks() const;

  private:
    void freeChunk(tBRIGOSGLChunkyLink* chunk);

    u32 chunkSize_;
    tBRIGOSGLChunkyLink* first_;
    tBRIGOSGLChunkyLink* current_;
    tDMAConfiguration* configuration_;
    tLinkMemory* newest_;
};

}  // namespace nVEXAK000::nQOAPAL000

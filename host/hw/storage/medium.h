// A persistent medium of the virtual hardware: a byte image with the rules of NOR storage. Programming
// only clears bits (cell &= data), erasing sets a whole sector to the erased byte 0xFF. An image can
// live in a file, mapped shared, so that every program and erase is in the file before the call that
// made it returns: a virtual instrument killed between any two operations leaves the file in the state
// those operations made, and the next run starts from it.
//
// Power cuts: cutPowerAfter(n) lets n more operations through and refuses every later one (the model
// of the chip answers as if the operation had been done, but nothing changes), so a test can stop a
// multi-step update after each single program or erase. An observer sees each operation that took
// effect, in order, so a test can replay the update one operation at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hosthw::storage {

struct MediumOperation {
    enum Kind { kProgram, kErase } kind;
    uint64_t address;
    std::vector<uint8_t> data;  // the bytes programmed (empty for an erase)
};

class Medium {
  public:
    static constexpr uint8_t kErased = 0xFF;

    // An image in memory, erased; pages are taken only where written, so large flashes stay cheap.
    static std::unique_ptr<Medium> inMemory(uint64_t size, uint32_t sectorSize);
    // The image in the file at path, its bytes kept. Null (and why in error) when the file cannot be
    // opened or mapped, when it has another size, or when it is not a regular file (a FIFO, a device, a
    // link to one: never opened): an image that cannot be read as this medium is left as it is, never
    // written over. missing is set when nothing is at path (a link to nothing is there,
    // and is not missing). An image with holes gets its whole space first (null when the filesystem has
    // not the room), so that no program or erase through the mapping can find the filesystem full.
    static std::unique_ptr<Medium> inFile(const std::string& path, uint64_t size, uint32_t sectorSize,
                                          std::string* error = nullptr, bool* missing = nullptr);
    // A new erased image in folder that no one sees until publish() names it: a file without a name
    // where the filesystem makes one, else a hidden file named after name that the destructor removes
    // unless it was published. A process stopped before publish() leaves no image called name behind.
    // The image has its whole space before it is mapped; null (and why, naming folder/name) when the
    // filesystem has not the room or the file cannot be made.
    static std::unique_ptr<Medium> inNewFile(const std::string& folder, const std::string& name,
                                             uint64_t size, uint32_t sectorSize,
                                             std::string* error = nullptr);
    // Puts a new image on the disk whole, then gives it its name, path; never over a file already there
    // (false with exists set, and the image stays unnamed). False (and why) on any other failure.
    bool publish(const std::string& path, std::string* error = nullptr, bool* exists = nullptr);
    // Removes the hidden files of name that a process stopped before publishing left in folder; only
    // while no other process can be making one.
    static void removeLeftovers(const std::string& folder, const std::string& name);
    ~Medium();
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    uint64_t size() const { return size_; }
    uint32_t sectorSize() const { return sectorSize_; }
    const std::string& path() const { return path_; }

    // Reads length bytes; bytes beyond the end read as 0xFF.
    void read(uint64_t address, void* out, uint64_t length) const;
    std::vector<uint8_t> read(uint64_t address, uint64_t length) const;
    uint32_t read32(uint64_t address) const;
    // One program operation: each byte ANDs into its cell. False (nothing changes) without power;
    // bytes beyond the end are dropped.
    bool program(uint64_t address, const void* data, uint64_t length);
    // One erase operation of the sector holding address. False without power.
    bool erase(uint64_t address);

    // Raw writes for building images and broken contents in tests: no NOR rule, no power check, not
    // counted as an operation.
    void poke(uint64_t address, const void* data, uint64_t length);
    void poke32(uint64_t address, uint32_t value) { poke(address, &value, 4); }
    void fill(uint64_t address, uint64_t length, uint8_t value);
    // The whole image, and putting a saved one back (raw).
    std::vector<uint8_t> snapshot() const;
    void restore(const std::vector<uint8_t>& image);

    // Operations done (program and erase) since creation, power-refused ones not included.
    uint64_t operations() const;
    void cutPowerAfter(uint64_t operations);
    // Lets operations more through, drops the one after them (answered as done, nothing changes, not
    // counted) and takes every later one again: a single operation lost.
    void dropOperationAfter(uint64_t operations);
    void restorePower();
    bool powered() const;
    void setObserver(std::function<void(const MediumOperation&)> observer);

  private:
    Medium(uint8_t* image, uint64_t size, uint32_t sectorSize, int fd, std::string path, uint8_t stored);
    static std::unique_ptr<Medium> mapFile(int fd, const std::string& path, uint64_t size,
                                           uint32_t sectorSize, std::string* error);
    bool admitLocked();

    mutable std::mutex lock_;
    uint8_t* image_;
    uint64_t size_;
    uint32_t sectorSize_;
    int fd_;
    std::string path_;
    bool unnamed_ = false;  // made by inNewFile, not yet published (path_ is the hidden file's, or empty)
    uint8_t stored_;  // XORed into every cell as kept (0xFF in memory: untouched pages are erased)
    uint64_t operations_ = 0;
    bool cutArmed_ = false;
    uint64_t allowed_ = 0;
    bool powered_ = true;
    bool dropArmed_ = false;
    uint64_t dropAfter_ = 0;
    std::function<void(const MediumOperation&)> observer_;
};

// Applies a recorded operation to a plain image (for replays).
void applyOperation(std::vector<uint8_t>& image, uint32_t sectorSize, const MediumOperation& op);

}  // namespace hosthw::storage

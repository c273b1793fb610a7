#include "host/hw/storage/medium.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace hosthw::storage {

Medium::Medium(uint8_t* image, uint64_t size, uint32_t sectorSize, int fd, std::string path, uint8_t stored)
    : image_(image), size_(size), sectorSize_(sectorSize), fd_(fd), path_(std::move(path)), stored_(stored) {}

// In memory the cells are kept complemented: the untouched zero pages of the mapping are erased cells,
// so a 64 MiB flash costs only the pages written.
std::unique_ptr<Medium> Medium::inMemory(uint64_t size, uint32_t sectorSize) {
    void* image = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (image == MAP_FAILED) return nullptr;
    return std::unique_ptr<Medium>(new Medium(static_cast<uint8_t*>(image), size, sectorSize, -1, "", 0xFF));
}

std::unique_ptr<Medium> Medium::inFile(const std::string& path, uint64_t size, uint32_t sectorSize,
                                       bool* created, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        return nullptr;
    };
    bool fresh = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        fresh = fd >= 0;
    }
    if (fd < 0) return fail(std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(std::strerror(code));
    }
    if (!fresh && static_cast<uint64_t>(info.st_size) != size) {
        ::close(fd);
        return fail("the image is " + std::to_string(info.st_size) + " bytes, not " + std::to_string(size) +
                    ", and cannot be read; it is left as it is");
    }
    if (fresh && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(std::strerror(code));
    }
    // Shared: a store into the mapping is a store into the file, visible to the next run at once.
    void* image = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (image == MAP_FAILED) {
        const int code = errno;
        ::close(fd);
        return fail(std::strerror(code));
    }
    if (fresh) {
        std::memset(image, kErased, size);
        msync(image, size, MS_SYNC);
    }
    if (created != nullptr) *created = fresh;
    return std::unique_ptr<Medium>(new Medium(static_cast<uint8_t*>(image), size, sectorSize, fd, path, 0));
}

Medium::~Medium() {
    if (fd_ >= 0) msync(image_, size_, MS_SYNC);
    munmap(image_, size_);
    if (fd_ >= 0) ::close(fd_);
}

void Medium::read(uint64_t address, void* out, uint64_t length) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto* bytes = static_cast<uint8_t*>(out);
    for (uint64_t i = 0; i < length; ++i) {
        const uint64_t at = address + i;
        bytes[i] = at >= address && at < size_ ? static_cast<uint8_t>(image_[at] ^ stored_) : kErased;
    }
}

std::vector<uint8_t> Medium::read(uint64_t address, uint64_t length) const {
    std::vector<uint8_t> out(length);
    read(address, out.data(), length);
    return out;
}

uint32_t Medium::read32(uint64_t address) const {
    uint32_t value = 0;
    read(address, &value, 4);
    return value;
}

bool Medium::admitLocked() {
    if (!powered_) return false;
    if (cutArmed_) {
        if (allowed_ == 0) {
            powered_ = false;
            return false;
        }
        --allowed_;
    }
    ++operations_;
    return true;
}

bool Medium::program(uint64_t address, const void* data, uint64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!admitLocked()) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < length; ++i) {
        const uint64_t at = address + i;
        if (at >= address && at < size_) image_[at] = static_cast<uint8_t>(((image_[at] ^ stored_) & bytes[i]) ^ stored_);
    }
    if (observer_) observer_(MediumOperation{MediumOperation::kProgram, address,
                                             std::vector<uint8_t>(bytes, bytes + length)});
    return true;
}

bool Medium::erase(uint64_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!admitLocked()) return false;
    const uint64_t start = address - address % sectorSize_;
    if (start < size_) std::memset(image_ + start, kErased ^ stored_, std::min<uint64_t>(sectorSize_, size_ - start));
    if (observer_) observer_(MediumOperation{MediumOperation::kErase, start, {}});
    return true;
}

void Medium::poke(uint64_t address, const void* data, uint64_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < length; ++i) {
        const uint64_t at = address + i;
        if (at >= address && at < size_) image_[at] = static_cast<uint8_t>(bytes[i] ^ stored_);
    }
}

void Medium::fill(uint64_t address, uint64_t length, uint8_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (address >= size_) return;
    const uint64_t end = address + std::min(length, size_ - address);
    const uint8_t kept = value ^ stored_;
    if (kept == 0 && fd_ < 0) {
        // Whole pages of an in-memory image go back to untouched zero pages.
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t first = (address + page - 1) / page * page;
        const uint64_t last = end / page * page;
        if (first < last && madvise(image_ + first, last - first, MADV_DONTNEED) == 0) {
            std::memset(image_ + address, 0, first - address);
            std::memset(image_ + last, 0, end - last);
            return;
        }
    }
    std::memset(image_ + address, kept, end - address);
}

std::vector<uint8_t> Medium::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> out(image_, image_ + size_);
    if (stored_ != 0)
        for (auto& byte : out) byte ^= stored_;
    return out;
}

void Medium::restore(const std::vector<uint8_t>& image) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t n = std::min<uint64_t>(image.size(), size_);
    for (uint64_t i = 0; i < n; ++i) image_[i] = image[i] ^ stored_;
}

uint64_t Medium::operations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return operations_;
}

void Medium::cutPowerAfter(uint64_t operations) {
    std::lock_guard<std::mutex> guard(lock_);
    cutArmed_ = true;
    allowed_ = operations;
    powered_ = true;
}

void Medium::restorePower() {
    std::lock_guard<std::mutex> guard(lock_);
    cutArmed_ = false;
    powered_ = true;
}

bool Medium::powered() const {
    std::lock_guard<std::mutex> guard(lock_);
    return powered_;
}

void Medium::setObserver(std::function<void(const MediumOperation&)> observer) {
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = std::move(observer);
}

void applyOperation(std::vector<uint8_t>& image, uint32_t sectorSize, const MediumOperation& op) {
    if (op.kind == MediumOperation::kErase) {
        const uint64_t start = op.address - op.address % sectorSize;
        for (uint64_t i = start; i < start + sectorSize && i < image.size(); ++i) image[i] = Medium::kErased;
        return;
    }
    for (uint64_t i = 0; i < op.data.size(); ++i) {
        if (op.address + i < image.size()) image[op.address + i] &= op.data[i];
    }
}

}  // namespace hosthw::storage

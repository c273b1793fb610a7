#include "host/hw/storage/medium.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

namespace {

// The hidden files of an image being made (when the filesystem makes no file without a name) begin so.
std::string leftoverPrefix(const std::string& name) {
    return "." + name + ".partial-";
}

// Gives an image file of size bytes every block it may hold, so that no store through its shared mapping
// can find the filesystem full: on a full filesystem such a store would be a bus error, not a failed
// call. fresh: a new image (made here at size, erased later through the mapping); else a kept one,
// whose bytes stay as they are. 0, or the errno of the failure.
int reserveSpace(int fd, uint64_t size, bool fresh) {
    const off_t length = static_cast<off_t>(size);
    if (!fresh) {
        struct stat info {};
        if (fstat(fd, &info) != 0) return errno;
        // Every block already held (every image this program made): nothing to reserve.
        if (static_cast<uint64_t>(info.st_blocks) * 512 >= size) return 0;
    }
    if (fallocate(fd, 0, 0, length) == 0) return 0;
    if (errno != EOPNOTSUPP) return errno;
    // The filesystem cannot reserve space: the bytes are written through write() instead, which takes
    // the blocks as a reservation would. A new image is written whole, erased (0xFF); a kept one only
    // in its holes, with the zeros a hole reads as.
    uint8_t chunk[64 * 1024];
    std::memset(chunk, fresh ? Medium::kErased : 0, sizeof chunk);
    auto fill = [&](off_t from, off_t to) {
        while (from < to) {
            const ssize_t n =
                pwrite(fd, chunk, static_cast<size_t>(std::min<off_t>(to - from, sizeof chunk)), from);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            from += n;
        }
        return 0;
    };
    if (fresh) return fill(0, length);
    for (off_t hole = lseek(fd, 0, SEEK_HOLE); hole >= 0 && hole < length;) {
        off_t data = lseek(fd, hole, SEEK_DATA);
        if (data < 0) data = length;  // no data after the hole: it runs to the end
        if (const int code = fill(hole, std::min(data, length)); code != 0) return code;
        if (data >= length) break;
        hole = lseek(fd, data, SEEK_HOLE);
    }
    return 0;
}

}  // namespace

std::unique_ptr<Medium> Medium::mapFile(int fd, const std::string& path, uint64_t size, uint32_t sectorSize,
                                        std::string* error) {
    // Shared: a store into the mapping is a store into the file, visible to the next run at once.
    void* image = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (image == MAP_FAILED) {
        const int code = errno;
        ::close(fd);
        if (error != nullptr) *error = path + ": " + std::strerror(code);
        return nullptr;
    }
    return std::unique_ptr<Medium>(new Medium(static_cast<uint8_t*>(image), size, sectorSize, fd, path, 0));
}

namespace {

// Why a file that is not a regular file is no image: what it is, and where a link leads.
std::string notRegular(const std::string& path, const struct stat& info) {
    const char* kind = S_ISFIFO(info.st_mode)  ? "a FIFO"
                       : S_ISCHR(info.st_mode) ? "a character device"
                       : S_ISBLK(info.st_mode) ? "a block device"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                       : S_ISDIR(info.st_mode)  ? "a folder"
                                                : "something else";
    std::string why = std::string("not a regular file but ") + kind;
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char target[4096] = {};
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        why += " (a link to '" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "')";
    }
    return why + ", and cannot be read as an image; it is left as it is";
}

}  // namespace

std::unique_ptr<Medium> Medium::inFile(const std::string& path, uint64_t size, uint32_t sectorSize,
                                       std::string* error, bool* missing) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = path + ": " + why;
        return nullptr;
    };
    if (missing != nullptr) *missing = false;
    // Only a regular file is an image: a FIFO, a device or a link to one is named for what it is and never
    // opened, since opening one may wait for a writer or read without end. What is opened is checked
    // again below, in case the file changed in between; it is opened so that it cannot block.
    struct stat before {};
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return fail(notRegular(path, before));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        struct stat link {};
        if (code == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char target[4096] = {};
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            return fail("a link to '" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) +
                        "', which cannot be opened: " + std::strerror(code));
        }
        if (code == ENOENT && missing != nullptr) *missing = true;
        return fail(std::strerror(code));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(std::strerror(code));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(notRegular(path, info));
    }
    if (static_cast<uint64_t>(info.st_size) != size) {
        ::close(fd);
        return fail("the image is " + std::to_string(info.st_size) + " bytes, not " + std::to_string(size) +
                    ", and cannot be read; it is left as it is");
    }
    if (const int code = reserveSpace(fd, size, false); code != 0) {
        ::close(fd);
        return fail(std::strerror(code));
    }
    return mapFile(fd, path, size, sectorSize, error);
}

std::unique_ptr<Medium> Medium::inNewFile(const std::string& folder, const std::string& name, uint64_t size,
                                          uint32_t sectorSize, std::string* error) {
    auto fail = [&](int code) {
        if (error != nullptr) *error = folder + "/" + name + ": " + std::strerror(code);
        return nullptr;
    };
    std::string path;  // the hidden file's, where the filesystem makes no file without a name
    int fd = -1;
    // A file without a name gets one through /proc (publish()): without /proc it could not be named.
    if (access("/proc/self/fd", X_OK) == 0) fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        path = folder + "/" + leftoverPrefix(name) + "XXXXXX";
        fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return fail(errno);
    }
    if (const int code = reserveSpace(fd, size, true); code != 0) {
        ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
        return fail(code);
    }
    std::unique_ptr<Medium> medium = mapFile(fd, path, size, sectorSize, error);
    if (!medium) {
        if (!path.empty()) ::unlink(path.c_str());
        return nullptr;
    }
    medium->unnamed_ = true;
    std::memset(medium->image_, kErased, size);
    return medium;
}

bool Medium::publish(const std::string& path, std::string* error, bool* exists) {
    auto fail = [&](int code) {
        if (error != nullptr) *error = path + ": " + std::strerror(code);
        if (exists != nullptr) *exists = code == EEXIST;
        return false;
    };
    if (exists != nullptr) *exists = false;
    // On the disk before it has a name: a power cut never leaves a named image half written.
    if (msync(image_, size_, MS_SYNC) != 0 || fsync(fd_) != 0) return fail(errno);
    // link, not rename: an image another process named meanwhile is never replaced.
    const int linked = path_.empty() ? linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd_)).c_str(),
                                              AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW)
                                     : ::link(path_.c_str(), path.c_str());
    if (linked != 0) return fail(errno);
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = path;
    unnamed_ = false;
    return true;
}

void Medium::removeLeftovers(const std::string& folder, const std::string& name) {
    const std::string prefix = leftoverPrefix(name);
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            std::filesystem::remove(entry.path(), code);
    }
}

Medium::~Medium() {
    if (fd_ >= 0 && !unnamed_) msync(image_, size_, MS_SYNC);
    munmap(image_, size_);
    if (fd_ >= 0) ::close(fd_);
    if (unnamed_ && !path_.empty()) ::unlink(path_.c_str());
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
    if (dropArmed_) {
        if (dropAfter_ == 0) {
            dropArmed_ = false;
            return false;
        }
        --dropAfter_;
    }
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

namespace {

// to[i] = from[i] ^ key for n bytes, eight at a time: sweeps save and restore whole images between runs,
// and the builds with sanitizers do not optimise a loop over single bytes.
void copyXor(uint8_t* to, const uint8_t* from, uint64_t n, uint8_t key) {
    const uint64_t wide = 0x0101010101010101ull * key;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, from + i, 8);
        word ^= wide;
        std::memcpy(to + i, &word, 8);
    }
    for (; i < n; ++i) to[i] = from[i] ^ key;
}

}  // namespace

std::vector<uint8_t> Medium::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> out(size_);
    copyXor(out.data(), image_, size_, stored_);
    return out;
}

void Medium::restore(const std::vector<uint8_t>& image) {
    std::lock_guard<std::mutex> guard(lock_);
    copyXor(image_, image.data(), std::min<uint64_t>(image.size(), size_), stored_);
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

void Medium::dropOperationAfter(uint64_t operations) {
    std::lock_guard<std::mutex> guard(lock_);
    dropArmed_ = true;
    dropAfter_ = operations;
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

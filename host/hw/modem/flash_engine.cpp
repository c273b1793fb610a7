/*
 * Emulates the serial-flash register engine in front of a medium that can be swapped, with a
 * sparse in-memory flash as the default. read and write decode the register offsets under one
 * mutex. A setup write starts or stops an operation, after which data words stream to or from the
 * medium while the address advances by 4. Programmed bytes wait in page_ and reach the medium as
 * one programBytes call after every 64 words moved or at the next setup write, so a partly filled
 * page stays pending until setup is written again. Every register access first counts down the
 * armed bus-failure trigger.
 */
#include "host/hw/modem/flash_engine.h"

namespace hosthw::flash {

uint8_t MemoryFlash::readByte(uint64_t address) {
    // Addresses past the end and sectors never programmed or since erased read as erased flash.
    if (address >= size_) return 0xFF;
    auto it = sectors_.find(address / FlashEngine::kSectorSize);
    return it == sectors_.end() ? 0xFF : it->second[address % FlashEngine::kSectorSize];
}

void MemoryFlash::programByte(uint64_t address, uint8_t value) {
    if (address >= size_) return;
    auto& sector = sectors_[address / FlashEngine::kSectorSize];
    // A sector gets storage only on its first program, filled with 0xFF so that the AND below
    // behaves like fresh flash: 0xFF programmed with 0x0F gives 0x0F, and a later 0xF0 then gives
    // 0x00.
    if (sector.empty()) sector.assign(FlashEngine::kSectorSize, 0xFF);
    sector[address % FlashEngine::kSectorSize] &= value;
}

void MemoryFlash::eraseSector(uint64_t sectorStart) {
    // Dropping the map entry frees the sector and makes it read 0xFF again. Any address inside the
    // sector selects it, because of the division.
    sectors_.erase(sectorStart / FlashEngine::kSectorSize);
}

FlashEngine::FlashEngine() : medium_(&own_) {}

void FlashEngine::setMedium(FlashMedium* medium) {
    std::lock_guard<std::mutex> guard(lock_);
    // Passing null puts back own_, whose contents are kept from before.
    medium_ = medium != nullptr ? medium : &own_;
}

FlashMedium& FlashEngine::medium() {
    std::lock_guard<std::mutex> guard(lock_);
    // The reference is returned after the lock is released, so the caller must not use it while
    // another thread calls setMedium.
    return *medium_;
}

uint32_t FlashEngine::readWordLocked(uint64_t address) {
    return medium_->readWord(address);
}

void FlashEngine::commitPageLocked() {
    // Hands the buffered bytes to the medium as one program starting at the first word of the
    // page.
    if (!page_.empty()) medium_->programBytes(pageStart_, page_.data(), page_.size());
    page_.clear();
}

uint32_t FlashEngine::read(uint32_t offset) {
    std::lock_guard<std::mutex> guard(lock_);
    // The countdown runs before the failure check, so the access that reaches zero already fails.
    // With setBusFailureAfter(2), two accesses pass and the third returns kBusFailure.
    countAccessLocked();
    if (busFailure_) return kBusFailure;
    switch (offset) {
        case kStatus: {
            // Counted even while idle or failing over to 0, but not while the bus failure is set.
            ++statusReads_;
            if (!running_.active) return 0;
            if (busyLeft_ > 0) {
                --busyLeft_;
                return kBusy;
            }
            return kActive | (error_ ? kError : 0);
        }
        case kAddress:
            return address_;
        case kData: {
            if (!running_.active || running_.op != kRead) return 0;
            // The first data read of each operation gives the identification word without moving
            // the address. Flash words follow from the set address.
            if (!running_.identificationSent) {
                running_.identificationSent = true;
                return identification_;
            }
            const uint32_t word = readWordLocked(address_);
            address_ += 4;
            ++running_.wordsMoved;
            return word;
        }
        default:
            return 0;
    }
}

void FlashEngine::write(uint32_t offset, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    countAccessLocked();
    if (busFailure_) return;
    switch (offset) {
        case kSetup: {
            // Pending page bytes of the previous program reach the medium before any state
            // changes, whether the write stops the engine or starts a new operation.
            commitPageLocked();
            if ((value & kStart) == 0) {
                // A stop keeps the write-enable latch and records nothing in started_.
                running_ = Running{};
                error_ = false;
                busyLeft_ = 0;
                return;
            }
            const uint32_t op = value & 0x7u;
            // Recorded before the code is checked, so undefined codes such as 3 also appear in
            // startedOps.
            started_.push_back(op);
            running_ = Running{};
            running_.active = true;
            running_.op = op;
            error_ = false;
            busyLeft_ = busyReads_;
            switch (op) {
                case kErase: {
                    // Rounds down to the sector start: an address of 0x12345 erases the sector at
                    // 0x10000.
                    const uint64_t start = (uint64_t{address_} / kSectorSize) * kSectorSize;
                    if (medium_->requiresWriteEnable() && !writeEnabled_) {
                        error_ = true;  // the flash ignores an erase without the latch
                    } else if (start < medium_->size()) {
                        medium_->eraseSector(start);
                    } else {
                        error_ = true;
                    }
                    break;
                }
                case kWriteEnable:
                    writeEnabled_ = true;
                    break;
                case kWriteDisable:
                    writeEnabled_ = false;
                    break;
                case kProgram:
                    // The error is latched for the whole operation, so each data word of this
                    // program is then dropped.
                    if (medium_->requiresWriteEnable() && !writeEnabled_) error_ = true;
                    break;
                case kRead:
                    break;
                default:
                    error_ = true;  // no such operation
                    break;
            }
            return;
        }
        case kAddress:
            address_ = value;
            return;
        case kData: {
            if (!running_.active || running_.op != kProgram) return;
            if (!error_ && uint64_t{address_} < medium_->size()) {  // bytes past the end are dropped
                if (page_.empty()) pageStart_ = address_;
                // Bytes are stored least significant first: 0x11223344 becomes 44 33 22 11.
                for (unsigned i = 0; i < 4; ++i) page_.push_back(static_cast<uint8_t>(value >> (8 * i)));
            }
            // The address and word count advance even for dropped words, so the page boundaries
            // stay every 64 words from the start.
            address_ += 4;
            if (++running_.wordsMoved % kPageWords == 0) {
                commitPageLocked();
                busyLeft_ = busyReads_;
            }
            return;
        }
        default:
            return;
    }
}

void FlashEngine::setBusyReads(uint32_t reads) {
    std::lock_guard<std::mutex> guard(lock_);
    busyReads_ = reads;
}

void FlashEngine::setBusFailure(bool failing) {
    std::lock_guard<std::mutex> guard(lock_);
    busFailure_ = failing;
    // An explicit setting disarms any pending countdown from setBusFailureAfter.
    failureArmed_ = false;
}

void FlashEngine::countAccessLocked() {
    if (!failureArmed_) return;
    if (accessesBeforeFailure_ == 0) {
        busFailure_ = true;
        // Fires once. Clearing the failure later with setBusFailure(false) does not re-arm it.
        failureArmed_ = false;
        return;
    }
    --accessesBeforeFailure_;
}

void FlashEngine::setBusFailureAfter(uint64_t accesses) {
    std::lock_guard<std::mutex> guard(lock_);
    failureArmed_ = true;
    accessesBeforeFailure_ = accesses;
}

void FlashEngine::setIdentification(uint32_t word) {
    std::lock_guard<std::mutex> guard(lock_);
    identification_ = word;
}

uint64_t FlashEngine::statusReads() {
    std::lock_guard<std::mutex> guard(lock_);
    return statusReads_;
}

bool FlashEngine::writeEnabled() {
    std::lock_guard<std::mutex> guard(lock_);
    return writeEnabled_;
}

std::vector<uint32_t> FlashEngine::startedOps() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
}

}  // namespace hosthw::flash

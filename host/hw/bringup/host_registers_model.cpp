/*
 * Answers a fixed set of bring-up registers. covers accepts exactly six addresses, read serves the
 * FPGA revision pair and the IF board revision, and write only appends to a log that writesTo
 * filters by address. Every method takes the one mutex, so setters called from a test thread never
 * interleave with bus accesses.
 */
#include "host/hw/bringup/host_registers_model.h"

namespace hosthw::bringup {

bool HostRegistersModel::covers(uint32_t address) const {
    switch (address) {
        case kDeviceRevision:
        case kDeviceOldestCompatRev:
        case kAuxResetSetup:
        case kIrqControl:
        case kIfBoardRevision:
        case kIfIrqReg:
            return true;
        default:
            return false;
    }
}

uint32_t HostRegistersModel::read(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (address) {
        case kDeviceRevision:
            return fpgaRevision_;
        case kDeviceOldestCompatRev:
            return fpgaOldest_;
        case kIfBoardRevision:
            // The IF revision reads back complemented and cut to four bits: the default 3 reads as
            // ~3 & 0xF = 0xC, and a revision of 0x13 would read the same as 3.
            return ~ifRevision_ & 0xFu;
        default:
            return 0;  // the pulse and set-up registers read nothing back
    }
}

void HostRegistersModel::write(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Writes change no register state. Every write, including the interrupt pulses, is kept in
    // order, and nothing in this class ever clears the log.
    writes_.push_back({address, value});
}

void HostRegistersModel::setFpgaRevision(uint32_t revision, uint32_t oldestCompatible) {
    std::lock_guard<std::mutex> guard(lock_);
    fpgaRevision_ = revision;
    fpgaOldest_ = oldestCompatible;
}

void HostRegistersModel::setIfRevision(uint32_t revision) {
    std::lock_guard<std::mutex> guard(lock_);
    ifRevision_ = revision;
}

// Values come back in write order; an address never written gives an empty vector.
std::vector<uint32_t> HostRegistersModel::writesTo(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint32_t> out;
    for (const Logged& logged : writes_) {
        if (logged.address == address) out.push_back(logged.value);
    }
    return out;
}

}  // namespace hosthw::bringup

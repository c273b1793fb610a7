/*
 * Implements the peer-to-peer and user-path controls by turning each request into single-bit field
 * writes, strobes and whole-register reads on an engine's map. setBit writes one bit through
 * writeField with a one-bit mask. strobe chains three of those writes so each edge is its own
 * update. readWhole refreshes a record and returns its cached value. Readers return a neutral
 * value at once when the status already holds an error. UserGenControl reads its presence bit at
 * construction, and every later call is gated on the cached copy of that register.
 */
#include "core/primitives/ifw/p2p_controls.h"

#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/done_poll.h"
#include "core/primitives/ifw/register_fields.h"

namespace wqtifwprim {

namespace {

// The mask is 1 << bit and the shift is bit. For bit 5 the mask is 0x20, so a value of 1 lands as
// 0x20 and the record's other bits are not part of the field.
template <typename Record>
void setBit(Record& record, u32 bit, bool value, tStatus& status) {
    writeField(record, 1ull << bit, bit, value ? 1 : 0, status);
}

// Clear, set, clear: each edge its own write (the leading clear only when needed).
template <typename Record>
void strobe(Record& record, u32 bit, tStatus& status) {
    setBit(record, bit, false, status);
    setBit(record, bit, true, status);
    setBit(record, bit, false, status);
}

template <typename Record>
u64 readWhole(Record& record, tStatus& status) {
    record.refresh(status);  // a failed read leaves the cached value
    return static_cast<u64>(record.value);
}

// Bit positions in the status registers: the P2P FIFO-empty bit in the generation P2P status, and
// the FIFO-empty and flag bits in the generation user status.
constexpr u32 kP2PFifoEmptyBit = 1;
constexpr u32 kUserFifoEmptyBit = 9;
constexpr u32 kUserStatusFlagBit = 10;

}  // namespace

// ---- AcqP2PControl ----------------------------------------------------------------------------------

void AcqP2PControl::setEnable(bool enable, tStatus& status) {
    setBit(registers_->AcquisitionP2PControl, 0, enable, status);
}

void AcqP2PControl::setControlBit1(u32 value, tStatus& status) {
    setBit(registers_->AcquisitionP2PControl, 1, (value & 1u) != 0, status);
}

// Only two writes, set then clear, so unlike strobe there is no leading clear.
void AcqP2PControl::strobeControlBit3(tStatus& status) {
    setBit(registers_->AcquisitionP2PControl, 3, true, status);
    setBit(registers_->AcquisitionP2PControl, 3, false, status);
}

void AcqP2PControl::strobeControlBit2(tStatus& status) { strobe(registers_->AcquisitionP2PControl, 2, status); }

// The second fatal check keeps a failed strobe of bit 4 from being followed by a read. The result
// is the upper 32 bits of the 64-bit samples-in-endpoint record.
u32 AcqP2PControl::latchAndReadSamplesHigh(tStatus& status) {
    if (status.isFatal()) return 0;
    strobe(registers_->AcquisitionP2PControl, 4, status);
    if (status.isFatal()) return 0;
    return static_cast<u32>(readWhole(registers_->P2PSamplesInEndpoint, status) >> 32);
}

void AcqP2PControl::setSamplesToTransfer(i64 count, tStatus& status) {
    // Bit 5 is set for zero and for positive counts. The count is always written, and a negative
    // one goes out as its two's complement: -1 becomes 0xFFFFFFFFFFFFFFFF.
    setBit(registers_->AcquisitionP2PControl, 5, count >= 0, status);
    writeWhole(registers_->P2PSamplesToTransfer, static_cast<u64>(count), status);
}

bool AcqP2PControl::readStatusBit(tStatus& status) {
    if (status.isFatal()) return false;
    // Only bit 0 of the refreshed record is returned.
    return (readWhole(registers_->P2PStatusBit62, status) & 1u) != 0;
}

u32 AcqP2PControl::readRegister63(tStatus& status) {
    if (status.isFatal()) return 0;
    return static_cast<u32>(readWhole(registers_->P2PStatusWord63, status));
}

u32 AcqP2PControl::readSamplesInEndpoint(tStatus& status) {
    if (status.isFatal()) return 0;
    return static_cast<u32>(readWhole(registers_->P2PSamplesInEndpoint, status));
}

i64 AcqP2PControl::readSignedCount(tStatus& status) {
    if (status.isFatal()) return 0;
    // The 64-bit record is reinterpreted as signed, so a value with its top bit set comes out
    // negative. That value is still returned after the error is set.
    const i64 count = static_cast<i64>(readWhole(registers_->P2PStatusValue65, status));
    if (count < 0) QO_SET_STATUS(status, cbak::kPrimitiveMissing);
    return count;
}

bool AcqP2PControl::readEngineFlag(tStatus& status) {
    if (status.isFatal()) return false;
    return (readWhole(registers_->EngineStatusBit25, status) & 1u) != 0;
}

// ---- GenP2PControl ----------------------------------------------------------------------------------

void GenP2PControl::setEnable(bool enable, tStatus& status) {
    setBit(registers_->GenerationP2PControl, 0, enable, status);
}

void GenP2PControl::strobeControlBit1(tStatus& status) { strobe(registers_->GenerationP2PControl, 1, status); }

// Pulses bit 2, then bit 6, then polls. The poll expects bit 1 of the generation P2P status to
// read 1, and its result is not checked here; the status carries any failure.
void GenP2PControl::drain(tStatus& status) {
    strobe(registers_->GenerationP2PControl, 2, status);
    strobe(registers_->GenerationP2PControl, 6, status);
    pollBit(registers_->GenerationP2PStatus, kP2PFifoEmptyBit, 1, status);
}

u32 GenP2PControl::latchAndReadRegister65High(tStatus& status) {
    if (status.isFatal()) return 0;
    strobe(registers_->GenerationP2PControl, 5, status);
    if (status.isFatal()) return 0;
    return static_cast<u32>(readWhole(registers_->P2PStatusPairB, status) >> 32);
}

void GenP2PControl::setNumberOfSamples(i64 count, tStatus& status) {
    // Unlike the acquisition side, a zero or negative count clears bit 4 and writes no count at
    // all.
    setBit(registers_->GenerationP2PControl, 4, count > 0, status);
    if (count > 0) writeWhole(registers_->P2PNumberOfSamples, static_cast<u64>(count), status);
}

void GenP2PControl::setFullnessTriggerLevel(const i64& level, tStatus& status) {
    setBit(registers_->GenerationP2PControl, 3, level > 0, status);
    // For a level of zero or below, the cleared enable bit is the only write.
    if (status.isFatal() || level <= 0) return;
    // The field is the low 32 bits. A level of 0xFFFFFFFF is written, while 0x100000000 is refused
    // after bit 3 was already set.
    if (level > 0xFFFFFFFFll) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    writeField(registers_->P2PEndpointFullnessTriggerLevel, 0xFFFFFFFFull, 0, static_cast<u64>(level), status);
}

u32 GenP2PControl::readRegister64Low(tStatus& status) {
    if (status.isFatal()) return 0;
    return static_cast<u32>(readWhole(registers_->P2PStatusPairA, status));
}

u32 GenP2PControl::readRegister64High(tStatus& status) {
    if (status.isFatal()) return 0;
    return static_cast<u32>(readWhole(registers_->P2PStatusPairA, status) >> 32);
}

u32 GenP2PControl::readRegister65Low(tStatus& status) {
    if (status.isFatal()) return 0;
    return static_cast<u32>(readWhole(registers_->P2PStatusPairB, status));
}

bool GenP2PControl::readStatusBit(tStatus& status) {
    if (status.isFatal()) return false;
    return (readWhole(registers_->GenerationP2PStatus, status) & 1u) != 0;
}

bool GenP2PControl::readEngineFlag(tStatus& status) {
    // Returns true on an existing error, the opposite of the acquisition reader, which returns
    // false.
    if (status.isFatal()) return true;
    return (readWhole(registers_->EngineStatusBit46, status) & 1u) != 0;
}

// ---- UserGenControl ---------------------------------------------------------------------------------

UserGenControl::UserGenControl(Registers* registers, tStatus& status) : registers_(registers) {
    // On an existing error no refresh happens, so present() sees whatever value the map's cache
    // already holds.
    if (status.isFatal()) return;
    registers_->GenerationUserStatus.refresh(status);
}

// Bit 0 of the cached user status. readWhole in readUserStatus refreshes that same record, so
// later calls see the latest read rather than the constructor's.
bool UserGenControl::present() const { return (registers_->GenerationUserStatus.value & 1u) != 0; }

void UserGenControl::startUserPath(tStatus& status) {
    if (status.isFatal() || !present()) return;
    // Sets the path enable (bit 3) and leaves it set, then pulses bit 0.
    setBit(registers_->GenerationUserControl, 3, true, status);
    strobe(registers_->GenerationUserControl, 0, status);
}

void UserGenControl::stopUserPath(tStatus& status) {
    if (status.isFatal() || !present()) return;
    strobe(registers_->GenerationUserControl, 1, status);
    strobe(registers_->GenerationUserControl, 2, status);
    // If the FIFO never reports empty, bit 3 stays set and the path remains enabled.
    if (!pollBit(registers_->GenerationUserStatus, kUserFifoEmptyBit, 1, status)) return;
    setBit(registers_->GenerationUserControl, 3, false, status);
}

void UserGenControl::readUserStatus(u32& flag, u32& engineFlag, tStatus& status) {
    if (status.isFatal()) return;
    if (!present()) {
        // Without the user path both outputs are reported as 0 and no register is read.
        flag = 0;
        engineFlag = 0;
        return;
    }
    // engineFlag is bit 0 of the engine status record. flag is bit 10 of the user status, for
    // example 0x400 gives 1.
    engineFlag = static_cast<u32>(readWhole(registers_->EngineStatusBit46, status) & 1u);
    flag = static_cast<u32>((readWhole(registers_->GenerationUserStatus, status) >> kUserStatusFlagBit) & 1u);
}

}  // namespace wqtifwprim

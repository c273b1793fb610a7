/*
 * Implements the shared-register and power-regulation controls. Each builds an
 * InstructionTargetMXRM over its context and a register map over that accessor, then checks the
 * block version into the caller's status. Every write goes through writeFieldAlways, so the cached
 * value takes the field and the register is written even when unchanged.
 */
#include "core/primitives/ifw/shared_registers.h"

#include "core/primitives/ifw/register_fields.h"

namespace wqtifwprim {

namespace {

constexpr u32 kWholeWindow = 0xFFFFFFFFu;
constexpr u16 kRequesterVersion = 1;

// A null context gives kStatusBadSize; otherwise the block must accept requester version 1
// exactly. An error already in status skips both.
void checkBlock(const qoifw::ContextInterface* context, tStatus& status) {
    if (status.isFatal()) return;
    if (context == nullptr) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    context->checkVersion(kRequesterVersion, kRequesterVersion, true, nullptr, nullptr, status);
}

}  // namespace

SharedRegisters::SharedRegisters(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context,
                                 tStatus& status)
    : access_(target, context, true), registers_(&access_, 0, 0, kWholeWindow) {
    // The members are built before this check, so a failed check still leaves a constructed object
    // with the error in status.
    checkBlock(context, status);
}

void SharedRegisters::strobeRegister6Bit0(tStatus& status) {
    // Both writes always flush, so the register sees 1 then 0 even if the cache already holds 0; a
    // fatal first write skips the second.
    writeFieldAlways(registers_.SharedPulseBit, 1, 0, 1, status);
    writeFieldAlways(registers_.SharedPulseBit, 1, 0, 0, status);
}

PowerRegulation::PowerRegulation(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context,
                                 tStatus& status)
    : access_(target, context, true), registers_(&access_, 0, 0, kWholeWindow) {
    checkBlock(context, status);
}

void PowerRegulation::setEnable(bool enable, tStatus& status) {
    // Disabling clears all of register 1 before bit 32 of register 2; enabling leaves register 1
    // as it is.
    if (!enable) writeFieldAlways(registers_.RegulationWord, ~u64{0}, 0, 0, status);
    writeFieldAlways(registers_.RegulationControl, 1ull << 32, 32, enable ? 1 : 0, status);
}

void PowerRegulation::programRegister2Low(u32 value, tStatus& status) {
    writeFieldAlways(registers_.RegulationControl, 0xFFFFFFFFull, 0, value, status);
}

void PowerRegulation::programRegister2Bits40To47(u8 value, tStatus& status) {
    // For example, value 0xAB lands as 0xAB << 40 in bits 40-47, and the other bits keep their
    // cached values.
    writeFieldAlways(registers_.RegulationControl, 0xFFull << 40, 40, value, status);
}

void PowerRegulation::programRegister3Low(u32 value, tStatus& status) {
    writeFieldAlways(registers_.RegulationSetting, 0xFFFFFFFFull, 0, value, status);
}

u64 PowerRegulation::readRegister6(tStatus& status) {
    // The cache is returned after refresh, whatever refresh did.
    registers_.RegulationReading.refresh(status);
    return registers_.RegulationReading.value;
}

}  // namespace wqtifwprim

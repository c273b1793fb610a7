/*
 * Drives one acquisition engine's data path through its register map. Numbered actions go through
 * runActionList with an EngineHandshake, and values the map does not cover land in a per-action
 * lambda. Status checks come from three auto-reserving check pools. Readbacks of reported values
 * and the post-route delay use register values that the constructor refreshes, so those reads
 * assume construction succeeded. Program calls write whole registers or single fields. Unsupported
 * operations either report not-supported or refuse the request. DSPScaleDataByTwoControl writes
 * one bit of the same map on its own.
 */
#include "core/primitives/ifw/acq_data_path_control.h"

#include "core/primitives/ifw/engine_handshakes.h"

namespace wqtifwprim {

// The activity member is built in the initializer list, before the engine index is checked, so it
// exists even when the body bails out early.
AcqDataPathControl::AcqDataPathControl(Registers* registers, u8 subsystemId, u8 engineIndex, u16 engineVersion,
                                       RegisterPoller::PollerStore* pollers,
                                       StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools,
                                       rfvrdreserve::iDeviceActivityAccessRegistry* activityManager, tStatus& status)
    : registers_(registers),
      subsystemId_(subsystemId),
      pollers_(pollers),
      check0_(subsystemId, checkPools),
      check1_(subsystemId, checkPools),
      check2_(subsystemId, checkPools),
      shared_(registers),
      preRouteTriggerDelayConfig_(false, 32, 16),
      triggerOffsetConfig_(true, 32, 16),
      reportedValueAConfig_(false, 16, 8),
      reportedValueBConfig_(false, 16, 8),
      timestampConfig_(false, 64, 0),
      postRouteToTimestampConfig_(false, 16, 8),
      engineVersion_(engineVersion),
      activity_(engineDescriptor(engineIndex, "Acquisition Engine", "Acquisition Engine:1"), this, activityManager,
                status) {
    // When the index is rejected, the cached registers below stay unrefreshed, and later readbacks
    // see whatever the cache held.
    if (!engineIndexAccepted(engineIndex, status)) return;
    // These two refreshes are the only ones shown for the registers behind getReportedValueA/B and
    // getPostRouteToTimestampDelay, which read the cached value without refreshing.
    registers_->PFI0FpgaDelay.refresh(status);
    registers_->DataPathStatusWord29.refresh(status);
}

void AcqDataPathControl::executeActions(const u32* actions, u32 count, tStatus& status) {
    Registers& r = *registers_;
    // The handshake bundles control bit 40, status bit 47, the subsystem and the pollers, so
    // runActionList can use them for actions it handles itself.
    const EngineHandshake engine{r.DataPathControlBit40, r.DataPathStatusBit47, subsystemId_, pollers_};
    runActionList(actions, count, r, engine, status, [&](u32 action) {
        switch (action) {
            case 4: {
                // Only the first three strobes count in pulseStrobes, so this pulses the pattern
                // 0b111 (7) onto the low three bits of status register 42.
                datapathki::DataPathStrobes strobes{{1, 1, 1, 0, 0}};
                pulseStrobes(strobes, status);
                break;
            }
            case 5: strobeBit0(r.DataPathControlBit43, status); break;
            // The strobe of bit 30 runs inside withoutWriteCompletion, which wraps the write for
            // this one action only.
            case 6: withoutWriteCompletion(r, [&] { strobeBit0(r.DataPathControlBit30, status); }); break;
            case 7: enginePoll(r.DataPathStatusBit31, subsystemId_, pollers_, status); break;
            case 8: strobeBit0(r.DataPathControlBit41, status); break;
            // Action 9 is accepted and does nothing, unlike unknown values, which fall to
            // refuseRequest.
            case 9: break;
            default: refuseRequest(status); break;
        }
    });
}

// If a fatal status is set, or any check cannot be taken, the method returns before touching
// result, so the caller's record keeps its old contents.
void AcqDataPathControl::checkStatus(datapathki::DataPathStatus& result, tStatus& status) {
    if (status.isFatal()) return;
    StatusRegisterCheck::AutoReservationStatusRegisterCheck* checks[kCheckCount] = {&check0_, &check1_, &check2_};
    StatusRegisterCheck::StatusRegisterCheckWithRedirection* taken[kCheckCount] = {};
    for (u32 i = 0; i < kCheckCount; ++i) {
        // A null check with a non-fatal status also ends the call silently, and checks already
        // taken are left as they are.
        taken[i] = checks[i]->get(status);
        if (status.isFatal() || taken[i] == nullptr) return;
    }
    CheckOutcome outcomes[kCheckCount];
    for (u32 i = 0; i < kCheckCount; ++i)
        outcomes[i] = runStatusCheck(*taken[i], registers_->AcquisitionDSPStatus48, u64{1} << i, status);
    result.error0 = outcomes[0].error;
    result.error1 = outcomes[1].error;
    result.error2 = outcomes[2].error;
    result.listStatus0 = 0;
    result.listStatus1 = 0;
    // Nothing flagged says so, whatever the caller left in the record.
    result.listFlagged = false;
    // Only the lowest-numbered flagged check supplies the list words. For example, if checks 1 and
    // 2 both flag, check 1's words are reported.
    for (const CheckOutcome& outcome : outcomes) {
        if (!outcome.flagged) continue;
        result.listFlagged = true;
        result.listStatus0 = outcome.listStatus0;
        result.listStatus1 = outcome.listStatus1;
        break;
    }
}

void AcqDataPathControl::pulseStrobes(const datapathki::DataPathStrobes& strobes, tStatus& status) {
    if (status.isFatal()) return;
    // Any nonzero strobe byte counts as 1. For strobes {0, 5, 1, ...}, bits is 0b110 = 6, and
    // strobes 3 and 4 are ignored.
    const u64 bits = u64{strobes.strobe[0] != 0} | u64{strobes.strobe[1] != 0} << 1 | u64{strobes.strobe[2] != 0} << 2;
    // With no strobe set, nothing is written, so the register field is not cycled.
    if (bits == 0) return;
    writeField(registers_->AcquisitionDSPStatus42, 0x7, 0, bits, status);
    // Writing the pattern and then zero makes a pulse, leaving the three-bit field cleared
    // afterwards.
    writeField(registers_->AcquisitionDSPStatus42, 0x7, 0, 0, status);
}

bool AcqDataPathControl::isIdle(tStatus& status) {
    if (status.isFatal()) return false;
    // The register is refreshed before reading, so bit 0 reflects the hardware at this call rather
    // than the cache.
    registers_->EngineStatusBit25.refresh(status);
    return (registers_->EngineStatusBit25.value & 1u) != 0;
}

void AcqDataPathControl::getDSPDynamicDelayRange(u32&, u32&, tStatus& status) {
    // Dynamic delay is not available here, so the output range arguments are left unwritten.
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}

void AcqDataPathControl::programDSPDynamicDelay(i32, tStatus& status) {
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}

void AcqDataPathControl::programControlBit(bool, tStatus& status) {
    // This uses refuseRequest rather than reportNotSupported, so callers see a different status
    // from the dynamic-delay calls.
    if (status.isNotFatal()) refuseRequest(status);
}

void AcqDataPathControl::getReportedValueA(Number& value, tStatus& status) {
    if (status.isFatal()) return;
    // Takes bits 48-63 of the cached value. For 0x1234_0000_0000_0000, the raw value is 0x1234,
    // read with reportedValueAConfig_.
    value = Number((registers_->PFI0FpgaDelay.value >> 48) & 0xFFFF, reportedValueAConfig_);
}

void AcqDataPathControl::getReportedValueB(Number& value, tStatus& status) {
    if (status.isFatal()) return;
    // Takes bits 16-31 of the same cached register, so A and B come from one refresh.
    value = Number((registers_->PFI0FpgaDelay.value >> 16) & 0xFFFF, reportedValueBConfig_);
}

void AcqDataPathControl::unsupportedOperation(u32, tStatus& status) {
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}

void AcqDataPathControl::getPreRouteTriggerDelayFxpConfig(Configuration& config, tStatus& status) {
    if (status.isNotFatal()) config = preRouteTriggerDelayConfig_;
}

void AcqDataPathControl::getTriggerOffsetFxpConfig(Configuration& config, tStatus& status) {
    if (status.isNotFatal()) config = triggerOffsetConfig_;
}

void AcqDataPathControl::getTimestampTraits(u32& traits, Configuration& config, tStatus& status) {
    if (status.isFatal()) return;
    // For example, an engine version of 2 gives traits 1, and a version of 3 or later gives 2.
    traits = engineVersion_ < kTimestampTraitsVersion ? 1 : 2;
    config = timestampConfig_;
}

void AcqDataPathControl::getPostRouteToTimestampDelay(Number& delay, tStatus& status) {
    if (status.isFatal()) return;
    // Only the low 16 bits of the cached status word 29 are used.
    delay = Number(registers_->DataPathStatusWord29.value & 0xFFFF, postRouteToTimestampConfig_);
}

void AcqDataPathControl::programPreRouteTriggerDelay(const Number& delay, tStatus& status) {
    writeWhole(registers_->PreRouteTriggerDelay, delay.getRawBits(), status);
}
void AcqDataPathControl::programStartTriggerOffset(const Number& offset, tStatus& status) {
    writeWhole(registers_->StartTriggerOffset, offset.getRawBits(), status);
}
void AcqDataPathControl::programReferenceTriggerOffset(const Number& offset, tStatus& status) {
    writeWhole(registers_->ReferenceTriggerOffset, offset.getRawBits(), status);
}
void AcqDataPathControl::programAdvanceTriggerOffset(const Number& offset, tStatus& status) {
    writeWhole(registers_->AdvanceTriggerOffset, offset.getRawBits(), status);
}
void AcqDataPathControl::programAsyncReferenceTimestampOffset(const Number& offset, tStatus& status) {
    writeWhole(registers_->AsyncReferenceTimestampOffset, offset.getRawBits(), status);
}

void AcqDataPathControl::programTimestampPrecision(u32 precision, tStatus& status) {
    // Any nonzero precision writes 1. For example, precision 5 and precision 1 program the same
    // register value.
    writeWhole(registers_->DataPathControlBit32, precision != 0 ? 1 : 0, status);
}

void AcqDataPathControl::programReportAyncReferenceTimestamp(bool report, tStatus& status) {
    if (status.isFatal()) return;
    // Older engines get not-supported and no write is made, matching the traits value of 1 that
    // getTimestampTraits reports for them.
    if (engineVersion_ < kTimestampTraitsVersion) {
        cbak::reportNotSupported(status);
        return;
    }
    writeField(registers_->DataPathControlBit27, 1, 0, report ? 1 : 0, status);
}

void AcqDataPathControl::programRxBufferPathDelay(const Number& delay, tStatus& status) {
    writeWhole(registers_->RxBufferPathDelay, delay.getRawBits(), status);
}

void DSPScaleDataByTwoControl::programScaleDataByTwo(bool enable, tStatus& status) {
    writeField(registers_->DSPScaleDataByTwo, 1, 0, enable ? 1 : 0, status);
}

void DSPScaleDataByTwoControl::markDirty(tStatus& status) {
    // Only the dirty flag changes, and no register write is made.
    if (status.isNotFatal()) registers_->DSPScaleDataByTwo.dirty = true;
}

}  // namespace wqtifwprim

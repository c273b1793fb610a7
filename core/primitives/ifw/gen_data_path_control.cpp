/*
 * Drives one generation engine's DSP data path through its register map. Numbered actions run the
 * start, stop and done handshakes shared with the acquisition side, plus this engine's strobe and
 * flush steps, and each setter writes fields of the map's cached registers. A flush (action 6) and
 * its wait (action 7) work as a pair: 6 sets the cached dynamic delay aside and zeroes it, and 7
 * waits for the flush-done bit and writes the saved value back. The coarse limit and the
 * fixed-point pair are read once at construction, and the delay range and both reported values
 * come from those cached reads.
 */
#include "core/primitives/ifw/gen_data_path_control.h"

#include "core/primitives/ifw/engine_handshakes.h"

namespace wqtifwprim {

// The activity access is built before the index check. An index above 1 gives it a null
// descriptor, so its text stays empty.
GenDataPathControl::GenDataPathControl(Registers* registers, u8 subsystemId, u8 engineIndex,
                                       RegisterPoller::PollerStore* pollers,
                                       StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools,
                                       rfvrdreserve::iDeviceActivityAccessRegistry* activityManager, tStatus& status)
    : registers_(registers),
      subsystemId_(subsystemId),
      pollers_(pollers),
      check_(subsystemId, checkPools),
      shared_(registers),
      coarseLimit_(0),
      delayStep_(kDelayStep),
      savedDelay_(0),
      delaySaved_(false),
      markerOffsetConfig_(true, 32, 16),
      postRouteEventDelayConfig_(false, 32, 16),
      reportedValueAConfig_(false, 16, 8),
      reportedValueBConfig_(false, 16, 8),
      activity_(engineDescriptor(engineIndex, "Generation Engine", "Generation Engine:1"), this, activityManager,
                status) {
    // An index above 1 stops here and leaves coarseLimit_ at 0, so the dynamic delay range becomes
    // 0..7 and the fixed-point pair is never read.
    if (!engineIndexAccepted(engineIndex, status)) return;
    registers_->DSPDynamicDelayCoarseLimit.refresh(status);
    coarseLimit_ = static_cast<u16>(registers_->DSPDynamicDelayCoarseLimit.value);
    // This is the only read of the pair: getReportedValueA and getReportedValueB decode this
    // cached value without refreshing it.
    registers_->DataPathFixedPointPair.refresh(status);
}

void GenDataPathControl::executeActions(const u32* actions, u32 count, tStatus& status) {
    Registers& r = *registers_;
    // Actions 1 and 2 toggle bit 0 of DataPathControlBit20, and action 3 waits for bit 0 of
    // DataPathStatusBit21.
    const EngineHandshake engine{r.DataPathControlBit20, r.DataPathStatusBit21, subsystemId_, pollers_};
    runActionList(actions, count, r, engine, status, [&](u32 action) {
        switch (action) {
            case 4: {
                datapathki::DataPathStrobes strobes{{1, 0, 0, 0, 0}};
                pulseStrobes(strobes, status);
                break;
            }
            case 5: break;
            case 6:
                // A second flush before the wait keeps the delay the first one set aside.
                if (!delaySaved_) {
                    // This takes the map's cached value, and no read of the register is made.
                    savedDelay_ = r.DSPDynamicDelay.value;
                    delaySaved_ = true;
                }
                programDSPDynamicDelay(0, status);
                // Writes are not awaited during this strobe, unlike the same clear-set-clear in
                // forceIdleVectorIntoSignalPath.
                withoutWriteCompletion(r, [&] { strobeBit0(r.DataPathControlBit30, status); });
                break;
            case 7:
                enginePoll(r.DataPathStatusBit31, subsystemId_, pollers_, status);
                // A flush that did not finish keeps the saved delay for the next wait.
                if (status.isFatal()) break;
                // The whole register is written, not the 24-bit field that programDSPDynamicDelay
                // uses, so the value returns exactly as it was cached. A wait with no earlier
                // flush writes 0.
                writeWhole(r.DSPDynamicDelay, delaySaved_ ? savedDelay_ : 0, status);
                if (status.isNotFatal()) {
                    savedDelay_ = 0;
                    delaySaved_ = false;
                }
                break;
            default: refuseRequest(status); break;
        }
    });
}

void GenDataPathControl::checkStatus(datapathki::DataPathStatus& result, tStatus& status) {
    if (status.isFatal()) return;
    StatusRegisterCheck::StatusRegisterCheckWithRedirection* check = check_.get(status);
    // A failed or empty reservation of the check returns with result untouched.
    if (status.isFatal() || check == nullptr) return;
    // The check tests bit 0 of DataPathStatusBit22. When the check is redirected into a list, the
    // outcome keeps its defaults, so error0 and listFlagged come back false and both list words
    // come back 0.
    const CheckOutcome outcome = runStatusCheck(*check, registers_->DataPathStatusBit22, 1, status);
    result.error0 = outcome.error;
    result.listFlagged = outcome.flagged;
    result.listStatus0 = outcome.listStatus0;
    result.listStatus1 = outcome.listStatus1;
}

void GenDataPathControl::pulseStrobes(const datapathki::DataPathStrobes& strobes, tStatus& status) {
    // Only the first strobe entry is acted on, and the other entries are ignored.
    if (status.isFatal() || strobes.strobe[0] == 0) return;
    writeField(registers_->DataPathControlBit23, 1, 0, 1, status);
    writeField(registers_->DataPathControlBit23, 1, 0, 0, status);
}

bool GenDataPathControl::isIdle(tStatus& status) {
    if (status.isFatal()) return false;
    registers_->EngineStatusBit46.refresh(status);
    // Bit 0 set means idle. A fatal status reports false without reading the register.
    return (registers_->EngineStatusBit46.value & 1u) != 0;
}

void GenDataPathControl::readDSPPipelineDelay(u32& delay, tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    r.DSPPipelineDelay.refresh(status);
    u32 total = static_cast<u32>(r.DSPPipelineDelay.value);
    // The total adds the base delay and both 16-bit halves of DSPPipelineDelayTerms, each half
    // taken from its own refresh: a base of 100 with terms 0x00030005 gives 100 + 3 + 5 = 108.
    r.DSPPipelineDelayTerms.refresh(status);
    total += static_cast<u32>((r.DSPPipelineDelayTerms.value >> 16) & 0xFFFF);
    r.DSPPipelineDelayTerms.refresh(status);
    total += static_cast<u32>(r.DSPPipelineDelayTerms.value & 0xFFFF);
    delay = total;
}

void GenDataPathControl::getDSPDynamicDelayRange(u32& minimum, u32& maximum, tStatus& status) {
    if (status.isFatal()) return;
    minimum = 0;
    // maximumDelay is (coarseLimit_ + 1) * 8 - 1, so a coarse limit of 15 gives 127.
    maximum = maximumDelay();
}

void GenDataPathControl::getDSPDynamicDelayRange(u32& minimum, u32& maximum, u32& step, tStatus& status) {
    if (status.isFatal()) return;
    getDSPDynamicDelayRange(minimum, maximum, status);
    step = delayStep_;
}

void GenDataPathControl::programDSPDynamicDelay(i32 delay, tStatus& status) {
    if (status.isFatal()) return;
    // With a coarse limit of 15, a delay of 100 splits into coarse 12 and fine 4 and is written as
    // 0xC04. A delay of 200 clamps to 127 and is written as 0xF07, and -5 becomes 0.
    u32 v = delay < 0 ? 0 : static_cast<u32>(delay);
    if (v > maximumDelay()) v = maximumDelay();
    const u64 coarse = v / kDelayStep;
    const u64 fine = v % kDelayStep;
    writeField(registers_->DSPDynamicDelay, 0xFFFFFFull, 0, coarse << 8 | fine, status);
}

void GenDataPathControl::programControlBit(bool value, tStatus& status) {
    writeField(registers_->DataPathControlBit28, 1, 0, value ? 1 : 0, status);
}

void GenDataPathControl::getReportedValueA(Number& value, tStatus& status) {
    if (status.isFatal()) return;
    // These are bits 32 to 47 of the pair, unsigned with 8 fraction bits, so a raw 0x0180 reads as
    // 1.5.
    value = Number((registers_->DataPathFixedPointPair.value >> 32) & 0xFFFF, reportedValueAConfig_);
}

void GenDataPathControl::getReportedValueB(Number& value, tStatus& status) {
    if (status.isFatal()) return;
    // These are the low 16 bits, in the same format as value A.
    value = Number(registers_->DataPathFixedPointPair.value & 0xFFFF, reportedValueBConfig_);
}

void GenDataPathControl::unsupportedOperation(u32, tStatus& status) {
    // The argument is ignored, and every call made with a clean status reports not supported.
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}

void GenDataPathControl::markDirty(tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    // The front-end delay is flagged here directly rather than through shared_.markDirty. The
    // handshake, strobe, post-route and Tx buffer registers are left unflagged.
    r.AnalogFrontEndDelay.dirty = true;
    r.DataPathControlBit28.dirty = true;
    r.MarkerOffset.dirty = true;
    r.DSPDynamicDelay.dirty = true;
    r.DataPathControlBit29.dirty = true;
    r.DataPathControlBit2C.dirty = true;
}

void GenDataPathControl::programEqBypass(bool bypass, tStatus& status) {
    writeField(registers_->DataPathControlBit29, 1, 0, bypass ? 1 : 0, status);
}

void GenDataPathControl::getMarkerOffsetFxpConfig(Configuration& config, tStatus& status) {
    if (status.isNotFatal()) config = markerOffsetConfig_;
}

void GenDataPathControl::programMarkerOffset(const Number& offset, tStatus& status) {
    if (status.isFatal()) return;
    Registers& r = *registers_;
    // The previous offset is decoded from the cached register in the signed 32-bit,
    // 16-fraction-bit format. Going from 2.0 to 1.5 pulses the strobe, while going from 2.0 to 2.5
    // does not.
    const Number previous(r.MarkerOffset.value, markerOffsetConfig_);
    const bool decreased = offset < previous;
    writeWhole(r.MarkerOffset, offset.getRawBits(), status);
    if (!decreased || status.isFatal()) return;
    writeField(r.EventControl, 1, 0, 1, status);
    if (status.isNotFatal()) {
        // The hardware clears the strobe itself.
        r.EventControl.value = static_cast<decltype(r.EventControl.value)>(r.EventControl.value & ~u64{1});
        // Clearing the bit in the cache along with the dirty flag lets the next decrease write the
        // 1 again.
        r.EventControl.dirty = false;
    }
}

void GenDataPathControl::getPostRouteEventDelayFxpConfig(Configuration& config, tStatus& status) {
    if (status.isNotFatal()) config = postRouteEventDelayConfig_;
}

void GenDataPathControl::programPostRouteEventDelay(const Number& delay, tStatus& status) {
    writeWhole(registers_->PostRouteEventDelay, delay.getRawBits(), status);
}

void GenDataPathControl::forceIdleVectorIntoSignalPath(tStatus& status) {
    // This is bit 0 cleared, set and cleared, with write completion left as the accessor has it.
    strobeBit0(registers_->DataPathControlBit2C, status);
}

void GenDataPathControl::programTxBufferPathDelay(const Number& delay, tStatus& status) {
    writeWhole(registers_->TxBufferPathDelay, delay.getRawBits(), status);
}

}  // namespace wqtifwprim

// datapathki::DataPathControlInterface: the data-path controls of both engines (start, stop and flush
// handshakes as numbered actions, delays, offsets and status checks). Every operation takes the status
// last and does nothing when it already holds an error. Two layers fill in the operations the other
// engine has as ones that do nothing.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/ifw/fixed_point.h"

namespace datapathki {

using nQOAPALS100::tStatus;
using qofxptype::Configuration;
using qofxptype::Number;

// One byte per strobe, where zero means off. AcqDataPathControl::pulseStrobes reads only the first
// three.
struct DataPathStrobes {
    u8 strobe[5];
};

// Filled by checkStatus. The three error flags come one per check, in check order.
struct DataPathStatus {
    bool error0;
    bool error1;
    bool error2;
    // When false, checkStatus sets both list words to 0.
    bool listFlagged;
    u64 listStatus0;
    u64 listStatus1;
};

// Heap-allocated through tHeapObject. The two subclasses below each supply empty overrides for the
// other engine's operations, so a concrete engine only overrides its own.
class DataPathControlInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~DataPathControlInterface() = default;
    // Actions are run in array order, and unknown codes are refused by the implementation.
    virtual void executeActions(const u32* actions, u32 count, tStatus& status) = 0;
    // An implementation may return early and leave result unwritten, so callers should not trust
    // it when the status is fatal.
    virtual void checkStatus(DataPathStatus& result, tStatus& status) = 0;
    virtual void pulseStrobes(const DataPathStrobes& strobes, tStatus& status) = 0;
    // In the acquisition engine, this returns false on a fatal status without reading hardware.
    virtual bool isIdle(tStatus& status) = 0;
    virtual void readDSPGroupDelay(Number& delay, tStatus& status) = 0;
    virtual void readDSPPipelineDelay(u32& delay, tStatus& status) = 0;
    // The acquisition engine reports not-supported here and leaves minimum and maximum unchanged.
    virtual void getDSPDynamicDelayRange(u32& minimum, u32& maximum, tStatus& status) = 0;
    virtual void programDSPDynamicDelay(i32 delay, tStatus& status) = 0;
    virtual void programControlBit(bool value, tStatus& status) = 0;
    virtual void getAnalogFrontEndDelayFxpConfig(Configuration& config, tStatus& status) = 0;
    virtual void programAnalogFrontEndDelay(const Number& delay, tStatus& status) = 0;
    virtual void getReportedValueA(Number& value, tStatus& status) = 0;
    virtual void getReportedValueB(Number& value, tStatus& status) = 0;
    // The argument is ignored by the acquisition engine, which only reports not-supported.
    virtual void unsupportedOperation(u32 argument, tStatus& status) = 0;
    // Sets dirty flags without writing anything to the registers.
    virtual void markDirty(tStatus& status) = 0;
    // Acquisition only.
    virtual void getPreRouteTriggerDelayFxpConfig(Configuration& config, tStatus& status) = 0;
    virtual void getTriggerOffsetFxpConfig(Configuration& config, tStatus& status) = 0;
    // Traits is set to 1 or 2 depending on the engine version, and config gets the timestamp
    // format.
    virtual void getTimestampTraits(u32& traits, Configuration& config, tStatus& status) = 0;
    virtual void getPostRouteToTimestampDelay(Number& delay, tStatus& status) = 0;
    virtual void programPreRouteTriggerDelay(const Number& delay, tStatus& status) = 0;
    virtual void programStartTriggerOffset(const Number& offset, tStatus& status) = 0;
    virtual void programReferenceTriggerOffset(const Number& offset, tStatus& status) = 0;
    virtual void programAdvanceTriggerOffset(const Number& offset, tStatus& status) = 0;
    virtual void programAsyncReferenceTimestampOffset(const Number& offset, tStatus& status) = 0;
    virtual void programTimestampPrecision(u32 precision, tStatus& status) = 0;
    // Older acquisition engines reject this call with not-supported.
    virtual void programReportAyncReferenceTimestamp(bool report, tStatus& status) = 0;
    virtual void programRxBufferPathDelay(const Number& delay, tStatus& status) = 0;
    // Generation only.
    virtual void programEqBypass(bool bypass, tStatus& status) = 0;
    virtual void getMarkerOffsetFxpConfig(Configuration& config, tStatus& status) = 0;
    virtual void programMarkerOffset(const Number& offset, tStatus& status) = 0;
    virtual void getPostRouteEventDelayFxpConfig(Configuration& config, tStatus& status) = 0;
    virtual void programPostRouteEventDelay(const Number& delay, tStatus& status) = 0;
    virtual void forceIdleVectorIntoSignalPath(tStatus& status) = 0;
    virtual void programTxBufferPathDelay(const Number& delay, tStatus& status) = 0;
};

// The generation engine's base: the acquisition-only operations do nothing.
class DataPathGenControlInterface : public DataPathControlInterface {
  public:
    // These empty overrides ignore the status entirely, so a generation engine neither writes
    // outputs nor reports an error for these calls.
    void getPreRouteTriggerDelayFxpConfig(Configuration&, tStatus&) override {}
    void getTriggerOffsetFxpConfig(Configuration&, tStatus&) override {}
    void getTimestampTraits(u32&, Configuration&, tStatus&) override {}
    void getPostRouteToTimestampDelay(Number&, tStatus&) override {}
    void programPreRouteTriggerDelay(const Number&, tStatus&) override {}
    void programStartTriggerOffset(const Number&, tStatus&) override {}
    void programReferenceTriggerOffset(const Number&, tStatus&) override {}
    void programAdvanceTriggerOffset(const Number&, tStatus&) override {}
    void programAsyncReferenceTimestampOffset(const Number&, tStatus&) override {}
    void programTimestampPrecision(u32, tStatus&) override {}
    void programReportAyncReferenceTimestamp(bool, tStatus&) override {}
    void programRxBufferPathDelay(const Number&, tStatus&) override {}
};

// The acquisition engine's base: the generation-only operations do nothing.
class DataPathAcqControlInterface : public DataPathControlInterface {
  public:
    // These empty overrides leave outputs and status untouched when called on an acquisition
    // engine.
    void programEqBypass(bool, tStatus&) override {}
    void getMarkerOffsetFxpConfig(Configuration&, tStatus&) override {}
    void programMarkerOffset(const Number&, tStatus&) override {}
    void getPostRouteEventDelayFxpConfig(Configuration&, tStatus&) override {}
    void programPostRouteEventDelay(const Number&, tStatus&) override {}
    void forceIdleVectorIntoSignalPath(tStatus&) override {}
    void programTxBufferPathDelay(const Number&, tStatus&) override {}
};

}  // namespace datapathki

// What the two engines' data-path controls share: the group and pipeline delay reads and the analog
// front-end delay (AcqGenSharedControl), the idle report registered with the reservation back end
// (DeviceActivityAccess), and one status-register check.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/string.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/ifw/data_path_control_interface.h"
#include "core/primitives/ifw/register_fields.h"
#include "core/regaccess/listmode/status_check.h"
#include "core/reservation/interfaces.h"

namespace wqtifwprim {

using datapathki::Configuration;
using datapathki::Number;
using nQOAPALS100::tStatus;

// The registers of each engine that the shared operations use: both engines' maps name them alike.
template <typename Map>
struct SharedRegisterSet {
    static auto& groupDelay(Map& m) { return m.DSPGroupDelay; }
    static auto& pipelineDelay(Map& m) { return m.DSPPipelineDelay; }
    static auto& frontEndDelay(Map& m) { return m.AnalogFrontEndDelay; }
};

template <typename Map>
class AcqGenSharedControl : public nQOAPALS100::tHeapObject {
  public:
    explicit AcqGenSharedControl(Map* map) : map_(map), frontEndDelayConfig_(false, 64, 32) {}
    virtual ~AcqGenSharedControl() = default;

    // The whole 64-bit register with 32 fraction bits; a failed read gives the cached value.
    virtual void readDSPGroupDelay(Number& delay, tStatus& status) {
        if (status.isFatal()) return;
        auto& reg = SharedRegisterSet<Map>::groupDelay(*map_);
        reg.refresh(status);
        delay = Number(static_cast<u64>(reg.value), Configuration(false, 64, 32));
    }
    virtual void readDSPPipelineDelay(u32& delay, tStatus& status) {
        if (status.isFatal()) return;
        auto& reg = SharedRegisterSet<Map>::pipelineDelay(*map_);
        reg.refresh(status);
        delay = static_cast<u32>(reg.value);
    }
    virtual void getAnalogFrontEndDelayFxpConfig(Configuration& config, tStatus& status) {
        if (status.isFatal()) return;
        config = frontEndDelayConfig_;
    }
    // The number must come in the control's format (-52005 otherwise, nothing written).
    virtual void programAnalogFrontEndDelay(const Number& delay, tStatus& status) {
        if (status.isFatal()) return;
        if (delay.getConfiguration() != frontEndDelayConfig_) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        writeWhole(SharedRegisterSet<Map>::frontEndDelay(*map_), delay.getRawBits(), status);
    }
    virtual void markDirty(tStatus& status) {
        if (status.isFatal()) return;
        SharedRegisterSet<Map>::frontEndDelay(*map_).dirty = true;
    }

  private:
    Map* map_;
    Configuration frontEndDelayConfig_;
};

// An engine's idle report under its descriptor ("Generation Engine", "Acquisition Engine:1" ...),
// registered with the reservation back end for as long as the control lives.
class DeviceActivityAccess final : public rfvrdreserve::iDeviceActivityAccess {
  public:
    // A descriptor that cannot be copied leaves -52000 in the status and an empty text.
    DeviceActivityAccess(const char* descriptor, datapathki::DataPathControlInterface* owner,
                         rfvrdreserve::iDeviceActivityAccessRegistry* manager, tStatus& status)
        : owner_(owner), manager_(manager), id_(0) {
        if (descriptor != nullptr) {
            tStatus copy;
            descriptor_.assign(descriptor, copy);
            status.merge(copy);
        }
        if (manager_ != nullptr) {
            tStatus registration;
            id_ = manager_->registerDeviceActivityAccess(this, registration);
            if (registration.isFatal()) manager_ = nullptr;
            status.merge(registration);
        }
    }
    ~DeviceActivityAccess() override {
        if (manager_ == nullptr) return;
        tStatus local;
        manager_->unregisterDeviceActivityAccess(id_, local);
    }
    bool isIdle(rfvrdreserve::ReservationClientID, tStatus& status) const override { return owner_->isIdle(status); }
    const char* getDescriptor() const override { return descriptor_.c_str(); }
    rfvrdreserve::DeviceActivityContextID id() const { return id_; }

  private:
    qohtl::String descriptor_;
    datapathki::DataPathControlInterface* owner_;
    rfvrdreserve::iDeviceActivityAccessRegistry* manager_;
    rfvrdreserve::DeviceActivityContextID id_;
};

// The descriptor of engine 0 (name) or 1 (nameOfSecond), null for any other index.
inline const char* engineDescriptor(u8 engineIndex, const char* name, const char* nameOfSecond) {
    switch (engineIndex) {
        case 0: return name;
        case 1: return nameOfSecond;
        default: return nullptr;
    }
}

// A control is built for engine 0 or 1 only (kStatusInvalidParameter otherwise); false when the
// constructor stops here.
inline bool engineIndexAccepted(u8 engineIndex, tStatus& status) {
    if (engineIndex > 1 && status.isNotFatal()) QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidParameter);
    return status.isNotFatal();
}

struct CheckOutcome {
    bool error = false;
    bool flagged = false;
    u64 listStatus0 = 0;
    u64 listStatus1 = 0;
};

// One data-path check against the bits mask of reg: a list status check while a commit is snooped
// (error false), else the register (or a running list, or an assumed pass) and the list engine's word.
template <typename Record>
CheckOutcome runStatusCheck(StatusRegisterCheck::StatusRegisterCheckWithRedirection& check, Record& reg, u64 mask,
                            tStatus& status) {
    CheckOutcome out;
    if (status.isFatal()) return out;
    if (!check.isNotRedirected()) {
        listmodek::iListInstructionInserter* inserter = check.getInserter();
        inserter->setStatusCheckForNextRead(mask, 0, static_cast<u8>(check.getIndex()), check.getListInstructionFlag(),
                                            static_cast<u64>(reg.value), status);
        if (status.isNotFatal()) reg.refresh(status);
        inserter->clearStatusCheckForNextRead();
        return out;
    }
    bool ok = check.isListActive() || check.isAssumeSatisfied();
    if (!ok) {
        reg.refresh(status);
        ok = (static_cast<u64>(reg.value) & mask) == 0;
    }
    if (listmodek::CommandControl* control = check.getCommandControl()) {
        u32 bits = 0;
        control->readDeviceStatus(&bits, &out.listStatus0, &out.listStatus1, status);
        out.flagged = ((bits >> check.getIndex()) & 1u) != 0;
        out.error = !(ok && !out.flagged);
    } else {
        out.error = !ok;
    }
    return out;
}

// Clear, set, clear, each a write when the cached value changed.
template <typename Record>
void strobeBit0(Record& record, tStatus& status) {
    writeField(record, 1, 0, 0, status);
    writeField(record, 1, 0, 1, status);
    writeField(record, 1, 0, 0, status);
}

// Runs body with the map's writes not awaiting completion, then restores the accessor's flag.
template <typename Map, typename Body>
void withoutWriteCompletion(Map& map, Body&& body) {
    map.accessor->setWaitForWriteCompletion(false);
    body();
    map.accessor->restoreWaitForWriteCompletion();
}

}  // namespace wqtifwprim

// wqtifwprim::TriggerResources: one trigger control for every engine register context of the
// configured instances below a root (2402: generation, 2403: acquisition), over the maps that the
// register resources hold. A factory error stays in the factory's status and is reported by every
// later call.
#pragma once

#include "core/primitives/ifw/acq_trigger_control.h"
#include "core/primitives/ifw/gen_trigger_control.h"
#include "core/primitives/ifw/register_resources.h"
#include "core/primitives/ifw/subsystem_resources_map.h"

namespace wqtifwprim {

namespace internal {

class TriggerSubsystemResourcesFactory {
  public:
    TriggerSubsystemResourcesFactory(u8 acqInstance, AcqRegsResources* acq, u8 genInstance, GenRegsResources* gen,
                                     AcqTriggerControl::SharedRegisters* shared)
        : acqInstance_(acqInstance), acq_(acq), genInstance_(genInstance), gen_(gen), shared_(shared) {}
    bool matches(u64 info, u8) const;
    trigki::TriggerControlInterface* create(const qoifw::ContextInterface* root, const qoifw::ContextInterface* context,
                                            tStatus& status);
    const tStatus& status() const { return status_; }

  private:
    u8 acqInstance_;
    AcqRegsResources* acq_;
    u8 genInstance_;
    GenRegsResources* gen_;
    AcqTriggerControl::SharedRegisters* shared_;
    tStatus status_;
};

}  // namespace internal

class TriggerResources : public nQOAPALS100::tHeapObject {
  public:
    TriggerResources(u8 acqInstance, AcqRegsResources* acq, u8 genInstance, GenRegsResources* gen,
                     AcqTriggerControl::SharedRegisters* shared, const qoifw::ContextInterface* root);
    virtual ~TriggerResources() = default;
    // The controls of contexts of that subsystem marked dirty.
    virtual void markDirty(u8 subsystemId, tStatus& status);
    // Empty path -52005; a context without a control -52006.
    virtual trigki::TriggerControlInterface* getTriggerControl(const ContextPath& path, tStatus& status);

  private:
    internal::TriggerSubsystemResourcesFactory factory_;
    SubsystemResourcesMap<trigki::TriggerControlInterface, internal::TriggerSubsystemResourcesFactory> map_;
};

}  // namespace wqtifwprim

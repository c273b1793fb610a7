// The acquisition- and generation-register resources: one set per engine register context (uid 2403,
// 2402) below a root, each with its accessor, map and data-path control(s), found by context or path.
#pragma once

#include "core/primitives/ifw/acq_data_path_control.h"
#include "core/primitives/ifw/gen_data_path_control.h"
#include "core/primitives/ifw/subsystem_resources_map.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"

namespace wqtifwprim {

// What the register factories hand to every data-path control they build.
struct DataPathEnvironment {
    // Handed with each context to create the per-context InstructionTargetMXRM.
    qoifw::InstructionTarget* target = nullptr;
    // These three go unchanged to every data-path control; the resources classes never delete
    // them.
    RegisterPoller::PollerStore* pollers = nullptr;
    StatusRegisterCheck::StatusRegisterCheckPoolStore* checkPools = nullptr;
    rfvrdreserve::iDeviceActivityAccessRegistry* activityManager = nullptr;
};

namespace internal {

// One acquisition context's resources, owned by its map entry and deleted with the map; every
// member after the first failed step stays null.
struct AcqRegsSubsystemResources : nQOAPALS100::tHeapObject {
    qoifw::InstructionTargetMXRM* target = nullptr;
    AcqDataPathControl::Registers* registers = nullptr;
    AcqDataPathControl* dataPath = nullptr;
    DSPScaleDataByTwoControl* scaleByTwo = nullptr;
    // Errors from building these resources; kept here so the walk continues, and merged into the
    // caller's status on every lookup.
    tStatus status;
    ~AcqRegsSubsystemResources();
};

// Generation counterpart of the acquisition resources, without a scale control.
struct GenRegsSubsystemResources : nQOAPALS100::tHeapObject {
    qoifw::InstructionTargetMXRM* target = nullptr;
    GenDataPathControl::Registers* registers = nullptr;
    GenDataPathControl* dataPath = nullptr;
    tStatus status;
    ~GenRegsSubsystemResources();
};

class AcqRegsSubsystemResourcesFactory {
  public:
    static constexpr u16 kUid = 2403;
    explicit AcqRegsSubsystemResourcesFactory(const DataPathEnvironment& environment) : env_(environment) {}
    // Accepts a context whose info word has 2403 in its low 16 bits; the subsystem argument is
    // ignored.
    bool matches(u64 info, u8) const { return static_cast<u16>(info) == kUid; }
    AcqRegsSubsystemResources* create(const qoifw::ContextInterface* root, const qoifw::ContextInterface* context,
                                      tStatus& status);

  private:
    // A copy taken at construction, so the caller's struct need not outlive the factory.
    DataPathEnvironment env_;
};

class GenRegsSubsystemResourcesFactory {
  public:
    static constexpr u16 kUid = 2402;
    explicit GenRegsSubsystemResourcesFactory(const DataPathEnvironment& environment) : env_(environment) {}
    // Accepts info words whose low 16 bits are 2402, again ignoring the subsystem.
    bool matches(u64 info, u8) const { return static_cast<u16>(info) == kUid; }
    GenRegsSubsystemResources* create(const qoifw::ContextInterface* root, const qoifw::ContextInterface* context,
                                      tStatus& status);

  private:
    DataPathEnvironment env_;
};

}  // namespace internal

// Owns every acquisition resource below one root, all built once during construction; no later
// call adds or rebuilds entries.
class AcqRegsResources : public nQOAPALS100::tHeapObject {
  public:
    AcqRegsResources(const DataPathEnvironment& environment, const qoifw::ContextInterface* root);
    virtual ~AcqRegsResources() = default;
    // Every context of that subsystem: its stored error merged, then its controls marked dirty.
    virtual void markDirty(u8 subsystemId, tStatus& status);
    virtual AcqDataPathControl::Registers* getRegisters(const qoifw::ContextInterface* context, tStatus& status);
    virtual AcqDataPathControl::Registers* getRegisters(const ContextPath& path, tStatus& status);
    virtual AcqDataPathControl* getDataPathControl(const ContextPath& path, tStatus& status);
    virtual DSPScaleDataByTwoControl* getScaleDataByTwoControl(const ContextPath& path, tStatus& status);

  private:
    internal::AcqRegsSubsystemResources* merged(internal::AcqRegsSubsystemResources* resources, tStatus& status);
    // factory_ is declared before map_ because the map's constructor walks the tree and calls
    // factory_.create; swapping them would use an unconstructed factory.
    internal::AcqRegsSubsystemResourcesFactory factory_;
    SubsystemResourcesMap<internal::AcqRegsSubsystemResources, internal::AcqRegsSubsystemResourcesFactory> map_;
};

class GenRegsResources : public nQOAPALS100::tHeapObject {
  public:
    GenRegsResources(const DataPathEnvironment& environment, const qoifw::ContextInterface* root);
    virtual ~GenRegsResources() = default;
    virtual void markDirty(u8 subsystemId, tStatus& status);
    virtual GenDataPathControl::Registers* getRegisters(const qoifw::ContextInterface* context, tStatus& status);
    virtual GenDataPathControl::Registers* getRegisters(const ContextPath& path, tStatus& status);
    virtual GenDataPathControl* getDataPathControl(const ContextPath& path, tStatus& status);

  private:
    internal::GenRegsSubsystemResources* merged(internal::GenRegsSubsystemResources* resources, tStatus& status);
    internal::GenRegsSubsystemResourcesFactory factory_;
    // Same ordering rule as in AcqRegsResources: the factory must be built before the map walks.
    SubsystemResourcesMap<internal::GenRegsSubsystemResources, internal::GenRegsSubsystemResourcesFactory> map_;
};

}  // namespace wqtifwprim

// Plexo clock synchronisation: per engine (2400 generation, 2401 acquisition) a Plexo block (700) with
// a clock generator (701), a sync-pulse generator (702), one trigger synchroniser per trigger (704, the
// instance is the trigger index) and optionally a time-measurement engine (108). The resources find
// them below a root; a session configures the clock, adjusts it, fires sync pulses, synchronises
// triggers and measures time.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/map.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/ifw/register_fields.h"
#include "core/primitives/ifw/subsystem_resources_map.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regaccess/ifw/tdc_command_control.h"
#include "core/regmaps/ifw/basic_plexo_gen_regmap.h"
#include "core/regmaps/ifw/basic_sync_pulse_gen_regmap.h"
#include "core/regmaps/ifw/basic_trigger_sync_regmap.h"
#include "core/regmaps/ifw/wqt_acquisition_registers.h"
#include "core/regmaps/ifw/wqt_generation_registers.h"

// Four byte-sized settings for one trigger. A nonzero synchroniserEnable turns the synchroniser
// on, modeA and modeB must each be 0 or 1, and a nonzero useSynchroniser sets the trigger's bit in
// the engine's sync-master register.
struct plexosync_TriggerConfiguration {
    u8 synchroniserEnable;
    u8 modeA;
    u8 modeB;
    u8 useSynchroniser;
};
// Pins the layout at four bytes with no padding.
static_assert(sizeof(plexosync_TriggerConfiguration) == 4);

namespace wqtifwprim {

class PlexoGenerator : public nQOAPALS100::tHeapObject {
  public:
    using Registers = basicplexogenregmap::tBasicPlexoGenRegMap;
    // A coarse adjustment waits at most this long, also when asked to wait without limit (-1).
    static constexpr u64 kMaxCoarseWaitUs = 10'000'000;

    // Keeps the map pointer it is given. Inside PlexoSyncResource that map is a sibling member
    // built first.
    explicit PlexoGenerator(Registers* registers) : registers_(registers) {}
    virtual ~PlexoGenerator() = default;
    // first goes to the upper 32 bits of the settings register and second to the lower.
    virtual void configure(u32 first, u32 second, tStatus& status);
    virtual void setEnable(bool enable, tStatus& status);
    // Time-out in ms: -1 and anything above 10 s wait 10 s; below -1: -52005. A value of 0 does nothing.
    virtual void coarseAdjust(u32 value, i32 timeoutMs, tStatus& status);
    // Writes bit 0 of the pulse register once.
    virtual void reset(tStatus& status);
    // From the cache: no hardware access.
    virtual void getConfiguration(u32& first, u32& second);

  private:
    Registers* registers_;
};

class SyncPulseGenerator : public nQOAPALS100::tHeapObject {
  public:
    using Registers = basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap;
    explicit SyncPulseGenerator(Registers* registers) : registers_(registers) {}
    virtual ~SyncPulseGenerator() = default;
    // One write of bit 0 of the strobe register.
    virtual void generatePulse(tStatus& status);

  private:
    Registers* registers_;
};

class TriggerSynchronizer : public nQOAPALS100::tHeapObject {
  public:
    using Registers = basictriggersyncregmap::tBasicTriggerSyncRegMap;
    explicit TriggerSynchronizer(Registers* registers) : registers_(registers) {}
    virtual ~TriggerSynchronizer() = default;
    // Uses bit 0 of the control register. setModes uses bits 1 and 2 of the same register under
    // its own mask, so neither call overwrites the other.
    virtual void setEnable(bool enable, tStatus& status);
    // Each mode 0 or 1 (-52005 otherwise, nothing written); bit set for mode 0.
    virtual void setModes(u32 a, u32 b, tStatus& status);

  private:
    Registers* registers_;
};

// A block's accessor (bound to its context, awaiting write completion) and its map.
template <typename Map>
class PlexoSyncRegisters : public nQOAPALS100::tHeapObject {
  public:
    // Members are built in declaration order, so access_ exists before map_ receives its address.
    PlexoSyncRegisters(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context)
        : access_(target, context, true), map_(&access_, 0, 0, 0xFFFFFFFFu) {}
    virtual ~PlexoSyncRegisters() = default;
    // The pointer is valid only as long as this object lives.
    virtual Map* getRegisters() { return &map_; }

  private:
    qoifw::InstructionTargetMXRM access_;
    Map map_;
};

// Bundles an accessor, its map and one controller in a single allocation. registers_ is declared
// before controller_ so the map exists when the controller receives its pointer.
template <typename Controller>
class PlexoSyncResource : public nQOAPALS100::tHeapObject {
  public:
    using Registers = PlexoSyncRegisters<typename Controller::Registers>;
    PlexoSyncResource(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context)
        : registers_(target, context), controller_(registers_.getRegisters()) {}
    virtual ~PlexoSyncResource() = default;
    virtual Controller* getResourceController() { return &controller_; }

  private:
    Registers registers_;
    Controller controller_;
};

template <typename EngineMap>
class PlexoAdjuster : public nQOAPALS100::tHeapObject {
  public:
    explicit PlexoAdjuster(EngineMap* map) : map_(map) {}
    virtual ~PlexoAdjuster() = default;
    // Above 255: -52005, nothing written.
    virtual void applyMediumAdjustment(u32 value, tStatus& status) {
        if (status.isFatal()) return;
        if (value > 0xFF) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        writeField(map_->SyncSampleDelay, 0xFF, 0, value, status);
    }

  private:
    EngineMap* map_;
};

// The engine-independent face of the trigger-synchronisation control.
class TriggerSynchronizationInterface : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kMaxTriggers = 64;  // bits of the engine's sync-master register
    virtual ~TriggerSynchronizationInterface() = default;
    // Indices of 64 and above are refused (-52005) before any write.
    virtual void configureTriggerSynchronization(u32 index, const plexosync_TriggerConfiguration& configuration,
                                                 tStatus& status) = 0;
};

class AdjusterInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~AdjusterInterface() = default;
    virtual void applyMediumAdjustment(u32 value, tStatus& status) = 0;
};

template <typename EngineMap>
class TriggerSynchronizationControl final : public TriggerSynchronizationInterface {
  public:
    // Intrusive map entry keyed by the trigger synchroniser's instance number. It owns its
    // resource.
    struct MapContainer : nQOAPALS100::tHeapObject {
        qoitl_RBNode node;
        u32 key = 0;
        PlexoSyncResource<TriggerSynchronizer>* resource = nullptr;
    };

    // Each context is version-checked and keyed by its instance. The loop stops at the first error
    // and keeps the entries already inserted, which the destructor frees.
    TriggerSynchronizationControl(EngineMap* map, const qoifw::ContextVector& contexts,
                                  qoifw::InstructionTarget* target, tStatus& status)
        : map_(map) {
        for (u64 i = 0; i < contexts.size() && status.isNotFatal(); ++i) {
            const qoifw::ContextInterface* context = contexts[i];
            context->checkVersion(0, 0, true, nullptr, nullptr, status);
            const u32 index = context->getInfo(status).instance;
            if (status.isFatal()) return;
            auto* resource = new (status, true) PlexoSyncResource<TriggerSynchronizer>(target, context);
            auto* node = new (status, true) MapContainer;
            if (status.isFatal()) {
                delete resource;
                delete node;
                return;
            }
            node->key = index;
            node->resource = resource;
            synchronizers_.insert(node);
        }
    }
    // Entries are unlinked before they are freed, so the map never points at a deleted node.
    ~TriggerSynchronizationControl() override {
        while (!synchronizers_.empty()) {
            MapContainer* node = synchronizers_.first();
            synchronizers_.erase(node);
            delete node->resource;
            delete node;
        }
    }

    void configureTriggerSynchronization(u32 index, const plexosync_TriggerConfiguration& configuration,
                                         tStatus& status) override {
        if (status.isFatal()) return;
        // The sync-master register has 64 bits: a larger index would move another trigger.
        MapContainer* node = index < kMaxTriggers ? synchronizers_.find(index) : nullptr;
        // All checks come before any write, so out-of-range modes never reach setModes, and an
        // unknown index changes nothing.
        if (node == nullptr || configuration.modeA > 1 || configuration.modeB > 1) {
            QO_SET_STATUS(status, cbak::kPrimitiveMissing);
            return;
        }
        TriggerSynchronizer* synchronizer = node->resource->getResourceController();
        // The order is modes, then enable, then the sync-master bit. For index 3 the mask is 0x8
        // and the shift is 3.
        synchronizer->setModes(configuration.modeA, configuration.modeB, status);
        synchronizer->setEnable(configuration.synchroniserEnable != 0, status);
        writeField(map_->SyncTriggerMaster, u64{1} << index, index, configuration.useSynchroniser != 0 ? 1 : 0, status);
    }

    // Counts by walking every entry.
    u64 size() {
        u64 n = 0;
        for (MapContainer* e = synchronizers_.first(); e != nullptr; e = synchronizers_.next(e)) ++n;
        return n;
    }

  private:
    using Index = qoitl::Map<u32, MapContainer, &MapContainer::key, &MapContainer::node>;
    EngineMap* map_;
    Index synchronizers_;
};

// Borrows every pointer and owns none. timeMeasurement_ may be null.
class PlexoSyncControl : public nQOAPALS100::tHeapObject {
  public:
    PlexoSyncControl(PlexoGenerator* generator, SyncPulseGenerator* syncPulse,
                     TriggerSynchronizationInterface* triggers, qoftdc::CommandControl* timeMeasurement,
                     AdjusterInterface* adjuster)
        : generator_(generator),
          syncPulse_(syncPulse),
          triggers_(triggers),
          timeMeasurement_(timeMeasurement),
          adjuster_(adjuster),
          clockConfigured_(0) {}
    virtual ~PlexoSyncControl() = default;

    // Unchanged words after a successful configuration touch no register.
    virtual void configureClock(u32 first, u32 second, tStatus& status);
    virtual void configureTriggerSynchronization(u32 index, const plexosync_TriggerConfiguration& configuration,
                                                 tStatus& status);
    virtual void triggerTimeMeasurement(tStatus& status);
    virtual void clearTimeMeasurement(tStatus& status);
    virtual void generateSyncPulse(tStatus& status);
    virtual void readTimeMeasurement(i32 timeoutMs, qofxptype::Number& first, qofxptype::Number& second, u64& third,
                                     tStatus& status);
    virtual void coarseAdjust(u32 value, i32 timeoutMs, tStatus& status);
    virtual void applyMediumAdjustment(u32 value, tStatus& status);
    virtual void getTimeMeasurementTraits(qoftdc::CommandControlTraits* traits, tStatus& status);
    // 4 when the status already holds an error, else 0.
    virtual u32 getState(tStatus& status);
    virtual u32 unsupportedOperation0(tStatus& status);
    virtual u32 unsupportedOperation1(tStatus& status);
    virtual u32 unsupportedOperation2(tStatus& status);
    virtual u32 unsupportedOperation3(tStatus& status);

  private:
    bool hasTimeMeasurement(tStatus& status);

    PlexoGenerator* generator_;
    SyncPulseGenerator* syncPulse_;
    TriggerSynchronizationInterface* triggers_;
    qoftdc::CommandControl* timeMeasurement_;
    AdjusterInterface* adjuster_;
    // Nonzero after configureClock succeeded; it lets an identical later request skip the
    // hardware.
    u8 clockConfigured_;
};

class PlexoSyncSubsystemInterface : public nQOAPALS100::tHeapObject {
  public:
    virtual ~PlexoSyncSubsystemInterface() = default;
    // Owned by the caller; refers into the subsystem, which must outlive it.
    virtual PlexoSyncControl* createPlexoSyncSession(tStatus& status) = 0;
};

template <typename EngineMap>
class PlexoSyncSubsystem final : public PlexoSyncSubsystemInterface {
  public:
    // Wraps the templated adjuster so a session uses it through AdjusterInterface without knowing
    // the engine map type.
    class Adjuster final : public AdjusterInterface {
      public:
        explicit Adjuster(EngineMap* map) : adjuster_(map) {}
        void applyMediumAdjustment(u32 value, tStatus& status) override {
            adjuster_.applyMediumAdjustment(value, status);
        }

      private:
        PlexoAdjuster<EngineMap> adjuster_;
    };

    // Members are built in declaration order: generator, sync pulse, time measurement, adjuster,
    // then triggers. The time-measurement control is built only when its context was given and the
    // status is still clean.
    PlexoSyncSubsystem(EngineMap* map, qoifw::InstructionTarget* target, const qoifw::ContextInterface* generator,
                       const qoifw::ContextInterface* syncPulse, const qoifw::ContextVector& triggers,
                       const qoifw::ContextInterface* timeMeasurement, tStatus& status)
        : generator_(new (status, true) PlexoSyncResource<PlexoGenerator>(target, generator)),
          syncPulse_(new (status, true) PlexoSyncResource<SyncPulseGenerator>(target, syncPulse)),
          timeMeasurement_(timeMeasurement != nullptr && status.isNotFatal()
                               ? new (status, true) qoftdc::CommandControl(timeMeasurement, target, status)
                               : nullptr),
          adjuster_(map),
          triggers_(map, triggers, target, status) {}
    ~PlexoSyncSubsystem() override {
        // The owned pointers are deleted in the body. triggers_ and adjuster_, as members, are
        // destroyed after it.
        delete timeMeasurement_;
        delete syncPulse_;
        delete generator_;
    }
    PlexoSyncControl* createPlexoSyncSession(tStatus& status) override {
        // Refuses to build a session when either owned resource is missing.
        if (status.isFatal() || generator_ == nullptr || syncPulse_ == nullptr) return nullptr;
        return new (status, true) PlexoSyncControl(generator_->getResourceController(),
                                                   syncPulse_->getResourceController(), &triggers_, timeMeasurement_,
                                                   &adjuster_);
    }

  private:
    PlexoSyncResource<PlexoGenerator>* generator_;
    PlexoSyncResource<SyncPulseGenerator>* syncPulse_;
    qoftdc::CommandControl* timeMeasurement_;
    Adjuster adjuster_;
    TriggerSynchronizationControl<EngineMap> triggers_;  // destroyed first
};

// Holds the two engine maps that subsystems write for medium adjustment and the sync-master bits.
// It picks one map by the context's uid.
class PlexoSyncSubsystemFactory : public nQOAPALS100::tHeapObject {
  public:
    using GenerationMap = nWQTGenerationRegisters::tWQTGenerationRegisters;
    using AcquisitionMap = nWQTAcquisitionRegisters::tWQTAcquisitionRegisters;
    PlexoSyncSubsystemFactory(GenerationMap* generation, AcquisitionMap* acquisition)
        : generation_(generation), acquisition_(acquisition) {}
    virtual ~PlexoSyncSubsystemFactory() = default;
    virtual bool matches(u16 uid);
    virtual PlexoSyncSubsystemInterface* createSubsystem(qoifw::InstructionTarget* target,
                                                         const qoifw::ContextInterface* context,
                                                         bool withoutTimeMeasurement, tStatus& status);

  private:
    GenerationMap* generation_;
    AcquisitionMap* acquisition_;
};

class PlexoSyncResources : public nQOAPALS100::tHeapObject {
  public:
    // Intrusive map entry keyed by the engine's context pointer. It owns its subsystem, which may
    // be null.
    struct MapContainer : nQOAPALS100::tHeapObject {
        qoitl_RBNode node;
        const qoifw::ContextInterface* key = nullptr;
        PlexoSyncSubsystemInterface* subsystem = nullptr;
    };

    explicit PlexoSyncResources(const qoifw::ContextInterface* root) : root_(root) {}
    virtual ~PlexoSyncResources();
    // Empty path or no entry: -52005; an entry whose subsystem failed: its error, else -52010.
    virtual PlexoSyncControl* createPlexoSyncSession(const ContextPath& path, tStatus& status);

    // The walk of the factory below; subsystem errors go to creationStatus.
    void populate(PlexoSyncSubsystemFactory& factory, qoifw::InstructionTarget* target, bool withoutTimeMeasurement,
                  tStatus& status);
    const tStatus& creationStatus() const { return creationStatus_; }

  private:
    // Orders contexts by address, the only key the lookup needs.
    struct PointerLess {
        bool operator()(const qoifw::ContextInterface* a, const qoifw::ContextInterface* b) const {
            return reinterpret_cast<u64>(a) < reinterpret_cast<u64>(b);
        }
    };
    using Index = qoitl::Map<const qoifw::ContextInterface*, MapContainer, &MapContainer::key, &MapContainer::node,
                             PointerLess>;
    const qoifw::ContextInterface* root_;
    Index subsystems_;
    // Collects subsystem creation errors from populate, kept apart from the walk's own status.
    tStatus creationStatus_;
};

class PlexoSyncResourcesFactory : public nQOAPALS100::tHeapObject {
  public:
    // Keeps the two engine maps and hands them to a new subsystem factory on each createResources
    // call.
    PlexoSyncResourcesFactory(PlexoSyncSubsystemFactory::GenerationMap* generation,
                              PlexoSyncSubsystemFactory::AcquisitionMap* acquisition)
        : generation_(generation), acquisition_(acquisition) {}
    virtual ~PlexoSyncResourcesFactory() = default;
    // Owned by the caller.
    virtual PlexoSyncResources* createResources(qoifw::InstructionTarget* target, const qoifw::ContextInterface* root,
                                                bool withoutTimeMeasurement, tStatus& status);

  private:
    PlexoSyncSubsystemFactory::GenerationMap* generation_;
    PlexoSyncSubsystemFactory::AcquisitionMap* acquisition_;
};

}  // namespace wqtifwprim

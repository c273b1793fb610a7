// tb3ifw::TB3IFWResources: everything a device reaches through the host FPGA's instruction framework,
// built anew after every load of the board FPGA: the subsystem map and its root, the PXI routing
// resources, the list-mode resources, each engine's register map and trigger control, and each
// engine's timer block with two settling controls.
//
// Each part keeps its own status. A part that failed leaves its members null; every accessor first
// merges that part's status into the caller's, so a caller never needs to know how far construction
// got.
//
// A device builds it from its discovered tree by handing over the instruction target that runs its
// register instructions (the snooping manager's redirecting target, so list commits can capture the
// accesses) and the poller store of its list-mode read resources; the resources read the directory
// through that target themselves. bindSettlingControls then switches every settling control to
// waiting for PLL lock.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/primitives/framework/engine_settling_resources.h"
#include "core/primitives/framework/settling_control.h"
#include "core/primitives/ifw/acq_trigger_control.h"
#include "core/primitives/ifw/gen_trigger_control.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regaccess/ifw/subsystem_map.h"
#include "core/regaccess/listmode/listmode_resources.h"
#include "core/regaccess/listmode/poller.h"
#include "core/regmaps/ifw/wqt_timer_registers.h"
#include "core/routing/pxi_routing.h"

namespace tb3ifw {

using nQOAPALS100::tStatus;

class TB3IFWResources final : public nVEXAK000::iEngineSettlingResources {
  public:
    static constexpr u16 kGenerationEngineUid = 2400;
    static constexpr u16 kAcquisitionEngineUid = 2401;
    static constexpr u16 kGenerationRegistersUid = 2402;
    static constexpr u16 kAcquisitionRegistersUid = 2403;
    static constexpr u16 kEngineSubBlockUid = 1699;
    static constexpr u16 kTimerBlockUid = 1680;
    static constexpr u16 kAcquisitionSubContextUid = 1703;
    static constexpr u16 kGenerationSubContextUid = 1704;
    // Engine register blocks must be at least version 2 and accept a requester of version 2.
    static constexpr u16 kEngineRequesterVersion = 2;
    static constexpr u16 kTimerRequesterVersion = 1;
    // The acquisition engine's default trigger and the export signals whose minimum width is set.
    static constexpr i32 kAcqDefaultTrigger = -4;
    static constexpr i32 kAcqExportSignals[2] = {-4, -106};
    static constexpr i32 kGenDefaultTrigger = 6;
    static constexpr i32 kGenExportSignals[2] = {6, 107};
    static constexpr u64 kDefaultMinExportPulseWidthBits = 0x140000;  // 20.0 in (unsigned, 32, 16)

    static const trigki::TriggerSettings kDefaultTriggerSettings;

    using TimerRegisters = nWQTTimerRegisters::tWQTTimerRegisters;

    // Cannot fail as a whole: the outcome is in the part statuses.
    TB3IFWResources(qoifw::InstructionTarget* target, RegisterPoller::PollerStore* pollerStore);
    // Over a context tree discovered already: the directory's ready flag is acknowledged once per load
    // of the image, so a second reader would wait for it in vain. The tree must outlive the resources.
    TB3IFWResources(qoifw::InstructionTarget* target, RegisterPoller::PollerStore* pollerStore,
                    const qoifw::ContextInterface* discoveredRoot);
    ~TB3IFWResources() override;
    TB3IFWResources(const TB3IFWResources&) = delete;
    TB3IFWResources& operator=(const TB3IFWResources&) = delete;

    qopxiroutingmatrix::PxiTriggerRoutingHost* getPxiTriggerRoutingHost() const;
    // Null without an error when there are no list-mode resources.
    listmodek::Session* createListModeSession(const listmodek::Path& path, tStatus& status);
    // {2401,0},{2403,0}: the acquisition control; {2400,0},{2402,0}: the generation control; else -52005.
    trigki::TriggerControlInterface* getTriggerControl(const listmodek::Path& path, tStatus& status);
    wqtifwprim::AcqTriggerControl* getAcqTriggerControl(tStatus& status);
    wqtifwprim::GenTriggerControl* getGenTriggerControl(tStatus& status);
    const qoifw::ContextInterface* findAcqContext(tStatus& status);
    const qoifw::ContextInterface* findGenContext(tStatus& status);
    u8 getAcqContextId() const { return acqSubsystemId_; }
    u8 getGenContextId() const { return genSubsystemId_; }
    wqtifwprim::SettlingControl* getAcqSettlingControl0(tStatus& status);
    wqtifwprim::SettlingControl* getAcqSettlingControl1(tStatus& status);
    wqtifwprim::SettlingControl* getGenSettlingControl0(tStatus& status);
    wqtifwprim::SettlingControl* getGenSettlingControl1(tStatus& status);
    // The default settings on that trigger, when the status is clean and the control exists.
    void applyDefaultTriggerSettings(trigki::TriggerControlInterface* control, i32 trigger, tStatus& status);

    // Binding after a load: every settling control present checks PLL lock, with a count of 1.
    void bindSettlingControls(tStatus& status);

    // The composite manager's view.
    wqtifwprim::SettlingControl* getSettlingControl(u32 engine, u8 selector, tStatus& status) override;
    u32 getListModeContext(u32 engine) override;

    // Construction outcome per part.
    const tStatus& status() const { return status_; }
    const tStatus& acqStatus() const { return acq_.status; }
    const tStatus& genStatus() const { return gen_.status; }
    const tStatus& acqTimerStatus() const { return acqTimer_.status; }
    const tStatus& genTimerStatus() const { return genTimer_.status; }
    u8 getAcqTimerSubsystemId() const { return acqTimer_.subsystemId; }
    u8 getGenTimerSubsystemId() const { return genTimer_.subsystemId; }
    const qoifw::ContextInterface* getRoot() const { return root_; }
    bool hasListModeResources() const { return listMode_ != nullptr; }

  private:
    template <typename Registers, typename Control>
    struct EnginePart {
        tStatus status;
        qoifw::InstructionTargetMXRM* target = nullptr;
        Registers* registers = nullptr;
        Control* triggerControl = nullptr;
    };
    struct TimerPart {
        u8 subsystemId = 0;
        qoifw::InstructionTargetMXRM* target = nullptr;
        TimerRegisters* registers = nullptr;
        wqtifwprim::SettlingControl* control0 = nullptr;
        wqtifwprim::SettlingControl* control1 = nullptr;
        tStatus status;
    };

    void markUnavailable();
    // Everything the resources build over the root of the context tree (null: unavailable).
    void buildOver(const qoifw::ContextInterface* root);
    void readSubsystemIds();
    const qoifw::ContextInterface* findEngineBlock(u16 engineUid, u16 blockUid, tStatus& status) const;
    void buildAcquisitionEngine();
    void buildGenerationEngine();
    template <typename Control>
    void applyExportDefaults(Control* control, const i32 (&signals)[2], tStatus& status);
    void buildTimers(u16 engineUid, TimerPart& part);
    static void destroyTimers(TimerPart& part);
    const qoifw::ContextInterface* walk(u16 engineUid, u16 leafUid, tStatus& status);
    static wqtifwprim::SettlingControl* settlingControl(TimerPart& part, bool second, tStatus& status);

    qoifw::InstructionTarget* target_;
    RegisterPoller::PollerStore* pollerStore_;
    qoifw::SubsystemMap* subsystemMap_ = nullptr;
    const qoifw::ContextInterface* root_ = nullptr;
    tStatus status_;
    TB3RoutingResources* routing_ = nullptr;
    listmodek::ListModeResources* listMode_ = nullptr;
    EnginePart<nWQTGenerationRegisters::tWQTGenerationRegisters, wqtifwprim::GenTriggerControl> gen_;
    EnginePart<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters, wqtifwprim::AcqTriggerControl> acq_;
    TimerPart acqTimer_;
    TimerPart genTimer_;
    u8 genSubsystemId_ = 0;
    u8 acqSubsystemId_ = 0;
};

}  // namespace tb3ifw

// A device's list mode: the engines' resources and sessions, the commit snooping manager, the read
// resources of the engine subsystems and the register maps snooped for them. Built with the
// instruction framework at every start, destroyed before it; every session made before is stale by
// then (the device moves its generation first), so no session reaches into an old set.
//
// The engines' own registers go straight to the register port, never through the snooping manager:
// engine control belongs to the driver's calls, never to a list being compiled.
//
// The snooped map is the IF setup map of the basecard's register-map tree, which the device's map set
// registers by name ("If_IfCommonRegMap_IfSetupWin_IfSetupRegMap"): clients change it through register
// access by name, and while a commit is snooped its writes become instructions addressed to the
// acquisition engine's data-path block (offsets from the map's base), which the engine model executes.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/dynamic_access.h"
#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/regaccess/listmode/listmode_resources.h"
#include "core/regaccess/listmode/read_resources.h"
#include "core/regaccess/snoop/snooping_manager.h"
#include "core/regmaps/basecard/if_setup_regmap.h"

namespace listmodek {

class DeviceListMode : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u16 kGenerationEngineUid = 2400;
    static constexpr u16 kAcquisitionEngineUid = 2401;
    static constexpr u16 kDataPathUid = 702;
    static constexpr const char* kSnoopedMapName = "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap";

    // port: the register port; root: the discovered tree (may be null: nothing is set up and commits
    // are refused). snooped: the map whose writes a commit records (may be null: none), which must
    // outlive this object; its registers' addresses count from snoopedBase.
    DeviceListMode(qoifw::InstructionTarget* port, const qoifw::ContextInterface* root,
                   nIfSetupRegMap::tIfSetupRegMap* snooped, u32 snoopedBase, nQOAPALS100::tStatus& status);
    ~DeviceListMode();
    DeviceListMode(const DeviceListMode&) = delete;
    DeviceListMode& operator=(const DeviceListMode&) = delete;

    // Null and no error for a path that names no engine context.
    Session* createSession(const Path& path, nQOAPALS100::tStatus& status);
    // At the start of a commit: the read resources' listeners, then the snooping manager's. Refused
    // with 0xBFFA9178 when the device has no engine subsystems set up.
    void attachListeners(Session& session, nQOAPALS100::tStatus& status);
    // Ends the waits of the read resources (removal, stop, suspended I/O); they stay ended until
    // resumeWaits (I/O resumed without a stop).
    void abortWaits(i64 code) { readResources->abortWaits(code); }
    void resumeWaits() { readResources->resumeWaits(); }

    bool isSetUp() const { return setUp; }
    ListModeResources* getResources() const { return resources; }
    ListModeRegisterReadResources& getReadResources() { return *readResources; }
    SnoopingManager::SnoopingManager& getSnoopingManager() { return *manager; }
    nIfSetupRegMap::tIfSetupRegMap* getSnoopedMap() const { return snoopedMap; }
    const qoifw::ContextInterface* getSnoopedContext() const { return snoopedContext; }

  private:
    SnoopingManager::SnoopingManager* manager;
    ListModeResources* resources;
    ListModeRegisterReadResources* readResources;
    const qoifw::ContextInterface* snoopedContext;
    nIfSetupRegMap::tIfSetupRegMap* snoopedMap;
    bool setUp;
};

}  // namespace listmodek

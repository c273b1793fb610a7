/*
 * Builds and tears down a device's list mode. The constructor allocates the snooping manager, the
 * engine resources and the read resources. It then walks the context tree to the two engines,
 * hands their subsystem ids to the read resources and registers the snooped map with the manager.
 * The object is marked set up only when those steps leave the status clean. The destructor clears
 * the read resources and frees all three objects.
 */
#include "core/regaccess/listmode/device_listmode.h"

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/listmode/listmode_codes.h"

namespace listmodek {

using nQOAPALS100::tStatus;

DeviceListMode::DeviceListMode(qoifw::InstructionTarget* port, const qoifw::ContextInterface* root,
                               nIfSetupRegMap::tIfSetupRegMap* snooped, u32 snoopedBase, tStatus& status)
    : manager(nullptr),
      resources(nullptr),
      readResources(nullptr),
      snoopedContext(nullptr),
      snoopedMap(nullptr),
      setUp(false) {
    if (status.isFatal()) return;
    // Each allocation runs only while the status is not fatal, so a failure leaves the later
    // pointers null and setUp false.
    manager = new (status, true) SnoopingManager::SnoopingManager(port, status);
    if (status.isNotFatal()) resources = new (status, true) ListModeResources(port, root);
    if (status.isNotFatal()) readResources = new (status, true) ListModeRegisterReadResources(status);
    if (status.isFatal() || root == nullptr) return;

    // Tree lookups use their own status: a missing engine leaves the device not set up without
    // failing construction.
    tStatus walk;
    const qoifw::ContextInterface* acquisition = root->getChild(kAcquisitionEngineUid, 0, walk);
    const qoifw::ContextInterface* generation = root->getChild(kGenerationEngineUid, 0, walk);
    if (walk.isFatal() || acquisition == nullptr || generation == nullptr) return;
    // A failed read of a subsystem id here does not reach the caller's status.
    tStatus scratch;
    const u8 firstId = acquisition->contextualizeRead(0, scratch).subsystemId;
    const u8 secondId = generation->contextualizeRead(0, scratch).subsystemId;
    readResources->setSubsystems(firstId, secondId, status);
    if (status.isFatal()) return;

    snoopedContext = acquisition->getChild(kDataPathUid, 0, walk);
    if (walk.isFatal() || snoopedContext == nullptr || snooped == nullptr) {
        snoopedContext = nullptr;
    } else {
        // Snooped writes carry the acquisition engine's subsystem and the register's offset from the
        // map's base in the data-path block.
        SnoopingManager::SnoopingListenerAndSubsystem handle =
            manager->addSnoopableRegMap(*snooped, *acquisition, snoopedBase, 0, snoopedContext, status);
        // The subsystem snooper keeps the map's snooper; the handle is not needed.
        (void)handle;
        if (status.isNotFatal()) snoopedMap = snooped;
    }
    // A missing data-path context or snooped map does not stop setup; snoopedContext and
    // snoopedMap then stay null.
    if (status.isNotFatal()) setUp = true;
}

DeviceListMode::~DeviceListMode() {
    // The clear runs on its own status because the destructor has none to report into.
    if (readResources != nullptr) {
        tStatus fresh;
        readResources->clear(fresh);
    }
    delete resources;
    // The manager's subsystem snoopers refer to the map (the device's): they go before it.
    delete manager;
    delete readResources;
}

Session* DeviceListMode::createSession(const Path& path, tStatus& status) {
    if (status.isFatal()) return nullptr;
    return resources->createSession(path, status);
}

void DeviceListMode::attachListeners(Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (!setUp) {
        QO_SET_STATUS(status, kStatusEngineNotPresent);
        return;
    }
    readResources->attachToSession(session, status);
    manager->attachToSession(session, status);
}

}  // namespace listmodek

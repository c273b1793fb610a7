#include "core/regaccess/listmode/device_listmode.h"

#include "core/platform/codes/platform_codes.h"
#include "core/regaccess/listmode/listmode_codes.h"

namespace listmodek {

using nQOAPALS100::tStatus;

DeviceListMode::DeviceListMode(qoifw::InstructionTarget* port, const qoifw::ContextInterface* root,
                               arm::IMapRegistry* mapRegistry, tStatus& status)
    : registry(mapRegistry),
      manager(nullptr),
      resources(nullptr),
      readResources(nullptr),
      snoopedContext(nullptr),
      snoopedAccessor(nullptr),
      snoopedMap(nullptr),
      registered(false),
      setUp(false) {
    if (status.isFatal()) return;
    manager = new (status, true) SnoopingManager::SnoopingManager(port, status);
    if (status.isNotFatal()) resources = new (status, true) ListModeResources(port, root);
    if (status.isNotFatal()) readResources = new (status, true) ListModeRegisterReadResources(status);
    if (status.isFatal() || root == nullptr) return;

    tStatus walk;
    const qoifw::ContextInterface* acquisition = root->getChild(kAcquisitionEngineUid, 0, walk);
    const qoifw::ContextInterface* generation = root->getChild(kGenerationEngineUid, 0, walk);
    if (walk.isFatal() || acquisition == nullptr || generation == nullptr) return;
    tStatus scratch;
    const u8 firstId = acquisition->contextualizeRead(0, scratch).subsystemId;
    const u8 secondId = generation->contextualizeRead(0, scratch).subsystemId;
    readResources->setSubsystems(firstId, secondId, status);
    if (status.isFatal()) return;

    snoopedContext = acquisition->getChild(kDataPathUid, 0, walk);
    if (walk.isFatal() || snoopedContext == nullptr) {
        snoopedContext = nullptr;
    } else {
        snoopedAccessor = new (status, true) nVEXAK000::IoAccessorWithContextualize(port, snoopedContext, 0);
        if (status.isNotFatal())
            snoopedMap = new (status, true) nIfSetupRegMap::tIfSetupRegMap(snoopedAccessor, 0, 0, 0x100);
        if (status.isNotFatal()) {
            SnoopingManager::SnoopingListenerAndSubsystem handle =
                manager->addSnoopableRegMap(*snoopedMap, *snoopedContext, 0, 0, nullptr, status);
            // The subsystem snooper keeps the map's snooper; the handle is not needed.
            (void)handle;
        }
        if (status.isNotFatal() && registry != nullptr) {
            snoopedMap->addToDispatcher(*registry, status, kSnoopedMapName);
            registered = status.isNotFatal();
        }
    }
    if (status.isNotFatal()) setUp = true;
}

DeviceListMode::~DeviceListMode() {
    if (registered) {
        tStatus fresh;
        snoopedMap->removeFromDispatcher(*registry, fresh, kSnoopedMapName);
    }
    if (readResources != nullptr) {
        tStatus fresh;
        readResources->clear(fresh);
    }
    delete resources;
    // The manager's subsystem snoopers refer to the map: they go first.
    delete manager;
    delete snoopedMap;
    delete snoopedAccessor;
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

#include "core/basecard/tessor_device.h"

#include "core/basecard/board_support.h"
#include "core/basecard/tessor_regmap_support.h"
#include "core/fpga/board/board_factories_brigo.h"
#include "core/fpga/interrupt/pci_device_adapter.h"
#include "core/platform/board_identity.h"
#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/platform/rtl.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/listmode/device_listmode.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;
using nQOAPAL000::tListLink;

namespace {

constexpr const char* kManufacturerName = "Quellant";
constexpr const char* kUnknownModel = "Unknown device";
constexpr const char* kVexakName = "brannic_vexak";
constexpr const char* kKovaName = "brannic_atomickovaddkwqt";

}  // namespace

// ---- tTessorDevice -----------------------------------------------------------------------------------

tTessorDevice::tTessorDevice(const nQOAPAL000::tPCIDeviceDescriptor& descriptor, tStatus& status)
    : tPCIDevice(descriptor, status),
      firmwareUpdateMode_(false),
      visaDispatcher_(*this, status),
      visaIoctl_(&visaDispatcher_),
      regMapSupport_(nullptr),
      vexakInterface_(*this, kVexakName),
      kovaInterface_(*this, kKovaName),
      interfaces_{&vexakInterface_, &kovaInterface_, nullptr},
      interfaceCount_(2),
      propertyCount_(0),
      keepProperties_(false),
      deviceLock_(status),
      storedErrorCode_(0),
      resetLock_(status),
      listModeLock_(status),
      shutdownsEnded_(true, 0, status),
      serialNumber_(0),
      kovaGeneration_(0),
      resetGeneration_(0),
      fpgaContextEpoch_(0),
      supportedHeadCount_(0),
      geographicAddress_(0),
      fpgaFactories_(nullptr),
      fpgaPort_(nullptr),
      fpgaBoard_(nullptr),
      fpgaContext_(nullptr),
      ifw_(nullptr) {
    kovaInterface_.getDecoder().setImplementation(&kovaImpl_);
    accessoryNotifiers_.muteWhile(&firmwareUpdateMode_);
    qort::memset(&flashId_, 0, sizeof flashId_);
    flashId_.productCode = descriptor.subsystemID;
    flashId_.flag = 1;
    flashId_.upstreamProductCode = descriptor.subsystemID;
    qort::memset(properties_, 0, sizeof properties_);
    for (auto& entry : propertyList_) entry = nullptr;
    serialText_[0] = '\0';
    vexakInterface_.getDecoder().setImplementation(static_cast<nIoctl::iArmIoctl*>(&armIoctl_));
    vexakInterface_.getDecoder().setImplementation(static_cast<nIoctl::iVisaPluginIoctl*>(&visaIoctl_));
    vexakInterface_.getDecoder().setImplementation(static_cast<nIoctl::iListModeIoctl*>(&listModeIoctl_));
    buildReservation(status);
    createRoutingManager(status);
}

tTessorDevice::~tTessorDevice() {
    destroyCalFlash();
    destroyRouting();
    destroyRoutingManager();
    dropPrimitivesForLoad();
    destroyInstructionFramework();
    destroyPrimitiveSupport();
    // What survives a stop goes with the device, before the policies and maps it refers to.
    destroyPrimitiveFramework();
    destroyRegisterMaps();
    destroyFpgaResources();
    // Last look before the kept rings go (leaked and reported if their channels still run).
    settleKeptRings();
    destroyReservation();
}

void tTessorDevice::buildRegisterMaps(tStatus& status) {
    if (status.isFatal()) return;
    // A start without a stop before it replaces the set.
    destroyRegisterMaps();
    TICDCE18005Accessor* clockChip = fpgaBoard_ != nullptr ? fpgaBoard_->getTICDCE18005Accessor(status) : nullptr;
    auto* support = new (status, true) tTessorRegMapSupport(*this, armDispatcher_, clockChip, status);
    if (support == nullptr) return;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        support->addToDispatcher(status);
        if (status.isNotFatal()) {
            regMapSupport_ = support;
            if (fpgaBoard_ != nullptr) fpgaBoard_->attachInterruptHandler(support->getBoard());
            return;
        }
    }
    delete support;
}

void tTessorDevice::destroyRegisterMaps() {
    // Nothing built: nothing to lock either (a device whose construction failed may have no lock).
    if (regMapSupport_ == nullptr) return;
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    tTessorRegMapSupport* support = regMapSupport_;
    regMapSupport_ = nullptr;
    // The interrupt handler runs under this lock: once detached it no longer reaches the tree.
    if (fpgaBoard_ != nullptr) fpgaBoard_->attachInterruptHandler(nullptr);
    if (support == nullptr) return;
    tStatus scratch;
    support->removeFromDispatcher(scratch);
    delete support;
}

void tTessorDevice::buildBoardSupport(tStatus& status) {
    if (status.isFatal()) return;
    fpgaFactories_ = new (status, true) qokova::BoardFactoryProviderBrigo(&keptRings_);
    fpgaPort_ = new (status, true) qokova::PciDevicePortAdapter(*this, &fpgaDmaConfiguration_);
    if (!status.isFatal())
        fpgaBoard_ = new (status, true) tBrannicKovaSupport(fpgaPort_, this, fpgaFactories_, status);
    if (status.isFatal()) destroyFpgaResources();
}

// A failure leaves no context: FPGA opens are refused with the stored statuses.
void tTessorDevice::buildFpgaContext(tStatus& status) {
    if (status.isFatal()) return;
    if (fpgaBoard_ == nullptr) {
        QO_SET_STATUS(status, kStatusInvalidState);
        return;
    }
    auto* context = new (status, true) wqtkova::AtomicKovaDeviceContext(fpgaBoard_, status);
    if (context != nullptr && status.isFatal()) {
        delete context;
        context = nullptr;
    }
    delete replaceFpgaContext(context);
}

wqtkova::AtomicKovaDeviceContext* tTessorDevice::replaceFpgaContext(wqtkova::AtomicKovaDeviceContext* fresh) {
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    wqtkova::AtomicKovaDeviceContext* old = fpgaContext_;
    fpgaContext_ = fresh;
    fpgaContextEpoch_.fetch_add(1);
    return old;
}

void tTessorDevice::destroyFpgaResources() {
    // A close destroying its session under the device lock is done with the context before it goes.
    if (fpgaContext_ != nullptr) delete replaceFpgaContext(nullptr);
    delete fpgaBoard_;
    fpgaBoard_ = nullptr;
    delete fpgaPort_;
    fpgaPort_ = nullptr;
    delete fpgaFactories_;
    fpgaFactories_ = nullptr;
}

// After-load steps 3 and 4: the register port in the fixed logic of BAR 0, the context tree its
// directory gives (read once per load) and the list mode with its snooping manager over them. A port
// that fails its checks, a directory that cannot be read and a list mode that cannot be set up are the
// load's failures; the port's and the directory's own statuses keep the detail.
void tTessorDevice::buildInstructionFramework() {
    destroyInstructionFramework();
    ifwStatus_.clear();
    discoveryStatus_.clear();
    if (fpgaLoadStatus_.isFatal()) return;
    auto* built = new (ifwStatus_, true)
        qoifw::DeviceInstructionFramework(*this, 0, qoregport::RegisterPort::kWindowOffset, ifwStatus_, discoveryStatus_);
    if (built != nullptr && ifwStatus_.isFatal()) {
        delete built;
        built = nullptr;
    }
    fpgaLoadStatus_.merge(ifwStatus_);
    fpgaLoadStatus_.merge(discoveryStatus_);
    listmodek::DeviceListMode* listMode = nullptr;
    if (built != nullptr && fpgaLoadStatus_.isNotFatal()) {
        // The snooped map is the register-map tree's IF setup map (the set is built before this).
        nTessorBoard::tTessorBoard* board = regMapSupport_ != nullptr ? regMapSupport_->getBoard() : nullptr;
        nIfSetupRegMap::tIfSetupRegMap* snooped =
            board != nullptr && board->ifCommon != nullptr ? &board->ifCommon->IfSetupWin : nullptr;
        const u32 snoopedBase = snooped != nullptr ? snooped->IfPowerConversion.address : 0;
        listMode = new (fpgaLoadStatus_, true) listmodek::DeviceListMode(built->getRegisterPort(), built->getRoot(),
                                                                        snooped, snoopedBase, fpgaLoadStatus_);
        if (listMode != nullptr && fpgaLoadStatus_.isFatal()) {
            delete listMode;
            listMode = nullptr;
        }
        // Without the engine subsystems nothing of list mode or of the snooped maps can be set up.
        if (listMode != nullptr && !listMode->isSetUp()) QO_SET_STATUS(fpgaLoadStatus_, qoifw::kStatusContextNotFound);
    }
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
    nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> listModeLock(listModeLock_);
    ifw_ = built;
    listMode_ = listMode;
}

void tTessorDevice::destroyInstructionFramework() {
    if (ifw_ == nullptr && listMode_ == nullptr) return;
    qoifw::DeviceInstructionFramework* old;
    listmodek::DeviceListMode* oldListMode;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        old = ifw_;
        ifw_ = nullptr;
        {
            nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> listModeLock(listModeLock_);
            oldListMode = listMode_;
            listMode_ = nullptr;
        }
        // Its map names go under the lock, so no call by name reaches the map while it goes.
        delete oldListMode;
    }
    delete old;
}

void tTessorDevice::rebuildFpgaContext(tStatus& status) {
    if (status.isFatal()) return;
    if (fpgaBoard_ == nullptr) {
        QO_SET_STATUS(status, kStatusNoSession);
        return;
    }
    // The waits end before the device lock is taken and the old context is drained after it is left:
    // a configure queued for the writer lock behind a waiter would otherwise hold up every guarded call.
    // A FIFO whose channel does not stop fails the drain's stop; the old context's end then hands its
    // ring to the board, which a device reset asks afterwards: the new context is built all the same.
    if (fpgaContext_ != nullptr) {
        tStatus drained;
        fpgaContext_->beginDrain(qokova::kStatusSessionInvalidatedByReset, drained);
        if (drained.isFatal())
            QO_PRINT_ERROR(drained.getCode(), "DrainFailed",
                           "The FPGA context being replaced did not drain cleanly; the new one is built all the same");
    }
    wqtkova::AtomicKovaDeviceContext* old = nullptr;
    {
        nQOAPAL000::tAutoLock<nQOAPAL000::tMutex> lock(deviceLock_);
        advanceGenerations();
        auto* fresh = new (status, true) wqtkova::AtomicKovaDeviceContext(fpgaBoard_, status);
        if (fresh != nullptr && status.isFatal()) {
            delete fresh;
            fresh = nullptr;
        }
        old = replaceFpgaContext(fresh);
    }
    if (old != nullptr) {
        // A reset of the old context may have cleared the abort before the generation moved: end the
        // waits once more, then let the calls that passed their session check before it leave first.
        tStatus again;
        old->beginDrain(qokova::kStatusSessionInvalidatedByReset, again);
        old->lock.acquireWrite();
        old->lock.releaseWrite();
        delete old;
    }
}
void tTessorDevice::addProperty(const char* name, u64 type, u64 value) {
    if (keepProperties_ || propertyCount_ >= kPropertyCount) return;
    properties_[propertyCount_] = {name, type, nullptr, value, 0};
    propertyList_[propertyCount_] = &properties_[propertyCount_];
    ++propertyCount_;
    propertyList_[propertyCount_] = nullptr;
}

void tTessorDevice::readCommonDeviceCapabilities(tStatus& status) {
    if (status.isFatal()) return;
    // The records are published once, when the device arrives, and withdrawn by their handles when it
    // leaves: a later start reads the capabilities again but keeps the published records.
    keepProperties_ = propertyList_[0] != nullptr && propertyList_[0]->handle != nullptr;
    if (!keepProperties_) {
        propertyCount_ = 0;
        for (auto& entry : propertyList_) entry = nullptr;
    }

    tStatus accessorStatus;
    nQOAPAL000::tQOCapabilityBRIGOAccessor accessor(this, accessorStatus, 12, 16, 20);
    // The serial number and the slot may be missing from a card; a card gone from the bus is no card
    // without them, and the start learns it.
    const auto keepCardGone = [&](const tStatus& walk) {
        if (walk.isFatal() && accessor.foundGone()) status.merge(walk);
    };

    tStatus serialStatus;
    serialStatus.merge(accessorStatus);
    nQOAPAL000::tSerialNumber<nQOAPAL000::tBRIGO> serial;
    accessor.getCapability(serial, serialStatus);
    keepCardGone(serialStatus);
    if (serialStatus.isSuccess()) {
        const u64 v = serial.serial_;
        const u32 low = static_cast<u32>(v);
        const u32 high = static_cast<u32>(v >> 32);
        serialNumber_ = high == 0xFFFFFFFF ? low : high == low ? low : v;
    }
    qort::snprintf(serialText_, sizeof serialText_, "%08llX", static_cast<unsigned long long>(serialNumber_));
    addProperty("serialNumber", nQOAPAL000::tPropertyRecord::kTypeText, reinterpret_cast<u64>(serialText_));

    tStatus geographicStatus;
    geographicStatus.merge(accessorStatus);
    nQOAPAL000::tGeographicAddress<nQOAPAL000::tBRIGO> geographic;
    accessor.getCapability(geographic, geographicStatus);
    keepCardGone(geographicStatus);
    if (geographicStatus.isSuccess()) {
        geographicAddress_ = geographic.slot_;
        addProperty("pxiGeographicAddress", nQOAPAL000::tPropertyRecord::kTypeU32, geographicAddress_);
    }

    const nQOAPAL000::tPCIDeviceDescriptor& d = getDescriptor();
    const board::tIdentity* identity = nullptr;
    if (d.vendorID == board::kVendorID && d.deviceID == board::kBridgeDeviceID) {
        identity = board::findIdentityBySubsystem(d.subsystemID);
    }
    addProperty("manufacturerName", nQOAPAL000::tPropertyRecord::kTypeText,
                reinterpret_cast<u64>(kManufacturerName));
    const char* model = identity != nullptr ? identity->name : kUnknownModel;
    addProperty("modelName", nQOAPAL000::tPropertyRecord::kTypeText, reinterpret_cast<u64>(model));
    if (identity == nullptr) {
        QO_SET_STATUS(status, kStatusBadSize);
        return;
    }
    addProperty("kovaProductName", nQOAPAL000::tPropertyRecord::kTypeText, reinterpret_cast<u64>(model));
    // The FPGA target class is the Tessor model's for all three models.
    addProperty("kovaFpgaTargetClass", nQOAPAL000::tPropertyRecord::kTypeText,
                reinterpret_cast<u64>(board::kIdentities[static_cast<u32>(board::tModel::kTessor)].name));

    status.merge(accessorStatus);
    // A record that was found before would make the walk go on after it: every start looks it up anew.
    deviceSpecific_.address_ = 0;
    // A read the card cuts keeps the data it had, and a list a write left in doubt stays so.
    accessor.getCapability(deviceSpecific_, status);
    if (status.isNotFatal()) deviceSpecificInDoubt_ = false;
}
}  // namespace nVEXAK000

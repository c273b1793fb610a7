// The basecard device: one per matching PCI function. It owns the card's two device interfaces, its
// locks, the generations that invalidate sessions, the stored initialisation statuses that the level
// gate reports, the device properties read from the board identity, and the sessions of its opens.
// What start builds on the board beyond the identity is added by the subsystems that own it.
#pragma once

#include <atomic>

#include "core/fpga/session/device_context.h"
#include "core/fpga/session/kova_session.h"
#include "core/ioctl/ioctl_entry.h"
#include "core/platform/driver/brigo_capability.h"
#include "core/platform/driver/pci_device.h"
#include "core/platform/driver/user_io.h"
#include "core/platform/status.h"
#include "core/platform/sync.h"
#include "core/platform/types.h"
#include "core/platform/containers/shared_ptr.h"
#include "core/primitives/framework/engine_settling_resources.h"
#include "core/primitives/framework/settling_timer_handler.h"
#include "core/regaccess/arm_ioctl_impl.h"
#include "core/regaccess/dispatcher.h"
#include "core/regaccess/listmode/basecard_listmode_ioctl.h"
#include "core/regaccess/visa/visa_ioctl_impl.h"

namespace listmodek {
class Session;
class DeviceListMode;
class ListModeRegisterReadResources;
}

namespace qoifw {
class DeviceInstructionFramework;
}

namespace rfvrdreserve_impl {
class ReservationClient;
}

namespace qoark {
class RoutingResourcesManager;
class RoutingSession;
class RouteProgrammerInterface;
}  // namespace qoark
namespace topTB3ReferenceFpga {
class RoutingResources;
}
namespace tb3ifw {
class TB3RoutingResources;
}
namespace routinghal {
class RoutingIoctlImpl;
}

namespace qokova {
class PciDevicePortAdapter;
class BoardVyx3Basic;
class BoardFactoryProviderBrigo;
}  // namespace qokova

namespace nVEXAK000 {

using nQOAPAL000::tEventDescriptor;
using nQOAPALS100::tStatus;

// The accessory notifiers of the open sessions (notifier type 144).
class tAccessoryNotifierList;
class tTessorTBFlashDeviceCapabilities;

// A session's accessory notifier: inactive until registered with the device's listener list, inactive
// again once unregistered, drained or destroyed with its session.
class AccessoryNotifier {
  public:
    static constexpr i64 kStatusAlreadyActive = -52003;  // the notifier is registered already

    AccessoryNotifier() : linked_(false), list_(nullptr) { link_.initialize(); }
    nQOAPAL000::tIONotifier& notifier() { return notifier_; }
    bool isLinked() const { return linked_; }
    // Already active: -52003. Else initialises the notifier and appends it to the list.
    void registerNotifier(tAccessoryNotifierList& list, const nQOAPAL000::tIONotifierParams& params,
                          tStatus& status);
    // Closes and unlinks an active notifier; whether it was active.
    bool unregisterNotifier();
    // Sends the 4-byte event when active.
    void notify(i32 event, tStatus& status);

  private:
    friend class tAccessoryNotifierList;
    nQOAPAL000::tListLink link_;  // first: the list converts a link to its notifier
    bool linked_;
    tAccessoryNotifierList* list_;
    nQOAPAL000::tIONotifier notifier_;
};

class tAccessoryNotifierList {
  public:
    tAccessoryNotifierList() : muted_(false), muteFlag_(nullptr) { head_.initialize(); }
    void add(AccessoryNotifier& notifier);
    void remove(AccessoryNotifier& notifier);
    // Sends the 4-byte event to every linked notifier, in list order, unless muted.
    void notifyAll(i32 event, tStatus& status);
    void notify(u32 event) {
        tStatus scratch;
        notifyAll(static_cast<i32>(event), scratch);
    }
    // Unlinks every notifier and sends it 0, muted or not.
    void drain();
    void mute() { muted_.store(true); }
    void unmute() { muted_.store(false); }
    void setMuted(bool muted) { muted_.store(muted); }
    // Also muted while *flag holds: the device's firmware-update mode, which reserve and unreserve set
    // without the device lock, so the list reads the mode itself rather than being told of it.
    void muteWhile(const std::atomic<bool>* flag) { muteFlag_ = flag; }
    bool isMuted() const { return muted_.load() || (muteFlag_ != nullptr && muteFlag_->load()); }

  private:
    nQOAPAL000::tListLink head_;
    std::atomic<bool> muted_;
    const std::atomic<bool>* muteFlag_;
};

// The session of an open of "brannic_vexak".
class SessionBrannic : public nQOAPAL000::tSession {
  public:
    SessionBrannic(nQOAPAL000::tDeviceInterface* interface, const std::atomic<u32>* resetGeneration,
                   tAccessoryNotifierList* accessoryNotifiers, tStatus& status);
    ~SessionBrannic() override;

    // Fails with -1074097799 when the device was reset, stopped or started since the open; on any error
    // drops the session's list-mode session and reservation client.
    void validate(tStatus& status);
    // The entry guard's exit action: pauses the snooping listeners of an open commit.
    static void onIoctlExit(nQOAPAL000::tSession* session);
    // The entry guard's list-mode step: resumes them for the call.
    void onIoctlEntry(tStatus& status);
    // Takes ownership; a session is set once per client.
    void setListModeSession(listmodek::Session* session) { listModeSession_ = session; }

    nQOAPAL000::tIONotifier& getNotifier() { return notifier_; }
    AccessoryNotifier& getAccessoryNotifier() { return accessoryNotifier_; }
    listmodek::Session* getListModeSession() const { return listModeSession_; }
    u32 getReservationClientId() const { return reservationClientId_; }
    // The open's reservation client (owned; null until a descriptor and id are set) and its id.
    // (device_reservation.cpp)
    rfvrdreserve_impl::ReservationClient* getReservationClient() const { return reservationClient_; }
    void setReservationClient(rfvrdreserve_impl::ReservationClient* client, u32 id);
    // The id the open attached successfully, or 0: the only id its deploys may name.
    u32 getAttachedReservationClientId() const;
    // The client's routing session (its notifier is this session's notifier of type 0x80000000).
    qoark::RoutingSession* getRoutingSession() const { return routingSession_; }
    void attachRoutingSession(qoark::RoutingResourcesManager* manager, tStatus& status);
    void destroyRoutingSession();

  private:
    qoark::RoutingSession* routingSession_ = nullptr;
    nQOAPAL000::tIONotifier notifier_;
    // Dropped when the session is destroyed or goes stale; a stale one is freed without touching the
    // engine objects, which its device has destroyed or rebuilt by then.
    void dropListModeSession(bool stale);
    // Deletes the reservation client: every reservation of its id goes, and its tracker reference.
    void dropReservationClient();

    listmodek::Session* listModeSession_;  // owned; null until listmode_setContext
    rfvrdreserve_impl::ReservationClient* reservationClient_;  // owned; null until set
    u32 reservationClientId_;
    AccessoryNotifier accessoryNotifier_;
    tAccessoryNotifierList* accessoryNotifiers_;
    const std::atomic<u32>* deviceResetGeneration_;
    u32 resetGenerationSnapshot_;
};

class tTessorRegMapSupport;
class tTessorDeviceReservation;
class AccessoryDeviceFactory;
class tTessorPrimitiveManager;
class tTessorLimiterHelper;
class CompositePrimitiveManager;
class SharedTimerManager;
class iAccessoryDevice;
class tBrannicKovaSupport;
class tPreparedBoardImage;
class CalFlashManagerRouter;
struct tDeviceCalFlash;

// The "arm" group of "brannic_vexak": register access by name through the device's registry, which
// it finds through the call's collection.
class tBasecardArmIoctl final : public armhal::ArmIoctlImpl {
  protected:
    armki::ARMDispatcher* getArmDispatcher(IoctlCollection* collection) override;
    void afterRegisterWrite(IoctlCollection* collection) override;
};

class tTessorDevice : public nQOAPAL000::tPCIDevice, public wqtkova::IDeviceShutdown {
  public:
    static constexpr i64 kStatusStaleSession = -1074097799;    // opened before the last reset
    static constexpr i64 kStatusFirmwareUpdate = -1074097852;  // firmware-update mode
    static constexpr u32 kNotifierOwn = 0x80000000;
    static constexpr u32 kNotifierAccessory = 144;
    static constexpr u32 kPropertyCount = 6;

    tTessorDevice(const nQOAPAL000::tPCIDeviceDescriptor& descriptor, tStatus& status);
    ~tTessorDevice() override;

    nQOAPAL000::tDeviceInterface** getDeviceInterfaces() override { return interfaces_; }
    nQOAPAL000::tPropertyRecord** getDeviceProperties() override { return propertyList_; }
    nQOAPAL000::tSession* createSession(const tEventDescriptor& event,
                                        nQOAPAL000::tDeviceInterface* interface, tStatus& status) override;
    void destroySession(const tEventDescriptor& event, nQOAPAL000::tSession* session) override;
    // Ends the waits the closing session started (its IRQ and FIFO waits), then the platform's close.
    void closeSession(const tEventDescriptor& event) override;
    void start(const tEventDescriptor& event, tStatus& status) override;
    void stop(const tEventDescriptor& event) override;
    bool suspendIO(const tEventDescriptor& event, u32 mode, bool requireIdle) override;
    void resumeIO(const tEventDescriptor& event) override;
    void sleep(const tEventDescriptor& event) override;
    void wake(const tEventDescriptor& event) override;
    // Stops the channels of the rings kept from earlier boards once more, then the platform's removal.
    void remove(const tEventDescriptor& event) override;
    // Drains the FPGA context and ends the list-mode waits, under the reset lock.
    void endWaitsInFlight(const tEventDescriptor& event) override;
    void createIONotifier(const tEventDescriptor& event, u32 type,
                          const nQOAPAL000::tIONotifierParams& params, tStatus& status) override;
    void destroyIONotifier(const tEventDescriptor& event, u32 type) override;
    // Mappings of an FPGA session (the FPGA register window); none on "brannic_vexak".
    void mapMemory(const tEventDescriptor& event, nQOAPAL000::tUserMemoryMap& map, tStatus& status) override;
    void unmapMemory(const tEventDescriptor& event, nQOAPAL000::tUserMemoryMap& map) override;

    // The level gate of every guarded call.
    void checkDriverStatusLevel(u32 level, tStatus& status);
    // Type 0: levels 2 then 3; 1: level 2; 2: level 3; other: -52005.
    void checkInitializationStatus(i32 type, tStatus& status);
    // Turns firmware-update mode and a stored error into the FPGA session's poison code.
    void checkKovaSession(nQOAPAL000::tSession* session);
    // An accessory's record a write left unread is read again first; its error when it cannot be.
    u64 getSerialNumber(const rfplatki::FlashId& id, tStatus& status) const;
    u32 getSerialNumberPrefix(const rfplatki::FlashId& id, tStatus& status) const;
    // The personality's version pair (requester) against the card's flash revision pair (target),
    // properties 1 and 2 of the device-specific capability. In personality_compatibility.cpp.
    void checkPersonalityCompatibility(u32 current, u32 oldest, tStatus& status);
    wqtkova::KovaIoctlImpl* getAtomicKovaInterface() { return &kovaImpl_; }
    void reserveDeviceForFirmwareUpdate(tStatus& status);
    void unreserveDeviceAfterFirmwareUpdate(tStatus& status);

    // Every session opened before becomes stale.
    void advanceGenerations();
    // Reprograms the board image over a new FPGA context while the other clients' calls wait at the
    // gate; every open learns of it at its next call. Removal waits for a running reset.
    // (tessor_device_reset.cpp)
    void resetDevice(tStatus& status);
    // After a device reset: ends every FPGA wait with 0xBFFA9179, makes every FPGA session stale and
    // replaces the FPGA context by a new one over the same board (the old goes once its calls left).
    void rebuildFpgaContext(tStatus& status);
    // Puts fresh (may be null) in the old context's place under the device lock and moves the context
    // epoch; the caller frees the old one once its calls have left.
    wqtkova::AtomicKovaDeviceContext* replaceFpgaContext(wqtkova::AtomicKovaDeviceContext* fresh);

    nQOAPAL000::tMutex& getDeviceLock() { return deviceLock_; }
    nQOAPAL000::tMutex& getResetLock() { return resetLock_; }
    const rfplatki::FlashId& getFlashId() const { return flashId_; }
    u64 getSerialNumberValue() const { return serialNumber_; }
    u32 getResetGeneration() const { return resetGeneration_.load(); }
    u32 getKovaGeneration() const { return kovaGeneration_.load(); }
    i32 getStoredErrorCode() const { return storedErrorCode_.load(); }
    const tStatus& getFlashStatus() const { return flashStatus_; }
    const tStatus& getBasecardStatus() const { return basecardStatus_; }
    const tStatus& getDaughtercardStatus() const { return daughtercardStatus_; }
    const tStatus& getFpgaLoadStatus() const { return fpgaLoadStatus_; }
    // Where the snooped maps of accessories linked by the board interrupt report their failure.
    tStatus& getFpgaLoadStatusForAccessories() { return fpgaLoadStatus_; }
    // An accessory event (an attach, a head's relink) whose links found the card gone from the bus: what
    // it dropped or brought up half is no accessory absent or whole, so the load, basecard and
    // daughter-card statuses hold -52018 until a reset links every head again. Under the device lock.
    void storeAccessoryCardGone();
    // The accessory factory: set by start when it builds one, cleared before stop destroys it; used
    // under the device lock.
    AccessoryDeviceFactory* getAccessoryFactory() const { return accessoryFactory_; }
    void setAccessoryFactory(AccessoryDeviceFactory* factory) { accessoryFactory_ = factory; }
    bool hasFpgaContext() const { return fpgaContext_ != nullptr; }
    wqtkova::AtomicKovaDeviceContext* getFpgaContext() const { return fpgaContext_; }
    // Why the last start built no FPGA context (success when it built one).
    const tStatus& getFpgaContextStatus() const { return fpgaContextStatus_; }
    tAccessoryNotifierList& getAccessoryNotifiers() { return accessoryNotifiers_; }
    // The register port and the context tree discovered through it, built after every load; null when
    // the port could not be built. Both failures are the load's; their own statuses keep the detail
    // (the port's: getInstructionFrameworkStatus; the directory's: getDiscoveryStatus).
    qoifw::DeviceInstructionFramework* getInstructionFramework() const { return ifw_; }
    const tStatus& getInstructionFrameworkStatus() const { return ifwStatus_; }
    const tStatus& getDiscoveryStatus() const { return discoveryStatus_; }
    // The list mode built with the instruction framework; null without it.
    listmodek::DeviceListMode* getListMode() const { return listMode_; }
    // Trigger routing: the manager lives as long as the device; the resources are rebuilt at every start
    // (null when the FPGA offers no routing matrix).
    qoark::RoutingResourcesManager* getRoutingManager() const { return routingManager_; }
    topTB3ReferenceFpga::RoutingResources* getRoutingResources() const { return routingResources_; }
    tb3ifw::TB3RoutingResources* getIfwRoutingResources() const { return ifwRouting_; }
    tInterfaceTemplate_vexak<tTessorDevice, nQOAPAL000::tSession>& getVexakInterface() {
        return vexakInterface_;
    }
    tInterfaceTemplate_atomickovaddkwqt<tTessorDevice, nQOAPAL000::tSession>& getKovaInterface() {
        return kovaInterface_;
    }
    // The registry of register maps by name. It lives as long as the device; between a stop and the next
    // start it holds no name.
    armki::ARMDispatcher& getArmDispatcher() { return armDispatcher_; }
    // The instrument-I/O dispatcher of the "visapxipluginapalcodegen" group; lives as long as the device.
    qovisa::VisaDispatcher& getVisaDispatcher() { return visaDispatcher_; }
    // The register maps built at start; null while the device is stopped.
    tTessorRegMapSupport* getRegMapSupport() const { return regMapSupport_; }
    // The board support built at start (null while stopped or when the bridge could not be brought up).
    tBrannicKovaSupport* getBoardSupport() const { return fpgaBoard_; }
    qokova::KeptRings& getKeptRings() { return keptRings_; }
    // The kept rings' channels are stopped through the bridge, board or no board (a wake builds none
    // until the next start); each ring whose channel stops is freed, the others stay kept.
    void settleKeptRings();
    // Board FPGA image programming (tessor_device_board.cpp): the steps run around every download, the
    // download of the embedded image, and what the board interrupt handler does to the device.
    // The before-program step drops what depends on the image; the after-load step builds it again
    // over the new image (register port, list mode, instruction-framework resources, settling
    // controls, the board's bring-up, the calibration router, the accessories, the routing) and stores
    // every failure in the load, basecard and daughter-card statuses, whoever programmed the image.
    void beforeFpgaProgram(tStatus& status);
    void afterFpgaLoad(const tStatus& downloadStatus, tStatus& status);
    void downloadBoardImage(tStatus& status);
    // downloadBoardImage in two steps for the reload, which refuses before it changes anything: the
    // image unpacked and mapped (nothing stored on failure: the card keeps its image), then programmed.
    void prepareBoardImage(tPreparedBoardImage& image, tStatus& status);
    void programBoardImage(const tPreparedBoardImage& image, tStatus& status);
    // Arms the shutdown interrupt when the four gate statuses are clean; its failure goes to status.
    void armBoardInterruptIfClean(tStatus& status);
    void shutdownForBoardFault(i32 code) {
        tStatus scratch;
        shutdownFpgaResources(code, scratch);
    }
    // Shutdown recovery (tessor_device_shutdown.cpp). A shutdown stores its code, which every gated call
    // of level 2 and above, every new FPGA session and every FPGA call then carries, ends the waits with
    // it, destroys the FPGA context once its calls have left, shuts every accessory down and switches the
    // board's supplies off; restore builds a new FPGA context and clears the code; the reload programs the
    // board image again under the reset lock.
    void shutdownFpgaResources(i32 code, tStatus& status) override;
    void restoreFpgaResources(tStatus& status) override;
    void reloadFixedPersonality(tStatus& status) override;
    // The board interrupt handler's shutdown in two halves: under the device lock the code is stored and
    // the shutdown counted as begun (false when stop holds shutdowns off: it takes the board down
    // itself); the rest runs once the handler has let that lock go, and leaves the board's source masked.
    bool beginBoardShutdown(i32 code);
    void runBoardShutdown(i32 code);
    // Stop: no shutdown begins from now on, and those begun have ended; allowed again once the board
    // is gone. Waiting alone: until no shutdown runs.
    void holdOffBoardShutdowns();
    void allowBoardShutdowns();
    void awaitBoardShutdowns();
    // The stored error, then the board self-test for the basecard's identity (accessory identities:
    // -52005, none on this card); a failure ends with a read of FPGA-window offset 0x7FF8.
    // (device_queries.cpp)
    void selfTest(const rfplatki::FlashId& id, tStatus& status);
    // The accessory side of the queries (device_queries.cpp), under the device lock. Device lists: the
    // basecard, then every accessory that reaches level 1 and has a calibration flash (flash devices)
    // or reaches level 2 (connected devices); a buffer of size 0 asks for the count, any size other
    // than 32 per entry is refused (-52003).
    u32 getFlashDevices(const nQOAPAL000::tUserBuffer& buffer, tStatus& status);
    u32 getConnectedDevices(const nQOAPAL000::tUserBuffer& buffer, tStatus& status);
    // Selector 0 of the basecard: the capability record's pair; an accessory's pair; else zeros. After
    // a write the EEPROM left in doubt, the basecard's pair is read from the capability list again, as
    // the next start reads it (its error when it cannot be).
    void getFirmwareRevisions(u32 selector, const rfplatki::FlashId& id, u32& current, u32& oldest,
                              tStatus& status);
    // Stores and commits a pair: the basecard's (selector 0 only) to the calibration EEPROM, an
    // accessory's to its flash; an unknown identity -52005.
    void programFirmwareRevisions(u32 selector, const rfplatki::FlashId& id, u32 current, u32 oldest,
                                  tStatus& status);
    // The flash revision the card reports: the capability record's, or, when the record has none, the
    // one the last load derived from the daughter boards' setup statuses (12, 62 or 11; 0 before).
    u32 getFlashRevision() const;
    // Modules 0-2 the basecard's flash, basecard and daughter-card revisions, 3-8 the accessory of
    // index module - 3; 0xFFFFFFFF when not available, -52005 for any other module.
    u32 getModuleRev(i32 module, tStatus& status);
    u32 getModulePartNumber(i32 module, u32 index, tStatus& status);
    // Brings the first accessory with that index to the level and returns it; null when none has it.
    // An index above 5: -52006.
    iAccessoryDevice* ensureAccessoryLevel(u32 index, i32 level, tStatus& status);
    // A head sensor answered by its accessory at level 3; false when the sensor is no head's (nothing
    // reported, no error, when no accessory has its index).
    bool getAccessoryTemperature(u32 sensor, u32 argument, i32* reading, i32* limit, tStatus& status);
    void advanceKovaGeneration() { kovaGeneration_.fetch_add(1); }

    // The device-specific capability bytes read at start (their record is built by calibration storage).
    const u8* getDeviceSpecificData() const { return deviceSpecific_.data_; }
    // The reservation managers, the basecard policy set and the engine contexts; built with the
    // device (null only when that failed). A new client over them attaches id with the descriptor.
    // (device_reservation.cpp)
    tTessorDeviceReservation* getReservation() const { return reservation_; }
    rfvrdreserve_impl::ReservationClient* createReservationClient(const char* descriptor, u32 id, tStatus& status);
    u32 getDeviceSpecificSize() const { return deviceSpecific_.size_; }

    // The primitive framework (tessor_device_primitives.cpp). The read resources, limiter helper and
    // primitive manager are built at start and go with the tear-down; the composite manager and the
    // shared timers live until the next start replaces them. The instruction-framework resources exist
    // only while an image is loaded.
    tTessorPrimitiveManager* getPrimitiveManager() const { return primitiveManager_; }
    CompositePrimitiveManager* getCompositeManager() const { return compositeManager_; }
    SharedTimerManager* getSharedTimerManager() const { return sharedTimerManager_; }
    tTessorLimiterHelper* getLimiterHelper() const { return limiterHelper_; }
    listmodek::ListModeRegisterReadResources* getListModeReadResources() const { return listModeReadResources_; }
    const qohtl::SharedPtr<iEngineSettlingResources>& getIFWResources() const { return ifwResources_; }
    cbak::SettlingTimerHandler& getAcqSettlingTimerHandler() { return acqSettlingTimerHandler_; }
    cbak::SettlingTimerHandler& getGenSettlingTimerHandler() { return genSettlingTimerHandler_; }

    // The calibration flash (tessor_device_calibration.cpp): the basecard's stack, built at every start
    // over the modem board's flash engine, and the router of the partition calls, rebuilt after every
    // load of the board image. Level 1 fails (-52010 or the stored load error) while the flash is not
    // loaded.
    void buildCalFlashStack(tStatus& status);
    void buildCalFlashRouter();
    void destroyCalFlash();
    void checkCalFlash(tStatus& status);
    // The basecard's partition manager (null until a load succeeded) and the router; under the device lock.
    wqtk::iFlashPartitionManager* getCalPartitionManager() const;
    CalFlashManagerRouter* getCalFlashRouter() const { return calFlashRouter_; }

  private:
    // Reads the serial number, geographic address and device-specific capability and fills the
    // device properties.
    void readCommonDeviceCapabilities(tStatus& status);
    // The device-specific capability read again, as a start reads it, when a write left it in doubt.
    void reloadDeviceSpecificInDoubt(tStatus& status);
    // The device-specific capability decoded, as every query answers from it: read again first where
    // a write left it in doubt (its error when it cannot be). A card without one leaves the fields 0; a
    // stream that cannot be decoded leaves them 0 and the capabilities not valid.
    void decodeDeviceCapabilities(tTessorTBFlashDeviceCapabilities& capabilities, tStatus& status);
    void resetStoredStatuses();
    // A failed programming of the board image, or a download that failed before it: the card has no
    // image, so the load, basecard and daughter-card statuses all hold the failure.
    void storeLoadFailure(const tStatus& failure);
    // Runs the firmware revision check into its own status; the basecard and daughter-card statuses
    // take its outcome afresh, so a mended revision pair clears an error of an earlier start.
    void runFirmwareRevisionCheck();
    // What start builds, in reverse; shared by a failed start, stop, sleep and the destructor.
    void tearDown();
    // The end of start once the board support and register maps stand: arms the shutdown interrupt when
    // every stored status is clean, opens the gate, notifies the accessory listeners and stores the
    // outcome of the later steps.
    void finishStart(tStatus& later);
    void addProperty(const char* name, u64 type, u64 value);
    // The shutdown's own steps, each on a status of its own merged into outcome, and its count of
    // running shutdowns. (tessor_device_shutdown.cpp)
    bool enterShutdown();
    void leaveShutdown();
    void runShutdown(i32 code, bool keepMasked, tStatus& outcome);
    // Builds the register maps that need no programmed FPGA and registers them; on failure nothing of
    // them stays.
    void buildRegisterMaps(tStatus& status);
    // Removes every name of the register maps (each on a fresh status) and destroys them. Under the
    // device lock, so no call by name runs meanwhile.
    void destroyRegisterMaps();
    // Keeps the FPGA context from being replaced or freed, for a close or an unmap (neither waits at the
    // gate): counted in flight while the gate is open (true), else under the reset lock, under which every
    // replacement and stop runs (false), whatever the gate does meanwhile (a resume may open it right after
    // the entry failed). The answer goes to releaseFpgaContext.
    bool keepFpgaContext(nQOAPAL000::tSession* session);
    void releaseFpgaContext(nQOAPAL000::tSession* session, bool entered);
    // Ends the waits of calls inside the FPGA kernel, and keeps new ones from parking, so that a gate
    // that closed or paused drains; endFpgaDrain lets them park again in a context that was kept.
    void drainFpgaContext(i64 code);
    void endFpgaDrain();
    // The list mode's and the primitives' read waits, ended or let run again without the device lock
    // (a list-mode wait holds it): by reset, shutdown and suspension, all under the reset lock.
    void abortListModeWaits(i64 code);
    void resumeListModeWaits();
    // The board support over the bridge and the FPGA context over it; a failure leaves none (the code
    // goes to the FPGA context status and FPGA opens are refused). Every rebuild is seen by the sessions
    // through the generation.
    void buildBoardSupport(tStatus& status);
    void buildFpgaContext(tStatus& status);
    void destroyFpgaResources();
    void buildInstructionFramework();
    void destroyInstructionFramework();
    // Clears the manager, then builds the matrix host, the route programmer and the resources as far as
    // the instruction framework allows. (routing_start.cpp)
    void buildRouting();
    void destroyRouting();
    void createRoutingManager(tStatus& status);
    void destroyRoutingManager();
    // Start: the read resources, limiter helper and shared timers over the board tree (a failure fails
    // start); then the primitive and composite managers and the clock chip (a failure is stored).
    void buildPrimitiveSupport(tStatus& status);
    void buildPrimitiveManagers(tStatus& status);
    // After every load: the instruction-framework resources, the settling controls and the board's
    // primitives brought up; the outcome goes to the load status. Before every programming and at the
    // tear-down, what depends on the image goes first.
    void buildIfwResources();
    void bindSettlingTimers();
    void bringUpBoardAfterLoad();
    void bringUpAccessories(tStatus& status);
    void dropPrimitivesForLoad();
    // The capability record's flash revision word (0 when it has none or cannot be read).
    u32 recordFlashRevision() const;
    void deriveFlashRevision(tStatus& status);
    void destroyPrimitiveSupport();
    // The composite manager and the shared timers, which outlive a stop.
    void destroyPrimitiveFramework();
    // Hands the configuration groups of "brannic_vexak" what they end at (null while absent).
    void publishIoctlTargets();
    void buildReservation(tStatus& status);  // (device_reservation.cpp)
    void destroyReservation();

    tStatus flashStatus_;
    tStatus firmwareRevisionStatus_;
    tStatus basecardStatus_;
    tStatus daughtercardStatus_;
    tStatus fpgaLoadStatus_;
    rfplatki::FlashId flashId_;
    tAccessoryNotifierList accessoryNotifiers_;
    // Read by every guarded call without the device lock; set and cleared by exchange so two
    // updaters cannot both take the device.
    std::atomic<bool> firmwareUpdateMode_;
    // Before the interfaces: the decoder of "brannic_vexak" holds a pointer to armIoctl_.
    armki::ARMDispatcher armDispatcher_;
    tBasecardArmIoctl armIoctl_;
    qovisa::VisaDispatcher visaDispatcher_;
    qovisa::VisaPluginIoctlImpl visaIoctl_;
    tBasecardListModeIoctl listModeIoctl_;
    tTessorRegMapSupport* regMapSupport_;
    tInterfaceTemplate_vexak<tTessorDevice, nQOAPAL000::tSession> vexakInterface_;
    tInterfaceTemplate_atomickovaddkwqt<tTessorDevice, nQOAPAL000::tSession> kovaInterface_;
    nQOAPAL000::tDeviceInterface* interfaces_[3];
    u64 interfaceCount_;
    nQOAPAL000::tPropertyRecord properties_[kPropertyCount];
    nQOAPAL000::tPropertyRecord* propertyList_[kPropertyCount + 1];
    u32 propertyCount_;
    bool keepProperties_;  // a restart: the published property records stay as they are
    char serialText_[20];
    nQOAPAL000::tMutex deviceLock_;
    std::atomic<i32> storedErrorCode_;
    nQOAPAL000::tMutex resetLock_;
    // Held, inside the device lock, wherever the list mode is replaced (an FPGA session's download does
    // it under the device lock alone) and wherever its waits are ended without the device lock.
    nQOAPAL000::tMutex listModeLock_;
    std::atomic<i32> shutdownsRunning_{0};
    std::atomic<bool> shutdownsHeldOff_{false};
    nQOAPAL000::tEvent shutdownsEnded_;
    u64 serialNumber_;
    std::atomic<u32> kovaGeneration_;
    std::atomic<u32> resetGeneration_;
    // Moves whenever the FPGA context is replaced or freed, under the device lock (a head removal moves
    // only the generation above): the sessions of an older epoch touch nothing of theirs.
    std::atomic<u32> fpgaContextEpoch_;
    u8 supportedHeadCount_;
    static constexpr u32 kFlashRevisionAllSetUp = 12;  // LO1, IF and modem setup statuses all non-zero
    static constexpr u32 kFlashRevisionLo1Only = 62;   // else the LO1 setup status reads 1
    static constexpr u32 kFlashRevisionOther = 11;
    u32 derivedFlashRevision_ = 0;
    // Set while the device core holds calls back for a removal, a stop or a sleep: a reset that ends
    // meanwhile leaves the gate as that path set it.
    std::atomic<bool> ioSuspended_{false};
    nQOAPAL000::tDeviceSpecific<nQOAPAL000::tBRIGO> deviceSpecific_;
    // The EEPROM could not tell which capability-list copy its flag names after a write: the copy above
    // may not be the one the next start reads.
    bool deviceSpecificInDoubt_ = false;
    u32 geographicAddress_;
    wqtkova::KovaIoctlImpl kovaImpl_;
    // The board's DMA settings, kept beyond each board for the rings below, which were mapped through it.
    nQOAPAL000::tDMAConfiguration fpgaDmaConfiguration_;
    // The rings of DMA channels that did not stop while a board lived: they outlive the board, so that
    // the next one keeps those channels' indexes out of use until a stop of them succeeds.
    qokova::KeptRings keptRings_;
    qokova::BoardFactoryProviderBrigo* fpgaFactories_;
    qokova::PciDevicePortAdapter* fpgaPort_;
    tBrannicKovaSupport* fpgaBoard_;
    wqtkova::AtomicKovaDeviceContext* fpgaContext_;
    tStatus fpgaContextStatus_;
    qoifw::DeviceInstructionFramework* ifw_;
    tStatus ifwStatus_;
    tStatus discoveryStatus_;
    listmodek::DeviceListMode* listMode_ = nullptr;
    qoark::RoutingResourcesManager* routingManager_ = nullptr;
    tb3ifw::TB3RoutingResources* ifwRouting_ = nullptr;
    qoark::RouteProgrammerInterface* routeProgrammer_ = nullptr;
    topTB3ReferenceFpga::RoutingResources* routingResources_ = nullptr;
    routinghal::RoutingIoctlImpl* routingIoctl_ = nullptr;
    tTessorDeviceReservation* reservation_ = nullptr;
    AccessoryDeviceFactory* accessoryFactory_ = nullptr;
    cbak::SettlingTimerHandler acqSettlingTimerHandler_{nullptr, nullptr};
    cbak::SettlingTimerHandler genSettlingTimerHandler_{nullptr, nullptr};
    listmodek::ListModeRegisterReadResources* listModeReadResources_ = nullptr;
    tTessorLimiterHelper* limiterHelper_ = nullptr;
    SharedTimerManager* sharedTimerManager_ = nullptr;
    tTessorPrimitiveManager* primitiveManager_ = nullptr;
    CompositePrimitiveManager* compositeManager_ = nullptr;
    qohtl::SharedPtr<iEngineSettlingResources> ifwResources_;
    tDeviceCalFlash* calFlash_ = nullptr;
    CalFlashManagerRouter* calFlashRouter_ = nullptr;
};

}  // namespace nVEXAK000

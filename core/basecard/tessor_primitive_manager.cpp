/*
 * Builds and owns the basecard's primitives and drives their bring-up. The constructor builds the
 * bring-up parts (accessory bus, power, device health, interrupts, reference clock) from register
 * windows of the board. On the first successful `initBoardAfterFPGALoad`, the RF gains, switches,
 * filter, power meter, LO subsystem and committer are built and registered in `common_`. Later
 * loads only re-run their initialisation, and `commitSettings` returns them to defaults. Each step
 * takes a shared `tStatus` and skips once it is fatal, and every registered primitive is
 * unregistered before it is deleted.
 */
#include "core/basecard/tessor_primitive_manager.h"

#include "core/accessories/common/settling_routing.h"
#include "core/basecard/accessory_descriptor.h"
#include "core/primitives/bringup/tessor_device_health.h"
#include "core/primitives/bringup/tessor_irq_primitive.h"
#include "core/primitives/bringup/tessor_limiter_helper.h"
#include "core/primitives/bringup/tessor_power_primitive.h"
#include "core/primitives/bringup/tessor_quillon_bus_primitive.h"
#include "core/primitives/framework/framework_codes.h"
#include "core/primitives/lo/lo_subsystem.h"
#include "core/primitives/powermeter/tessor_rf_power_meter_primitive.h"
#include "core/regaccess/listmode/session.h"
#include "core/regmaps/basecard/if_common_regmap.h"
#include "core/regmaps/basecard/if_receive_regmap.h"
#include "core/regmaps/basecard/if_transmit_regmap.h"
#include "core/regmaps/basecard/tessor_board.h"
#include "core/regmaps/lo1/lo1_common_regmap.h"
#include "core/regmaps/lo1/lo1_receive_regmap.h"
#include "core/regmaps/lo1/lo1_transmit_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/regmaps/modem/modem_receive_regmap.h"
#include "core/regmaps/modem/modem_transmit_regmap.h"
#include "core/reservation/basecard_policy_set.h"

namespace nVEXAK000 {

using namespace nQOAPALS100;

namespace {

// The daughter containers of a board built with its LO1 and modem types; null members when the board
// lacks one.
struct tContainers {
    nModemTransmitRegMap::tModemTransmitRegMap* modemTransmit;
    nModemReceiveRegMap::tModemReceiveRegMap* modemReceive;
    nModemCommonRegMap::tModemCommonRegMap* modemCommon;
    nLo1TransmitRegMap::tLo1TransmitRegMap* lo1Transmit;
    nLo1ReceiveRegMap::tLo1ReceiveRegMap* lo1Receive;
    nLo1CommonRegMap::tLo1CommonRegMap* lo1Common;
    // True only when the host map, the three IF maps and all six daughter maps are non-null; it is
    // the single gate that the constructor and `createPrimitives` test.
    bool complete;
};

// A null board gives a value-initialised result: all six pointers null and `complete` false.
tContainers containersOf(nTessorBoard::tTessorBoard* board) {
    if (board == nullptr) return tContainers{};
    tContainers c{static_cast<nModemTransmitRegMap::tModemTransmitRegMap*>(board->modemTransmit),
                  static_cast<nModemReceiveRegMap::tModemReceiveRegMap*>(board->modemReceive),
                  static_cast<nModemCommonRegMap::tModemCommonRegMap*>(board->modemCommon),
                  static_cast<nLo1TransmitRegMap::tLo1TransmitRegMap*>(board->lo1Transmit),
                  static_cast<nLo1ReceiveRegMap::tLo1ReceiveRegMap*>(board->lo1Receive),
                  static_cast<nLo1CommonRegMap::tLo1CommonRegMap*>(board->lo1Common),
                  false};
    // The host map and the three IF maps are checked here but not kept in the struct, because
    // callers read them straight from the board.
    c.complete = board->hostMap != nullptr && board->ifTransmit != nullptr && board->ifReceive != nullptr &&
                 board->ifCommon != nullptr && c.modemTransmit != nullptr && c.modemReceive != nullptr &&
                 c.modemCommon != nullptr && c.lo1Transmit != nullptr && c.lo1Receive != nullptr &&
                 c.lo1Common != nullptr;
    return c;
}

// Nulls the caller's pointer after deleting it, so later null checks in the destructor, `drop` and
// the accessors see the object as gone; deleting a null pointer does nothing.
template <typename T>
void destroy(T*& object) {
    delete object;
    object = nullptr;
}

}  // namespace

// Members are stored before any check. On an early return every owned primitive pointer stays
// null, which the destructor and `initBoardAfterFPGALoad` both allow for.
tTessorPrimitiveManager::tTessorPrimitiveManager(
    const rfplatki::FlashId* identity, listmodek::ListModeRegisterReadResources* listReadResources,
    nTessorBoard::tTessorBoard* board, nVYX3::tTICDCE18005RegMap* clockChipMap, tTessorReservationPolicies* policies,
    cbak::SettlingTimerHandler* acqSettlingHandler, cbak::SettlingTimerHandler* genSettlingHandler,
    SharedTimerManager* sharedTimers, tTessorLimiterHelper* limiter, qokova::kernel::IIoAccessor* fpgaAccessor,
    tStatus& status)
    : identity_(identity),
      listReadResources_(listReadResources),
      common_(identity),
      board_(board),
      clockChipMap_(clockChipMap),
      policies_(policies),
      fpgaAccessor_(fpgaAccessor),
      acqSettlingHandler_(acqSettlingHandler),
      genSettlingHandler_(genSettlingHandler),
      sharedTimers_(sharedTimers),
      limiter_(limiter),
      referenceClockChip_(clockChipMap) {
    // A status that is already fatal builds nothing.
    if (status.isFatal()) return;
    const tContainers c = containersOf(board);
    // Any missing map or dependency reports `kStatusMissingMap` and builds nothing. A later
    // `initBoardAfterFPGALoad` then reports the same code, because its bring-up pointers are all
    // null.
    if (!c.complete || identity == nullptr || policies == nullptr || listReadResources == nullptr ||
        sharedTimers == nullptr || limiter == nullptr) {
        QO_SET_STATUS(status, kStatusMissingMap);
        return;
    }
    // The power and interrupt primitives both work on this private window of the host map.
    auto& privateMap = board->hostMap->PrivateEndpointWin.PrivateWin;
    quillonBus_ = new (status, true) tTessorQuillonBusPrimitive(board, identity->upstreamProductCode, status);
    // Presence is passed on only when the bus object was created.
    if (quillonBus_ != nullptr) quillonBus_->setPresence(listReadResources->getPresence());
    power_ = new (status, true)
        tTessorPowerPrimitive(privateMap, c.modemCommon->ModemSetupWin, board->ifCommon->IfSetupWin,
                              c.lo1Common->Lo1SetupWin);
    deviceHealth_ = new (status, true)
        tTessorDeviceHealthPrimitive(c.modemTransmit->IfTxLoMonitorWin, c.modemReceive->IfRxLoMonitorWin,
                                     board->ifTransmit->IfTxMonitorWin, board->ifReceive->IfRxMonitorWin);
    irq_ = new (status, true) tTessorIrqPrimitive(privateMap, c.modemCommon->ModemSetupWin,
                                                  board->ifCommon->IfSetupWin, c.lo1Common->Lo1SetupWin);
    // Receives the clocking window, both external-reference lock windows, the list-mode read
    // resources and the policies by reference.
    referenceClock_ = new (status, true)
        tTessorRefClockPrimitive(&c.lo1Common->ClockingWin, &c.lo1Receive->ExtRefLockMgmt,
                                 &c.lo1Transmit->ExtRefLockMgmt, listReadResources, *policies);
    // Every basecard configuration message reaches the reference clock.
    if (referenceClock_ != nullptr) common_.addBroadcastListener(referenceClock_, status);
}

// Goes from dependants to providers: the RF and LO primitives first, then the reference clock
// (unregistered before deletion), then the bring-up parts. The resources reference is released
// last, after the LO subsystem has dropped its own copy.
tTessorPrimitiveManager::~tTessorPrimitiveManager() {
    destroyPrimitives();
    if (referenceClock_ != nullptr) common_.removePrimitive(referenceClock_);
    destroy(referenceClock_);
    destroy(irq_);
    destroy(deviceHealth_);
    destroy(power_);
    // Takes both accessory links down.
    destroy(quillonBus_);
    ifwResources_.reset();
}

// Empties the LO subsystem's resources before deleting it, so it holds no shared reference at its
// destruction. Also clears `primitivesCreated_`, so a later bring-up builds everything again.
void tTessorPrimitiveManager::destroyPrimitives() {
    // The registry forgets each one before it goes.
    if (loPrimitives_ != nullptr) {
        qohtl::SharedPtr<iEngineSettlingResources> none;
        loPrimitives_->setIFWResources(none);
    }
    destroy(loPrimitives_);
    // Takes the slot by reference, so `destroy` nulls the member itself, and a slot that was never
    // built is skipped.
    auto drop = [this](auto*& primitive) {
        if (primitive == nullptr) return;
        common_.removePrimitive(primitive);
        destroy(primitive);
    };
    // The committer goes first because it was built holding the filter and output-switch pointers
    // dropped right after it.
    drop(loCommitter_);
    drop(rfOutFilter_);
    drop(rfPowerMeter_);
    drop(rfOutSwitch_);
    drop(rfInSwitch_);
    drop(rfInOutSwitch_);
    drop(rfOutGain_);
    drop(rfInGain_);
    primitivesCreated_ = false;
}

// Ignores `status`; the registry's list is returned as it stands.
const iPrimitiveManager::ComponentUIDs& tTessorPrimitiveManager::getComponentUIDs(tStatus& status) {
    return common_.getComponentUIDs();
}

void tTessorPrimitiveManager::configureClockChip(tStatus& status) {
    if (status.isFatal()) return;
    referenceClockChip_.configure(status);
}

// A filled slot counts as success without calling `make`, so a retry never rebuilds or
// re-registers it. After a fatal result from either `make` or `addPrimitive`, the object is
// unregistered and deleted and the slot stays null.
template <typename T, typename Make>
bool tTessorPrimitiveManager::createOnce(T*& slot, Make make, tStatus& status) {
    if (status.isFatal()) return false;
    if (slot != nullptr) return true;
    ListenerVector listeners;
    T* object = make(listeners, status);
    // `make` fills `listeners`, which are registered together with the object.
    if (object != nullptr && status.isNotFatal()) common_.addPrimitive(object, listeners, status);
    if (status.isFatal()) {
        // A half-registered object must leave the registry before it is freed.
        if (object != nullptr) common_.removePrimitive(object);
        delete object;
        return false;
    }
    slot = object;
    return true;
}

// Every `createOnce` after a fatal one returns at once, so a failure leaves the later slots null.
// `primitivesCreated_` stays false, and the next bring-up calls this again to fill only the empty
// slots.
void tTessorPrimitiveManager::createPrimitives(tStatus& status) {
    const tContainers c = containersOf(board_);
    if (!c.complete) {
        QO_SET_STATUS(status, kStatusMissingMap);
        return;
    }
    tTessorReservationPolicies& policies = *policies_;
    if (loPrimitives_ == nullptr) {
        // A private status lets the partly built LO subsystem be taken out of the registry and
        // freed before the failure is merged into the caller's status.
        tStatus made;
        tLoPrimitives* lo = new (made, true) tLoPrimitives(*listReadResources_, *limiter_, loBoardMapsOf(*board_),
                                                           *sharedTimers_, policies.loPolicies, made);
        if (lo != nullptr && made.isNotFatal()) lo->addPrimitives(common_, made);
        if (made.isFatal()) {
            // Its parts registered themselves: they leave the registry with it.
            if (lo != nullptr) {
                common_.removePrimitive(&lo->lo1SynthA);
                common_.removePrimitive(&lo->lo1SynthB);
                common_.removePrimitive(&lo->lo1PathA);
                common_.removePrimitive(&lo->lo1PathB);
                common_.removePrimitive(&lo->lo2SynthTx);
                common_.removePrimitive(&lo->lo2SynthRx);
            }
            delete lo;
            status.merge(made);
            return;
        }
        // Hands over resources stored earlier by `setIFWResources` before the pointer is
        // published.
        lo->setIFWResources(ifwResources_);
        loPrimitives_ = lo;
    }
    // Receive primitives share the IF receive window and the acquisition settling handler;
    // transmit ones share the IF transmit window and the generation handler.
    auto* ifRx = &board_->ifReceive->IfRxWin;
    auto* ifTx = &board_->ifTransmit->IfTxWin;
    createOnce(rfInGain_, [&](ListenerVector& l, tStatus& s) {
        return new (s, true) RFInGain(kGainTargetId, ifRx, acqSettlingHandler_, l, s);
    }, status);
    createOnce(rfInSwitch_, [&](ListenerVector& l, tStatus& s) {
        return new (s, true) RFInSwitch(kSwitchTargetId, ifRx, acqSettlingHandler_, policies, l, s);
    }, status);
    createOnce(rfOutGain_, [&](ListenerVector& l, tStatus& s) {
        return new (s, true) RFOutGain(kGainTargetId, ifTx, genSettlingHandler_, policies, l, s);
    }, status);
    createOnce(rfOutFilter_, [&](ListenerVector& l, tStatus& s) {
        return new (s, true) tTessorRFOutFilterPrimitive(ifTx, genSettlingHandler_, policies, l, s);
    }, status);
    createOnce(rfOutSwitch_, [&](ListenerVector& l, tStatus& s) {
        return new (s, true)
            RFOutSwitch(kSwitchTargetId, ifTx, &c.modemTransmit->IfTxLoWin, genSettlingHandler_, policies, l, s);
    }, status);
    createOnce(rfPowerMeter_, [&](ListenerVector& l, tStatus& s) {
        auto* meter = new (s, true) tTessorRFPowerMeterPrimitive(
            &c.modemTransmit->IfTxLoMonitorWin, &c.modemReceive->IfRxLoMonitorWin, &c.lo1Common->MmWave0_LoWin,
            &c.lo1Common->MmWave1_LoWin, &board_->ifTransmit->IfTxMonitorWin, &board_->ifReceive->IfRxMonitorWin,
            l, s);
        // Presence is applied inside `make`, before `createOnce` registers the meter.
        if (meter != nullptr) meter->setPresence(listReadResources_->getLogicPresence());
        return meter;
    }, status);
    createOnce(rfInOutSwitch_, [&](ListenerVector& l, tStatus& s) {
        return new (s, true) RFInOutSwitch(kSwitchTargetId, &board_->ifCommon->IfTrxWin, sharedTimers_,
                                           acqSettlingHandler_, genSettlingHandler_, policies, l, s);
    }, status);
    // Built after the filter and the output switch, so it receives their current slot values.
    createOnce(loCommitter_, [&](ListenerVector& l, tStatus& s) {
        return new (s, true) LoCommitterPrimitive(*limiter_, rfOutFilter_, rfOutSwitch_, l, s);
    }, status);
    if (status.isNotFatal()) primitivesCreated_ = true;
}

// The LO subsystem, committer and gain steps are called whatever the status is, while the two
// switch steps run only while it is not fatal.
void tTessorPrimitiveManager::reinitialisePrimitives(tStatus& status) {
    if (loPrimitives_ != nullptr) loPrimitives_->initBoardAfterFPGALoad(status);
    if (loCommitter_ != nullptr) loCommitter_->commit(status);
    if (rfInGain_ != nullptr) rfInGain_->initBoardAfterFPGALoad(status);
    if (rfOutGain_ != nullptr) rfOutGain_->initBoardAfterFPGALoad(status);
    // Each switch records whether its forced commit failed, so the next commit rewrites it whole.
    if (rfInOutSwitch_ != nullptr && status.isNotFatal()) rfInOutSwitch_->reinitialiseAndCommit(status);
    if (rfInSwitch_ != nullptr && status.isNotFatal()) rfInSwitch_->reinitialiseAndCommit(status);
}

// The order is firmware version check, power and bus setup, one-time primitive creation, power-up,
// reference clock, shared reinitialisation, power meter, temperature sensors, and finally
// interrupts. A fatal status stops the sequence at the next check.
void tTessorPrimitiveManager::initBoardAfterFPGALoad(tStatus& status) {
    if (status.isFatal()) return;
    if (quillonBus_ == nullptr || power_ == nullptr || deviceHealth_ == nullptr || irq_ == nullptr ||
        referenceClock_ == nullptr) {
        QO_SET_STATUS(status, kStatusMissingMap);
        return;
    }
    // These three calls have no checks between them; the single check after them covers all three.
    quillonBus_->checkFpgaVersion(status);
    power_->initBoardAfterFPGALoad(status);
    quillonBus_->initBoardAfterFPGALoad(status);
    if (status.isFatal()) return;
    // Creation runs only until it has succeeded once; after that, loads just reinitialise.
    if (!primitivesCreated_) createPrimitives(status);
    if (status.isFatal()) return;
    power_->powerUp(status);
    if (status.isFatal()) return;
    referenceClock_->initBoardAfterFPGALoad(status);
    if (status.isFatal()) return;
    reinitialisePrimitives(status);
    if (status.isFatal()) return;
    if (rfPowerMeter_ != nullptr) rfPowerMeter_->initBoardAfterFPGALoad(status);
    if (status.isFatal()) return;
    deviceHealth_->checkTemperatureSensors(status);
    if (status.isFatal()) return;
    // The interrupt setup gets `true` only when the identity's product code equals
    // `kVariantBoardProductCode`.
    irq_->initBoard(identity_->productCode == kVariantBoardProductCode, status);
}

// Returns nothing on an already fatal entry. Otherwise the meter reset and the power-down each use
// their own status, so both run even if reinitialisation failed. Example: a fatal reinitialise
// still resets the meter and powers down, and all three results end up merged in `status`.
void tTessorPrimitiveManager::commitSettings(tStatus& status) {
    if (status.isFatal()) return;
    reinitialisePrimitives(status);
    // The meter and the supplies go back to their defaults whatever the steps before reported.
    if (rfPowerMeter_ != nullptr) {
        tStatus meter;
        rfPowerMeter_->initBoardAfterFPGALoad(meter);
        status.merge(meter);
    }
    if (power_ != nullptr) {
        tStatus down;
        power_->powerDown(down);
        status.merge(down);
    }
}

// Only element 0 of each array is used. `readings[0]` is filled by reference inside
// `readTemperatures`, and `limits[0]` gets the divisor only when the read did not fail.
void tTessorPrimitiveManager::getTemperature(u32 sensorGroup, u32 count, i32* readings, i32* limits,
                                             tStatus& status) {
    if (status.isFatal()) return;
    if (readings == nullptr || limits == nullptr) {
        QO_SET_STATUS(status, cbak::kPrimitiveMissing);
        return;
    }
    if (deviceHealth_ == nullptr) {
        QO_SET_STATUS(status, kStatusMissingMap);
        return;
    }
    u32 divisor = 0;
    deviceHealth_->readTemperatures(sensorGroup, count, readings[0], divisor, status);
    if (status.isNotFatal()) limits[0] = static_cast<i32>(divisor);
}

void tTessorPrimitiveManager::getStatusValue(i32& value, tStatus& status) {
    if (status.isFatal()) return;
    common_.getStatusValue(value, status);
}

// Each later listener is added only while the status is not fatal; an absent primitive is skipped
// without error.
void tTessorPrimitiveManager::addGenListListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (rfOutSwitch_ != nullptr) session.addStateListener(rfOutSwitch_->asListStateListener(), status);
    if (rfOutGain_ != nullptr && status.isNotFatal())
        session.addStateListener(rfOutGain_->asListStateListener(), status);
    if (rfOutFilter_ != nullptr && status.isNotFatal())
        session.addStateListener(rfOutFilter_->asListStateListener(), status);
}

void tTessorPrimitiveManager::addAcqListListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (rfInSwitch_ != nullptr) session.addStateListener(rfInSwitch_->asListStateListener(), status);
    if (rfInGain_ != nullptr && status.isNotFatal())
        session.addStateListener(rfInGain_->asListStateListener(), status);
}

// The LO subsystem attaches its own listeners to the session.
void tTessorPrimitiveManager::addCommonListListeners(listmodek::Session& session, tStatus& status) {
    if (status.isFatal()) return;
    if (rfInOutSwitch_ != nullptr) session.addStateListener(rfInOutSwitch_->asListStateListener(), status);
    if (loPrimitives_ != nullptr && status.isNotFatal()) loPrimitives_->attachListModeListeners(session, status);
}

// Like the setters below it, this checks for a fatal status and hands the request to the registry,
// which resolves the target primitives.
void tTessorPrimitiveManager::setGains(const ConfigV1ki::GainSetting* settings, u32 count,
                                       rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    common_.setGains(settings, count, client, status);
}

void tTessorPrimitiveManager::sendMessage(u32 kind, u32 instance, const u32* ids, const u32& count,
                                          const ConfigV1_MessageType& type,
                                          const ConfigV1ki::SessionInformation& session, tStatus& status) {
    if (status.isFatal()) return;
    common_.sendMessage(kind, instance, ids, count, type, session, status);
}

void tTessorPrimitiveManager::setSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count, tStatus& status) {
    if (status.isFatal()) return;
    common_.setSwitches(settings, count, status);
}

void tTessorPrimitiveManager::setReservableSwitches(const ConfigV1ki::SwitchSetting* settings, u32 count,
                                                    rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    common_.setReservableSwitches(settings, count, client, status);
}

void tTessorPrimitiveManager::setFilters(const ConfigV1ki::FilterSetting* settings, u32 count, tStatus& status) {
    if (status.isFatal()) return;
    common_.setFilters(settings, count, status);
}

void tTessorPrimitiveManager::setReservableFilters(const ConfigV1ki::FilterSetting* settings, u32 count,
                                                   rfvrdreserve::ReservationClientID client, tStatus& status) {
    if (status.isFatal()) return;
    common_.setReservableFilters(settings, count, client, status);
}

// Unlike its neighbours, this does no fatal check of its own. It passes the registry and
// `cbak::kPrimitiveMissing` to the shared settling router.
void tTessorPrimitiveManager::setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting* settings,
                                                 u32 count, tStatus& status) {
    routeSettlingAfterIO(common_, instance, settings, count, cbak::kPrimitiveMissing, status);
}

void tTessorPrimitiveManager::getSamples(u32 instance, u32 selector, const ConfigV1ki::ComponentUID& uid,
                                         u32* buffer, u32 count, tStatus& status) {
    if (status.isFatal()) return;
    // Only selector 0 is served; any other value reports `kPrimitiveNotFound`.
    if (selector != 0) {
        QO_SET_STATUS(status, cbak::kPrimitiveNotFound);
        return;
    }
    cbak::iPrimitive* primitive = common_.getPrimitive(uid, status);
    if (primitive == nullptr) return;
    // Only the power meter takes samples.
    if (primitive != static_cast<cbak::iPrimitive*>(rfPowerMeter_)) {
        cbak::reportNotSupported(status);
        return;
    }
    rfPowerMeter_->getSamples(uid, buffer, count, status);
}

// Reports not supported for every command unless the status is already fatal.
void tTessorPrimitiveManager::executeCommand(const u32*, u32, ConfigV1_MessageType, const void*, u32, void*, u32,
                                             tStatus& status) {
    if (status.isNotFatal()) cbak::reportNotSupported(status);
}

void tTessorPrimitiveManager::setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                            rfvrdreserve::ReservationClientID client, bool enable,
                                                            tStatus& status) {
    // Without a reference clock primitive, these three calls return without touching the status.
    if (status.isFatal() || referenceClock_ == nullptr) return;
    referenceClock_->BasecardConfigV1_setReferenceClockOutputEnable(id, client, enable, status);
}

void tTessorPrimitiveManager::setReferenceClockSource(const u32& id, rfvrdreserve::ReservationClientID client,
                                                      const BasecardConfigV1ki::ReferenceClockSourceSettings* settings,
                                                      tStatus& status) {
    if (status.isFatal() || referenceClock_ == nullptr) return;
    const u32 copy = id;
    referenceClock_->BasecardConfigV1_setReferenceClockSource(copy, client, settings, status);
}

void tTessorPrimitiveManager::getTimeSettled(const u32& id, u32& time, tStatus& status) {
    if (status.isFatal() || referenceClock_ == nullptr) return;
    referenceClock_->BasecardConfigV1_getTimeSettled(id, time, status);
}

// Stored even before the LO subsystem exists; `createPrimitives` hands the stored value over when
// it builds it.
void tTessorPrimitiveManager::setIFWResources(const qohtl::SharedPtr<iEngineSettlingResources>& resources) {
    ifwResources_ = resources;
    if (loPrimitives_ != nullptr) loPrimitives_->setIFWResources(resources);
}

u8 tTessorPrimitiveManager::readLo1SetupStatus(tStatus& status) {
    // With no bus object, all three reads return 0 and leave the status unchanged.
    return quillonBus_ != nullptr ? quillonBus_->readLo1SetupStatus(status) : 0;
}
u8 tTessorPrimitiveManager::readIfSetupStatus(tStatus& status) {
    return quillonBus_ != nullptr ? quillonBus_->readIfSetupStatus(status) : 0;
}
u8 tTessorPrimitiveManager::readModemSetupStatus(tStatus& status) {
    return quillonBus_ != nullptr ? quillonBus_->readModemSetupStatus(status) : 0;
}

void tTessorPrimitiveManager::refreshAccessoryLink(tAccessoryDescriptor& descriptor, tStatus& status) {
    if (status.isFatal() || quillonBus_ == nullptr) return;
    quillonBus_->refreshAccessoryLink(descriptor, status);
    // Only the two head type codes notify the interrupt primitive; other descriptors just have
    // their link refreshed.
    if (descriptor.typeCode == tAccessoryDescriptor::kTypeSulmarHead ||
        descriptor.typeCode == tAccessoryDescriptor::kTypeDrevikHead)
        irq_->onAccessoryConnected(status);
}

void tTessorPrimitiveManager::connectAccessoryPort(u8 port, tAccessoryDescriptor& descriptor, tStatus& status) {
    if (status.isFatal() || quillonBus_ == nullptr) return;
    quillonBus_->connectAccessoryPort(port, descriptor, status);
}

// Without a bus object, the card reads as never gone and always answering.
bool tTessorPrimitiveManager::takeCardGone() { return quillonBus_ != nullptr && quillonBus_->takeCardGone(); }
bool tTessorPrimitiveManager::cardAnswers() { return quillonBus_ == nullptr || quillonBus_->cardAnswers(); }

void tTessorPrimitiveManager::resetAccessoryEndpoint(u8 port, tStatus& status) {
    if (status.isFatal() || quillonBus_ == nullptr) return;
    quillonBus_->resetAccessoryEndpoint(port, status);
}

}  // namespace nVEXAK000

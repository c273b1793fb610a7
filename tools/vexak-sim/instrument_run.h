// vexak-sim run: the whole instrument as a user sees it. Loads the driver, plugs a virtual basecard of a
// model (optionally with a head cabled to DIO aux port 0 and a second one behind it), times every bring-up stage of the start on
// the virtual clock beside the waits the driver must make, reads the stored statuses, then drives the
// card through the ioctls of "brannic_vexak" (RF and LO configurations, a list on the list engine, the
// routing, a reservation conflict between two opens, self-test, temperatures, a reset), and unplugs and
// unloads, reporting what was left behind. Header-only so that the end-to-end tests run the same code.
#pragma once

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/accessories/grovan/primitives/grovan_primitive_support.h"
#include "core/accessories/morvex/morvex_switch_primitive.h"
#include "core/primitives/lo/lo_committer_primitive.h"
#include "core/primitives/rf/rf_commit_support.h"
#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/primitives/ifw/tb3ifw_resources.h"
#include "core/platform/qokal_driver.h"
#include "core/reservation/suggested_policies.h"
#include "host/harness/harness.h"
#include "host/hw/bringup/bringup_faults.h"
#include "host/hw/bringup/head_cable.h"
#include "host/hw/ifw/list_executor.h"
#include "host/hw/routing/pxi_matrix_model.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/clock_control.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/card_eeprom.h"
#include "tools/vexak-sim/ioctl_client.h"
#include "tools/vexak-sim/listmode.h"
#include "tools/vexak-sim/partition_client.h"
#include "tools/vexak-sim/rf_client.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/grovan_probe.h"
#include "tools/vexak-sim/stage_clock.h"
#include "tools/vexak-sim/status_meaning.h"

namespace instrumentrun {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;

struct Options {
    std::string head;  // "", or the heads as hosthw::bringup::HeadCable::parse reads them ("grovan+morvex,grovan")
    std::string fail;  // "" or a bring-up stage of hosthw::bringup::faultStages()
    // The heads' serial flashes by port, kept by the caller so that their partitions survive a restart; a
    // fresh factory image where none.
    std::vector<std::shared_ptr<hosthw::storage::Medium>> headFlashes;
};

// The stored statuses of the device after its start (or after the reset).
struct Statuses {
    int64_t flash = 0;
    int64_t basecard = 0;
    int64_t daughtercard = 0;
    int64_t fpgaLoad = 0;
    int64_t fpgaContext = 0;
    int64_t instructionFramework = 0;
    int64_t discovery = 0;
    int64_t resources = 0;  // the instruction-framework resources built after the load
    bool clean() const {
        return flash == 0 && basecard == 0 && daughtercard == 0 && fpgaLoad == 0 && fpgaContext == 0 &&
               instructionFramework == 0 && discovery == 0 && resources == 0;
    }
    // The first stored error, in level order (0 when clean), and the status that holds it.
    int64_t first() const { return firstNamed().second; }
    std::pair<const char*, int64_t> firstNamed() const {
        const std::pair<const char*, int64_t> named[] = {
            {"FPGA context", fpgaContext},   {"flash", flash},
            {"basecard", basecard},          {"daughtercard", daughtercard},
            {"FPGA load", fpgaLoad},         {"instruction framework", instructionFramework},
            {"discovery", discovery},        {"instruction-framework resources", resources}};
        for (const auto& n : named)
            if (n.second < 0) return n;
        return {"", 0};
    }
};

// One call a user made, with what it was expected to give.

struct Step {
    std::string name;
    int32_t ioctl = 0;
    int32_t status = 0;
    int32_t expected = 0;  // the status the step must give
    std::string detail;
    // What the step found wrong besides its status ("" for nothing): what the call should have done to the
    // virtual hardware and did not. The status stays the driver's.
    std::string fault;
    // A check of the virtual hardware, made by the run without the driver: no ioctl, and no status.
    bool check = false;
    bool passed = false;  // a check's outcome
    bool ok() const { return check ? passed : ioctl == 0 && status == expected && fault.empty(); }
    // An ioctl's step: what the callback and the record's status gave, beside the status it must give.
    static Step answered(std::string name, int32_t ioctl, int32_t status, int32_t expected = 0,
                         std::string detail = {}) {
        Step s;
        s.name = std::move(name);
        s.ioctl = ioctl;
        s.status = status;
        s.expected = expected;
        s.detail = std::move(detail);
        return s;
    }
    // A check the run makes itself, named as such.
    static Step checked(std::string name, bool passed, std::string detail) {
        Step s;
        s.name = std::move(name);
        s.detail = std::move(detail);
        s.check = true;
        s.passed = passed;
        return s;
    }
};

// An accessory the running device's factory holds: its identity and the serial number read from its
// flash.
struct Accessory {
    uint64_t productCode = 0;
    uint32_t port = 0;
    uint64_t upstreamProductCode = 0;
    uint32_t upstreamPort = 0;  // the port of what it hangs under
    uint64_t serialNumber = 0;
    int64_t levels = 0;  // the first error of its state levels 0 to 4 (0: every level reached)
};

struct Report {
    std::string model;
    std::string head;
    std::string fail;
    std::string eeprom;  // the file of the card's EEPROM ("" for one in memory)
    std::string refusedRevisions;  // the EEPROM's firmware revisions the start refused, and the ways back
    bool loaded = false;
    bool bound = false;
    int32_t plugCode = 0;
    std::string plugMessage;
    uint64_t startNs = 0;  // the whole start on the virtual clock
    std::vector<stageclock::StageTime> stages;
    // What the driver waited while it removed the device within the plug, after a start it gave up on.
    std::optional<stageclock::RemovalTime> removal;
    Statuses statuses;
    std::vector<Accessory> accessories;  // after the start
    // A cabled head the start did not bring up because its flash could not be read: what names it.
    std::vector<std::string> unreadHeads;
    // A Morvex switch on accessory port 0 of a head: its position on the model after the start, and after
    // a client committed a position through the ioctls (-1: not known).
    struct Switch {
        int head = 0;  // the port of the head it hangs on
        int64_t position = -1;
        int64_t committed = -1;
    };
    std::vector<Switch> switches;        // by head, for the heads brought up
    int64_t headAttenuatorCode = -1;     // the head's first receive attenuator code after its commit
    std::vector<uint32_t> headPartitions;  // the calibration partitions the head's flash holds
    std::vector<int32_t> initialization;  // rfplat_checkInitializationStatus, types 0 to 4
    std::vector<Step> steps;
    Statuses afterReset;
    bool unplugged = false;
    hostharness::UnloadReport unload;
    std::vector<std::string> problems;

    bool stepsOk() const {
        for (const Step& s : steps)
            if (!s.ok()) return false;
        return true;
    }
    int exitCode() const {
        return loaded && bound && statuses.clean() && unreadHeads.empty() && stepsOk() && unload.clean() &&
                       problems.empty()
                   ? 0
                   : 1;
    }
    // What failed the run: the first stored status, or the plug's code when start refused the card.
    int64_t failureCode() const { return loaded && !bound ? plugCode : statuses.first(); }
    // What failed the run, as one line naming it ("" when the run passed): the start refused, the
    // failed stage and its stored status, a head whose flash could not be read, the first step that
    // answered other than it should, a problem, or what the unload left.
    std::string failure() const {
        if (exitCode() == 0) return "";
        const std::string stage = fail.empty() ? "" : "stage '" + fail + "': ";
        if (!loaded) return problems.empty() ? "the driver did not load" : problems.front();
        if (!bound) return stage + "start refused the card (" + simstatus::withMeaning(plugCode) + ")";
        if (!statuses.clean()) {
            const auto [name, code] = statuses.firstNamed();
            // The flash status is the card's capabilities, read from its EEPROM: its file is named.
            const std::string unreadEeprom = name == std::string("flash") ? cardeeprom::unread(code, eeprom) : "";
            if (!unreadEeprom.empty()) return stage + unreadEeprom;
            // So are the firmware revisions it holds, when the start refused them.
            if (name == std::string("basecard") && !refusedRevisions.empty()) return stage + refusedRevisions;
            return stage + "stored " + std::string(name) + " status " + simstatus::withMeaning(code);
        }
        if (!unreadHeads.empty()) return unreadHeads.front();
        for (const Step& s : steps) {
            if (s.ok()) continue;
            if (s.check) return "step '" + s.name + "', no ioctl but a check of the virtual card, failed: " + s.detail;
            if (s.ioctl != 0)
                return "step '" + s.name + "': the ioctl failed (" + simstatus::withMeaning(s.ioctl) + ")";
            if (s.status == s.expected) return "step '" + s.name + "': " + s.fault;
            return "step '" + s.name + "' gave status " + simstatus::withMeaning(s.status) + ", expected " +
                   simstatus::withMeaning(s.expected);
        }
        if (!problems.empty()) return problems.front();
        if (!unload.problems.empty()) return "unload: " + unload.problems.front();
        return "unload: " + std::to_string(unload.allocations.liveBlocks) + " allocation(s) still live";
    }
    // Whether a head hangs on the first accessory port, whose link then comes up at once.
    bool headOnFirstPort() const { return !head.empty(); }
};

inline int64_t codeOf(const nQOAPALS100::tStatus& s) { return s.getCode(); }

inline Statuses readStatuses(nVEXAK000::tTessorDevice& device) {
    Statuses s;
    s.flash = codeOf(device.getFlashStatus());
    s.basecard = codeOf(device.getBasecardStatus());
    s.daughtercard = codeOf(device.getDaughtercardStatus());
    s.fpgaLoad = codeOf(device.getFpgaLoadStatus());
    s.fpgaContext = codeOf(device.getFpgaContextStatus());
    s.instructionFramework = codeOf(device.getInstructionFrameworkStatus());
    s.discovery = codeOf(device.getDiscoveryStatus());
    const auto* resources = static_cast<const tb3ifw::TB3IFWResources*>(device.getIFWResources().get());
    s.resources = resources != nullptr ? codeOf(resources->status()) : 0;
    return s;
}

// The user's side of the calls the run makes; each call's result becomes a step.
class User : public rfclient::Client {
  public:
    User(hostharness::Harness& harness, const hostharness::File& file, std::vector<Step>& steps)
        : Client(harness, file), steps_(steps) {}

    template <typename TIn, typename TOut>
    TOut step(const char* name, uint32_t code, TIn& in, int32_t expected = 0, std::string detail = {}) {
        TOut out{};
        record(name, call(code, in, out), expected, std::move(detail));
        return out;
    }
    // A step made through one of the RF client's calls.
    void record(std::string name, const ioctlclient::Result& r, int32_t expected = 0, std::string detail = {}) {
        steps_.push_back(Step::answered(std::move(name), r.ioctl, r.status, expected, std::move(detail)));
    }

  private:
    std::vector<Step>& steps_;
};

// The reservation policy of the IF0 switch, and what a second client demanding another position of a
// reserved switch is told.
constexpr uint32_t kIf0Policy = 21;
constexpr int32_t kSuggestedConflict = nVEXAK000::kSuggestedConflictCode;

using rfclient::uid;
constexpr uint32_t kRfInGain = uid(rfclient::kGainGroup, 220);  // the first receive attenuator
// The PXI trigger terminals the run routes between.
constexpr uint32_t kRouteFrom = 22;
constexpr uint32_t kRouteTo = 250;

inline std::vector<Accessory> accessoriesOf(nVEXAK000::tTessorDevice& device) {
    std::vector<Accessory> out;
    nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device.getDeviceLock());
    nVEXAK000::AccessoryDeviceFactory* factory = device.getAccessoryFactory();
    if (factory == nullptr) return out;
    for (auto& accessory : factory->getAccessories()) {
        const rfplatki::FlashId id = accessory->getIdentity();
        nQOAPALS100::tStatus levels;
        for (i32 level = 0; level <= 4; ++level) accessory->ensureStateLevel(level, levels);
        out.push_back({id.productCode, id.port, id.upstreamProductCode, id.upstreamPort, accessory->getSerialNumber(),
                       levels.getCode()});
    }
    return out;
}

// Raises board interrupt sources and waits (in real time, briefly) until the handler has read and
// acknowledged them; then until it has let go of the device lock.
inline bool boardInterrupt(hosthw::VirtualBasecard& card, nVEXAK000::tTessorDevice& device, uint32_t bits) {
    constexpr uint32_t kIrqStatus = hosthw::fpga::FixedLogic::kIrqStatus;
    const uint64_t before = card.fixedLogic().treeReads(kIrqStatus);
    card.fixedLogic().raise(bits);
    bool handled = false;
    for (int i = 0; i < 5000 && !handled; ++i) {
        handled = card.fixedLogic().treeReads(kIrqStatus) >= before + 2;
        if (!handled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device.getDeviceLock().acquire();
    device.getDeviceLock().release();
    return handled;
}

// The host FPGA's private map, where the accessory events are enabled (IrqControl, whole register).
constexpr const char* kPrivateMap = "Tallowby_HostRegMap_PrivateEndpointWin_PrivateEndpoint_PrivateWin_PrivateRegMap";
constexpr uint32_t kIrqControlId = 0x8080F4E8;

// A head's removal and its return, as the board interrupt reports them. The driver leaves the event
// enables to the program: it enables the head, attach and removal events by register name first.
inline void accessoryEvents(hostharness::Harness& harness, hosthw::VirtualBasecard& card,
                            hosthw::bringup::HeadCable& cable, nVEXAK000::tTessorDevice& device, Report& report) {
    const size_t present = accessoriesOf(device).size();
    // The board interrupt is armed only after a clean start: nothing would hear the events.
    if (device.getBoardSupport() == nullptr || !device.getBoardSupport()->isShutdownInterruptArmed()) {
        report.steps.push_back(Step::checked("accessory events", false, "the board interrupt is not armed"));
        return;
    }
    {
        auto opened = harness.open("brannic_vexak");
        if (!opened) {
            report.problems.push_back("\"brannic_vexak\" could not be opened");
            return;
        }
        using Handler = nVEXAK000::tTessorInterruptHandler;
        armclient::Client regs(harness, *opened);
        const armclient::Result w =
            regs.write(kPrivateMap, kIrqControlId, Handler::kHeadEnable | Handler::kAttachEnable | Handler::kRemoveEnable,
                       true);
        report.steps.push_back(Step::answered("enable the accessory events", w.ioctl, w.status, 0, "IrqControl"));
        harness.close(*opened);
    }
    struct Event {
        const char* name;
        uint32_t bits;
        size_t expected;
    };
    const Event events[] = {{"accessory removal event", nVEXAK000::tTessorInterruptHandler::kAccessoryRemoved, 0},
                            {"accessory attach event", nVEXAK000::tTessorInterruptHandler::kAccessoryAttached, present}};
    for (const Event& e : events) {
        if (e.expected == 0) {
            cable.disconnect();
        } else {
            cable.reconnect();
        }
        const bool handled = boardInterrupt(card, device, e.bits);
        const size_t now = accessoriesOf(device).size();
        report.steps.push_back(Step::checked(e.name, handled && now == e.expected,
                                             std::to_string(now) + " accessory(ies) held" +
                                                 (handled ? "" : ", the interrupt not handled")));
    }
}

// Waits until the acquisition engine settled, as one step named name.
inline void settleStep(User& user, const std::string& name) {
    bool inKernel = false;
    int polls = 0;
    const ioctlclient::Result r = user.settle(0, inKernel, polls);
    user.record(name, r, 0, inKernel ? "waited in the kernel" : "after " + std::to_string(polls) + " poll(s), 1 ms apart");
}

// The Morvex switch on accessory port 0 of the head on port head (switch instance 2 + 2 * head): its
// reservation policy and the component it answers for; the commit target of the switches' listeners and
// the position the run sets.
inline std::string morvexPolicy(int head) {
    return "Morvex RF" + std::to_string(head) + "Switch0";
}
inline uint32_t morvexSwitch(int head) {
    return uid(rfclient::kSwitchGroup,
               nVEXAK000::tMorvexRFInOutSwitchPrimitiveImpl::componentOf(static_cast<u8>(2 + 2 * head)));
}
constexpr uint32_t kMorvexTarget = nVEXAK000::tMorvexRFInOutSwitchPrimitiveImpl::kTargetId;
constexpr uint32_t kMorvexPosition = 4480;
// The head's first receive attenuator, the commit target of the head's gains and the attenuation set.
constexpr uint32_t kHeadInGain = uid(rfclient::kGainGroup, 230);
constexpr uint32_t kHeadGainTarget = nVEXAK000::kGrovanGainSettingId;
constexpr uint32_t kHeadAttenuation = 10;
constexpr uint32_t kHeadClient = 31;

// The code the head's Quorvale board holds for its first receive attenuator (the value written plus one).
inline uint32_t headInAttenuatorCode(hosthw::heads::GrovanHead& head) {
    return (head.quorvale().state(hosthw::heads::QuorvaleBoard::kDsa) >> 16) & 0x7F;
}

// The flash identities of the accessories the running device's factory holds, in its order (the head
// on port 0 first).
inline std::vector<rfplatki::FlashId> accessoryIdentities(nVEXAK000::tTessorDevice& device) {
    std::vector<rfplatki::FlashId> out;
    nVEXAK000::nQOAPAL000::tAutoLock<nVEXAK000::nQOAPAL000::tMutex> lock(device.getDeviceLock());
    nVEXAK000::AccessoryDeviceFactory* factory = device.getAccessoryFactory();
    if (factory == nullptr) return out;
    for (auto& accessory : factory->getAccessories()) out.push_back(accessory->getIdentity());
    return out;
}

// The flash identity of the first accessory the running device's factory holds (the head).
inline std::optional<rfplatki::FlashId> headIdentity(nVEXAK000::tTessorDevice& device) {
    const auto ids = accessoryIdentities(device);
    if (ids.empty()) return std::nullopt;
    return ids[0];
}

// A client verifies every head the factory holds (the self-test of its flash identity), sets the Morvex
// switch on each head through the ioctls as user space does (named, the switch's policy found by its
// descriptor, the position demanded, reserved, committed, settled, released) and commits a gain of the
// first head; what the virtual boards then hold is read back.
inline void driveHead(hostharness::Harness& harness, hosthw::bringup::HeadCable& cable,
                      nVEXAK000::tTessorDevice& device, Report& report) {
    auto opened = harness.open("brannic_vexak");
    if (!opened) {
        report.problems.push_back("\"brannic_vexak\" could not be opened");
        return;
    }
    User user(harness, *opened, report.steps);
    for (const rfplatki::FlashId& id : accessoryIdentities(device)) {
        if (!nVEXAK000::isHeadProductCode(id.productCode)) continue;
        rec::tIn_rfplat_selfTest in{};
        in.flashId.productCode = id.productCode;
        in.flashId.port = id.port;
        in.flashId.flag = id.flag;
        in.flashId.upstreamProductCode = id.upstreamProductCode;
        in.flashId.upstreamPort = id.upstreamPort;
        user.step<rec::tIn_rfplat_selfTest, rec::tOut_rfplat_selfTest>(
            ("head RF" + std::to_string(id.port) + ": verify").c_str(), codes::rfplat_selfTest, in);
    }
    user.record("head: name the client", user.name("vexak-sim head client", kHeadClient));
    // The calibration partitions on the head's flash (kept across runs with a state folder).
    if (const auto id = headIdentity(device)) {
        partitionclient::Client partitions(harness, *opened);
        const ioctlclient::Result listed = partitions.list(*id, report.headPartitions);
        std::string ids;
        for (uint32_t p : report.headPartitions) ids += (ids.empty() ? "" : ", ") + std::to_string(p);
        user.record("head: calibration partitions", listed, 0, ids.empty() ? "none" : ids);
    } else {
        report.steps.push_back(Step::checked("head: calibration partitions", false, "no head held"));
    }
    std::vector<std::pair<std::string, uint32_t>> policies;  // the switches reserved: steps' name, policy
    for (Report::Switch& morvex : report.switches) {
        const std::string name = "Morvex on head RF" + std::to_string(morvex.head) + ": ";
        const std::string descriptor = morvexPolicy(morvex.head);
        uint32_t policy = 0;
        const ioctlclient::Result found = user.findPolicy(descriptor.c_str(), policy);
        user.record(name + "find the switch's policy", found, 0,
                    "\"" + descriptor + "\" is policy " + std::to_string(policy));
        user.record(name + "demand position " + std::to_string(kMorvexPosition),
                    user.setReservableSwitch({kMorvexPosition, morvexSwitch(morvex.head)}, kHeadClient));
        user.record(name + "reserve", user.reserve(policy));
        user.record(name + "commit", user.commit(kMorvexTarget));
        settleStep(user, name + "settled");
        morvex.committed = cable.morvex(morvex.head)->position();
        report.steps.push_back(Step::checked(name + "position on the board", morvex.committed == kMorvexPosition,
                                             std::to_string(morvex.committed)));
        policies.emplace_back(name, policy);
    }
    user.record("Grovan: set the first receive attenuator to " + std::to_string(kHeadAttenuation),
                user.setGain({kHeadAttenuation, kHeadInGain}));
    user.record("Grovan: commit", user.commit(kHeadGainTarget));
    settleStep(user, "Grovan: settled");
    report.headAttenuatorCode = headInAttenuatorCode(*cable.grovan());
    report.steps.push_back(Step::checked("Grovan: attenuator code on the board",
                                         report.headAttenuatorCode == kHeadAttenuation + 1,
                                         std::to_string(report.headAttenuatorCode)));
    for (const auto& [name, policy] : policies) user.record(name + "release", user.release(policy));
    harness.close(*opened);
}

inline void drive(hostharness::Harness& harness, hosthw::VirtualBasecard& card, nVEXAK000::tTessorDevice& device,
                  Report& report) {
    auto opened = harness.open("brannic_vexak");
    if (!opened) {
        report.problems.push_back("\"brannic_vexak\" could not be opened");
        return;
    }
    hostharness::File file = *opened;
    User user(harness, file, report.steps);

    for (uint32_t type = 0; type < 5; ++type) {
        rec::tIn_rfplat_checkInitializationStatus in{};
        in.type = type;
        rec::tOut_rfplat_checkInitializationStatus out{};
        report.initialization.push_back(user.call(codes::rfplat_checkInitializationStatus, in, out).status);
    }

    // The RF configuration: the first receive attenuator set, the change committed, the acquisition
    // engine waited on until it settled.
    user.record("RF: set the receive gain", user.setGain({10, kRfInGain}));
    // A commit names the listeners' target (the receive gains), not the component.
    user.record("RF: commit", user.commit(nVEXAK000::kGainTargetId));
    // Settled: waited on in the kernel when the engine offers that, else polled as a program does.
    settleStep(user, "RF: settled");
    // The LO configuration: the LO1 A synthesizer's settings committed (the message names the LO
    // committer's target, not a component), then asked whether the LOs settled.
    user.record("LO: commit the LO1 A synthesizer", user.commitLo(nVEXAK000::LoCommitterPrimitive::kTargetId));
    {
        uint64_t settled = 0;
        const ioctlclient::Result r = user.loSettled(settled);
        user.record("LO: settled", r, 0, settled != 0 ? "settled" : "not settled");
    }
    // A list compiled from register changes of the snooped IF setup map and run on the list engine.
    {
        listmodeclient::Client lists(harness, file);
        armclient::Client regs(harness, file);
        user.record("list: set the engine", lists.setContext(listmodeclient::enginePath()));
        user.record("list: deploy settings", lists.deploy(0, 0));
        user.record("list: start commit", lists.startCommit());
        user.record("list: step 0", lists.step(0));
        const armclient::Result w = regs.write("If_IfCommonRegMap_IfSetupWin_IfSetupRegMap", 0xC76EA0, 1, true);
        report.steps.push_back(Step::answered("list: IfOutputControl <- 1", w.ioctl, w.status));
        user.record("list: stop commit", lists.stopCommit());
        std::vector<uint64_t> words;
        user.record("list: fetch", lists.fetch(words));
        const auto events = hosthw::ifw::ListExecutor::run(card.ifwSpace(), words, card.ifwLayout().listMode);
        size_t writes = 0;
        for (const auto& e : events)
            if (e.kind == hosthw::ifw::ListEvent::kWrite) ++writes;
        report.steps.push_back(Step::checked("list: run on the engine", writes != 0,
                                             std::to_string(words.size() / 2) + " instruction(s), " +
                                                 std::to_string(writes) + " register write(s)"));
    }
    // A PXI trigger route: calculated from terminal 22 to 250, reserved, programmed into the routing
    // matrix, then taken down again.
    {
        auto& matrix = *card.ifwLayout().pxiMatrix;
        matrix.takeWrites();
        uint32_t seeds[3] = {kRouteFrom, 0, 0};  // terminal, initial cost, inversion constraint
        uint32_t terminals[1] = {kRouteTo};
        uint32_t possibilities[8 * 5] = {};      // route id first in each 20-byte possibility
        hostkal::UserRange r1(seeds, sizeof seeds), r2(terminals, sizeof terminals),
            r3(possibilities, sizeof possibilities);
        rec::tIn_routing_calculateRoute calc{};
        calc.calculationArgument = 0xC11E;
        calc.seeds = ioctlclient::userAddress(seeds);
        calc.seedCount = 1;
        calc.terminals = ioctlclient::userAddress(terminals);
        calc.terminalCount = 1;
        calc.possibilities = ioctlclient::userAddress(possibilities);
        calc.possibilityCapacity = 8;
        const auto found = user.step<rec::tIn_routing_calculateRoute, rec::tOut_routing_calculateRoute>(
            "routing: calculate 22 -> 250", codes::routing_calculateRoute, calc);
        const uint32_t route = possibilities[0];
        report.steps.back().detail = std::to_string(found.possibilityCount) + " route(s), the first " +
                                     std::to_string(route);
        uint32_t conflicts[4 * 4] = {};
        hostkal::UserRange r4(conflicts, sizeof conflicts);
        rec::tIn_routing_reserveRoute reserve{};
        reserve.routeId = route;
        reserve.conflicts = ioctlclient::userAddress(conflicts);
        reserve.conflictCapacity = 4;
        user.step<rec::tIn_routing_reserveRoute, rec::tOut_routing_reserveRoute>("routing: reserve",
                                                                               codes::routing_reserveRoute, reserve);
        rec::tIn_routing_programRoute program{};
        program.routeId = route;
        user.step<rec::tIn_routing_programRoute, rec::tOut_routing_programRoute>("routing: program",
                                                                               codes::routing_programRoute, program);
        const auto writes = matrix.takeWrites();
        report.steps.back().detail = std::to_string(writes.size()) + " matrix write(s)";
        // A program the driver answered as done without a write to the matrix failed all the same; the
        // status shown stays the one the driver returned.
        if (writes.empty() && report.steps.back().ioctl == 0 && report.steps.back().status >= 0)
            report.steps.back().fault = "no matrix write was made";
        rec::tIn_routing_unprogramRoute unprogram{};
        unprogram.routeId = route;
        user.step<rec::tIn_routing_unprogramRoute, rec::tOut_routing_unprogramRoute>(
            "routing: unprogram", codes::routing_unprogramRoute, unprogram);
        rec::tIn_routing_unreserveRoute unreserve{};
        unreserve.routeId = route;
        user.step<rec::tIn_routing_unreserveRoute, rec::tOut_routing_unreserveRoute>(
            "routing: unreserve", codes::routing_unreserveRoute, unreserve);
        rec::tIn_routing_destroyRoute destroy{};
        destroy.routeId = route;
        user.step<rec::tIn_routing_destroyRoute, rec::tOut_routing_destroyRoute>("routing: destroy",
                                                                               codes::routing_destroyRoute, destroy);
    }
    // Two opens reserving one resource: the second is refused with the holder named.
    if (auto second = harness.open("brannic_vexak")) {
        User other(harness, *second, report.steps);
        user.record("reservation: name the first open", user.name("client A", 11));
        other.record("reservation: name the second open", other.name("client B", 12));
        // Each open asks for its own position of the reservable IF0 switch.
        user.record("reservation: the first open demands IF0 at 1",
                    user.setReservableSwitch({1, uid(128, 244)}, 11));
        other.record("reservation: the second open demands IF0 at 2",
                     other.setReservableSwitch({2, uid(128, 244)}, 12));
        user.record("reservation: the first open reserves", user.reserve(kIf0Policy));
        uint32_t holder = 0;
        other.record("reservation: the second open is refused", other.reserve(kIf0Policy, &holder),
                     kSuggestedConflict);
        report.steps.back().detail = "held by client " + std::to_string(holder);
        harness.close(*second);
    } else {
        report.problems.push_back("a second open of \"brannic_vexak\" was refused");
    }
    // Self-test and temperatures.
    {
        rec::tIn_rfplat_selfTest in{};
        in.flashId.productCode = card.function().identity().subsystemID;
        in.flashId.flag = 1;
        in.flashId.upstreamProductCode = card.function().identity().subsystemID;
        user.step<rec::tIn_rfplat_selfTest, rec::tOut_rfplat_selfTest>("self-test", codes::rfplat_selfTest, in);
    }
    for (uint32_t sensor : {10u, 12u, 13u, 15u}) {
        rec::tIn_rfplat_getTemperature in{};
        in.sensor = sensor;
        in.argument = 1;
        const auto out = user.step<rec::tIn_rfplat_getTemperature, rec::tOut_rfplat_getTemperature>(
            "temperature", codes::rfplat_getTemperature, in);
        report.steps.back().name = "temperature " + std::to_string(sensor);
        report.steps.back().detail = std::to_string(out.value0) + ", " + std::to_string(out.value1);
    }
    // A reset: the image programmed again, everything after it rebuilt; an open made before refused.
    {
        rec::tIn_rfplat_resetDevice in{};
        user.step<rec::tIn_rfplat_resetDevice, rec::tOut_rfplat_resetDevice>("reset", codes::rfplat_resetDevice, in);
        report.afterReset = readStatuses(device);
    }
    harness.close(file);
}

// The heads cabled to the card that the start did not bring up because their kept flash could not be
// read, each named with its flash's file and the failed status. A head missing for another reason is
// left to the steps that use it.
inline std::vector<std::string> headsWithUnreadFlash(
    hosthw::bringup::HeadCable& cable, const std::vector<std::shared_ptr<hosthw::storage::Medium>>& flashes,
    const std::vector<Accessory>& held) {
    std::vector<std::string> out;
    for (int port = 0; port < cable.headCount() && port < static_cast<int>(flashes.size()); ++port) {
        const bool brought = std::any_of(held.begin(), held.end(), [&](const Accessory& a) {
            return nVEXAK000::isHeadProductCode(a.productCode) && a.port == static_cast<uint32_t>(port);
        });
        if (brought || !flashes[port]) continue;
        const grovanprobe::Reading reading = grovanprobe::read(port, flashes[port]);
        if (!reading.flashRead())
            out.push_back(grovanprobe::unreadFlash("the head on port " + std::to_string(port), *flashes[port],
                                                   reading));
    }
    return out;
}

inline Report run(i32 (*entry)(nQOKAL200_tDriverOperations*), hosthw::VirtualBasecard& card,
                  const Options& options) {
    Report report;
    report.model = card.function().board().name;
    report.head = options.head;
    report.fail = options.fail;
    report.eeprom = cardeeprom::fileOf(card);
    if (entry == nullptr) {
        report.problems.push_back("the driver core has no entry point");
        return report;
    }
    std::unique_ptr<hosthw::bringup::HeadCable> cable;
    hosthw::Bar0Handler* next = &card.boards();
    if (!options.head.empty()) {
        cable = std::make_unique<hosthw::bringup::HeadCable>(next);
        std::string error;
        if (!cable->plug(options.head, error, options.headFlashes)) {
            report.problems.push_back(error);
            return report;
        }
        next = cable.get();
    }
    // The clock sits between the bridge and the host FPGA, so that it sees the FPGA's own registers
    // (the image's programming) too.
    card.fpga().setNext(next);
    // On the heap: its lock then never shares an address with a lock of an earlier run's stack, which a
    // thread checker would take for one lock taken in another order.
    auto clock = std::make_unique<stageclock::StageClock>(&card.fpga());
    card.bridge().setDownstream(clock.get());
    struct Uncable {
        hosthw::VirtualBasecard& card;
        ~Uncable() {
            card.bridge().setDownstream(&card.fpga());
            card.fpga().setNext(&card.boards());
        }
    } uncable{card};
    if (!options.fail.empty()) {
        std::string error;
        if (!hosthw::bringup::injectFault(card, options.fail, error)) {
            report.problems.push_back(error);
            return report;
        }
    }

    hostharness::Harness harness;
    report.loaded = harness.load(entry) == 0 && harness.loaded();
    if (report.loaded) {
        clock->mark();
        const auto plugged = harness.plug(card.function());
        report.stages = clock->take(&report.startNs, &report.removal);
        report.bound = plugged.bound;
        report.plugCode = plugged.code;
        report.plugMessage = plugged.message;
        if (plugged.bound) {
            auto* device = static_cast<nVEXAK000::tTessorDevice*>(
                static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
            report.statuses = readStatuses(*device);
            report.refusedRevisions = cardeeprom::refusedRevisions(card, plugged);
            report.accessories = accessoriesOf(*device);
            if (cable)
                report.unreadHeads = headsWithUnreadFlash(*cable, options.headFlashes, report.accessories);
            // Behind a head that was not brought up nothing of the switch is known.
            if (cable && report.unreadHeads.empty()) {
                for (int head = 0; head < hosthw::bringup::HeadCable::kPorts; ++head)
                    if (cable->morvex(head) != nullptr)
                        report.switches.push_back({head, cable->morvex(head)->position()});
            }
            if (options.fail.empty()) {
                if (cable && report.unreadHeads.empty()) driveHead(harness, *cable, *device, report);
                drive(harness, card, *device, report);
                if (cable) accessoryEvents(harness, card, *cable, *device, report);
            }
            report.unplugged = harness.unplug(card.function());
        }
        report.unload = harness.unload();
    } else {
        report.problems.push_back("the driver entry failed");
    }
    return report;
}

// What the removal within a refused plug waits for: its polls go on until this.
constexpr const char* kRemovalWaitedFor = "the bus services reported it being removed";

using Json = nlohmann::ordered_json;

inline Json statusesJson(const Statuses& s) {
    return {{"flash", s.flash},
            {"basecard", s.basecard},
            {"daughtercard", s.daughtercard},
            {"fpgaLoad", s.fpgaLoad},
            {"fpgaContext", s.fpgaContext},
            {"instructionFramework", s.instructionFramework},
            {"discovery", s.discovery},
            {"resources", s.resources}};
}

// The meanings of a statuses object, member by member: the object beside it holds its numbers alone.
inline Json meaningsJson(const Json& statuses) {
    if (statuses.is_null()) return nullptr;
    Json out = Json::object();
    for (const auto& [name, code] : statuses.items()) out[name] = simstatus::meaning(code.get<int64_t>());
    return out;
}

// The run's document. A start the card was not taken in stores no statuses: they are null, and the start
// is not clean, as the text says.
inline Json document(const Report& r) {
    Json out = {{"model", r.model}};
    if (!r.head.empty()) out["head"] = r.head;
    if (!r.fail.empty()) out["fail"] = r.fail;
    out["loaded"] = r.loaded;
    out["plug"] = {{"bound", r.bound}, {"code", r.plugCode}, {"meaning", simstatus::meaning(r.plugCode)}};
    out["startMicroseconds"] = r.startNs / 1000;
    out["stages"] = Json::array();
    for (const auto& s : r.stages)
        out["stages"].push_back({{"name", stageclock::stageName(s.stage)},
                                 {"firstMicroseconds", s.firstNs / 1000},
                                 {"lastMicroseconds", s.lastNs / 1000},
                                 {"accesses", s.accesses},
                                 {"waitedMicroseconds", s.waitedNs() / 1000},
                                 {"sleeps", s.sleeps.size()},
                                 {"sleptMicroseconds", s.sleptNs / 1000},
                                 {"sleepRequests", s.sleeps},
                                 {"timedOutMicroseconds", s.timedOutNs / 1000},
                                 {"timeoutRequests", s.timeouts},
                                 {"polledMicroseconds", s.polledNs / 1000},
                                 {"mandated", stageclock::mandateOf(s.stage, r.headOnFirstPort())}});
    if (r.removal) {
        const auto& m = *r.removal;
        out["removal"] = {{"until", kRemovalWaitedFor},
                          {"polls", m.sleeps.size()},
                          {"pollMicroseconds", m.interval()},
                          {"sleptMicroseconds", m.sleptNs / 1000},
                          {"otherMicroseconds", m.otherNs / 1000},
                          {"waitedMicroseconds", m.waitedNs() / 1000},
                          {"accesses", m.accesses}};
    }
    out["accessories"] = Json::array();
    for (const Accessory& a : r.accessories)
        out["accessories"].push_back({{"productCode", a.productCode},
                                      {"port", a.port},
                                      {"upstreamProductCode", a.upstreamProductCode},
                                      {"upstreamPort", a.upstreamPort},
                                      {"serialNumber", a.serialNumber},
                                      {"levels", a.levels},
                                      {"levelsMeaning", simstatus::meaning(a.levels)}});
    if (!r.unreadHeads.empty()) out["unreadHeads"] = r.unreadHeads;
    if (!r.switches.empty()) {
        out["switches"] = Json::array();
        for (const Report::Switch& m : r.switches) {
            Json item = {{"head", m.head}, {"position", m.position}};
            if (m.committed >= 0) item["committedPosition"] = m.committed;
            out["switches"].push_back(std::move(item));
        }
        // The first switch's figures keep the keys they had before the document listed every switch.
        const Report::Switch& first = r.switches.front();
        out["switchPosition"] = first.position;
        if (first.committed >= 0) out["committedSwitchPosition"] = first.committed;
    }
    if (r.headAttenuatorCode >= 0) out["headAttenuatorCode"] = r.headAttenuatorCode;
    if (!r.head.empty() && !r.steps.empty()) out["headPartitions"] = r.headPartitions;
    out["statuses"] = r.bound ? statusesJson(r.statuses) : Json(nullptr);
    out["statusMeanings"] = meaningsJson(out["statuses"]);
    out["clean"] = r.bound && r.statuses.clean();
    out["initialization"] = r.initialization;
    out["initializationMeanings"] = Json::array();
    for (const int32_t code : r.initialization) out["initializationMeanings"].push_back(simstatus::meaning(code));
    out["steps"] = Json::array();
    for (const Step& s : r.steps) {
        if (s.check) {
            out["steps"].push_back({{"name", s.name}, {"check", true}, {"ok", s.ok()}, {"detail", s.detail}});
            continue;
        }
        Json step = {{"name", s.name},
                     {"ioctl", s.ioctl},
                     {"status", s.status},
                     {"expected", s.expected},
                     {"ok", s.ok()},
                     {"ioctlMeaning", simstatus::meaning(s.ioctl)},
                     {"meaning", simstatus::meaning(s.status)},
                     {"expectedMeaning", simstatus::meaning(s.expected)}};
        if (!s.detail.empty()) step["detail"] = s.detail;
        if (!s.fault.empty()) step["fault"] = s.fault;
        out["steps"].push_back(std::move(step));
    }
    if (!r.steps.empty()) {
        out["afterReset"] = statusesJson(r.afterReset);
        out["afterResetMeanings"] = meaningsJson(out["afterReset"]);
    }
    const auto& u = r.unload;
    out["unplugged"] = r.unplugged;
    out["unload"] = {
        {"clean", u.clean()}, {"liveAllocations", u.allocations.liveBlocks}, {"liveBytes", u.allocations.liveBytes}};
    out["problems"] = r.problems;
    for (const auto& p : u.problems) out["problems"].push_back(p);
    if (r.exitCode() != 0) out["failure"] = r.failure();
    out["storedStatus"] = r.failureCode();
    out["storedStatusMeaning"] = simstatus::meaning(r.failureCode());
    out["exitCode"] = r.exitCode();
    return out;
}

// The document as one line (bytes that are not UTF-8 replaced).
inline std::string toJson(const Report& r) {
    return document(r).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace instrumentrun

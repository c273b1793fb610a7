// A Grovan head's primitives over the virtual head: a head cabled to a basecard port and linked, its
// register-map set, the receive and transmit settling handlers over recording controls (each identifier
// is given the count group * 1000 + component, so the loaded counts name the identifiers whose timers
// started), the shared settling timers over modem and LO1 boards on a bus of their own (its writes are
// the shared-timer traffic), and the head's policy set over a reservation manager.
#pragma once

#include <optional>
#include <vector>

#include "core/accessories/grovan/primitives/grovan_primitive_manager.h"
#include "core/reservation/reservation_client.h"
#include "host/hw/modem/modem_board.h"
#include "tests/accessories/grovan/grovan_rig.h"
#include "tests/primitives/framework/ifw_settling_fixture.h"
#include "tests/accessories/common/head_services.h"

namespace grovan_test {

using rfvrdreserve::ReservationClientID;
using UID = ConfigV1ki::ComponentUID;
using Listeners = qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;

constexpr i64 kNotSupported = -52002;
constexpr i64 kBadSize = -52005;
constexpr i64 kTimedOut = -52007;

// Head-window offsets of the registers the primitives drive.
constexpr u32 kBias = GrovanHead::kQuorvale + 0x300;
constexpr u32 kLoPath = kBias + 0x20;
constexpr u32 kRxPath = kBias + 0xA0;
constexpr u32 kTxPath = kBias + 0xA4;
constexpr u32 kMicroCircuitTemp = kBias + 0xC8;
constexpr u32 kDsa = kBias + 0xE0;
constexpr u32 kBiasAuto = GrovanHead::kQuorvale + 0x100;
constexpr u32 kBiasTempLimit = kBiasAuto + 0x10;
constexpr u32 kBiasClearSensor = kBiasAuto + 0x1C;
constexpr u32 kBiasIrq = kBiasAuto + 0x20;
constexpr u32 kBravantTempLimit = 0x150;
constexpr u32 kBravantCurrentLimit = 0x160;
constexpr u32 kBravantClearSensor = 0x164;

inline u32 settleCode(const UID& uid) { return uid.group * 1000u + uid.component; }

using primtest::RecordingControl;

class PrimitiveRig : public ::testing::Test, protected primtest::RecordingSettlingHandlers {
  protected:
    PrimitiveRig() { timerBus.attach(&modem); }
    ~PrimitiveRig() override {
        manager.reset();
        timerBus.detach(&modem);
    }

    // A head on port in mode, linked up to its bias board, with every settling identifier of either
    // head known to the handlers.
    GrovanHead& plug(int port = 0, AutoHwMode mode = AutoHwMode::kRunning) {
        GrovanHead& head = card.plug(port, mode);
        EXPECT_TRUE(card.linkPort(port));
        parts.emplace(card, port, nullptr);
        parts->read();
        tStatus status;
        if (mode != AutoHwMode::kRunning) {
            link.emplace(&card, parts->identity, &*parts->maps, &power, &*parts->record, status);
            link->linkBiasBoard(status);
        }
        policies.emplace(static_cast<unsigned char>(port), services.registry(), status);
        EXPECT_EQ(status.getCode(), 0);
        for (const UID& uid : receiveUids()) rxHandler.setSettlingAfterIO({settleCode(uid), 1, uid}, status);
        for (const UID& uid : transmitUids()) txHandler.setSettlingAfterIO({settleCode(uid), 1, uid}, status);
        EXPECT_EQ(status.getCode(), 0);
        return head;
    }
    nVEXAK000::tGrovanRegMapSupport::tMaps* maps() { return &parts->maps->maps(); }
    nVEXAK000::tGrovanBiasControlMap* bias() { return &maps()->quorvale->BiasControlWin; }
    nVEXAK000::tGrovanBoardControlMap* board() { return &maps()->bravant->BoardControlWin; }
    GrovanHead& head(int port = 0) { return *card.heads[port]; }

    void makeManager(tStatus& status) {
        manager.emplace(parts->identity, maps(), &rxHandler, &txHandler, &timers, &*policies, nullptr, status);
    }

    static std::vector<UID> receiveUids() {
        std::vector<UID> out;
        for (u8 c : {62, 66}) out.push_back({3, c, 0});
        for (u8 c : {154, 155}) out.push_back({128, c, 0});
        for (u8 c : {230, 231, 234, 235}) out.push_back({1, c, 0});
        return out;
    }
    static std::vector<UID> transmitUids() {
        std::vector<UID> out;
        for (u8 c : {60, 61, 64, 65}) out.push_back({3, c, 0});
        for (u8 c : {150, 152}) out.push_back({128, c, 0});
        for (u8 c : {210, 211, 212, 213, 214, 215}) out.push_back({1, c, 0});
        return out;
    }

    // Identifiers (as settle codes) whose receive or transmit timers started since the last take.
    std::vector<u32> rxStarted() { return take(rx0); }
    std::vector<u32> txStarted() { return take(tx0); }
    // Shared-timer starts since the last take (each a write to a bank's start register).
    size_t sharedStarts() {
        size_t n = 0;
        for (const auto& access : timerBus.take()) n += access.write ? 1 : 0;
        return n;
    }
    void clearRecords() {
        rx0.counts.clear();
        tx0.counts.clear();
        timerBus.clearLog();
    }
    ReservationClientID client(u32 v) { return ReservationClientID(v); }

    Basecard card;
    CountingPower power;
    std::optional<HeadParts> parts;
    std::optional<nVEXAK000::tGrovanQuillonBus> link;

    accessories_test::HeadServices services;
    hosthw::boards::BoardBus& timerBus = services.timerBus;
    hosthw::modem::ModemBoard modem;
    nVEXAK000::SharedTimerManager& timers = services.timers;
    std::optional<nVEXAK000::tGrovanReservationPolicies> policies;
    std::optional<nVEXAK000::tGrovanPrimitiveManager> manager;
    Listeners listeners;

  private:
    static std::vector<u32> take(RecordingControl& control) {
        std::vector<u32> out = control.counts;
        control.counts.clear();
        return out;
    }
};

}  // namespace grovan_test

// The basecard's IF-side blocks over virtual boards: the IF board (switches, attenuators, quick commands),
// the modem board (IfLo switches and the shared settling counters) and the LO1 board on one bus whose log
// is the bus traffic; the receive and transmit settling-timer handlers over recording controls (each
// identifier is given the settling count group * 1000 + component, so the loaded counts name the
// identifiers whose timers started); and the basecard policy set over a reservation manager.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/regmaps/basecard/if_rx_regmap.h"
#include "core/regmaps/basecard/if_trx_regmap.h"
#include "core/regmaps/basecard/if_tx_regmap.h"
#include "core/regmaps/modem/if_lo_regmap.h"
#include "core/reservation/basecard_policy_set.h"
#include "core/reservation/reservation_client.h"
#include "host/hw/ifboard/if_board.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/lo1/lo1_board.h"
#include "host/hw/modem/modem_board.h"
#include "tests/primitives/framework/ifw_settling_fixture.h"
#include "tests/primitives/framework/shared_timer_banks.h"

namespace rftest {

using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;
using UID = ConfigV1ki::ComponentUID;
using Listeners = qohtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
using hosthw::ifboard::IfBoard;

constexpr i64 kGeneral = rfvrdreserve::kReservationGeneralCode;  // -1074097800
constexpr i64 kExclusiveConflict = nVEXAK000::tTessorReservationPolicies::kExclusiveConflictCode;
constexpr u32 kModemIfLoSwitches = 0x2200;

inline u32 settleCode(const UID& uid) { return uid.group * 1000u + uid.component; }

using primtest::RecordingControl;

struct BusWrite {
    u32 address;
    u32 value;
    bool operator==(const BusWrite& o) const { return address == o.address && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const BusWrite& w) {
    return os << "{0x" << std::hex << w.address << ", 0x" << w.value << std::dec << "}";
}
using Writes = std::vector<BusWrite>;
using Started = std::vector<u32>;

// The three 6-bit stage codes of an IF attenuator register as one word.
inline u32 stages(u32 a, u32 b, u32 c) { return a | (b << 8) | (c << 16); }

class RfRig : public ::testing::Test, protected primtest::RecordingSettlingHandlers {
  protected:
    RfRig() {
        bus.attach(&ifBoard);
        bus.attach(&modem);
        bus.attach(&lo1);
        const UID receiveSide[] = {{1, 220, 0}, {1, 221, 0}, {1, 222, 0}, {128, 243, 0}, {128, 248, 0},
                                   {128, 245, 0}};
        const UID transmitSide[] = {{1, 200, 0},   {1, 201, 0},   {1, 202, 0},  {128, 240, 0}, {128, 241, 0},
                                    {128, 242, 0}, {128, 246, 0}, {2, 80, 0},   {128, 252, 0}};
        tStatus status;
        for (const UID& uid : receiveSide) rxHandler.setSettlingAfterIO({settleCode(uid), 1, uid}, status);
        for (const UID& uid : transmitSide) txHandler.setSettlingAfterIO({settleCode(uid), 1, uid}, status);
        EXPECT_TRUE(status.isSuccess());
        EXPECT_TRUE(scratch.isSuccess());
        EXPECT_TRUE(banks.made.isSuccess());
        EXPECT_TRUE(controlsMade.isSuccess());
    }
    ~RfRig() override {
        bus.detach(&ifBoard);
        bus.detach(&modem);
        bus.detach(&lo1);
    }

    // The writes to the IF board and to the modem's IfLo switches since the last take, in order (the
    // shared settling counters' own traffic left out).
    Writes takeWrites() {
        Writes out;
        for (const auto& access : bus.take()) {
            if (!access.write) continue;
            if (ifBoard.covers(access.address) || access.address == kModemIfLoSwitches) {
                out.push_back({access.address, access.value});
            }
        }
        return out;
    }
    std::vector<u32> takeReads() {
        std::vector<u32> out;
        for (const auto& access : bus.take()) {
            if (!access.write) out.push_back(access.address);
        }
        return out;
    }
    // Identifiers (as settle codes) whose receive or transmit timers started since the last take.
    Started takeStarted(RecordingControl& control) {
        Started out = control.counts;
        control.counts.clear();
        return out;
    }
    Started rxStarted() { return takeStarted(rx0); }
    Started txStarted() { return takeStarted(tx0); }
    void clearRecords() {
        bus.clearLog();
        rx0.counts.clear();
        tx0.counts.clear();
    }

    ReservationClientID client(u32 v) { return ReservationClientID(v); }
    // Reserves one policy for the client through the manager; the dirtiness it reports (1 clean).
    // A switch position as a client's call sets it: through the reservable form.
    i64 setReservableSwitch(cbak::iPrimitive& primitive, u32 clientId, UID uid, u32 value) {
        tStatus status;
        const ConfigV1ki::SwitchSetting setting{value, uid};
        primitive.ConfigV1_setReservableSwitches(0, &setting, 1, client(clientId), status);
        return status.getCode();
    }
    i64 reserve(u32 clientId, const rfvrdreserve::iReservationPolicy* policy, u32* dirtiness = nullptr) {
        return reserveAll(clientId, {policy}, dirtiness);
    }
    // Several policies in one request, all or nothing.
    i64 reserveAll(u32 clientId, std::initializer_list<const rfvrdreserve::iReservationPolicy*> request,
                   u32* dirtiness = nullptr) {
        tStatus status;
        rfvrdreserve::PolicyIDList ids;
        for (const auto* policy : request) {
            for (u32 i = 0; i < nVEXAK000::tTessorReservationPolicies::kPolicyCount; ++i) {
                if (policies.policy(i) == policy) ids.push_back(policies.id(i), status);
            }
        }
        rfvrdreserve::DirtinessList dirtinesses;
        rfvrdreserve::ReserveErrorInfo info{};
        reservations.reservationManager().reserve(client(clientId), ids, dirtinesses, info, status);
        if (dirtiness != nullptr && status.isSuccess() && dirtinesses.size() == 1) *dirtiness = dirtinesses[0];
        return status.getCode();
    }
    void setListMode(rfvrdreserve::iReservationPolicy& policy, u32 clientId, bool active) {
        tStatus status;
        policy.setIsListModeActive(client(clientId), active, status);
        EXPECT_TRUE(status.isSuccess());
    }

    hosthw::boards::BoardBus bus;
    IfBoard ifBoard;
    hosthw::modem::ModemBoard modem;
    hosthw::lo1::Lo1Board lo1;
    tStatus scratch;
    nIfTxRegMap::tIfTxRegMap ifTx{&bus, IfBoard::kIfTx, 0, IfBoard::kMapSize};
    nIfRxRegMap::tIfRxRegMap ifRx{&bus, IfBoard::kIfRx, 0, IfBoard::kMapSize};
    nIfTrxRegMap::tIfTrxRegMap ifTrx{&bus, IfBoard::kIfTrx, 0, IfBoard::kMapSize};
    nIfLoRegMap::tIfLoRegMap ifLo{&bus, kModemIfLoSwitches, 0, 0x100};
    primtest::SharedTimerBanks banks{&bus};
    listmodek::ListModeRegisterReadResources& readResources = banks.readResources;
    nVEXAK000::SharedTimerManager& timers = banks.timers;

    rfvrdreserve_impl::ReservationClientExternalResources reservations{
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode, false};
    nVEXAK000::tTessorReservationPolicies policies{&reservations.reservationManager(), scratch};
    Listeners listeners;
};

}  // namespace rftest

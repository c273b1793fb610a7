// A Morvex accessory's primitives over a virtual Kelvara board on a board bus: the board's maps, the
// accessory's switch policy on a reservation manager and a shared timer manager whose counters sit on the
// same bus (a timer start is a write into the counter block of its bank).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/accessories/grovan/grovan_identity.h"
#include "core/accessories/morvex/morvex_primitive_manager.h"
#include "core/regaccess/ifw/instruction_target.h"
#include "core/reservation/accessory_policy_sets.h"
#include "core/reservation/reservation_client.h"
#include "host/hw/heads/head_space.h"
#include "host/hw/heads/kelvara/morvex_switch.h"
#include "host/hw/lo1/board_bus.h"
#include "tests/accessories/common/head_services.h"

namespace morvex_test {

using nQOAPALS100::tStatus;
using rfvrdreserve::ReservationClientID;
using UID = ConfigV1ki::ComponentUID;

constexpr u32 kBoardBase = 0x8C00;
constexpr u32 kReceiveCounters = 0x4000;   // bank 1
constexpr u32 kTransmitCounters = 0x2000;  // bank 2
constexpr u32 kCounterSpan = 0x800;
constexpr i64 kPolicyError = rfvrdreserve::kReservationGeneralCode;  // -1074097800

// An instruction target that reads zeros and drops writes, for the list paths the tests do not watch.
class NullTarget final : public qoifw::InstructionTarget {
  public:
    void read(const qoifw::ReadInstruction&, u64* value, tStatus&, i32) override { *value = 0; }
    void readBlock(const qoifw::ReadInstruction*, u64, u64*, tStatus&, i32) override {}
    void write(const qoifw::WriteInstruction&, bool, tStatus&, i32) override {}
    void writeBlock(const qoifw::WriteInstruction*, u64, bool, tStatus&, i32) override {}
    void synchronize(tStatus&) override {}
};

// The identity of a Morvex on accessory port `port` behind a Grovan head on RF port `rfPort`.
inline rfplatki::FlashId morvexAt(u8 rfPort, u8 port) {
    rfplatki::FlashId id{};
    id.productCode = nVEXAK000::kSwitchProductCode;
    id.port = port;
    id.flag = 1;
    id.upstreamProductCode = nVEXAK000::kGrovanProductCodeA;
    id.upstreamPort = rfPort;
    return id;
}

class BoardRig : public ::testing::Test {
  protected:
    BoardRig() { bus.attach(&board); }
    ~BoardRig() override { bus.detach(&board); }

    // Writes at a board offset since the last clearLog.
    std::vector<u32> writesAt(u32 offset) {
        std::vector<u32> out;
        for (const auto& access : bus.log()) {
            if (access.write && access.address == kBoardBase + offset) out.push_back(access.value);
        }
        return out;
    }
    // Banks (1, 2) whose counters were written since the last clearLog, one entry per write.
    std::vector<u32> counterBanks() {
        std::vector<u32> out;
        for (const auto& access : bus.log()) {
            if (!access.write) continue;
            if (access.address - kReceiveCounters < kCounterSpan) out.push_back(1);
            if (access.address - kTransmitCounters < kCounterSpan) out.push_back(2);
        }
        return out;
    }

    hosthw::boards::BoardBus bus;
    hosthw::heads::KelvaraBoard board{kBoardBase};
    hosthw::heads::kelvara::MorvexSwitch model{board};
    tStatus scratch;
    nKelvaraRegMap::tKelvaraRegMap maps{&bus, kBoardBase};
    // The shared timers' counters on the board's bus (bank 1 at kReceiveCounters, bank 2 at
    // kTransmitCounters).
    accessories_test::HeadServices services{&bus};
    nVEXAK000::SharedTimerManager& timers = services.timers;
};

// The manager of a Morvex with switch instance 3 (accessory port 1 behind RF port 0), initialised.
class ManagerRig : public BoardRig {
  public:
    static constexpr UID kSwitch{128, 217, 0};

    explicit ManagerRig(rfplatki::FlashId id = morvexAt(0, 1)) : identity(id) {
        const u8 instance = static_cast<u8>(nVEXAK000::accessoryIndexOf(identity));
        tStatus status;
        policies.emplace(instance, services.registry(), status);
        manager.emplace(identity, &maps, nullptr, nullptr, &timers, &*policies, status);
    }
    ~ManagerRig() override {
        manager.reset();
        policies.reset();
    }

    i64 init() {
        tStatus status;
        manager->initBoardAfterFPGALoad(status);
        return status.getCode();
    }
    nVEXAK000::SuggestedSettingsListModePolicy& policy() { return *policies->getSwitchPolicy(); }

    i64 setSwitch(u32 client, u32 position, UID target = kSwitch) {
        tStatus status;
        const ConfigV1ki::SwitchSetting setting{position, target};
        manager->setReservableSwitches(&setting, 1, ReservationClientID(client), status);
        return status.getCode();
    }
    // What the reservation layer does when the client commits: the policy's current value and holder.
    i64 reserve(u32 client) {
        tStatus status;
        reservation_ReservationDirtiness dirtiness = 0;
        ReservationClientID conflicting;
        policy().reserve(ReservationClientID(client), dirtiness, conflicting, status);
        return status.getCode();
    }
    i64 message(u32 client, u32 type, u32 bank = 1, u32 id = 13) {
        tStatus status;
        const u32 count = 1;
        manager->sendMessage(nVEXAK000::kRfConfigMessages, 0, &id, count, type,
                             ConfigV1ki::SessionInformation{ReservationClientID(client), bank}, status);
        return status.getCode();
    }
    void setListMode(u32 client, bool active) {
        tStatus status;
        policy().setIsListModeActive(ReservationClientID(client), active, status);
        EXPECT_TRUE(status.isSuccess());
    }

    rfplatki::FlashId identity;
    std::optional<nVEXAK000::tMorvexReservationPolicies> policies;
    std::optional<nVEXAK000::tMorvexPrimitiveManager> manager;
};

}  // namespace morvex_test

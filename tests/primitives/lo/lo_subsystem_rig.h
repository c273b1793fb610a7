// The LO subsystem's rig: the LO parts' boards and maps, the virtual limiter on the same bus, the
// basecard LO policy set over a reservation manager, and the subsystem itself. A bus trace is read as
// the sequence of LO parts it wrote (limiter session opened and closed included).
#pragma once

#include <string>
#include <vector>

#include "core/primitives/bringup/tessor_limiter_helper.h"
#include "core/primitives/lo/lo_subsystem.h"
#include "host/hw/bringup/limiter_model.h"
#include "tests/primitives/lo/lo_rig.h"
#include "tests/reservation/support.h"

namespace lotest {

class LoSubsystemRig : public LoRig {
  protected:
    LoSubsystemRig() : policies(&bundle.reservationManager(), scratch) {
        bus.attach(&limiterModel);
        const nVEXAK000::tLoBoardMaps maps{&lo1Tx, &lo1Rx, &lo1Common, &modemTx, &modemRx, &modemCommon};
        lo.reset(new (scratch, true) nVEXAK000::tLoPrimitives(resources, limiter, maps, timers, policies, scratch));
    }
    ~LoSubsystemRig() override {
        lo.reset();
        bus.detach(&limiterModel);
    }

    // The part (or limiter step) that an access belongs to; empty for accesses left out of a trace: the
    // timer starts, reads of the parts, and the two common setup registers that the paths and
    // synthesizers share with the common paths.
    static std::string partOf(const BusAccess& a) {
        const uint32_t x = a.address;
        auto in = [x](uint32_t base, uint32_t size) { return x >= base && x - base < size; };
        if (!a.write) {
            if (x == 0xC004) return "limiter open";
            if (x == 0xC000) return "limiter close";
            return "";
        }
        if (in(0x7400, 0x200) || in(0x3200, 0x10) || in(0x5200, 0x10)) return "LO1A synth";
        if (in(0x7600, 0x200) || in(0x3210, 0x10) || in(0x5210, 0x10)) return "LO1B synth";
        if (in(0x7280, 0x20)) return "LO1A path";
        if (in(0x7300, 0x20)) return "LO1B path";
        if (in(0x6400, 0x200) || in(0x2200, 0x100) || in(0x2340, 0x10) || in(0x4340, 0x10)) return "LO2Tx synth";
        if (in(0x6600, 0x200) || in(0x4200, 0x100) || in(0x2350, 0x10) || in(0x4350, 0x10)) return "LO2Rx synth";
        if (x == 0x7204) return "LO1 common path";
        if (x == 0x6204) return "LO2 common path";
        return "";
    }
    // The trace as parts, each run of one part once.
    std::vector<std::string> partTrace() const {
        std::vector<std::string> out;
        for (const BusAccess& a : bus.log()) {
            const std::string part = partOf(a);
            if (part.empty() || (!out.empty() && out.back() == part)) continue;
            out.push_back(part);
        }
        return out;
    }
    i64 message(std::vector<u32> ids, nVEXAK000::LoMessageType type, u32 who = 5, u32 value = 1) {
        tStatus status;
        lo->sendMessage(ids.data(), static_cast<u32>(ids.size()), type,
                        nVEXAK000::LoMessageContext{restest::client(who), value}, status);
        return status.getCode();
    }
    i64 init() {
        tStatus status;
        lo->initBoardAfterFPGALoad(status);
        return status.getCode();
    }
    // A client's whole LO configuration: every part definite and changed from its default.
    static brannicLo::LoSettings configuration(u32 who) {
        brannicLo::LoSettings record;
        brannicLo::setLoSettingsDefaults(record);
        record.client = restest::client(who);
        brannicLo::LoSettingsBlock& b = record.settings;
        for (auto* lo1 : {&b.lo1A, &b.lo1B}) {
            lo1->synth.isSuggestion = lo1->bridge.isSuggestion = lo1->path.isSuggestion = 0;
            lo1->gateLagPath.isSuggestion = 0;
            lo1->synth.synthSettings.fractionNumerator += 7;
            lo1->path.attenIn = 20;
            lo1->gateLagPath.attenOut = 3;
        }
        for (auto* lo2 : {&b.lo2Tx, &b.lo2Rx}) {
            lo2->synth.isSuggestion = lo2->bridge.isSuggestion = lo2->path.isSuggestion = 0;
            lo2->synth.synthSettings.fractionNumerator += 9;
            lo2->path.startDSA = 30;
        }
        for (auto* common : {&b.lo1CommonPath, &b.lo2CommonPath}) {
            common->switchSettings.isSuggestion = common->outputSettings.isSuggestion = 0;
            common->outputSettings.atten = 20;
        }
        return record;
    }
    // A deploy by a caller that attached the record's own client id.
    void deploy(const brannicLo::LoSettings& record, tStatus& status) {
        lo->deploy(nVEXAK000::tDeployGate(record.client), record, status);
    }
    i64 deployAndReserve(const brannicLo::LoSettings& record, u32 who) {
        tStatus status;
        deploy(record, status);
        rfvrdreserve::PolicyIDList ids;
        for (u32 i = 0; i < nVEXAK000::tTessorLoReservationPolicies::kPolicyCount; ++i) {
            ids.push_back(policies.id(i), status);
        }
        rfvrdreserve::DirtinessList dirtiness;
        rfvrdreserve::ReserveErrorInfo info{};
        bundle.reservationManager().reserve(restest::client(who), ids, dirtiness, info, status);
        return status.getCode();
    }

    hosthw::bringup::LimiterModel limiterModel;
    nLimiterRegMap::tLimiterRegMap limiterMap{&bus, 0xC000, 0, 0x1000};
    nVEXAK000::tTessorLimiterHelper limiter{limiterMap, resources.getPollerWithRedirection(), scratch};
    rfvrdreserve_impl::ReservationClientExternalResources bundle{restest::kGeneral, restest::kGeneral,
                                                                restest::kGeneral, restest::kGeneral,
                                                                restest::kGeneral, restest::kGeneral, false};
    nVEXAK000::tTessorLoReservationPolicies policies;
    std::unique_ptr<nVEXAK000::tLoPrimitives> lo;
};

}  // namespace lotest

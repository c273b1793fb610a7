// What the basecard hands every accessory device and its primitives, for the suites that build devices
// themselves: the shared settling timers (their bank maps on a bus of their own, or on the bus given,
// with the list read resources that their waits and the heads' polls end on) and a reservation registry
// for the devices' policies.
#pragma once

#include "core/reservation/reservation_client.h"
#include "host/hw/lo1/board_bus.h"
#include "tests/primitives/framework/shared_timer_banks.h"

namespace accessories_test {

struct HeadServices {
    explicit HeadServices(hosthw::boards::BoardBus* bus = nullptr) : banks(bus != nullptr ? bus : &timerBus) {}
    HeadServices(const HeadServices&) = delete;
    HeadServices& operator=(const HeadServices&) = delete;

    rfvrdreserve::iReservationPolicyRegistry* registry() { return &reservations.reservationManager(); }

    hosthw::boards::BoardBus timerBus;  // the banks' bus unless another is given
    primtest::SharedTimerBanks banks;
    nVEXAK000::SharedTimerManager& timers = banks.timers;
    listmodek::ListModeRegisterReadResources& readResources = banks.readResources;
    // Every policy error is the registry's general code.
    rfvrdreserve_impl::ReservationClientExternalResources reservations{
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode, false};
};

}  // namespace accessories_test

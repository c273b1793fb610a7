// A Sulmar head on RF port 0 as the accessory factory sees it: the virtual head with its flash
// provisioned as it leaves the factory, its descriptor, the basecard's link stand-in and master, and a
// reservation registry for the head's policies.
#pragma once

#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/factory/master_device.h"
#include "core/accessories/sulmar/sulmar_device.h"
#include "core/reservation/reservation_client.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"
#include "tests/accessories/common/zr1_head_device_rig.h"
#include "tests/accessories/sulmar/sulmar_head_fixture.h"

namespace sulmartest {

using nVEXAK000::iAccessoryDevice;
using nVEXAK000::tAccessoryDescriptor;
using nVEXAK000::tAccessoryInterruptInfo;
using nVEXAK000::tNorwyndDevice;
using nVEXAK000::tNorwyndPrimitiveManager;

using SulmarPortLinks = accessories_test::HeadPortLinks;

// Test base that puts the head's flash in factory state and gives each test a descriptor, link
// master and reservation registry from which it can build a device.
class SulmarDeviceRig : public ::testing::Test, public SulmarRig {
  protected:
    // The descriptor covers the head's window at kHead + 0x80, starting at 0x80 and 0xF80 long,
    // and is also handed to the links as port 0.
    SulmarDeviceRig() {
        hosthw::storage::provisionHeadFlash(*medium, hosthw::storage::HeadKind::kSulmar,
                                            hosthw::storage::factoryHeadPairs(hosthw::storage::HeadKind::kSulmar));
        head.powerControl().flashEngine().setMedium(&flash);
        descriptor = accessories_test::headDescriptor(bus, tAccessoryDescriptor::kTypeSulmarHead, kHead + 0x80, 0x80,
                                                      0xF80);
        links.port0 = descriptor;
        hostkal::clearPrintedLines();
    }
    // Unhooks the flash before the member flash is destroyed, because the head lives in the base
    // class and outlives this class's members.
    ~SulmarDeviceRig() override { head.powerControl().flashEngine().setMedium(nullptr); }

    // Builds a device on the rig's descriptor, or on other when one is given; failures end up in
    // status.
    std::unique_ptr<tNorwyndDevice> makeDevice(tStatus& status, const tAccessoryDescriptor* other = nullptr) {
        return std::unique_ptr<tNorwyndDevice>(new (status, true) tNorwyndDevice(
            &master, other != nullptr ? *other : descriptor, dispatcher, &master, registry(), nullptr, nullptr,
            nullptr, status));
    }
    rfvrdreserve::iReservationPolicyRegistry* registry() { return &resources.reservationManager(); }
    bool registered(const char* name) { return accessories_test::registeredWith(dispatcher, name); }
    // Returns the 32-bit word at a head offset and drops the read status.
    u32 rd(u32 offset) {
        tStatus s;
        return bus.read32(kHead + offset, s);
    }
    // Declared before flash, since members are initialised in declaration order and flash takes
    // this medium.
    std::shared_ptr<hosthw::storage::Medium> medium = hosthw::storage::SerialFlash::blankMedium();
    hosthw::storage::SerialFlash flash{medium};
    rfvrdreserve_impl::ReservationClientExternalResources resources{
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode,
        rfvrdreserve::kReservationGeneralCode, rfvrdreserve::kReservationGeneralCode, false};
    tAccessoryDescriptor descriptor{};
    SulmarPortLinks links;
    // Built over links, which is declared just above it and so already exists.
    nVEXAK000::tTessorMasterDeviceImpl master{&links};
};

}  // namespace sulmartest

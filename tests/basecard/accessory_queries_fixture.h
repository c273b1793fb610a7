// The virtual basecard with scripted accessories enumerated behind the factory in place of its own: a
// head with a switch behind it on RF port 0 and a head that is present but not connected on RF port 1.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "accessories/factory/fake_accessory.h"
#include "core/regaccess/listmode/device_listmode.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "tests/basecard/basecard_fixture.h"

namespace basecard_test::accessory_queries {

using namespace factorytest;
using nVEXAK000::nQOAPAL000::tUserBuffer;

inline constexpr u64 kGrovan = tAccessoryDescriptor::kTypeGrovanHead;
inline constexpr u64 kSwitch = tAccessoryDescriptor::kTypeMorvexSwitch;

class AccessoryQueries : public basecard_test::PluggedCard {
  protected:
    void SetUp() override {
        FakeWorld::get().reset();
        plug();
        ASSERT_NE(device->getListMode(), nullptr);
        // Head on RF port 0 (base 1) with a switch on its port 1 (base 3), a head on RF port 1 (base 5).
        FakeScript& head = FakeWorld::get().scripts[1];
        head.identity = identityOf(kGrovanProductCodeB, 0);
        head.serial = 0x1234'0000'0100;
        head.downstream = {descriptorFor(3, kSwitch), descriptorFor(5, kGrovan)};
        FakeScript& sw = FakeWorld::get().scripts[3];
        sw.identity = identityOf(kSwitchProductCode, 1, kGrovanProductCodeB, 0);
        sw.serial = 300;
        sw.hasFlash = false;
        FakeScript& head1 = FakeWorld::get().scripts[5];
        head1.identity = identityOf(kSulmarProductCode, 1);
        head1.serial = 500;
        head1.levelError = -52018;  // present but not connected
        links_.port0 = descriptorFor(1, kGrovan);

        own_ = takeOwnFactory();
        tStatus status;
        factory_ = new (status, true) AccessoryDeviceFactory(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, &links_, &master_);
        factory_->setCreatorLookup(&fakeLookup);
        factory_->setLoadResources(&device->getListMode()->getSnoopingManager(), nullptr);
        tStatus snooped;
        factory_->enumerate(snooped, status);
        ASSERT_EQ(status.getCode(), 0);
        ASSERT_EQ(factory_->getAccessories().size(), 3u);
        device->setAccessoryFactory(factory_);
        FakeWorld::get().log.clear();
    }
    void TearDown() override {
        if (device != nullptr) {
            device->setAccessoryFactory(nullptr);
            restoreOwnFactory(own_);
        }
        delete factory_;
        EXPECT_EQ(FakeWorld::get().live, 0);
        basecard_test::PluggedCard::TearDown();
    }
    tUserBuffer buffer(void* at, u64 size) { return tUserBuffer(dummyEvent_, at, size); }
    FakePortLinks links_;
    nVEXAK000::tTessorMasterDeviceImpl master_{&links_};
    AccessoryDeviceFactory* factory_ = nullptr;
    AccessoryDeviceFactory* own_ = nullptr;
    nVEXAK000::nQOAPAL000::tEventDescriptor dummyEvent_{};
};

}  // namespace basecard_test::accessory_queries

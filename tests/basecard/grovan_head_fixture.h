// A running virtual basecard with a Grovan head (and, when asked, a Morvex switch on its accessory port
// 0) on DIO aux port 0, and what the head tests ask of the device: the accessories the factory holds,
// their state levels and self-test through the device, and the head interrupt through the board handler.
#pragma once

#include <functional>

#include "core/accessories/grovan/device/grovan_device.h"
#include "core/accessories/morvex/morvex_device.h"
#include "core/basecard/board_support.h"
#include "core/basecard/interrupt_handler.h"
#include "tests/basecard/head_cable.h"

namespace basecard_test {


using hosthw::heads::AutoHwMode;
using hosthw::heads::GrovanHead;

class GrovanHeadCard : public CabledCard {
  protected:

    // A Grovan on DIO aux port 0 in the mode, then whatever else the setup does to it before the start.
    void plugHead(AutoHwMode mode, const std::function<void(GrovanHead&)>& setup = {}, bool morvex = false) {
        plugWith("tessor", [&](HeadCable& cable) {
            GrovanHead& head = cable.plugGrovan(0, mode);
            if (morvex) {
                cable.plugMorvex(0);
            } else {
                head.setAccessoryPresent(0, false);
            }
            if (setup) setup(head);
        });
    }
    GrovanHead& head() { return *cable_->head(); }

    template <typename TDevice>
    TDevice* find(bool head) {
        for (auto& accessory : device->getAccessoryFactory()->getAccessories()) {
            if (nVEXAK000::isHeadProductCode(accessory->getIdentity().productCode) == head)
                return static_cast<TDevice*>(accessory.get());
        }
        return nullptr;
    }
    nVEXAK000::tGrovanDevice* grovan() { return find<nVEXAK000::tGrovanDevice>(true); }
    nVEXAK000::tMorvexDevice* morvex() { return find<nVEXAK000::tMorvexDevice>(false); }

    // ensureStateLevel of the accessory at topology index `index`, as the device's queries call it.
    i64 level(u32 index, i32 level, bool* found = nullptr) {
        device->getDeviceLock().acquire();
        nQOAPALS100::tStatus status;
        nVEXAK000::iAccessoryDevice* accessory = device->ensureAccessoryLevel(index, level, status);
        device->getDeviceLock().release();
        if (found != nullptr) *found = accessory != nullptr;
        return status.getCode();
    }
    i64 selfTest(const rfplatki::FlashId& id) {
        device->getDeviceLock().acquire();
        nQOAPALS100::tStatus status;
        device->selfTest(id, status);
        device->getDeviceLock().release();
        return status.getCode();
    }

    // Raises the head interrupt, enabled, and runs the board handler as the interrupt thread would (a
    // delivery of the thread as well finds the source acknowledged: the handler runs under the device
    // lock).
    void headInterrupt() { boardInterrupt(nVEXAK000::tTessorInterruptHandler::kHeadInterrupt); }
    // The same for any board source (a removal of the accessories, an attach).
    void boardInterrupt(uint32_t source) {
        auto& control = board()->hostMap->PrivateEndpointWin.PrivateWin.IrqControl;
        nQOAPALS100::tStatus status;
        // The driver's interrupt thread reads and strobes the same shadow under the device lock.
        device->getDeviceLock().acquire();
        control.store(nVEXAK000::tTessorInterruptHandler::kAttachEnable | nVEXAK000::tTessorInterruptHandler::kRemoveEnable |
                      nVEXAK000::tTessorInterruptHandler::kHeadEnable);
        control.flush(status, true);
        device->getDeviceLock().release();
        ASSERT_EQ(status.getCode(), 0);
        card->fixedLogic().raise(source);
        device->getBoardSupport()->getInterruptHandler().handle();
    }
};

}  // namespace basecard_test

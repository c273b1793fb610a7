// A virtual Grovan head over a flash image, cabled to a DIO aux port of its own and read through the
// driver's Grovan pieces (register maps, capability record, AutoHW, the bias-board link): what
// vexak-sim devices shows for --head grovan, and what run names when a head it cabled was not brought up.
// Header-only so that the end-to-end tests run the same code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/accessories/grovan/grovan_flash_stack.h"
#include "core/accessories/grovan/grovan_quillon_bus.h"
#include "core/accessories/grovan/grovan_regmap_support.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/lo1/board_bus.h"
#include "host/hw/storage/medium.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/status_meaning.h"

namespace grovanprobe {

// What the head answered.
struct Reading {
    bool linked = false;
    bool fatal = false;  // the driver's pieces could not be built, or a step of the link failed fatally
    uint16_t productCode = 0;
    uint64_t serial = 0;
    int64_t recordCode = 0;  // the capability record's status
    int64_t dacCode = 0;     // the DAC record's
    bool autoHwRunning = false;
    int64_t biasCode = 0;
    // Whether both records on the head's flash were read.
    bool flashRead() const { return recordCode >= 0 && dacCode >= 0; }
    // The failed status of the flash's records (the capability record's first).
    int64_t flashCode() const { return recordCode < 0 ? recordCode : dacCode; }
};

constexpr uint32_t kDioMasterSetup = 0xA000 + 0x0C;
constexpr uint32_t kHeadWindowStart = 0x80;
constexpr uint32_t kHeadWindowSize = 0xF80;

// Links the port as the basecard's DIO master does.
inline bool linkPort(hosthw::boards::BoardBus& bus, int port) {
    nQOAPALS100::tStatus status;
    for (uint32_t value : {0x3000u, 0x0u, 0x1u, 0x105u}) bus.write32(kDioMasterSetup, value, status);
    bus.write32(hosthw::heads::GrovanHead::portBase(port) + 0x10, 1, status);
    const bool up = (bus.read32(kDioMasterSetup, status) & 0x100) != 0;
    bus.write32(kDioMasterSetup, 1, status);
    return up && status.isNotFatal();
}

inline Reading read(int port, const std::shared_ptr<hosthw::storage::Medium>& image) {
    Reading out;
    hosthw::bringup::QuillonFabric fabric;
    hosthw::boards::BoardBus bus;
    bus.attach(&fabric);
    hosthw::heads::GrovanHead head(hosthw::heads::GrovanHead::portBase(port), image);
    head.cableTo(fabric, bus, port);
    out.linked = linkPort(bus, port);

    nQOAPALS100::tStatus status;
    u64 identity[4] = {nVEXAK000::tAccessoryDescriptor::kTypeGrovanHead, static_cast<u64>(port) | 0x100, 0,
                       0};
    rfplatki::FlashId flashId{};
    {
        nVEXAK000::tGrovanRegMapSupport maps(
            nVEXAK000::tGrovanAccessorRecord{&bus,
                                             hosthw::heads::GrovanHead::portBase(port) + kHeadWindowStart,
                                             kHeadWindowStart, kHeadWindowSize},
            nullptr, identity, status);
        std::optional<nVEXAK000::tGrovanFlashStack> flash;
        std::optional<nVEXAK000::tGrovanDeviceCapabilities> record;
        if (status.isNotFatal()) {
            flash.emplace(&maps.maps().bravant->MemInterfaceWin, nullptr, &flashId);
            record.emplace(&flash->serialFlash());
            record->readCapabilities();
            out.productCode = record->productCode();
            out.serial = record->serialNumber();
            nQOAPALS100::tStatus dac;
            nQOAPALS100::tStatus rec;
            record->mergeDacStatus(dac);
            record->mergeRecordStatus(rec);
            out.dacCode = dac.getCode();
            out.recordCode = rec.getCode();
            identity[0] = out.productCode;
            nVEXAK000::tGrovanQuillonBus link(nullptr, identity, &maps, nullptr, &*record, status);
            out.autoHwRunning = link.isAutoHwRunning(status);
            nQOAPALS100::tStatus bias;
            link.linkBiasBoard(bias);
            out.biasCode = bias.getCode();
        }
    }
    out.fatal = status.isFatal();
    head.uncable();
    bus.detach(&fabric);
    return out;
}

// What names a head whose flash could not be read: the head, its flash's file and the failed status.
inline std::string unreadFlash(const std::string& head, const hosthw::storage::Medium& image,
                               const Reading& r) {
    return "the flash of " + head + (image.path().empty() ? "" : " " + simtext::fileInParentheses(image.path())) +
           " could not be read: " + (r.recordCode < 0 ? "capability record" : "DAC record") + " status " +
           simstatus::withMeaning(r.flashCode());
}

}  // namespace grovanprobe

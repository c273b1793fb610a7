#include "tools/vexak-sim/grovan_head.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/accessories/grovan/grovan_quillon_bus.h"
#include "core/accessories/grovan/grovan_regmap_support.h"
#include "core/accessories/grovan/grovan_flash_stack.h"
#include "host/hw/bringup/quillon_fabric.h"
#include "host/hw/heads/grovan_head.h"
#include "host/hw/lo1/board_bus.h"
#include "tools/vexak-sim/json_out.h"

namespace {

using nVEXAK000::tGrovanFlashStack;

constexpr uint32_t kDioMasterSetup = 0xA000 + 0x0C;
constexpr uint32_t kHeadWindowStart = 0x80;
constexpr uint32_t kHeadWindowSize = 0xF80;

bool linkPort(hosthw::boards::BoardBus& bus, int port) {
    nQOAPALS100::tStatus status;
    for (uint32_t value : {0x3000u, 0x0u, 0x1u, 0x105u}) bus.write32(kDioMasterSetup, value, status);
    bus.write32(hosthw::heads::GrovanHead::portBase(port) + 0x10, 1, status);
    const bool up = (bus.read32(kDioMasterSetup, status) & 0x100) != 0;
    bus.write32(kDioMasterSetup, 1, status);
    return up && status.isNotFatal();
}

}  // namespace

bool parseHeadOption(const std::string& text, HeadOption& out) {
    if (text == "grovan") {
        out = HeadOption{true, 0};
        return true;
    }
    if (text == "grovan:0" || text == "grovan:1") {
        out = HeadOption{true, text.back() - '0'};
        return true;
    }
    return false;
}

int attachGrovanHead(const HeadOption& option, const std::shared_ptr<hosthw::storage::Medium>& image, bool json) {
    hosthw::bringup::QuillonFabric fabric;
    hosthw::boards::BoardBus bus;
    bus.attach(&fabric);
    hosthw::heads::GrovanHead head(hosthw::heads::GrovanHead::portBase(option.port), image);
    head.cableTo(fabric, bus, option.port);
    const bool linked = linkPort(bus, option.port);

    nQOAPALS100::tStatus status;
    u64 identity[4] = {nVEXAK000::tAccessoryDescriptor::kTypeGrovanHead, static_cast<u64>(option.port) | 0x100, 0, 0};
    rfplatki::FlashId flashId{};
    bool running = false;
    i64 biasCode = 0;
    u16 productCode = 0;
    u64 serial = 0;
    i64 recordCode = 0;
    i64 dacCode = 0;
    {
        nVEXAK000::tGrovanRegMapSupport maps(
            nVEXAK000::tGrovanAccessorRecord{&bus, hosthw::heads::GrovanHead::portBase(option.port) + kHeadWindowStart,
                                             kHeadWindowStart, kHeadWindowSize},
            nullptr, identity, status);
        std::optional<tGrovanFlashStack> flash;
        std::optional<nVEXAK000::tGrovanDeviceCapabilities> record;
        if (status.isNotFatal()) {
            flash.emplace(&maps.maps().bravant->MemInterfaceWin, nullptr, &flashId);
            record.emplace(&flash->serialFlash());
            record->readCapabilities();
            productCode = record->productCode();
            serial = record->serialNumber();
            nQOAPALS100::tStatus dac;
            nQOAPALS100::tStatus rec;
            record->mergeDacStatus(dac);
            record->mergeRecordStatus(rec);
            dacCode = dac.getCode();
            recordCode = rec.getCode();
            identity[0] = productCode;
            nVEXAK000::tGrovanQuillonBus link(nullptr, identity, &maps, nullptr, &*record, status);
            running = link.isAutoHwRunning(status);
            nQOAPALS100::tStatus bias;
            link.linkBiasBoard(bias);
            biasCode = bias.getCode();
        }
    }
    head.uncable();
    bus.detach(&fabric);

    if (json) {
        // A member of the command's document: one document, whichever command runs after the head.
        char text[512];
        std::snprintf(
            text, sizeof text,
            "{\"head\":\"grovan\",\"port\":%d,\"linked\":%s,\"productCode\":%u,\"serialNumber\":%llu,"
            "\"recordStatus\":%lld,\"dacStatus\":%lld,\"autoHwRunning\":%s,\"biasLink\":%lld,\"note\":\"the head is "
            "attached to a DIO aux port of its own, not to the running device's card\"}",
            option.port, linked ? "true" : "false", productCode, static_cast<unsigned long long>(serial),
            static_cast<long long>(recordCode), static_cast<long long>(dacCode), running ? "true" : "false",
            static_cast<long long>(biasCode));
        jsonout::addMember("head", text);
    } else {
        std::printf("head grovan on DIO aux port %d: %s\n", option.port, linked ? "linked" : "did not link");
        std::printf("  product code 0x%04X, serial number 0x%llX (record %lld, DAC record %lld)\n", productCode,
                    static_cast<unsigned long long>(serial), static_cast<long long>(recordCode),
                    static_cast<long long>(dacCode));
        std::printf("  AutoHW %s, bias board link %lld\n", running ? "running" : "not running",
                    static_cast<long long>(biasCode));
        std::printf("  note: the head hangs on a DIO aux port of its own, not on the running device's card\n");
    }
    return linked && status.isNotFatal() ? 0 : 1;
}

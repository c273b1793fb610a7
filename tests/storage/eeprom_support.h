// The calibration EEPROM controller over the virtual bridge: a basecard function whose BAR 0 answers
// through the bridge's window model, the bridge core map's window-0 page register, the controller.
#pragma once

#include "core/storage/property_record.h"
#include "core/storage/tb_cal_eeprom_controller.h"
#include "host/hw/bridge_identity.h"
#include "tests/storage/storage_support.h"

namespace storage_test {

using hosthw::storage::EepromLayout;

class EepromBench {
  public:
    static constexpr uint32_t kWindowPosition = 0x90000;  // the model's default window

    explicit EepromBench(const hosthw::BridgeIdentityModel::Identity& identity = hosthw::storage::factoryIdentity(
                             nVEXAK000::board::kSubsystemTessor))
        : EepromBench(std::shared_ptr<Medium>(), identity) {}
    // Over an existing EEPROM medium (null: a fresh one provisioned with identity).
    EepromBench(std::shared_ptr<Medium> eeprom, const hosthw::BridgeIdentityModel::Identity& identity)
        : card(hosthw::makeBasecard("tessor")),
          bridge(eeprom ? hosthw::BridgeIdentityModel(eeprom) : hosthw::BridgeIdentityModel(identity)),
          barAccessor(hosthw::BasecardFunction::kBar0Size, card->bar0().busAddress(),
                      reinterpret_cast<uint64_t>(card->bar0().image()), false),
          core(&barAccessor, 0, 0, 0xFFFFFFFF) {
        card->attachBar0Handler(&bridge);
        makeController();
    }
    ~EepromBench() {
        controller.reset();
        card->attachBar0Handler(nullptr);
    }
    void makeController() {
        controller.reset();
        nQOAPALS100::tStatus status;
        const nVEXAK000::tBrigoWindowDescriptor window{card->bar0().busAddress(),
                                                       reinterpret_cast<uint64_t>(card->bar0().image()),
                                                       kWindowPosition, 0x10000};
        controller.reset(new (status, true)
                             nVEXAK000::TBCalEEPROMController(window, &core.ConfPortWindow0Control, status));
        EXPECT_TRUE(status.isSuccess());
        if (controller) controller->setPresence(&presence);
    }
    Medium& medium() { return bridge.eeprom().medium(); }

    std::unique_ptr<hosthw::BasecardFunction> card;
    nVEXAK000::tConfigSpacePresence presence{card->osDevice()};
    hosthw::BridgeIdentityModel bridge;
    qokova::IoAccessorMappedPci barAccessor;
    nVEXAK000::nVYX3::tTallowbyBrigoCoreRegMap core;
    std::unique_ptr<nVEXAK000::TBCalEEPROMController> controller;
};

// The basecard's property record as the device writes it when firmware revisions are programmed.
inline Bytes firmwareRecordStream(uint32_t current, uint32_t oldest) {
    nVEXAK000::tTessorTBFlashDeviceCapabilities record;
    nQOAPALS100::tStatus status;
    const Bytes stream = hosthw::storage::propertyStream({});
    record.deserialize(stream.data(), stream.size(), status);
    record.setFirmwareRevisions(current, oldest);
    nVEXAK000::tByteWriter writer;
    record.serialize(writer, status);
    EXPECT_TRUE(status.isSuccess());
    return Bytes(writer.bytes.data(), writer.bytes.data() + writer.bytes.size());
}

}  // namespace storage_test

// A virtual instrument whose persistent media (calibration EEPROM, the basecard's serial flash and the
// flash of a Grovan head on RF port 0) live in a state folder, and a driver that can be started over
// them, stopped and started again as user space would see a restart: load, plug, open "brannic_vexak",
// and back. The calibration-partition codes are called through the harness.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/accessories/factory/accessory_factory.h"
#include "core/basecard/tessor_device.h"
#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/platform/board_identity.h"
#include "core/platform/qokal_driver.h"
#include "core/storage/storage_codes.h"
#include "host/harness/harness.h"
#include "host/hw/bridge_identity.h"
#include "host/hw/storage/provisioning.h"
#include "host/hw/virtual_basecard.h"
#include "host/kal/platform_control.h"
#include "tests/basecard/head_cable.h"
#include "tools/vexak-sim/ioctl_client.h"

namespace calibration_test {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;
using Bytes = std::vector<uint8_t>;
using hosthw::storage::Medium;

constexpr int32_t kNoManager = -52010;
constexpr int32_t kTooSmall = -52019;

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

inline rec::tFlashId record(const rfplatki::FlashId& id) {
    rec::tFlashId out;
    static_assert(sizeof out == sizeof id);
    std::memcpy(&out, &id, sizeof out);
    return out;
}

class Instrument : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        state = hosthw::storage::InstrumentState::open("", nVEXAK000::board::kSubsystemTessor, &error);
        ASSERT_TRUE(state) << error;
        hosthw::BridgeIdentityModel::setDefaultEeprom(state->eeprom());
        hosthw::VirtualBasecard::setDefaultBasecardFlash(state->basecardFlash());
    }
    void TearDown() override {
        stop();
        hosthw::BridgeIdentityModel::setDefaultEeprom(nullptr);
        hosthw::VirtualBasecard::setDefaultBasecardFlash(nullptr);
    }

    // Loads the driver over a fresh card on the state's media, with the head cabled when asked; prepare
    // changes the card's models before the driver sees it.
    void start(bool head = false, const std::function<void(hosthw::VirtualBasecard&)>& prepare = {}) {
        card = hosthw::VirtualBasecard::make("tessor");
        ASSERT_NE(card, nullptr);
        if (prepare) prepare(*card);
        cable = std::make_unique<basecard_test::HeadCable>(&card->boards());
        if (head) cable->plugGrovan(0, headMedium());
        card->fpga().setNext(cable.get());
        ASSERT_EQ(harness.load(nQOAPAL200_driverEntry), 0);
        const auto plugged = harness.plug(card->function());
        ASSERT_TRUE(plugged.bound) << plugged.message;
        device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        file = *harness.open("brannic_vexak");
        hostkal::setAllMemoryIsUser(true);
    }
    // Closes, unplugs and unloads; the unload must find nothing left behind.
    void stop() {
        if (!card) return;
        hostkal::setAllMemoryIsUser(false);
        harness.close(file);
        EXPECT_TRUE(harness.unplug(card->function()));
        const auto report = harness.unload();
        EXPECT_TRUE(report.clean()) << (report.problems.empty() ? "" : report.problems[0]);
        card->fpga().setNext(&card->boards());
        card.reset();
        cable.reset();
        device = nullptr;
    }
    void restart(bool head = false) {
        stop();
        start(head);
    }
    std::shared_ptr<Medium> headMedium() { return state->headFlash(0, hosthw::storage::HeadKind::kGrovan); }
    Medium& basecardMedium() { return *state->basecardFlash(); }

    rfplatki::FlashId basecardId() const { return device->getFlashId(); }
    rfplatki::FlashId headId() {
        nVEXAK000::AccessoryDeviceFactory* factory = device->getAccessoryFactory();
        EXPECT_NE(factory, nullptr);
        if (factory == nullptr || factory->getAccessories().size() == 0) return {};
        return factory->getAccessories()[0]->getIdentity();
    }

    template <typename TIn, typename TOut>
    ioctlclient::Result call(uint32_t code, TIn& in, TOut& out) {
        return ioctlclient::Caller(harness, file).call(code, in, out);
    }

    // The current sequence number of a partition (an absent one has one too); 0 when the board cannot
    // be asked.
    uint32_t sequence(uint32_t id, const rfplatki::FlashId& flash) {
        rec::tIn_rfplat_readPartition in{};
        in.partitionId = id;
        in.flashId = record(flash);
        rec::tOut_rfplat_readPartition out{};
        return call(codes::rfplat_readPartition, in, out).status == 0 ? out.sequence : 0;
    }
    // The firmware revision pair (selector 0) the card answers for a board; the call's status in code.
    std::pair<u32, u32> revisions(const rfplatki::FlashId& flash, int32_t* code = nullptr) {
        rec::tIn_rfplat_getFirmwareRev in{};
        in.flashId = record(flash);
        rec::tOut_rfplat_getFirmwareRev out{};
        const ioctlclient::Result result = call(codes::rfplat_getFirmwareRev, in, out);
        if (code != nullptr) *code = result.ioctl != 0 ? result.ioctl : result.status;
        return {out.current, out.oldest};
    }
    int32_t programRevisions(const rfplatki::FlashId& flash, u32 current, u32 oldest) {
        rec::tIn_rfplat_programFirmwareRevisions in{};
        in.flashId = record(flash);
        in.current = current;
        in.oldest = oldest;
        rec::tOut_rfplat_programFirmwareRevisions out{};
        const ioctlclient::Result result = call(codes::rfplat_programFirmwareRevisions, in, out);
        return result.ioctl != 0 ? result.ioctl : result.status;
    }
    // The card leaves the bus at the next program of the list copy the flag does not name (the copy a
    // write of the firmware pair writes second, once the flag names it); cleared by setProgramHook(nullptr).
    void leaveAtListCopyProgram() {
        using hosthw::storage::EepromLayout;
        const uint32_t flag = state->eeprom()->read32(EepromLayout::kCapListFlag);
        card->identity()->eeprom().setProgramHook([this, flag](uint64_t address) {
            if (address == (flag == 0 ? EepromLayout::kCapListCopyA : EepromLayout::kCapListCopyB)) card->leaveBus();
        });
    }
    // A write of the basecard's firmware pair that the card leaves once the flag names the new copy (at
    // What the device core does when the platform stops the device and starts it again; the start's
    // outcome is what it stored for the level gate.
    int32_t stopAndStart() {
        harness.close(file);
        const nVEXAK000::nQOAPAL000::tEventDescriptor event{};
        device->suspendIO(event, 0, false);
        device->stop(event);
        nQOAPALS100::tStatus started;
        device->start(event, started);
        file = *harness.open("brannic_vexak");
        return static_cast<int32_t>(device->getBasecardStatus().getCode());
    }
    // the second copy's program), leaving the list in doubt; the card is back when it returns. The pair
    // the next start reads.
    std::pair<u32, u32> writeInDoubt(u32 current) {
        const std::pair<u32, u32> written{current, 0x0200C000};
        leaveAtListCopyProgram();
        EXPECT_EQ(programRevisions(basecardId(), written.first, written.second),
                  static_cast<int32_t>(wqtk::kStatusCorruptStorage));
        card->identity()->eeprom().setProgramHook(nullptr);
        EXPECT_TRUE(card->isGone()) << "the write never reached the second copy";
        card->returnToBus();
        return written;
    }
    // A head whose bring-up did not complete: its flash is then out of reach.
    bool headUnreachable() {
        return device->getFpgaLoadStatus().isFatal() || device->getAccessoryFactory() == nullptr ||
               device->getAccessoryFactory()->getAccessories().size() == 0;
    }
    int32_t write(uint32_t id, const Bytes& data, const rfplatki::FlashId& flash) {
        rec::tIn_rfplat_writePartition in{};
        in.partitionId = id;
        in.buffer = ioctlclient::userAddress(data.data());
        in.size = static_cast<uint32_t>(data.size());
        in.flag = 1;
        in.flashId = record(flash);
        in.sequence = sequence(id, flash);
        rec::tOut_rfplat_writePartition out{};
        return call(codes::rfplat_writePartition, in, out).status;
    }
    // Reads into a buffer of the given size (what the read left in it comes back in data).
    int32_t readInto(uint32_t id, const rfplatki::FlashId& flash, uint32_t size, Bytes& data) {
        rec::tIn_rfplat_readPartition in{};
        in.partitionId = id;
        in.flashId = record(flash);
        data.assign(size, 0xEE);
        in.buffer = ioctlclient::userAddress(data.data());
        in.bufferSize = size;
        rec::tOut_rfplat_readPartition out{};
        return call(codes::rfplat_readPartition, in, out).status;
    }
    // The partition's data (empty with the status when it cannot be read).
    int32_t read(uint32_t id, const rfplatki::FlashId& flash, Bytes& data) {
        rec::tIn_rfplat_readPartition in{};
        in.partitionId = id;
        in.flashId = record(flash);
        rec::tOut_rfplat_readPartition out{};
        data.clear();
        const int32_t sized = call(codes::rfplat_readPartition, in, out).status;
        if (sized < 0) return sized;
        data.assign(out.size, 0xEE);
        in.buffer = ioctlclient::userAddress(data.data());
        in.bufferSize = out.size;
        const int32_t code = call(codes::rfplat_readPartition, in, out).status;
        if (code < 0) data.clear();
        return code;
    }
    int32_t remove(uint32_t id, const rfplatki::FlashId& flash) {
        rec::tIn_rfplat_deletePartition in{};
        in.partitionId = id;
        in.flashId = record(flash);
        in.sequence = sequence(id, flash);
        rec::tOut_rfplat_deletePartition out{};
        return call(codes::rfplat_deletePartition, in, out).status;
    }
    std::vector<uint32_t> list(const rfplatki::FlashId& flash, int32_t* code = nullptr) {
        rec::tIn_rfplat_getPartitionList in{};
        in.flashId = record(flash);
        rec::tOut_rfplat_getPartitionList out{};
        int32_t status = call(codes::rfplat_getPartitionList, in, out).status;
        std::vector<uint32_t> ids(out.count);
        if (status >= 0 && !ids.empty()) {
            in.buffer = ioctlclient::userAddress(ids.data());
            in.bufferSize = static_cast<uint32_t>(ids.size() * 4);
            status = call(codes::rfplat_getPartitionList, in, out).status;
        }
        if (code != nullptr) *code = status;
        return ids;
    }

    std::unique_ptr<hosthw::storage::InstrumentState> state;
    hostharness::Harness harness;
    std::unique_ptr<hosthw::VirtualBasecard> card;
    std::unique_ptr<basecard_test::HeadCable> cable;
    hostharness::File file;
    nVEXAK000::tTessorDevice* device = nullptr;
};

}  // namespace calibration_test

// A virtual Morvex switch accessory: the Kelvara bias board on an accessory port of a virtual Grovan head
// (or on a bus of its own) with its serial flash. The board's register file lives in the head; this model
// gives it what a Morvex answers with: the in/out switch position (bits 13-0 of SwitchControl, each
// write kept), the board-temperature sensor (a 14-bit reading in 1/32 degC in bits 15-2 of its read-back),
// the ready bit and board id the device verifies, the alert bit of IrqRegStatus, and a flash provisioned
// with a Morvex capability record whose firmware pair lies in the driver's window.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/hw/heads/grovan_head.h"
#include "host/hw/heads/head_space.h"
#include "host/hw/storage/head_provisioning.h"
#include "host/hw/storage/serial_flash.h"

namespace hosthw::heads::kelvara {

class MorvexSwitch {
  public:
    // Offsets from the board base.
    static constexpr uint32_t kSignature = 0x00;
    static constexpr uint32_t kSlaveStatus = 0x10;
    static constexpr uint32_t kSwitchControl = KelvaraBoard::kSwitchControl;
    static constexpr uint32_t kSensorPower = 0x60;
    static constexpr uint32_t kSensorReadback = 0x64;
    static constexpr uint32_t kAutoConfigSetup = 0x100;
    static constexpr uint32_t kTemperatureLimit = 0x110;
    static constexpr uint32_t kClearSensorError = 0x11C;
    static constexpr uint32_t kIrq = 0x120;
    static constexpr uint32_t kPositionMask = 0x3FFF;
    static constexpr uint32_t kPositions[] = {0, 69, 138, 416, 529, 1154, 2561, 4480, 8197};
    // The firmware pair of a factory record: revision "2.5.0f0", oldest compatible "1.0.0f0".
    static constexpr uint32_t kFactoryFirmware = 0x0205C000;
    static constexpr uint32_t kFactoryOldestFirmware = 0x0100C000;

    // The Kelvara board on accessory port `port` of head; the head is told an accessory is present there.
    MorvexSwitch(GrovanHead& head, int port, std::shared_ptr<storage::Medium> flash = nullptr);
    // A board of its own (attach it to a bus to reach it), ready from the start.
    explicit MorvexSwitch(KelvaraBoard& board, std::shared_ptr<storage::Medium> flash = nullptr);

    // Writes the factory image with the given record pairs (factory values when empty).
    void provision(const storage::KeyValuePairs& pairs = {});
    static storage::KeyValuePairs factoryPairs();

    // The switch position the board holds, and every position written, in order.
    uint32_t position();
    std::vector<uint32_t> positionsWritten();
    static bool isKnownPosition(uint32_t position);

    // Sensor: degrees in 1/32 degC steps (any 14-bit pattern, so out-of-range readings can be injected).
    void setTemperatureSteps(int32_t steps);
    // Whether the last write to the sensor's power control switched it on (bits 7-0 clear).
    bool sensorPowered();

    // Behind a head the head's link decides the ready bit: a switch that is not ready never reports it.
    void setReady(bool ready);
    void setBoardId(uint16_t id);
    void setAlert(bool alert);

    KelvaraBoard& board() { return board_; }
    storage::SerialFlash& flash() { return flash_; }

  private:
    KelvaraBoard& board_;
    GrovanHead* head_ = nullptr;  // the head whose accessory link owns the ready bit, if any
    int port_ = 0;
    storage::SerialFlash flash_;
};

}  // namespace hosthw::heads::kelvara

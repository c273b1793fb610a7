// The Quillon-bus links inside one Grovan head: Bravant board to the Quorvale bias board, to the Morvex
// switch accessories on Acc0 and Acc1, and, for the head on RF port 0, the pass-through that lets the
// basecard reach a second head behind it. It also answers whether the Bravant board's AutoHW engine
// runs: when it does, AutoHW has powered and linked the boards and a step only checks what AutoHW
// reports; when it does not, the step drives the registers itself.
#pragma once

#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/accessories/grovan/grovan_link_parties.h"
#include "core/accessories/grovan/grovan_regmap_support.h"
#include "core/basecard/accessory_descriptor.h"
#include "core/platform/containers/vector.h"
#include "core/platform/presence.h"

namespace nVEXAK000 {

// AutoConfigStatus bits.
struct tGrovanAutoHwBits {
    static constexpr u32 kBravantPowerUp = 1u << 2;
    static constexpr u32 kBiasLinked = 1u << 5;
    static constexpr u32 kBiasPowerUp = 1u << 6;
    static constexpr u32 kAcc0Present = 1u << 8;
    static constexpr u32 kAcc0Linked = 1u << 9;
    static constexpr u32 kAcc0PowerUp = 1u << 10;
    static constexpr u32 kAcc1Present = 1u << 12;
    static constexpr u32 kAcc1Linked = 1u << 13;
    static constexpr u32 kAcc1PowerUp = 1u << 14;
    static constexpr u32 kHwError = 3u << 16;
    static constexpr u32 kFirmwareError = 3u << 20;
    static constexpr u32 kDisableAutoHwFsm = 1u << 24;
    static constexpr u32 kAutoHwValid = 1u << 25;
};

class tGrovanQuillonBus {
  public:
    using tDescriptors = qohtl::Vector<tAccessoryDescriptor>;

    static constexpr u32 kRegAccessSetupValue = 0x1111;
    static constexpr u32 kCoreResetMilliseconds = 10;
    static constexpr u32 kPassThroughMilliseconds = 500;
    static constexpr u64 kAutoHwPollMilliseconds = 1000;
    static constexpr u32 kBiasDriverVersion = 0x20030410;
    static constexpr u32 kBiasDriverOldest = 0x19061218;
    static constexpr u32 kSwitchDriverVersion = 0x19061218;
    static constexpr u32 kSwitchDriverOldest = 0x19061218;

    // Runs the AutoHW recovery after a core reset and writes RegAccessSetup, each on status.
    tGrovanQuillonBus(iGrovanLinkMaster* master, const u64* identity, tGrovanRegMapSupport* regMaps,
                      iGrovanAccessoryPower* power, const tGrovanDeviceCapabilities* capabilities,
                      tStatus& status);

    // AutoConfigStatus refreshed (its cached value when the status holds an error or the read fails).
    // The register has bits no field uses: a word of all ones is a head or card gone from the bus, -52018,
    // and the cache keeps what it held.
    bool isAutoHwRunning(tStatus& status);
    template <typename TRegister>
    static bool refreshRunning(TRegister& reg, tStatus& status) {
        refreshAnswered(reg, nullptr, status, kEngineStatusName);
        return isRunningValue(reg.value);
    }
    static constexpr const char* kEngineStatusName = "A Grovan head's AutoConfigStatus";
    // Whether an AutoConfigStatus value says the engine runs.
    static bool isRunningValue(u32 value);
    // On the cached value.
    bool hasNoHardwareError() const;
    bool isAutoHwValid() const;

    void linkBiasBoard(tStatus& status);
    void linkPassThroughHead(tDescriptors& descriptors, tStatus& status);
    void linkSwitch(u32 port, tDescriptors& descriptors, tStatus& status);
    void linkAcc0(tDescriptors& descriptors, tStatus& status);
    void linkAcc1(tDescriptors& descriptors, tStatus& status);
    void mergeLinkStatus(tStatus& status) const { status.merge(linkStatus_); }
    const tStatus& linkStatus() const { return linkStatus_; }
    void unlinkAll();

    void recoverAutoHwAfterCoreReset(tStatus& status);
    void writeRegAccessSetup(tStatus& status);

  private:
    nBravantAutoConfigRegMap::tBravantAutoConfigRegMap& autoConfig();
    tGrovanRegMapSupport::tAux& bravantAux();
    nAccessoryBusExpansionRegMap::tAccessoryBusExpansionRegMap& accessoryMaster(u32 port);
    tGrovanRegMapSupport::tAux& accessoryAux(u32 port);
    int rfPort() const { return static_cast<int>(identity_[1] & 0xFF); }
    unsigned long serial() const;
    void linkBiasBoardManually(tStatus& status);
    void passThroughToRF1(tDescriptors& descriptors, tStatus& status);
    // Polls AutoConfigStatus until the bits read set, at most a second.
    void pollAutoHw(u32 bits, tStatus& status);
    static bool engineStatusAnswered(u32 value, tStatus& status);
    void checkSlave(tGrovanRegMapSupport::tAux& aux, u32 id, u32 version, u32 oldest, tStatus& status);
    void swapIrqEnable(u32 clearBit, u32 setBit, tStatus& status);
    void failIfCardGone(tStatus& status);

    iGrovanLinkMaster* master_;
    const u64* identity_;
    tGrovanRegMapSupport* regMaps_;
    iGrovanAccessoryPower* power_;
    const tGrovanDeviceCapabilities* capabilities_;
    tStatus linkStatus_;
};

}  // namespace nVEXAK000

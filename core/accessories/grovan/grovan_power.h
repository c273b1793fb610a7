// Switches the supplies of one Grovan head on and off in a fixed order and checks each step: the
// Bravant board's rails, fan and offset DACs (three of which carry the amplifier bias values of the
// capability record), the accessory rails, the link-enable and power groups of the two accessory
// ports, and the Quorvale bias board. Every step first looks whether its supplies are already on;
// while the Bravant board's AutoHW engine runs it owns the supplies and a step only reports what it
// did not power. The outcome of the last power-up stays in two stored statuses the head reads back;
// every error the power-up reports to its caller is kept there too, so the head's state checks see a
// head left partly unpowered and not only the call that found it. An accessory port's step reports to
// its caller only: a switch that does not come up is the switch's failure, not the head's.
#pragma once

#include "core/accessories/grovan/grovan_capabilities.h"
#include "core/accessories/grovan/grovan_link_parties.h"
#include "core/accessories/grovan/grovan_regmap_support.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

class tGrovanPower final : public iGrovanAccessoryPower {
  public:
    static constexpr u16 kAmpDacOff = 0xCCCD;
    static constexpr u32 kBravantGood = 0x3F73;
    static constexpr u32 kBravantFirstGroupGood = 0x1111;
    static constexpr u32 kAccRailsGood = 0x50101;
    static constexpr u32 kDacLoadMilliseconds = 50;

    // identity: the head's identity words; word 1's low byte is the RF port.
    tGrovanPower(tGrovanRegMapSupport* regMaps, const tGrovanDeviceCapabilities* capabilities, const u64* identity,
                 tStatus& status);

    void powerUp(tStatus& status);
    // Runs whatever the status holds; its own outcome is merged at the end (the first error wins).
    void powerDown(tStatus& status);
    void mergePowerUpStatus(tStatus& status) const { status.merge(powerUpStatus_); }
    void mergeBiasPowerUpStatus(tStatus& status) const { status.merge(biasPowerUpStatus_); }
    const tStatus& powerUpStatus() const { return powerUpStatus_; }
    const tStatus& biasPowerUpStatus() const { return biasPowerUpStatus_; }

    void powerUpAcc0LinkEnable(tStatus& status);
    void powerUpAcc1LinkEnable(tStatus& status);
    void powerUpAcc0(tStatus& status);
    void powerUpAcc1(tStatus& status);
    void powerDownAcc0(tStatus& status);
    void powerDownAcc1(tStatus& status);

    // iGrovanAccessoryPower: the steps of port 0 or 1 (another port: -52003).
    void powerUpAccLinkEnable(u32 port, tStatus& status) override;
    void powerUpAcc(u32 port, tStatus& status) override;

    // Offered on their own; each returns at once when the status holds an error.
    void syncAccPowerRails(tStatus& status);
    void setAmpDacs(const u16 values[3], tStatus& status);
    void powerUpAccRails(tStatus& status);

    void powerUpBravant(tStatus& status);
    void setOffsetDacs(const u16 values[8], tStatus& status);
    void powerDownAccRails(tStatus& status);
    void powerDownBravant(tStatus& status);
    void fanPowerOn(tStatus& status);
    void fanPowerOff(tStatus& status);

    // The Quorvale bias board.
    void powerUpBiasBoard(tStatus& status);
    void powerDownBiasBoard(tStatus& status);
    void setLedOverride(tStatus& status);
    // The enables that must read back set for a powered bias board.
    u32 biasFullOnMask() const;

  private:
    struct tAccPortStep;
    void powerUpAccPort(const tAccPortStep& step, tStatus& status);
    void powerDownAccPort(u32 port, tStatus& status);
    bool isAutoHwRunning(tStatus& status);
    // An error the caller got is kept in the power-up status as well.
    void recordFailure(const tStatus& status);
    int rfPort() const { return static_cast<int>(identity_[1] & 0xFF); }
    unsigned long serial() const;

    tGrovanRegMapSupport* regMaps_;
    const tGrovanDeviceCapabilities* capabilities_;
    const u64* identity_;
    tStatus powerUpStatus_;
    tStatus biasPowerUpStatus_;
};

}  // namespace nVEXAK000

// Bring-up of a Quillon-bus link: a master endpoint in one FPGA, a slave aux interface on the board
// behind it. Every link of the system (the basecard's daughter boards and RF-port heads, the heads'
// bias boards and switch accessories) goes through these templates, instantiated over the generated
// register types of its master and slave. They keep no state and check no identity: reading the
// slave's signature and version pair is the caller's work.
//
// Register types used here are the generated register records: a cached value, a dirty flag,
// flush(status, force) (which drops the type's pulse bits from the cache after a write) and
// refresh(status). A master whose setup register is also its status register (one register type for
// both, written and read) reports link-up in bit 3; a master with a status register of its own in bit 8.
#pragma once

#include <type_traits>

#include "core/platform/codes/platform_codes.h"
#include "core/platform/presence.h"
#include "core/platform/status.h"
#include "core/platform/time.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/read_resources.h"

namespace vrdsharedk {

class QuillonBusUtilities {
  public:
    // Master setup bits.
    static constexpr u32 kMasterEnable = 1u << 0;
    static constexpr u32 kMasterTrainA = 1u << 2;
    static constexpr u32 kMasterTrainB = 1u << 8;
    static constexpr u32 kMasterResetPulse = 1u << 12;
    static constexpr u32 kMasterResetLevel = 1u << 13;
    // Slave setup bits.
    static constexpr u32 kSlaveEnable = 1u << 0;
    static constexpr u32 kSlaveBoardReset = 1u << 4;
    static constexpr u32 kSlaveDownstreamEnable = 1u << 8;
    static constexpr u32 kSlaveDownstreamReset = 1u << 12;
    // Link-up bits of the master status.
    static constexpr u32 kLinkUpBitOwnStatus = 8;
    static constexpr u32 kLinkUpBitSharedRegister = 3;
    // The link-up wait: a 5 ms deadline, polled every 3 us.
    static constexpr u64 kLinkTimeoutMilliseconds = 5;
    static constexpr u64 kLinkPollMicroseconds = 3;

    // The registers of one master-to-slave link, in this order. The signature is carried for the
    // caller, which reads it once the link is up.
    template <typename TMasterSetup, typename TSlaveSetup, typename TSlaveSignature, typename TMasterStatus>
    struct QuillonBusSetupRegs {
        TMasterSetup& masterSetup;
        TSlaveSetup& slaveSetup;
        TSlaveSignature& slaveSignature;
        TMasterStatus& masterStatus;
    };

    // An already linked slave (upstream) and the board behind its downstream port.
    template <typename TSlaveSetup, typename TSlaveSignature>
    struct DownstreamSetupRegs {
        TSlaveSetup& upstreamSetup;
        TSlaveSignature& upstreamSignature;
        TSlaveSetup& downstreamSetup;
        TSlaveSignature& downstreamSignature;
    };

    // The bit of the master status that shows the link up, by the status register's type.
    template <typename TMasterSetup, typename TMasterStatus>
    static constexpr u32 linkUpBit() {
        return std::is_same_v<TMasterSetup, TMasterStatus> ? kLinkUpBitSharedRegister : kLinkUpBitOwnStatus;
    }

    // Pulses the master through reset: 0x3000 written (the cache keeps 0x2000), status read, bit 13
    // cleared and written when that changed the cache or it is still dirty, status read.
    template <typename TMasterSetup, typename TMasterStatus>
    static void resetMasterEndpoint(TMasterSetup& masterSetup, TMasterStatus& masterStatus,
                                    nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        masterSetup.store(0);
        masterSetup.store(kMasterResetLevel | kMasterResetPulse);
        masterSetup.flush(status, true);
        masterStatus.refresh(status);
        masterSetup.store(masterSetup.value & ~kMasterResetLevel);
        masterSetup.flush(status, false);
        masterStatus.refresh(status);
    }

    // Link enable alone (written), then with both training bits (0x105, written); status read.
    template <typename TMasterSetup, typename TMasterStatus>
    static void configureMasterEndpoint(TMasterSetup& masterSetup, TMasterStatus& masterStatus,
                                        nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        masterSetup.store(0);
        masterSetup.store(kMasterEnable);
        masterSetup.flush(status, true);
        masterSetup.store(masterSetup.value | kMasterTrainA | kMasterTrainB);
        masterSetup.flush(status, true);
        masterStatus.refresh(status);
    }

    // The slave's enable pulse (0x0001 written; the pulse bits leave the cache).
    template <typename TSlaveSetup>
    static void enableSlave(TSlaveSetup& slaveSetup, nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        slaveSetup.store(0);
        slaveSetup.store(kSlaveEnable);
        slaveSetup.flush(status, true);
    }

    // Who can end a link-up wait early: a device's list read resources, aborted on removal, stop and
    // reset (null: nobody).
    using tAborts = listmodek::ListModeRegisterReadResources;

    // Polls the link-up bit every 3 us for 5 ms, then reads once more: -52018 when it is still clear.
    // A failed read does not end the wait early; the cached value stands in until the deadline. Once
    // aborts is aborted the wait ends with the abort's code.
    // Every master status has bits no field uses, so a word of all ones is never a link that is up. The
    // presence check (given, else the one aborts carries) decides what it is: a card gone from the bus
    // ends the wait at once with -52018; one that answers has a master that is not up, and the wait
    // goes on. Without a check, all ones ends the wait at once.
    template <u32 kLinkUpBit, typename TMasterStatus>
    static void waitForLinkUp(TMasterStatus& masterStatus, nQOAPALS100::tStatus& status,
                              const tAborts* aborts = nullptr,
                              const nVEXAK000::iDevicePresence* presence = nullptr) {
        using namespace nVEXAK000::nQOAPAL000;
        if (status.isFatal()) return;
        constexpr u32 kMask = 1u << kLinkUpBit;
        if (presence == nullptr && aborts != nullptr) presence = aborts->getPresence();
        tTimeout<tTimeWasterSpin, tTimebasePrecise> deadline(kLinkTimeoutMilliseconds,
                                                             nQOAPAL200_kTimeUnitMillisecond, true);
        for (;;) {
            const tLinkRead read = readLink<kMask>(masterStatus, presence, status);
            if (read != tLinkRead::kDown) return;
            const i64 aborted = aborts != nullptr ? aborts->getAbortCode() : 0;
            if (aborted != 0) {
                QO_SET_STATUS(status, aborted);
                return;
            }
            tTimeout<tTimeWasterSpin, tTimebasePrecise> step(kLinkPollMicroseconds,
                                                             nQOAPAL200_kTimeUnitMicrosecond, true);
            step.waitForTimeout();
            if (deadline.hasExpired()) break;
        }
        if (readLink<kMask>(masterStatus, presence, status) == tLinkRead::kDown)
            QO_SET_STATUS(status, nQOAPALS100::kStatusHardwareCheckFailed);
    }

    // Link enable alone again (training bits cleared), written; status read.
    template <typename TMasterSetup, typename TMasterStatus>
    static void enableMasterEndpoint(TMasterSetup& masterSetup, TMasterStatus& masterStatus,
                                     nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        masterSetup.store(0);
        masterSetup.store(kMasterEnable);
        masterSetup.flush(status, true);
        masterStatus.refresh(status);
    }

    // Brings one link up: master setup 0x3000, 0, 1, 0x105; slave setup 1; the wait (ended early by
    // aborts); master setup 1.
    template <typename TMasterSetup, typename TSlaveSetup, typename TSlaveSignature, typename TMasterStatus>
    static void configureQuillonBus(
        const QuillonBusSetupRegs<TMasterSetup, TSlaveSetup, TSlaveSignature, TMasterStatus>& regs,
        nQOAPALS100::tStatus& status, const tAborts* aborts = nullptr) {
        if (status.isFatal()) return;
        resetMasterEndpoint(regs.masterSetup, regs.masterStatus, status);
        configureMasterEndpoint(regs.masterSetup, regs.masterStatus, status);
        enableSlave(regs.slaveSetup, status);
        waitForLinkUp<linkUpBit<TMasterSetup, TMasterStatus>()>(regs.masterStatus, status, aborts);
        enableMasterEndpoint(regs.masterSetup, regs.masterStatus, status);
    }

    // Opens the downstream port of a linked slave: its downstream reset pulsed, the next board's reset
    // pulsed (each write followed by a signature read), then the port enabled and the next board's
    // enable pulse, each written only when it changed the cache. Nothing is waited for.
    template <typename TSlaveSetup, typename TSlaveSignature>
    static void configureDownstreamQuillonBus(const DownstreamSetupRegs<TSlaveSetup, TSlaveSignature>& regs,
                                              nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        pulseWithSignatureReads(regs.upstreamSetup, regs.upstreamSignature, kSlaveDownstreamReset, status);
        pulseWithSignatureReads(regs.downstreamSetup, regs.downstreamSignature, kSlaveBoardReset, status);
        if (status.isFatal()) return;
        regs.upstreamSetup.store(regs.upstreamSetup.value | kSlaveDownstreamEnable);
        regs.upstreamSetup.flush(status, false);
        if (status.isFatal()) return;
        regs.downstreamSetup.store(regs.downstreamSetup.value | kSlaveEnable);
        regs.downstreamSetup.flush(status, false);
    }

  private:
    enum class tLinkRead { kUp, kDown, kGone };

    // One read of the master status: up, down, or (all ones from a card that does not answer) gone,
    // with -52018 in the status. After a failed read the cached value stands in.
    template <u32 kMask, typename TMasterStatus>
    static tLinkRead readLink(TMasterStatus& masterStatus, const nVEXAK000::iDevicePresence* presence,
                              nQOAPALS100::tStatus& status) {
        const bool clean = status.isNotFatal();
        masterStatus.refresh(status);
        // A map whose accessor confirms all ones refuses the read itself (-52018): the card did not
        // answer. The check is asked so that a watch over it learns it too.
        if (clean && status.getCode() == nQOAPALS100::kStatusHardwareCheckFailed)
            return presence != nullptr && presence->answers() ? tLinkRead::kDown : tLinkRead::kGone;
        const u32 value = masterStatus.value;
        if (value != 0xFFFFFFFFu) return (value & kMask) != 0 ? tLinkRead::kUp : tLinkRead::kDown;
        if (!clean || status.isFatal()) return tLinkRead::kDown;
        return nVEXAK000::deviceAnswered(value, presence, status, "A link's master status") ? tLinkRead::kDown
                                                                                           : tLinkRead::kGone;
    }

    // Sets bits and writes, reads the signature; clears them and writes, reads the signature.
    template <typename TSlaveSetup, typename TSlaveSignature>
    static void pulseWithSignatureReads(TSlaveSetup& setup, TSlaveSignature& signature, u32 bits,
                                        nQOAPALS100::tStatus& status) {
        if (status.isFatal()) return;
        setup.store(setup.value | bits);
        setup.flush(status, true);
        signature.refresh(status);
        setup.store(setup.value & ~bits);
        setup.flush(status, true);
        signature.refresh(status);
    }
};

}  // namespace vrdsharedk

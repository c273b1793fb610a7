// The Quillon-bus links of a Drevik head: the bias boards behind the power-control FPGA's bus-expansion
// masters are brought up, their identity and firmware version checked, one result kept per link; a
// second head is linked behind the head on RF port 0; the masters are reset when the head goes away.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/accessories/drevik/drevik_capabilities.h"
#include "core/accessories/drevik/drevik_regmap_support.h"
#include "core/accessories/grovan/grovan_link_parties.h"
#include "core/basecard/accessory_descriptor.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

class ZR1BQuillonBus {
  public:
    using tDescriptors = qohtl::Vector<tAccessoryDescriptor>;

    static constexpr u32 kLoBoardId = 179;
    static constexpr u32 kRxBoardId = 183;
    static constexpr u32 kTxBoardId = 184;
    static constexpr u32 kFrontEndVariant0Id = 180;
    static constexpr u32 kFrontEndVariant1Id = 185;
    static constexpr u32 kDriverVersion = 0x22111500;
    static constexpr u32 kLoOldest = 0x21021217;
    static constexpr u32 kDualOldest = 0x22030800;
    static constexpr u32 kFrontEndOldest = 0x21041912;
    static constexpr u32 kLoBiasEnable = 1u << 8;
    static constexpr u32 kMasterLinked = 1u << 2;
    static constexpr u32 kMasterTeardown = 1u << 9;
    static constexpr u32 kDownstreamSettleMs = 500;

    ZR1BQuillonBus(iGrovanLinkMaster* master, u8 port, tDrevikRegMapSupport* board,
                   tDrevikDeviceCapabilities* capabilities);

    // The device aborts these on removal, stop and reset: a bias board's link-up wait ends then.
    void setWaitAborts(const nHeadWaits::tAborts* aborts) { aborts_ = aborts; }
    void linkBiasBoards(tStatus& status);
    void linkFrontEnd(tStatus& status);
    void mergeLinkStatus(tStatus& status) const;
    void linkDownstream(tDescriptors& descriptors, tStatus& status);
    // Only for a head whose links this object brought up (a duplicate of a live head must not tear
    // the live head's links down), and only when the power-control maps exist.
    void resetMasters();

    const tStatus& loResult() const { return loResult_; }
    const tStatus& rxResult() const { return rxResult_; }
    const tStatus& txResult() const { return txResult_; }
    const tStatus& frontEndResult() const { return frontEndResult_; }
    bool linked() const { return linked_; }

    template <typename TComposite>
    void _linkDaughterBiasBoard(nZR1B::nBusExpansionRegMap::tBusExpansionRegMap& master, TComposite& slave,
                                u32 expectedId, u32 driverVersion, u32 oldestCompatible, tStatus& result,
                                tStatus& status);

  private:
    unsigned long serial() const;

    iGrovanLinkMaster* master_;
    u8 port_;
    tDrevikRegMapSupport* board_;
    tDrevikDeviceCapabilities* capabilities_;
    tStatus loResult_;
    tStatus rxResult_;
    tStatus txResult_;
    tStatus frontEndResult_;
    bool linked_;
    const nHeadWaits::tAborts* aborts_ = nullptr;
};

}  // namespace nVEXAK000

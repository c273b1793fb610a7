// The Quillon-bus links of one Sulmar head: each bias board (LO, Rx, Tx, L2) behind one bus-expansion
// master of the power-control FPGA, checked for its board id and version pair, each outcome kept in a
// status of its own; the masters put into reset when the head goes; and the link of a second head
// behind RF port 0.
#pragma once

#include "core/accessories/common/head_waits.h"
#include "core/accessories/grovan/grovan_link_parties.h"
#include "core/accessories/sulmar/sulmar_regmap_support.h"
#include "core/basecard/accessory_descriptor.h"
#include "core/platform/containers/vector.h"
#include "core/storage/head_capabilities.h"

namespace nVEXAK000 {

class ZR1QuillonBus {
  public:
    static constexpr u32 kLoBoardId = 0xB3;
    static constexpr u32 kRxBoardId = 0xB1;
    static constexpr u32 kTxBoardId = 0xB2;
    static constexpr u32 kL2BoardId = 0xB4;
    static constexpr u32 kDriverVersion = 0x21081222;
    static constexpr u32 kLoOldestCompatible = 0x21021217;
    static constexpr u32 kDualOldestCompatible = 0x21041912;
    static constexpr u64 kSulmarModelId = 0xB0;
    // The basecard master that reaches the head behind RF port 0.
    using tLinkMaster = iGrovanLinkMaster;

    ZR1QuillonBus(tLinkMaster* master, u8 rfIndex, tSulmarRegMapSupport* regMaps,
                  const tSulmarDeviceCapabilities* capabilities);
    ~ZR1QuillonBus() {}
    ZR1QuillonBus(const ZR1QuillonBus&) = delete;
    ZR1QuillonBus& operator=(const ZR1QuillonBus&) = delete;

    // The device aborts these on removal, stop and reset: a bias board's link-up wait ends then.
    void setWaitAborts(const nHeadWaits::tAborts* aborts) { aborts_ = aborts; }
    // Links every bias board whose build-time predicate is on; a failing board makes the later ones
    // return at once (each board's status records what it saw).
    void linkBiasBoards(tStatus& status);
    // Merges each failed link status into status, LO, Rx, Tx, L2.
    void checkBiasBoardLinks(tStatus& status) const;
    // Puts the four masters into reset (bit 9), LO, Rx, Tx, L2, each on a dropped status.
    void unlinkBiasBoards();
    // On RF port 0: prepares this head's slave and asks the master to bring up RF port 1; appends the
    // descriptor of the Sulmar head found there. Never reports to the caller.
    void linkDownstream(qohtl::Vector<tAccessoryDescriptor>& descriptors, tStatus& status);

    const tStatus& loLinkStatus() const { return loStatus_; }
    const tStatus& rxLinkStatus() const { return rxStatus_; }
    const tStatus& txLinkStatus() const { return txStatus_; }
    const tStatus& l2LinkStatus() const { return l2Status_; }

  private:
    template <typename TBusExpansion, typename TComposite>
    void _linkDaughterBiasBoard(TBusExpansion& busExpansion, TComposite* composite, u32 expectedBoardId,
                                u32 driverVersion, u32 oldestCompatible, tStatus& linkStatus, tStatus& status);
    u64 serialNumber() const;

    tLinkMaster* master_;
    u8 rfIndex_;
    tSulmarRegMapSupport* regMaps_;
    const tSulmarDeviceCapabilities* capabilities_;
    tStatus loStatus_;
    tStatus rxStatus_;
    tStatus txStatus_;
    tStatus l2Status_;
    const nHeadWaits::tAborts* aborts_ = nullptr;
};

}  // namespace nVEXAK000

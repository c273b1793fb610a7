// What the Grovan head's link needs of its neighbours: the basecard as master of its Quillon bus (to
// reach a second head passed through the head on RF port 0) and the head's power steps for the
// accessory ports. The basecard device and the head's power sequencer implement them.
#pragma once

#include "core/basecard/accessory_descriptor.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nVEXAK000 {

class iGrovanLinkMaster {
  public:
    // Links basecard RF port and fills the descriptor of what answered.
    virtual void bringUpLink(u8 port, tAccessoryDescriptor& descriptor, nQOAPALS100::tStatus& status) = 0;
    virtual void resetEndpoint(u8 port, nQOAPALS100::tStatus& status) = 0;
    // Whether the card still answers (a master that cannot tell says it does): asked only once a link
    // behind the head has failed, which a card gone from the bus also makes fail.
    virtual bool cardAnswers() { return true; }

  protected:
    ~iGrovanLinkMaster() = default;
};

class iGrovanAccessoryPower {
  public:
    // The link-enable supply of an accessory port (before its link), then its power group (after).
    virtual void powerUpAccLinkEnable(u32 port, nQOAPALS100::tStatus& status) = 0;
    virtual void powerUpAcc(u32 port, nQOAPALS100::tStatus& status) = 0;

  protected:
    ~iGrovanAccessoryPower() = default;
};

}  // namespace nVEXAK000

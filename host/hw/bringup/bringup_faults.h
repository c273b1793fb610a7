// Faults a virtual basecard can be given before it is plugged, one per bring-up stage, so that a user
// sees what the driver stores for each (vexak-sim run --fail STAGE).
#pragma once

#include <string>
#include <vector>

#include "host/hw/virtual_basecard.h"

namespace hosthw::bringup {

struct FaultStage {
    const char* name;
    const char* what;  // what the card does wrong
};

// Every stage that can be made to fail, in bring-up order.
const std::vector<FaultStage>& faultStages();

// Makes the card fail the named stage; false (and why) for an unknown name.
bool injectFault(VirtualBasecard& card, const std::string& stage, std::string& error);

}  // namespace hosthw::bringup

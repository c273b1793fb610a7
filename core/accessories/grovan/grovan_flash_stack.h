// The calibration-flash stack of a Grovan head: the flash engine behind the Bravant board's memory
// interface, the serial-flash manager over it (which the capability record reads through), the head's
// calibration window and its partition manager.
#pragma once

#include "core/regmaps/heads/shared/mem_interface_regmap.h"
#include "core/storage/cal_flash_manager.h"

namespace nVEXAK000 {

using tGrovanFlashStack =
    tAccessoryCalFlashStackT<MicronFlashAccessorOverMap<nShared::nMemInterfaceRegMap::tMemInterfaceRegMap>>;

}  // namespace nVEXAK000

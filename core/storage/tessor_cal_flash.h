// The basecard's calibration flash: the engine accessor over the modem board's memory-interface map
// (window "CalFlashWin" of the modem common map) and the stack built on it at every device start.
#pragma once

#include "core/regmaps/modem/mem_interface_regmap.h"
#include "core/regmaps/modem/modem_common_regmap.h"
#include "core/storage/cal_flash_manager.h"

namespace nVEXAK000 {

class tTessorMicronFlashAccessorImpl : public MicronFlashAccessorOverMap<nMemInterfaceRegMap::tMemInterfaceRegMap> {
  public:
    using MicronFlashAccessorOverMap::MicronFlashAccessorOverMap;
};

using tTessorCalFlashStack = tTessorCalFlashStackT<tTessorMicronFlashAccessorImpl>;

// A new stack over the modem common map's calibration-flash window, or null (-52000).
tTessorCalFlashStack* initTessorCalFlashStack(nModemCommonRegMap::tModemCommonRegMap& modemCommon,
                                              qokova::kernel::IIoAccessor* ioWindow, const rfplatki::FlashId* flashId,
                                              tFlashAccessRegister* flashAccess, tStatus& status);
void destroyTessorCalFlashStack(tTessorCalFlashStack* stack);

}  // namespace nVEXAK000

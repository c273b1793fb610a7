// What the composite primitive manager needs of the instruction-framework resources: the settling
// controls of the two engines and their list-mode context numbers. The resources built after every
// load of the board FPGA implement it.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace wqtifwprim {
class SettlingControl;
}

namespace nVEXAK000 {

class iEngineSettlingResources : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u32 kAcquisitionEngine = 0;
    static constexpr u32 kGenerationEngine = 1;

    virtual ~iEngineSettlingResources() = default;
    // The engine's first (selector 0) or second (any other selector) settling control. A control that
    // failed to be built gives its stored construction error; resources that marked themselves
    // unavailable may give null without an error.
    virtual wqtifwprim::SettlingControl* getSettlingControl(u32 engine, u8 selector, nQOAPALS100::tStatus& status) = 0;
    // The engine's list-mode subsystem id.
    virtual u32 getListModeContext(u32 engine) = 0;
};

}  // namespace nVEXAK000

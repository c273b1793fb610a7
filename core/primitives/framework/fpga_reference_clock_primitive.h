// The basecard's clock buffer (a CDCE18005 behind the bridge chip's SPI configuration port) as a
// primitive: it answers none of the configuration operations and is only configured, once, when the
// device starts. Also the minimal conforming primitive: it replaces nothing of cbak::iPrimitive.
#pragma once

#include "core/platform/status.h"
#include "core/primitives/framework/i_primitive.h"
#include "core/regmaps/bridge/cdce18005_regmap.h"

namespace nVEXAK000 {

class FpgaReferenceClockPrimitive : public cbak::iPrimitive {
  public:
    explicit FpgaReferenceClockPrimitive(nVYX3::tTICDCE18005RegMap* clockChip) : clockChip_(clockChip) {}
    ~FpgaReferenceClockPrimitive() override = default;

    // The clock buffer's configuration sequence; a register is sent only when its shadow changed or is
    // dirty. -52006 when a register cannot be reached; the first error ends the sequence.
    void configure(nQOAPALS100::tStatus& status);

    nVYX3::tTICDCE18005RegMap* clockChip() const { return clockChip_; }

  private:
    nVYX3::tTICDCE18005RegMap* clockChip_;
};

}  // namespace nVEXAK000

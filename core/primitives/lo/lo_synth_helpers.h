// Programming of one LMX2592 synthesizer through its register map: the fixed power-on image, and the
// programming of a synthesizer image with change detection, a fixed write order and a VCO calibration
// started at the end. Every LO synthesizer primitive uses both. No frequency arithmetic happens here:
// the image already holds the chip's dividers, fraction, charge pump and output values.
#pragma once

#include "core/platform/status.h"
#include "core/regmaps/lo1/lmx2592_regmap.h"
#include "core/reservation/lo_settings.h"

namespace nVEXAK000 {

using nShared::nLmx2592RegMap::tLmx2592RegMap;

// Sets every register of the chip to its power-on word and writes it, changed or not, in ascending
// register order; the first error stops the sequence.
void initializeLmx2592(tLmx2592RegMap& map, nQOAPALS100::tStatus& status);

// Programs `requested` onto a chip last programmed with `programmed` (the caller's copy). Unforced and
// equal images: nothing is touched and the result is false. Otherwise the registers are set and written
// when forced or changed, and R0 is written last with calibration enabled, which starts the chip's
// calibration and lock acquisition; the result is true, errors included. An output divider outside
// 1, 2, 4, ..., 128 gives -52005 after the R0 and R38 writes, and calibration is not started.
bool programLmx2592(tLmx2592RegMap& map, bool force, const brannicLo::LoSynthSettings& requested,
                    const brannicLo::LoSynthSettings& programmed, nQOAPALS100::tStatus& status);

}  // namespace nVEXAK000

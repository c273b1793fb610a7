// The select flag of a two-copy store in the calibration EEPROM (the bridge's power-on configuration and
// the capability list): bit 0 set selects copy B, bit 0 clear copy A. Every reader of such a flag reads
// it by this one rule, the start's capability walk and the EEPROM controller alike.
//
// A flag is programmed as two 16-bit words, low word first, after its sector is erased. A cut or a word
// that does not program leaves 0xFFFFFFFF (erased), 0xFFFF0001 or 0xFFFF0000 on the way to 1 or 0. The
// updates write the copy a new flag selects before they write the flag, so by bit 0 each of those states
// selects a copy that holds a whole image: erased and 0xFFFF0001 the copy B that a flag of 1 names or
// that was active before a move to 0, 0xFFFF0000 the copy A that a flag of 0 is about to name. A rule
// that took any non-zero value as copy B would read 0xFFFF0000 as the copy being left.
#pragma once

#include "core/platform/types.h"

namespace nVEXAK000 {

inline bool selectFlagNamesCopyB(u32 flag) {
    return (flag & 1) != 0;
}

// The flag an update writes to select the other copy.
inline u32 selectFlagForOtherCopy(u32 flag) {
    return selectFlagNamesCopyB(flag) ? 0 : 1;
}

}  // namespace nVEXAK000

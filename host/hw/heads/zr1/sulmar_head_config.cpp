// The Sulmar head as a configuration of the ZR1-family model: its identity and version pairs, the four
// bias boards at their slots with their Quillon-bus identities, and amplifiers whose drain current
// equals the gate-DAC code, which reaches every target window of the bias search.
#include "host/hw/heads/zr1/zr1_head.h"

namespace hosthw::heads::zr1 {

Zr1HeadConfig Zr1HeadConfig::sulmar() {
    Zr1HeadConfig c;
    c.headId = 176;
    c.revision = 0x21081222;
    c.oldest = 0x21041216;
    c.span = 0x1000;
    const CurrentModel codeEqualsCount{0, 1, 1};
    auto amplifiers = [&](std::initializer_list<uint32_t> ldos, bool firstHasDac) {
        std::vector<AmplifierConfig> out;
        for (uint32_t ldo : ldos) out.push_back({ldo, true, codeEqualsCount});
        out[0].hasDac = firstHasDac;
        return out;
    };
    constexpr uint32_t kNegativeLdosGood = 1u << 21;
    constexpr uint32_t kLockDisable = 0x100;  // the amplifier bank's lock-disable word reads back
    c.boards = {
        {0x800, 0xB2, 0x21081222, 0x21041912, 0x3E0, 5, kNegativeLdosGood,
         amplifiers({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xB0, 0xC0, 0xD0}, false), {kLockDisable}},
        {0xA00, 0xB1, 0x21081222, 0x21041912, 0x3E8, 5, kNegativeLdosGood,
         amplifiers({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xB0, 0xC0}, false), {kLockDisable}},
        // The LO board's Trx supply enables (+0x60) and supply enables (+0xC8) read back as written.
        {0xC00, 0xB3, 0x21081222, 0x21021217, 0x3F0, 0, 0, {}, {0x60, 0xC8}},
        {0xE00, 0xB4, 0x21081222, 0x21041912, 0x3F8, 6, 0, amplifiers({0x10, 0x20}, true), {kLockDisable}},
    };
    // Temperature controls, RF, IF and LO step attenuators of the Tx, Rx and L2 boards; the detector
    // controls; the LO board's step attenuators, detector control and TMP122s.
    for (uint32_t id : {0xB1u, 0xB2u, 0xB4u}) {
        c.atRest.push_back({id, 0x60, 0x80000000u});
        c.atRest.push_back({id, 0x70, 0x800000FFu});
        c.atRest.push_back({id, 0x74, 0x8000003Cu});
        c.atRest.push_back({id, 0x78, 0x8000003Fu});
    }
    c.atRest.push_back({0xB2, 0x1E0, 0x80000000u});
    c.atRest.push_back({0xB1, 0x80, 0x80000000u});
    c.atRest.push_back({0xB4, 0x80, 0x80000000u});
    c.atRest.push_back({0xB3, 0xCC, 0x803F3F3Fu});
    c.atRest.push_back({0xB3, 0xD0, 0x80000000u});
    for (uint32_t tmp : {0x50u, 0x80u, 0xC0u}) c.atRest.push_back({0xB3, tmp, 0x80000190u});
    return c;
}

}  // namespace hosthw::heads::zr1

/*
 * Drives the clock chip through one configuration port. Construction builds and configures the
 * port accessor, and each write puts the register number into the low four bits of the word,
 * reverses all 32 bits and sends them in one transfer.
 */
#include "core/bridgechip/cdce18005_accessor.h"

#include "core/bridgechip/bit_utils.h"
#include "core/regmaps/bridge/cdce18005_regmap.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

TICDCE18005Accessor::TICDCE18005Accessor(nVYX3::tBrigoConfigPortBaseRegMap* baseMap,
                                         nVYX3::tBrigoConfigPortSPIRegMap* spiMap, tStatus& status,
                                         const tBrigoWindowDescriptor& dataWindow)
    : port_(baseMap, spiMap, kPort, 0, 0, dataWindow, 1, status) {
    port_.configure(status);
}

TICDCE18005Accessor::~TICDCE18005Accessor() = default;

void TICDCE18005Accessor::write(u32 registerNumber, u32 value, tStatus& status) {
    if (status.isFatal()) return;
    // Register 15 sends value unchanged; otherwise register 3 with value 0x1234567F gives the word
    // 0x12345673.
    const u32 word = registerNumber == kGenericRegister ? value : (value & ~0xFu) | (registerNumber & 0xFu);
    // This uses address 0 and no prefix bits, so the completion wait covers exactly 32 bits.
    port_.transfer(0, 0, reverseBitRange(word, 0, 31), BrigoConfigPortAccessor::kMaxDataBits, status);
}

}  // namespace nVEXAK000

// The clock map is generated over this accessor family; its operations are built once here.
template class nVEXAK000::nVYX3::tTICDCE18005RegMapT<nVEXAK000::TICDCE18005Accessor>;

// The one table of the Sulmar settings structures: every structure with its size and its fields in
// field order. Everything else (declarations, setters, equality, defaults, dumps and the layout checks)
// is expanded from here by sulmar_settings.h, so a field is named once.
//
// Each SULMAR_FIELDS_<structure>(V, S, B, M) lists the fields:
//   V(name, compared)  a u32 value (0xCCCCCCCC: not set)
//   S(name, compared)  a u32 settling time
//   B(name)            the isSuggestion flag: a bool and three padding bytes, always compared
//   M(type, name)      a member structure, compared by its own rule
// "compared" says whether equality looks at the field.
#pragma once

// clang-format off
#define SULMAR_FIELDS_sharedRfL2Switch1Settings(V, S, B, M) \
    V(switch1, 1) S(switch1Settling, 1) B(isSuggestion)

// Three switch values, three settling times and the flag make 6 × 4 + 4 = 28 bytes; the flag is a
// bool plus three padding bytes, defaulted to true.
#define SULMAR_FIELDS_sharedRfL2SubgroupSwitchSettings(V, S, B, M) \
    V(switch2, 1) V(switch5, 1) V(switch6, 1) \
    S(switch2Settling, 1) S(switch5Settling, 1) S(switch6Settling, 1) B(isSuggestion)

// Two 12-byte and two 28-byte members make 80 bytes, at offset 20 in both records and ending at
// 100; equality compares each member by its own rule.
#define SULMAR_FIELDS_sharedRfL2SwitchSettings(V, S, B, M) \
    M(sharedRfL2Switch1Settings, side0Switch1) M(sharedRfL2SubgroupSwitchSettings, side0SwitchSubgroup) \
    M(sharedRfL2Switch1Settings, side1Switch1) M(sharedRfL2SubgroupSwitchSettings, side1SwitchSubgroup)

// lnaSelectSettling has compared 0, so equality ignores it; like every settling time, it defaults
// to 0.
#define SULMAR_FIELDS_sharedRfGainSettings(V, S, B, M) \
    V(lnaSelect, 1) S(lnaSelectSettling, 0) B(isSuggestion)

// Side 0 then side 1, 12 bytes each, 24 in all, at offset 100 in both records.
#define SULMAR_FIELDS_sharedRfL2GainSettings(V, S, B, M) \
    M(sharedRfGainSettings, side0) M(sharedRfGainSettings, side1)

// Five values, five settling times and the flag give 10 × 4 + 4 = 44 bytes.
#define SULMAR_FIELDS_SharedRfInG10SwitchSettings(V, S, B, M) \
    V(switch2, 1) V(switch4, 1) V(switch11, 1) V(rflc1, 1) V(rflc2, 1) \
    S(switch2Settling, 1) S(switch4Settling, 1) S(switch11Settling, 1) S(rflc1Settling, 1) S(rflc2Settling, 1) \
    B(isSuggestion)

// Two values, two settling times and the flag give 20 bytes.
#define SULMAR_FIELDS_SharedRfOutG10SwitchSettings(V, S, B, M) \
    V(switch1, 1) V(switch3, 1) S(switch1Settling, 1) S(switch3Settling, 1) B(isSuggestion)

// Ten values and ten settling times make 80 bytes, and the flag 4 more: 84.
#define SULMAR_FIELDS_SharedRfG10Side0SwitchSettings(V, S, B, M) \
    V(switch6, 1) V(switch12, 1) V(switch14, 1) V(switch16, 1) V(switch18, 1) \
    V(switch20, 1) V(switch22, 1) V(switch24, 1) V(switch26, 1) V(switch28, 1) \
    S(switch6Settling, 1) S(switch12Settling, 1) S(switch14Settling, 1) S(switch16Settling, 1) \
    S(switch18Settling, 1) S(switch20Settling, 1) S(switch22Settling, 1) S(switch24Settling, 1) \
    S(switch26Settling, 1) S(switch28Settling, 1) B(isSuggestion)

// Same shape as side 0 with the odd switch numbers, also 84 bytes.
#define SULMAR_FIELDS_SharedRfG10Side1SwitchSettings(V, S, B, M) \
    V(switch5, 1) V(switch13, 1) V(switch15, 1) V(switch17, 1) V(switch19, 1) \
    V(switch21, 1) V(switch23, 1) V(switch25, 1) V(switch27, 1) V(switch29, 1) \
    S(switch5Settling, 1) S(switch13Settling, 1) S(switch15Settling, 1) S(switch17Settling, 1) \
    S(switch19Settling, 1) S(switch21Settling, 1) S(switch23Settling, 1) S(switch25Settling, 1) \
    S(switch27Settling, 1) S(switch29Settling, 1) B(isSuggestion)

// 44 + 20 + 84 + 84 = 232 bytes; each record holds two of these, at transmit offsets 260 and 516
// and receive offsets 252 and 508.
#define SULMAR_FIELDS_SharedRfG10SwitchSettings(V, S, B, M) \
    M(SharedRfInG10SwitchSettings, sharedRfInG10SwitchSettings) \
    M(SharedRfOutG10SwitchSettings, sharedRfOutG10SwitchSettings) \
    M(SharedRfG10Side0SwitchSettings, sharedRfG10Side0SwitchSettings) \
    M(SharedRfG10Side1SwitchSettings, sharedRfG10Side1SwitchSettings)

// 24 bytes, the same member pair as sharedRfL2GainSettings, at transmit offsets 492 and 748 and
// receive offsets 484 and 740.
#define SULMAR_FIELDS_sharedRfG10GainSettings(V, S, B, M) \
    M(sharedRfGainSettings, side0) M(sharedRfGainSettings, side1)

// No isSuggestion flag here: four values and four settling times make 32 bytes, at transmit offset
// 124.
#define SULMAR_FIELDS_rfOutFilterSettings(V, S, B, M) \
    V(ifFilter, 1) V(rfFilter, 1) V(lpRejection, 1) V(bypassFilter, 1) \
    S(ifFilterSettling, 1) S(rfFilterSettling, 1) S(lpRejectionSettling, 1) S(bypassFilterSettling, 1)

// ampPath follows the three dsa gains; 8 × 4 = 32 bytes, with no flag.
#define SULMAR_FIELDS_rfOutGainSettings(V, S, B, M) \
    V(dsa0Gain, 1) V(dsa1Gain, 1) V(dsa2Gain, 1) V(ampPath, 1) \
    S(dsa0GainSettling, 1) S(dsa1GainSettling, 1) S(dsa2GainSettling, 1) S(ampPathSettling, 1)

// One value and its settling time make 8 bytes, the smallest structure.
#define SULMAR_FIELDS_txLoInFilterSettings(V, S, B, M) \
    V(filter, 1) S(filterSettling, 1)

// Two gains and their settling times make 16 bytes.
#define SULMAR_FIELDS_txLoInGainSettings(V, S, B, M) \
    V(dsa0Gain, 1) V(dsa1Gain, 1) S(dsa0GainSettling, 1) S(dsa1GainSettling, 1)

// 16 bytes of fields and 4 of flag make 20, at transmit offset 212 and receive offset 204.
#define SULMAR_FIELDS_sharedLoCommonFilterSettings(V, S, B, M) \
    V(bandSelect_0_1, 1) V(bandSelect_2_3, 1) S(bandSelect_0_1_Settling, 1) S(bandSelect_2_3_Settling, 1) \
    B(isSuggestion)

// Three gains, three settling times and the flag make 28 bytes.
#define SULMAR_FIELDS_sharedLoCommonGainSettings(V, S, B, M) \
    V(dsa0Gain, 1) V(dsa1Gain, 1) V(dsa2Gain, 1) \
    S(dsa0GainSettling, 1) S(dsa1GainSettling, 1) S(dsa2GainSettling, 1) B(isSuggestion)

// Three switches, three settling times and the flag make 28 bytes; this is the last member of both
// records, at 772 in transmit and 804 in receive, ending at 800 and 832.
#define SULMAR_FIELDS_SharedLoTRXSwitchSettings(V, S, B, M) \
    V(switch0, 1) V(switch1, 1) V(switch2, 1) \
    S(switch0Settling, 1) S(switch1Settling, 1) S(switch2Settling, 1) B(isSuggestion)

// All three settling times have compared 0, so two such structures are equal when their values
// match, whatever the settling. At 24 bytes, 8 fewer than the transmit filter, it shifts the
// receive offsets from here on, e.g. rfInGainSettings at 148.
#define SULMAR_FIELDS_rfInFilterSettings(V, S, B, M) \
    V(ifFilter, 1) V(rfFilter, 1) V(bypassFilter, 1) \
    S(ifFilterSettling, 0) S(rfFilterSettling, 0) S(bypassFilterSettling, 0)

// Same 32-byte shape as rfOutGainSettings, with ifdsaGain in place of dsa2Gain.
#define SULMAR_FIELDS_rfInGainSettings(V, S, B, M) \
    V(dsa0Gain, 1) V(dsa1Gain, 1) V(ifdsaGain, 1) V(ampPath, 1) \
    S(dsa0GainSettling, 1) S(dsa1GainSettling, 1) S(ifdsaGainSettling, 1) S(ampPathSettling, 1)

// 8 bytes, like txLoInFilterSettings.
#define SULMAR_FIELDS_rxLoInFilterSettings(V, S, B, M) \
    V(filter, 1) S(filterSettling, 1)

// 16 bytes, like txLoInGainSettings.
#define SULMAR_FIELDS_rxLoInGainSettings(V, S, B, M) \
    V(dsa0Gain, 1) V(dsa1Gain, 1) S(dsa0GainSettling, 1) S(dsa1GainSettling, 1)

// The LO common filter without its flag: 16 bytes instead of 20, at receive offset 788.
#define SULMAR_FIELDS_LoRxFilterSettings(V, S, B, M) \
    V(bandSelect_0_1, 1) V(bandSelect_2_3, 1) S(bandSelect_0_1_Settling, 1) S(bandSelect_2_3_Settling, 1)

// The LO common gain without its flag: 24 bytes instead of 28, at receive offset 764, ahead of the
// filter in the layout.
#define SULMAR_FIELDS_LoRxGainSettings(V, S, B, M) \
    V(dsa0Gain, 1) V(dsa1Gain, 1) V(dsa2Gain, 1) \
    S(dsa0GainSettling, 1) S(dsa1GainSettling, 1) S(dsa2GainSettling, 1)

// Every structure, members before the structures that hold them: X(name, size in bytes).
#define SULMAR_SETTINGS_STRUCTURES(X) \
    X(sharedRfL2Switch1Settings, 12) \
    X(sharedRfL2SubgroupSwitchSettings, 28) \
    X(sharedRfL2SwitchSettings, 80) \
    X(sharedRfGainSettings, 12) \
    X(sharedRfL2GainSettings, 24) \
    X(SharedRfInG10SwitchSettings, 44) \
    X(SharedRfOutG10SwitchSettings, 20) \
    X(SharedRfG10Side0SwitchSettings, 84) \
    X(SharedRfG10Side1SwitchSettings, 84) \
    X(SharedRfG10SwitchSettings, 232) \
    X(sharedRfG10GainSettings, 24) \
    X(rfOutFilterSettings, 32) \
    X(rfOutGainSettings, 32) \
    X(txLoInFilterSettings, 8) \
    X(txLoInGainSettings, 16) \
    X(sharedLoCommonFilterSettings, 20) \
    X(sharedLoCommonGainSettings, 28) \
    X(SharedLoTRXSwitchSettings, 28) \
    X(rfInFilterSettings, 24) \
    X(rfInGainSettings, 32) \
    X(rxLoInFilterSettings, 8) \
    X(rxLoInGainSettings, 16) \
    X(LoRxFilterSettings, 16) \
    X(LoRxGainSettings, 24)

// The transmit record's members after the preamble, in layout and dump order: X(type, member, offset).
#define SULMAR_TX_RECORD_MEMBERS(X) \
    X(sharedRfL2SwitchSettings, sharedRfL2SwitchSettings, 20) \
    X(sharedRfL2GainSettings, sharedRfL2GainSettings, 100) \
    X(rfOutFilterSettings, rfOutFilterSettings, 124) \
    X(rfOutGainSettings, rfOutGainSettings, 156) \
    X(txLoInFilterSettings, txLoInFilterSettings, 188) \
    X(txLoInGainSettings, txLoInGainSettings, 196) \
    X(sharedLoCommonFilterSettings, sharedLoCommonFilterSettings, 212) \
    X(sharedLoCommonGainSettings, sharedLoCommonGainSettings, 232) \
    X(SharedRfG10SwitchSettings, sharedRfG10SwitchSettings0, 260) \
    X(sharedRfG10GainSettings, sharedRfG10GainSettings0, 492) \
    X(SharedRfG10SwitchSettings, sharedRfG10SwitchSettings1, 516) \
    X(sharedRfG10GainSettings, sharedRfG10GainSettings1, 748) \
    X(SharedLoTRXSwitchSettings, sharedLoTRXSwitchSettings, 772)

// The receive record's members in layout order; the dump takes LoRxFilterSettings before LoRxGainSettings.
#define SULMAR_RX_RECORD_MEMBERS(X) \
    X(sharedRfL2SwitchSettings, sharedRfL2SwitchSettings, 20) \
    X(sharedRfL2GainSettings, sharedRfL2GainSettings, 100) \
    X(rfInFilterSettings, rfInFilterSettings, 124) \
    X(rfInGainSettings, rfInGainSettings, 148) \
    X(rxLoInFilterSettings, rxLoInFilterSettings, 180) \
    X(rxLoInGainSettings, rxLoInGainSettings, 188) \
    X(sharedLoCommonFilterSettings, sharedLoCommonFilterSettings, 204) \
    X(sharedLoCommonGainSettings, sharedLoCommonGainSettings, 224) \
    X(SharedRfG10SwitchSettings, sharedRfG10SwitchSettings0, 252) \
    X(sharedRfG10GainSettings, sharedRfG10GainSettings0, 484) \
    X(SharedRfG10SwitchSettings, sharedRfG10SwitchSettings1, 508) \
    X(sharedRfG10GainSettings, sharedRfG10GainSettings1, 740) \
    X(LoRxGainSettings, loRxGainSettings, 764) \
    X(LoRxFilterSettings, loRxFilterSettings, 788) \
    X(SharedLoTRXSwitchSettings, sharedLoTRXSwitchSettings, 804)

// Only names appear here, and each receive member must be listed or its lines are missing from the
// dump; the preamble is dumped separately before these.
#define SULMAR_RX_RECORD_DUMP_ORDER(X) \
    X(sharedRfL2SwitchSettings) X(sharedRfL2GainSettings) X(rfInFilterSettings) X(rfInGainSettings) \
    X(rxLoInFilterSettings) X(rxLoInGainSettings) X(sharedLoCommonFilterSettings) \
    X(sharedLoCommonGainSettings) X(sharedRfG10SwitchSettings0) X(sharedRfG10GainSettings0) \
    X(sharedRfG10SwitchSettings1) X(sharedRfG10GainSettings1) X(loRxFilterSettings) X(loRxGainSettings) \
    X(sharedLoTRXSwitchSettings)
// clang-format on

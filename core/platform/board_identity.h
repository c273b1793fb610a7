// The PCI identities of the basecards this driver supports, and their model names. Defined once here:
// the driver's device tables are written from these values and the virtual hardware answers with them.
#pragma once

#include "core/platform/types.h"

namespace nVEXAK000::board {

// The instrument maker's vendor identifier, used as vendor and as subsystem vendor.
constexpr u16 kVendorID = 0x7E5A;
// The device identifier of the Brigo bridge chip every basecard carries.
constexpr u16 kBridgeDeviceID = 0xB160;
constexpr u8 kRevision = 0x01;

enum class tModel : u32 { kVarnel = 0, kTessor = 1, kPellin = 2 };
constexpr u32 kModelCount = 3;

struct tIdentity {
    tModel model;
    const char* name;         // model name as shown to users
    u16 subsystemID;          // one per model
    const char* matchText;    // device-match text: "pci:" and the four identifiers, " none none"
    const char* pciIDText;    // the same identity without the "pci:" prefix
};

// Subsystem identifiers, one per model.
constexpr u16 kSubsystemVarnel = 0x7A01;
constexpr u16 kSubsystemTessor = 0x7A02;
constexpr u16 kSubsystemPellin = 0x7A03;

// In the order in which the add-device callback tests them (the order of the device tables).
constexpr tIdentity kIdentities[kModelCount] = {
    {tModel::kVarnel, "Varnel", kSubsystemVarnel, "pci:0x7E5A 0xB160 0x7E5A 0x7A01 none none",
     "0x7E5A 0xB160 0x7E5A 0x7A01 none none"},
    {tModel::kTessor, "Tessor", kSubsystemTessor, "pci:0x7E5A 0xB160 0x7E5A 0x7A02 none none",
     "0x7E5A 0xB160 0x7E5A 0x7A02 none none"},
    {tModel::kPellin, "Pellin", kSubsystemPellin, "pci:0x7E5A 0xB160 0x7E5A 0x7A03 none none",
     "0x7E5A 0xB160 0x7E5A 0x7A03 none none"},
};

// The four identifiers read together as one 64-bit little-endian value {vendor, device, subsystem
// vendor, subsystem}, the form the add-device callback compares.
constexpr u64 makeIdentity(u16 vendor, u16 device, u16 subsystemVendor, u16 subsystem) {
    return u64{vendor} | (u64{device} << 16) | (u64{subsystemVendor} << 32) | (u64{subsystem} << 48);
}

constexpr u64 identityValue(const tIdentity& identity) {
    return makeIdentity(kVendorID, kBridgeDeviceID, kVendorID, identity.subsystemID);
}

// The identity of a subsystem identifier, or null when no supported basecard has it.
constexpr const tIdentity* findIdentityBySubsystem(u16 subsystemID) {
    for (const tIdentity& identity : kIdentities) {
        if (identity.subsystemID == subsystemID) return &identity;
    }
    return nullptr;
}

}  // namespace nVEXAK000::board

// The driver's PCI-ID table text ("nQOKAL200_beginPCIIDTable" ... "nQOKAL200_endPCIIDTable"), defined
// with the driver entry. The host harness binds virtual functions against it when it is linked in.
extern "C" const char gPCIIDTable[];

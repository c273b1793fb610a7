// The Sulmar settings records: the transmit record (0xAC000001, 800 bytes) and the receive record
// (0xAC000002, 832 bytes), flat little-endian layouts of 24 member structures, each with a field-wise
// setter, equality, defaults and a text dump. Every structure is expanded from the one table in
// sulmar_settings_table.h; the layout checks below hold the expansion to the stored sizes and offsets.
#pragma once

#include <cstddef>

#include "core/accessories/sulmar/settings/sulmar_settings_table.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"

namespace nSulmarSettings {

using nQOAPALS100::tStatus;

// A value that was never set.
constexpr u32 kNotSet = 0xCCCCCCCC;

// Where every dump line goes: one formatted print per line, the prefix its first argument and the
// suffix its last.
class iSettingsPrinter : public nQOAPALS100::tHeapObject {
  public:
    iSettingsPrinter(const char* linePrefix, const char* lineSuffix) : prefix(linePrefix), suffix(lineSuffix) {}
    virtual ~iSettingsPrinter() {}
    virtual void print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;

    const char* prefix;
    const char* suffix;
};

// One field line, "<prefix><structure>.<field>: 0x<value><suffix>".
void dumpField(iSettingsPrinter& printer, const char* structure, const char* field, u32 value);

#define SULMAR_DROP_FIRST_(first, ...) __VA_ARGS__
#define SULMAR_PARAMETERS_(...) SULMAR_DROP_FIRST_(__VA_ARGS__)

#define SULMAR_DECLARE_V_(name, compared) u32 name;
#define SULMAR_DECLARE_B_(name) \
    bool name;                  \
    u8 name##Padding[3];
#define SULMAR_DECLARE_M_(type, name) ::nSulmarSettings::type name;

#define SULMAR_PARAMETER_V_(name, compared) , u32 name##Value
#define SULMAR_PARAMETER_B_(name) , bool name##Value
#define SULMAR_PARAMETER_M_(type, name) , ::nSulmarSettings::type name##Value

#define SULMAR_ASSIGN_V_(name, compared) name = name##Value;
#define SULMAR_ASSIGN_B_(name) name = name##Value;
#define SULMAR_ASSIGN_M_(type, name) name = name##Value;

#define SULMAR_EQUAL_V_(name, compared) &&((compared) == 0 || name == other.name)
#define SULMAR_EQUAL_B_(name) &&name == other.name
#define SULMAR_EQUAL_M_(type, name) &&name == other.name

#define SULMAR_DEFAULT_V_(name, compared) name = kNotSet;
#define SULMAR_DEFAULT_S_(name, compared) name = 0;
#define SULMAR_DEFAULT_B_(name) name = true;
#define SULMAR_DEFAULT_M_(type, name) name.initializeDefaults();

// A member structure dumps its own lines under its own structure name.
#define SULMAR_DUMP_V_(name, compared) dumpField(printer, kName, #name, name);
#define SULMAR_DUMP_B_(name) dumpField(printer, kName, #name, name ? 1u : 0u);
#define SULMAR_DUMP_M_(type, name) name.dump(printer);

#define SULMAR_STRUCTURE_(structure, size)                                                                     \
    struct structure {                                                                                         \
        static constexpr const char* kName = #structure;                                                       \
        static constexpr u32 kSize = size;                                                                     \
        SULMAR_FIELDS_##structure(SULMAR_DECLARE_V_, SULMAR_DECLARE_V_, SULMAR_DECLARE_B_,                     \
                                  SULMAR_DECLARE_M_) void set(SULMAR_PARAMETERS_(SULMAR_FIELDS_##structure(    \
            SULMAR_PARAMETER_V_, SULMAR_PARAMETER_V_, SULMAR_PARAMETER_B_, SULMAR_PARAMETER_M_))) {            \
            SULMAR_FIELDS_##structure(SULMAR_ASSIGN_V_, SULMAR_ASSIGN_V_, SULMAR_ASSIGN_B_, SULMAR_ASSIGN_M_)   \
        }                                                                                                      \
        bool operator==(const structure& other) const {                                                        \
            return true SULMAR_FIELDS_##structure(SULMAR_EQUAL_V_, SULMAR_EQUAL_V_, SULMAR_EQUAL_B_,           \
                                                  SULMAR_EQUAL_M_);                                            \
        }                                                                                                      \
        void initializeDefaults() {                                                                            \
            SULMAR_FIELDS_##structure(SULMAR_DEFAULT_V_, SULMAR_DEFAULT_S_, SULMAR_DEFAULT_B_,                 \
                                      SULMAR_DEFAULT_M_)                                                       \
        }                                                                                                      \
        void dump(iSettingsPrinter& printer) const {                                                           \
            SULMAR_FIELDS_##structure(SULMAR_DUMP_V_, SULMAR_DUMP_V_, SULMAR_DUMP_B_, SULMAR_DUMP_M_)          \
        }                                                                                                      \
    };                                                                                                         \
    static_assert(sizeof(structure) == (size), #structure " has the stored size");

SULMAR_SETTINGS_STRUCTURES(SULMAR_STRUCTURE_)

// The first 20 bytes of both records.
struct tPreamble {
    u32 actualSize;
    u32 id;
    i32 version;
    i32 oc;  // oldest compatible version
    u32 instance;

    void setPreamble(u32 actualSizeValue, u32 idValue, i32 versionValue, i32 ocValue, u32 instanceValue) {
        actualSize = actualSizeValue;
        id = idValue;
        version = versionValue;
        oc = ocValue;
        instance = instanceValue;
    }
    u32 getId() const { return id; }
    u32 getInstance() const { return instance; }
    void dumpPreamble(iSettingsPrinter& printer) const;
};
static_assert(sizeof(tPreamble) == 20);

// The name of a record identifier for the preamble line; "Unknown" for any identifier not listed.
const char* getIdName(u32 id);

// {author, state, register value} of an exported switch string setting.
struct tExportSwitchStringSetting {
    u32 author;
    u32 state;
    i32 registerValue;
};
void dumpExportSwitchStringSetting(iSettingsPrinter& printer, const tExportSwitchStringSetting& setting);

// {source, calibration DAC, frequency} of a reference clock.
struct tReferenceClockSource {
    u32 source;
    i32 calibrationDac;
    u32 frequency;
};
void dumpReferenceClockSource(iSettingsPrinter& printer, const tReferenceClockSource& source);

#define SULMAR_RECORD_MEMBER_(type, member, offset) ::nSulmarSettings::type member;

// A record and the size it had when the reference was made.
template <typename TRecord>
struct tRecordReference {
    TRecord* record;
    u32 size;
};

namespace nTx {
struct tSulmarSettingsRecord {
    static constexpr u32 kId = 0xAC000001;
    static constexpr u32 kSize = 800;
    tPreamble preamble;
    SULMAR_TX_RECORD_MEMBERS(SULMAR_RECORD_MEMBER_)
};
void initializeDefaults(tSulmarSettingsRecord& record);
void copyFrom(const tSulmarSettingsRecord* source, tSulmarSettingsRecord& destination, tStatus& status);
void dump(iSettingsPrinter& printer, const tSulmarSettingsRecord& record);
tRecordReference<tSulmarSettingsRecord> makeRecordReference(tSulmarSettingsRecord& record);
}  // namespace nTx

namespace nRx {
struct tSulmarSettingsRecord {
    static constexpr u32 kId = 0xAC000002;
    static constexpr u32 kSize = 832;
    tPreamble preamble;
    SULMAR_RX_RECORD_MEMBERS(SULMAR_RECORD_MEMBER_)
};
void initializeDefaults(tSulmarSettingsRecord& record);
void copyFrom(const tSulmarSettingsRecord* source, tSulmarSettingsRecord& destination, tStatus& status);
void dump(iSettingsPrinter& printer, const tSulmarSettingsRecord& record);
tRecordReference<tSulmarSettingsRecord> makeRecordReference(tSulmarSettingsRecord& record);
}  // namespace nRx

#define SULMAR_CHECK_TX_OFFSET_(type, member, offset) \
    static_assert(offsetof(nTx::tSulmarSettingsRecord, member) == (offset), #member " lies at its stored offset");
#define SULMAR_CHECK_RX_OFFSET_(type, member, offset) \
    static_assert(offsetof(nRx::tSulmarSettingsRecord, member) == (offset), #member " lies at its stored offset");
SULMAR_TX_RECORD_MEMBERS(SULMAR_CHECK_TX_OFFSET_)
SULMAR_RX_RECORD_MEMBERS(SULMAR_CHECK_RX_OFFSET_)
static_assert(sizeof(nTx::tSulmarSettingsRecord) == nTx::tSulmarSettingsRecord::kSize);
static_assert(sizeof(nRx::tSulmarSettingsRecord) == nRx::tSulmarSettingsRecord::kSize);

}  // namespace nSulmarSettings

/*
 * Prints settings records as text lines, fills them with their defaults, copies them after
 * checking the preamble, and pairs them with their size. Each record operation runs the table's
 * member lists through the macros below, so every member of a transmit or receive record is
 * defaulted or dumped in turn.
 */
#include "core/accessories/sulmar/settings/sulmar_settings.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/rtl.h"

namespace nSulmarSettings {

void dumpField(iSettingsPrinter& printer, const char* structure, const char* field, u32 value) {
    printer.print("%s%s.%s: 0x%X%s", printer.prefix, structure, field, value, printer.suffix);
}

const char* getIdName(u32 id) {
    switch (id) {
        case 0xAA000001: return "CorbelleTx";
        case 0xAA000002: return "CorbelleRx";
        case 0xAB000001: return "SelvaneVsa";
        case 0xAB000002: return "SelvaneVsg";
        case 0xAB000003: return "SelvaneVna";
        case 0xAE000001: return "WendrelTx";
        case 0xAE000002: return "WendrelRx";
        default: return "Unknown";
    }
}

void tPreamble::dumpPreamble(iSettingsPrinter& printer) const {
    printer.print("%spreamble: {actualSize: %d, id: %s (0x%X), version: %d, oc: %d, instance: %d}%s", printer.prefix,
                  static_cast<int>(actualSize), getIdName(id), id, version, oc, static_cast<int>(instance),
                  printer.suffix);
}

void dumpExportSwitchStringSetting(iSettingsPrinter& printer, const tExportSwitchStringSetting& setting) {
    // A state or author above 1 prints its fallback text rather than failing.
    const char* state = setting.state == 0   ? "kUserAuthoredMandated"
                        : setting.state == 1 ? "kSuggested"
                                             : "unknown_export_switch_string_setting";
    const char* author = setting.author == 0   ? "KELPA"
                         : setting.author == 1 ? "KELPG"
                                               : "unknown_LOConfigV1_SubsystemInstance";
    printer.print("%s(State:%s, Author:%s, registerVal:%d)%s", printer.prefix, state, author, setting.registerValue,
                  printer.suffix);
}

void dumpReferenceClockSource(iSettingsPrinter& printer, const tReferenceClockSource& source) {
    static constexpr const char* kSources[] = {"Onboard", "RefIn", "Pxi", "RefIn2", "PxiMaster"};
    // Sources 0 to 4 index the table, so 2 prints Pxi; 5 and above print UNKNOWN.
    const char* name = source.source < 5 ? kSources[source.source] : "UNKNOWN";
    printer.print("%s(source:%s, calDac:%i, freq:%u)%s", printer.prefix, name, source.calibrationDac, source.frequency,
                  printer.suffix);
}

namespace {

template <typename TRecord>
void initializeRecord(TRecord& record) {
    // Version, oldest compatible version and instance are all 0, so a defaulted record passes
    // copyRecord's checks.
    record.preamble.setPreamble(TRecord::kSize, TRecord::kId, 0, 0, 0);
}

// Only a record of this type and size whose oldest compatible version is 0 (and not above its version)
// is taken; anything else leaves the destination as it was.
template <typename TRecord>
void copyRecord(const TRecord* source, TRecord& destination, tStatus& status) {
    if (status.isFatal()) return;
    // Version 3 with oc 0, for example, is copied, while any oc other than 0 is refused, whatever
    // the version.
    if (source == nullptr || source->preamble.id != TRecord::kId || source->preamble.actualSize != TRecord::kSize ||
        static_cast<u32>(source->preamble.version) < static_cast<u32>(source->preamble.oc) ||
        source->preamble.oc != 0) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusInvalidState);
        return;
    }
    // The whole record, preamble included, is copied: 800 bytes for transmit, 832 for receive.
    qort::memcpy(&destination, source, TRecord::kSize);
}

}  // namespace

// The member macros drop type and offset; the tables carry them for the layout checks in the
// header.
#define SULMAR_INITIALIZE_MEMBER_(type, member, offset) record.member.initializeDefaults();
#define SULMAR_DUMP_MEMBER_(type, member, offset) record.member.dump(printer);
// The receive dump list names members only, so this form takes one argument.
#define SULMAR_DUMP_RX_MEMBER_(member) record.member.dump(printer);

namespace nTx {
void initializeDefaults(tSulmarSettingsRecord& record) {
    initializeRecord(record);
    // Each member's defaults set values to 0xCCCCCCCC, settling times to 0 and isSuggestion to
    // true.
    SULMAR_TX_RECORD_MEMBERS(SULMAR_INITIALIZE_MEMBER_)
}
void copyFrom(const tSulmarSettingsRecord* source, tSulmarSettingsRecord& destination, tStatus& status) {
    copyRecord(source, destination, status);
}
void dump(iSettingsPrinter& printer, const tSulmarSettingsRecord& record) {
    // The preamble line comes first, then each member's lines in table order.
    record.preamble.dumpPreamble(printer);
    SULMAR_TX_RECORD_MEMBERS(SULMAR_DUMP_MEMBER_)
}
tRecordReference<tSulmarSettingsRecord> makeRecordReference(tSulmarSettingsRecord& record) {
    // The size is whatever the preamble holds, e.g. 800 after initializeDefaults.
    return {&record, record.preamble.actualSize};
}
}  // namespace nTx

namespace nRx {
void initializeDefaults(tSulmarSettingsRecord& record) {
    initializeRecord(record);
    SULMAR_RX_RECORD_MEMBERS(SULMAR_INITIALIZE_MEMBER_)
}
void copyFrom(const tSulmarSettingsRecord* source, tSulmarSettingsRecord& destination, tStatus& status) {
    copyRecord(source, destination, status);
}
void dump(iSettingsPrinter& printer, const tSulmarSettingsRecord& record) {
    record.preamble.dumpPreamble(printer);
    // Receive dumps follow their own order list, not the layout list.
    SULMAR_RX_RECORD_DUMP_ORDER(SULMAR_DUMP_RX_MEMBER_)
}
tRecordReference<tSulmarSettingsRecord> makeRecordReference(tSulmarSettingsRecord& record) {
    return {&record, record.preamble.actualSize};
}
}  // namespace nRx

}  // namespace nSulmarSettings

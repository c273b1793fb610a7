/*
 * Supplies iPrimitive's default behaviour and its `overrides` test. A default that does the work
 * itself reports -52002 unless status already holds a fatal error. A default for a richer overload
 * drops its extra argument (instance, session, reservation client or context) and calls a simpler
 * virtual form, so a primitive that implements only the simple form still answers the richer call.
 * `overrides` finds an operation's virtual-table slot from its pointer to member, then compares
 * that slot in this object's table with the same slot in a local DefaultPrimitive.
 */
#include "core/primitives/framework/i_primitive.h"

#include "core/primitives/framework/framework_codes.h"

namespace cbak {

namespace {

// A primitive that replaces nothing: its table holds the interface's own entries, the reference that
// `overrides` compares against.
class DefaultPrimitive final : public iPrimitive {};

// Byte offset of a virtual operation within the table, from its pointer to member: under the
// Itanium C++ ABI a pointer to a virtual member holds 1 + that offset.
template <typename Member>
u64 tableOffset(Member member) {
    // The two words of an Itanium pointer to member function: the function field (for a virtual, 1
    // plus the byte offset of its slot) and the this-adjustment, which is not read here.
    struct Representation {
        u64 pointer;
        i64 adjustment;
    };
    // The build stops if a member pointer does not have the two-word layout the bit cast reads.
    static_assert(sizeof(Member) == sizeof(Representation));
    // On a 64-bit target the third slot sits 16 bytes in, so its pointer field holds 17 and 16 is
    // returned.
    return __builtin_bit_cast(Representation, member).pointer - 1;
}

using Info = ConfigV1ki::SessionInformation;
using Client = rfvrdreserve::ReservationClientID;

// Offset of an operation in the table (computed when asked: a pointer to member cannot be taken apart
// in a constant expression, and the core has no dynamic initialisers).
u64 offsetOf(iPrimitive::Operation operation) {
    using Op = iPrimitive::Operation;
    // Each case names one virtual. An overloaded name needs a static_cast to one signature to pick
    // a single form; for example, SendMessageWithInstance takes the overload whose instance comes
    // before the id.
    switch (operation) {
        case Op::SendMessage:
            return tableOffset(
                static_cast<void (iPrimitive::*)(const u32&, const ConfigV1_MessageType&, tStatus&)>(
                    &iPrimitive::ConfigV1_sendMessage));
        case Op::SendMessageWithInstance:
            return tableOffset(
                static_cast<void (iPrimitive::*)(u32, const u32&, const ConfigV1_MessageType&, tStatus&)>(
                    &iPrimitive::ConfigV1_sendMessage));
        case Op::SendMessageWithSession:
            return tableOffset(
                static_cast<void (iPrimitive::*)(u32, const u32&, const ConfigV1_MessageType&, const Info&,
                                                 tStatus&)>(&iPrimitive::ConfigV1_sendMessage));
        case Op::CheckStatus:
            return tableOffset(&iPrimitive::ConfigV1_checkStatus);
        case Op::CheckStatusWithContext:
            return tableOffset(&iPrimitive::ConfigV1_checkStatusWithContext);
        case Op::SetEnable:
            return tableOffset(&iPrimitive::ConfigV1_setEnable);
        case Op::SetOutputEnable:
            return tableOffset(&iPrimitive::ConfigV1_setOutputEnable);
        case Op::SetSwitches:
            return tableOffset(&iPrimitive::ConfigV1_setSwitches);
        case Op::SetReservableSwitches:
            return tableOffset(&iPrimitive::ConfigV1_setReservableSwitches);
        case Op::SetGainsWithClient:
            return tableOffset(
                static_cast<void (iPrimitive::*)(u32, const ConfigV1ki::GainSetting*, u32, Client, tStatus&)>(
                    &iPrimitive::ConfigV1_setGains));
        case Op::SetGains:
            return tableOffset(
                static_cast<void (iPrimitive::*)(u32, const ConfigV1ki::GainSetting*, u32, tStatus&)>(
                    &iPrimitive::ConfigV1_setGains));
        case Op::SetFilters:
            return tableOffset(&iPrimitive::ConfigV1_setFilters);
        case Op::SetReservableFilters:
            return tableOffset(&iPrimitive::ConfigV1_setReservableFilters);
        case Op::SetCommonModeDACs:
            return tableOffset(&iPrimitive::ConfigV1_setCommonModeDACs);
        case Op::SetCommonModeAuxSetting:
            return tableOffset(&iPrimitive::ConfigV1_setCommonModeAuxSetting);
        case Op::RelockPll:
            return tableOffset(&iPrimitive::relockPll);
        case Op::SetAdcFullScale:
            return tableOffset(&iPrimitive::BasecardConfigV1_setAdcFullScale);
        case Op::SetAdcInputBufferCurrents:
            return tableOffset(&iPrimitive::BasecardConfigV1_setAdcInputBufferCurrents);
        case Op::SetReferenceClockOutputEnable:
            return tableOffset(&iPrimitive::BasecardConfigV1_setReferenceClockOutputEnable);
        case Op::SetReferenceClockSource:
            return tableOffset(&iPrimitive::BasecardConfigV1_setReferenceClockSource);
        case Op::GetTimeSettled:
            return tableOffset(&iPrimitive::BasecardConfigV1_getTimeSettled);
        case Op::SetSettlingAfterIO:
            return tableOffset(&iPrimitive::setSettlingAfterIO);
    }
    // Reached only for a value outside the enumeration, and overrides turns those away before
    // calling.
    return 0;
}

// Takes the object's first pointer-sized word as the address of its virtual table, then reads the
// entry at the given byte offset from that address. Both words are read by byte copies rather than
// by casting pointers.
const void* tableEntry(const iPrimitive* object, u64 offset) {
    const char* table = nullptr;
    __builtin_memcpy(&table, static_cast<const void*>(object), sizeof(table));
    const void* entry = nullptr;
    __builtin_memcpy(&entry, table + offset, sizeof(entry));
    return entry;
}

}  // namespace

bool iPrimitive::overrides(Operation operation) const {
    // Values at or past kOperationCount answer false without reading any table.
    if (static_cast<u32>(operation) >= kOperationCount) return false;
    const u64 offset = offsetOf(operation);
    // A primitive that overrides only the four-argument ConfigV1_setGains gives true for SetGains
    // but false for SetGainsWithClient, because that slot still holds the forwarding default.
    const DefaultPrimitive reference;
    return tableEntry(this, offset) != tableEntry(&reference, offset);
}

void iPrimitive::ConfigV1_sendMessage(const u32&, const ConfigV1_MessageType&, tStatus& status) {
    // The fatal check keeps an earlier fatal error from being replaced by -52002; the same guard
    // opens every reporting default below.
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_sendMessage(u32, const u32& id, const ConfigV1_MessageType& type, tStatus& status) {
    // Drops the instance and makes a virtual call to the two-argument form, so a primitive that
    // overrides only that form also answers this call.
    ConfigV1_sendMessage(id, type, status);
}

void iPrimitive::ConfigV1_sendMessage(u32 instance, const u32& id, const ConfigV1_MessageType& type,
                                      const Info&, tStatus& status) {
    // Drops the session information and goes to the instance form, which may forward again to the
    // two-argument form. With no override anywhere in the chain, the result is -52002.
    ConfigV1_sendMessage(instance, id, type, status);
}

void iPrimitive::ConfigV1_checkStatus(u32, i32&, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_checkStatusWithContext(u32 instance, i32& result,
                                                 ConfigV1ki::CheckStatusContext& context, tStatus& status) {
    if (status.isFatal()) return;
    // The context is zeroed before forwarding, so a primitive that overrides only
    // ConfigV1_checkStatus still leaves defined context values. Under a fatal status the context
    // is not touched.
    context.flag = 0;
    context.value0 = 0;
    context.value1 = 0;
    ConfigV1_checkStatus(instance, result, status);
}

void iPrimitive::ConfigV1_setEnable(u32, bool, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_setOutputEnable(u32, bool, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting*, u32, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_setReservableSwitches(u32 instance, const ConfigV1ki::SwitchSetting* settings,
                                                u32 count, Client, tStatus& status) {
    // The reservation client is dropped, so a primitive that overrides only ConfigV1_setSwitches
    // also serves reservable requests.
    ConfigV1_setSwitches(instance, settings, count, status);
}

void iPrimitive::ConfigV1_setGains(u32 instance, const ConfigV1ki::GainSetting* settings, u32 count, Client,
                                   tStatus& status) {
    // Drops the client and calls the four-argument form, which is the next slot in the table.
    ConfigV1_setGains(instance, settings, count, status);
}

void iPrimitive::ConfigV1_setGains(u32, const ConfigV1ki::GainSetting*, u32, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting*, u32, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_setReservableFilters(u32 instance, const ConfigV1ki::FilterSetting* settings,
                                               u32 count, Client, tStatus& status) {
    // The reservation client is dropped here the same way as for switches.
    ConfigV1_setFilters(instance, settings, count, status);
}

void iPrimitive::ConfigV1_setCommonModeDACs(u32, const ConfigV1ki::CommonModeDACSetting&, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::ConfigV1_setCommonModeAuxSetting(u32, const ConfigV1ki::ComponentUID&,
                                                  const ConfigV1ki::CommonModeAuxSetting*, u32,
                                                  tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::relockPll(tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings*, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::BasecardConfigV1_setAdcInputBufferCurrents(
    const BasecardConfigV1ki::AdcInputBufferCurrentSettings*, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId&, Client,
                                                                bool, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::BasecardConfigV1_setReferenceClockSource(
    const u32&, Client, const BasecardConfigV1ki::ReferenceClockSourceSettings*, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

void iPrimitive::BasecardConfigV1_getTimeSettled(const u32&, u32&, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

// The last slot in the table; its default reports -52002 like the other reporting defaults.
void iPrimitive::setSettlingAfterIO(u32, const ConfigV1ki::SettlingSetting&, tStatus& status) {
    if (status.isFatal()) return;
    reportNotSupported(status);
}

}  // namespace cbak

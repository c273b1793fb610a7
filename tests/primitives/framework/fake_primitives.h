// Primitives for the framework tests: each records what reached it in a shared journal, so a test can
// assert the order of calls across several primitives and managers.
#pragma once

#include <string>
#include <vector>

#include "core/primitives/framework/i_primitive.h"

namespace primtest {

using nQOAPALS100::tStatus;

// Every fake appends "name:call" strings to the one vector it points to, so the order of entries
// is the order of calls across all objects sharing it.
struct Journal {
    std::vector<std::string> calls;
};

// Formats as group.component.instance. For example, {1,220,0} becomes "1.220.0".
inline std::string uidText(const ConfigV1ki::ComponentUID& uid) {
    return std::to_string(uid.group) + "." + std::to_string(uid.component) + "." +
           std::to_string(uid.instance);
}

// Implements the rich forms: messages with session, gains with client, reservable switches and
// filters, settling. `failWith` makes its next call fail with that code.
class RichPrimitive : public cbak::iPrimitive {
  public:
    // Only the pointers are stored; the name string and the journal must outlive the primitive.
    RichPrimitive(const char* name, Journal* journal) : name_(name), journal_(journal) {}
    using cbak::iPrimitive::ConfigV1_sendMessage;
    using cbak::iPrimitive::ConfigV1_setGains;
    void ConfigV1_sendMessage(u32 instance, const u32& id, const ConfigV1_MessageType& type,
                              const ConfigV1ki::SessionInformation& session, tStatus& status) override {
        // On a fatal status nothing is journaled and failWith stays armed.
        if (!enter(status)) return;
        // Journals instance, id, type and client. For example, instance 1, id 7, type 5 and client
        // 8 give "a:message(1,7,5,8)".
        note("message(" + std::to_string(instance) + "," + std::to_string(id) + "," + std::to_string(type) +
                 "," + std::to_string(session.client.value) + ")",
             status);
    }
    void ConfigV1_setGains(u32, const ConfigV1ki::GainSetting* s, u32 count,
                           rfvrdreserve::ReservationClientID client, tStatus& status) override {
        // The instance is ignored; noteSetting records only the first setting plus the count and
        // client.
        noteSetting("gain", s, count, client, status);
    }
    void ConfigV1_setReservableSwitches(u32, const ConfigV1ki::SwitchSetting* s, u32 count,
                                        rfvrdreserve::ReservationClientID client, tStatus& status) override {
        noteSetting("rswitch", s, count, client, status);
    }
    void ConfigV1_setReservableFilters(u32, const ConfigV1ki::FilterSetting* s, u32 count,
                                       rfvrdreserve::ReservationClientID client, tStatus& status) override {
        noteSetting("rfilter", s, count, client, status);
    }
    void setSettlingAfterIO(u32 instance, const ConfigV1ki::SettlingSetting& s, tStatus& status) override {
        if (!enter(status)) return;
        // Records the instance, the target text and value0. For example, "a:settling(0,1.1.0=4)".
        note("settling(" + std::to_string(instance) + "," + uidText(s.target) + "=" +
                 std::to_string(s.value0) + ")",
             status);
    }

    // A one-shot failure: note sets it as the status after journaling and then resets it to 0, so
    // only the next journaled call fails.
    i64 failWith = 0;

  protected:
    // This is the gate every rich call passes through; it is false on a fatal status.
    bool enter(tStatus& status) const { return status.isNotFatal(); }
    // A call with settings, as what(first target=first value,n<count>,c<client>).
    template <typename TSetting>
    void noteSetting(const char* what, const TSetting* s, u32 count, rfvrdreserve::ReservationClientID client,
                     tStatus& status) {
        // Reads s->target even when count is 0, so s must point to at least one setting. A
        // registry delivering one setting gives, for example, "a:gain(1.1.0=10,n1,c3)".
        if (!enter(status)) return;
        note(std::string(what) + "(" + uidText(s->target) + "=" + std::to_string(s->value) + ",n" +
                 std::to_string(count) + ",c" + std::to_string(client.value) + ")",
             status);
    }
    void note(const std::string& what, tStatus& status) {
        // The call is journaled before any armed failure is applied, so a failing call still
        // appears in the journal.
        journal_->calls.push_back(std::string(name_) + ":" + what);
        if (failWith != 0) {
            QO_SET_STATUS(status, failWith);
            failWith = 0;
        }
    }

  private:
    const char* name_;
    Journal* journal_;
};

// Implements only the plain forms: the short message, gains without client, plain switches and filters.
class PlainPrimitive : public cbak::iPrimitive {
  public:
    // This primitive has no failWith; it journals and never fails on its own.
    PlainPrimitive(const char* name, Journal* journal) : name_(name), journal_(journal) {}
    using cbak::iPrimitive::ConfigV1_sendMessage;
    using cbak::iPrimitive::ConfigV1_setGains;
    void ConfigV1_sendMessage(const u32& id, const ConfigV1_MessageType& type, tStatus& status) override {
        if (status.isFatal()) return;
        // For example, id 3 and type 6 journal "p:short(3,6)", which drops any instance and
        // session.
        journal_->calls.push_back(std::string(name_) + ":short(" + std::to_string(id) + "," +
                                  std::to_string(type) + ")");
    }
    // The count is ignored and only the first target is printed, so s must not be null.
    void ConfigV1_setGains(u32, const ConfigV1ki::GainSetting* s, u32, tStatus& status) override {
        if (status.isFatal()) return;
        journal_->calls.push_back(std::string(name_) + ":plaingain(" + uidText(s->target) + ")");
    }
    void ConfigV1_setSwitches(u32, const ConfigV1ki::SwitchSetting* s, u32, tStatus& status) override {
        if (status.isFatal()) return;
        journal_->calls.push_back(std::string(name_) + ":switch(" + uidText(s->target) + ")");
    }
    void ConfigV1_setFilters(u32, const ConfigV1ki::FilterSetting* s, u32, tStatus& status) override {
        if (status.isFatal()) return;
        journal_->calls.push_back(std::string(name_) + ":filter(" + uidText(s->target) + ")");
    }

  private:
    const char* name_;
    Journal* journal_;
};

// Only the form with instance of the message.
class InstanceFormPrimitive : public cbak::iPrimitive {
  public:
    // There is no name, so every entry reads "instance-form(instance,id)" and the message type is
    // dropped.
    explicit InstanceFormPrimitive(Journal* journal) : journal_(journal) {}
    using cbak::iPrimitive::ConfigV1_sendMessage;
    void ConfigV1_sendMessage(u32 instance, const u32& id, const ConfigV1_MessageType&,
                              tStatus& status) override {
        if (status.isFatal()) return;
        journal_->calls.push_back("instance-form(" + std::to_string(instance) + "," + std::to_string(id) +
                                  ")");
    }

  private:
    Journal* journal_;
};

}  // namespace primtest

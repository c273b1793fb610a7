// The basecard as master of its accessory bus, as the heads see it: a head that passes a second head
// through asks it to link basecard RF port 1, or to reset a port's master endpoint. It forwards to the
// basecard's accessory-port links.
#pragma once

#include "core/accessories/grovan/grovan_link_parties.h"
#include "core/basecard/accessory_descriptor.h"
#include "core/platform/alloc.h"
#include "core/platform/status.h"

namespace nVEXAK000 {

using nQOAPALS100::tStatus;

// The basecard's links of its two RF ports (the basecard primitive manager answers them).
class iAccessoryPortLinks {
  public:
    // Links an RF port and fills the descriptor of what answered.
    virtual void connectAccessoryPort(u8 rfPort, tAccessoryDescriptor& descriptor, tStatus& status) = 0;
    virtual void resetAccessoryEndpoint(u8 rfPort, tStatus& status) = 0;
    // Takes the ports down and links port 0 again; the outcome shows only in the descriptor (filled
    // when a head linked), never in the status.
    virtual void refreshAccessoryLink(tAccessoryDescriptor& descriptor, tStatus& status) = 0;
    // Whether a port link since the last call failed because the card left the bus, and forgets it: a
    // head missing for that reason is no head that is absent. Links that cannot tell say no.
    virtual bool takeCardGone() { return false; }
    // Whether the card still answers (a link that cannot tell says it does): asked only once a link
    // behind a head, or an accessory's creation or initialization, has failed as a read of all ones does.
    virtual bool cardAnswers() { return true; }

  protected:
    ~iAccessoryPortLinks() = default;
};

class tTessorMasterDeviceImpl final : public nQOAPALS100::tHeapObject, public iGrovanLinkMaster {
  public:
    explicit tTessorMasterDeviceImpl(iAccessoryPortLinks* links) : links_(links) {}
    ~tTessorMasterDeviceImpl() = default;

    void bringUpLink(u8 port, tAccessoryDescriptor& descriptor, tStatus& status) override {
        if (status.isFatal() || links_ == nullptr) return;
        links_->connectAccessoryPort(port, descriptor, status);
    }
    void resetEndpoint(u8 port, tStatus& status) override {
        if (status.isFatal() || links_ == nullptr) return;
        links_->resetAccessoryEndpoint(port, status);
    }
    bool cardAnswers() override { return links_ == nullptr || links_->cardAnswers(); }
    iAccessoryPortLinks* getPortLinks() const { return links_; }

  private:
    iAccessoryPortLinks* links_;
};

}  // namespace nVEXAK000

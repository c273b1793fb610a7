// The reservable switches, filters, attenuators and amplifier paths of the accessory heads. Each head's
// device builds its model's set while it comes up and registers the policies with the basecard's
// reservation manager (so they take the next free policy ids), and gives the ids back when it goes.
#pragma once

#include "core/platform/containers/vector.h"
#include "core/reservation/suggested_policies.h"

namespace nVEXAK000 {

using rfvrdreserve::ReservationPolicyID;

// The Morvex switch accessory: one switch per instance (2-5); values of 10000 and above suggest.
class tMorvexReservationPolicies {
  public:
    tMorvexReservationPolicies(unsigned char switchInstance, rfvrdreserve::iReservationPolicyRegistry* registry,
                               tStatus& status);
    ~tMorvexReservationPolicies();
    tMorvexReservationPolicies(const tMorvexReservationPolicies&) = delete;
    tMorvexReservationPolicies& operator=(const tMorvexReservationPolicies&) = delete;

    SuggestedSettingsListModePolicy* getSwitchPolicy() { return &switchPolicy_; }
    ReservationPolicyID getSwitchPolicyId() const { return switchPolicyId_; }

  private:
    rfvrdreserve::iReservationPolicyRegistry* registry_;
    SuggestedSettingsListModePolicy switchPolicy_;
    ReservationPolicyID switchPolicyId_;
};

// The Sulmar head: LO filters and attenuators, the front end's side switches and amplifier paths.
class tSulmarReservationPolicies {
  public:
    static constexpr u32 kPolicyCount = 15;

    tSulmarReservationPolicies(unsigned char head, rfvrdreserve::iReservationPolicyRegistry* registry,
                               tStatus& status);
    ~tSulmarReservationPolicies();
    tSulmarReservationPolicies(const tSulmarReservationPolicies&) = delete;
    tSulmarReservationPolicies& operator=(const tSulmarReservationPolicies&) = delete;

    SuggestedSettingsPolicy* getLoFilter0Policy() { return policy(0); }
    SuggestedSettingsPolicy* getLoFilter1Policy() { return policy(1); }
    SuggestedSettingsPolicy* getLoDsa0Policy() { return policy(2); }
    SuggestedSettingsPolicy* getLoDsa1Policy() { return policy(3); }
    SuggestedSettingsPolicy* getLoDsa2Policy() { return policy(4); }
    // Switch numbers 1, 2, 5 and 6; any other sets -52005 and gives that side's switch 1.
    SuggestedSettingsPolicy* getFemSide0SwitchPolicy(unsigned int switchNumber, tStatus& status);
    SuggestedSettingsPolicy* getFemSide1SwitchPolicy(unsigned int switchNumber, tStatus& status);
    SuggestedSettingsPolicy* getFemP0AmpPathPolicy() { return policy(13); }
    SuggestedSettingsPolicy* getFemP1AmpPathPolicy() { return policy(14); }

    ReservationPolicyID id(u32 index) const { return ids_[index]; }

  private:
    SuggestedSettingsPolicy* policy(u32 index) { return &policies_[index]; }
    SuggestedSettingsPolicy* sideSwitch(u32 firstIndex, unsigned int switchNumber, tStatus& status);

    rfvrdreserve::iReservationPolicyRegistry* registry_;
    SuggestedSettingsPolicy policies_[kPolicyCount];  // table order
    ReservationPolicyID ids_[kPolicyCount];
};

// The Grovan head's twelve RF switches.
class tGrovanSwitchPolicyCollection {
  public:
    static constexpr u32 kPolicyCount = 12;

    tGrovanSwitchPolicyCollection(rfvrdreserve::iReservationPolicyRegistry* registry, const unsigned char& head,
                                  tStatus& status);
    ~tGrovanSwitchPolicyCollection();
    tGrovanSwitchPolicyCollection(const tGrovanSwitchPolicyCollection&) = delete;
    tGrovanSwitchPolicyCollection& operator=(const tGrovanSwitchPolicyCollection&) = delete;

    // The switch of a primitive component (44-67), or null.
    SuggestedSettingsListModePolicy* findPolicyForComponent(unsigned int component);
    // Indexes 0-11; any other gives switch 0.
    SuggestedSettingsListModePolicy* getPolicy(unsigned long index);
    // Bits 0-31: the value to write for switch index in client's commit; bit 32: whether to write it.
    unsigned long getSettingToCommit(unsigned int index, const ReservationClientID& client, tStatus& status);
    void markAllCommitted(tStatus& status);

    const rfvrdreserve::PolicyIDList& ids() const { return ids_; }

  private:
    rfvrdreserve::iReservationPolicyRegistry* registry_;
    rfvrdreserve::PolicyIDList ids_;
    SuggestedSettingsListModePolicy policies_[kPolicyCount];
};

class tGrovanReservationPolicies {
  public:
    tGrovanReservationPolicies(unsigned char head, rfvrdreserve::iReservationPolicyRegistry* registry,
                               tStatus& status);
    ~tGrovanReservationPolicies();
    tGrovanReservationPolicies(const tGrovanReservationPolicies&) = delete;
    tGrovanReservationPolicies& operator=(const tGrovanReservationPolicies&) = delete;

    tGrovanSwitchPolicyCollection* getSwitchPolicyCollection() { return &switches_; }
    SuggestedSettingsListModePolicy* getLoFilterPolicy() { return &loFilterPolicy_; }
    ReservationPolicyID getLoFilterPolicyId() const { return loFilterPolicyId_; }

  private:
    rfvrdreserve::iReservationPolicyRegistry* registry_;
    tGrovanSwitchPolicyCollection switches_;
    SuggestedSettingsListModePolicy loFilterPolicy_;
    ReservationPolicyID loFilterPolicyId_;
};

}  // namespace nVEXAK000

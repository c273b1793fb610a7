// One client's handle on one list-mode engine: deploy settings, open a commit (register traffic of
// the client's calls becomes instructions through the snooping listeners), close it, commit the
// settings, initiate and abort the list. The command control and the assembler are shared with the
// other sessions of the engine; the listeners belong to the device and the primitives.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/status.h"
#include "core/platform/types.h"
#include "core/regaccess/listmode/assembler.h"
#include "core/regaccess/listmode/command_control.h"
#include "core/regaccess/listmode/listeners.h"

namespace listmodek {

// The client's reservation client id in the low 32 bits.
using ClientId = u64;

class Session : public nQOAPALS100::tHeapObject {
  public:
    Session(CommandControl* control, pcode::Assembler* listAssembler, u8 subsystem);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    virtual void setCleanupMode(u32 mode) { cleanupMode = mode; }
    virtual void getTraits(CommandControlTraits* out, nQOAPALS100::tStatus& status);
    virtual void deployListSettings(const u64* values, nQOAPALS100::tStatus& status);
    virtual void commit(nQOAPALS100::tStatus& status);
    virtual void initiate(nQOAPALS100::tStatus& status);
    virtual void abort(nQOAPALS100::tStatus& status);
    virtual u32 readStepInProgress(nQOAPALS100::tStatus& status);
    virtual u32 readIterationInProgress(nQOAPALS100::tStatus& status);
    virtual bool readListIsDone(nQOAPALS100::tStatus& status);
    virtual bool readIsFifoUnderflow(nQOAPALS100::tStatus& status);
    virtual void pulseControlStrobe(nQOAPALS100::tStatus& status);
    virtual void readDeviceStatus(u32* statusWord, u64* detailLow, u64* detailHigh, nQOAPALS100::tStatus& status);
    virtual CommandControl* getCommandControl() { return commandControl; }
    virtual u8 getSubsystemId() { return subsystemId; }
    virtual bool isCommitSnooping() { return isSnooping; }
    virtual void addSnoopingListener(iListSnoopingListener* listener, nQOAPALS100::tStatus& status);
    virtual void addStateListener(iListStateListener* listener, nQOAPALS100::tStatus& status);
    virtual bool hasListeners() { return !snoopingListeners.members.empty(); }
    virtual void clearListeners();
    virtual void setClientId(const ClientId& id) { clientId = id; }
    virtual ClientId getClientId() { return clientId; }
    // Refuses with -52031, touching nothing, while the engine's assembler compiles a list (this
    // client's or another's).
    virtual void startCommitSnooping(nQOAPALS100::tStatus& status);
    // The compile calls: refused with -52031, touching nothing, while another session of the engine
    // holds the open commit (they would land in its list); -52017 through the assembler when no
    // commit is open at all.
    virtual void generateListEvent(u8 index, nQOAPALS100::tStatus& status);
    virtual void waitForListTrigger(u8 index, nQOAPALS100::tStatus& status);
    virtual void readyForListTrigger(u8 index, nQOAPALS100::tStatus& status);
    virtual void setListStepUnderCompile(u64 stepId, nQOAPALS100::tStatus& status);
    virtual void stopCommitSnooping(nQOAPALS100::tStatus& status);
    // Around every guarded call of the client: the snoopers of an open commit run only inside its calls.
    virtual void startSnoopingListeners(nQOAPALS100::tStatus& status);
    virtual void stopSnoopingListeners();
    virtual u32 getBufferSizeInElements(nQOAPALS100::tStatus& status);
    virtual const u64* getBufferContents(nQOAPALS100::tStatus& status);

    bool isListInitiated() const { return isInitiated; }
    i64 getSnoopCode() const { return snoopStatus.getCode(); }

  private:
    // True, with -52031 set, when the engine's assembler compiles a commit this session does not hold.
    bool refuseForeignCommit(nQOAPALS100::tStatus& status);
    // The abort sequence: engine stopped; every state listener told once the stop landed; initiated
    // cleared on success.
    void abortSequence(nQOAPALS100::tStatus& status);

    u32 cleanupMode;
    u8 subsystemId;
    CommandControlTraits traits;
    bool traitsCached;
    bool isSnooping;
    bool isInitiated;
    CommandControl* commandControl;
    pcode::Assembler* assembler;
    nQOAPALS100::tStatus snoopStatus;
    CompositeListSnoopingListener snoopingListeners;
    CompositeListStateListener stateListeners;
    ClientId clientId;
};

}  // namespace listmodek

// The two kinds of listeners a list-mode session tells about its list: snooping listeners (the
// client's register traffic starts and stops being compiled into the list) and state listeners (save
// and restore the deployed settings; the list is initiated or aborted). The composites hold members in
// the order they were added (not owned) and are listeners themselves, so they nest:
//   chained (save, restore): stop at the first error;
//   all-or-nothing (initiate, start snooping): on a failure the members before it are undone;
//   best effort (abort, stop snooping): every member, each on a fresh status, the first error kept.
#pragma once

#include "core/platform/alloc.h"
#include "core/platform/containers/vector.h"
#include "core/platform/status.h"
#include "core/regaccess/listmode/assembler.h"

namespace listmodek {

// The defaults report -52002 (not supported).
class iListSnoopingListener : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iListSnoopingListener() = default;
    virtual void onStartCommitSnooping(iListInstructionInserter* inserter, nQOAPALS100::tStatus& status);
    virtual void onStopCommitSnooping(nQOAPALS100::tStatus& status);
};

class iListStateListener : public nQOAPALS100::tHeapObject {
  public:
    virtual ~iListStateListener() = default;
    virtual void saveDeployedSettings(nQOAPALS100::tStatus& status);
    virtual void restoreDeployedSettings(nQOAPALS100::tStatus& status);
    virtual void onListInitiate(nQOAPALS100::tStatus& status);
    virtual void onListAbort(nQOAPALS100::tStatus& status);
};

class CompositeListSnoopingListener final : public iListSnoopingListener {
  public:
    ~CompositeListSnoopingListener() override = default;
    void onStartCommitSnooping(iListInstructionInserter* inserter, nQOAPALS100::tStatus& status) override;
    void onStopCommitSnooping(nQOAPALS100::tStatus& status) override;

    // The owner appends and removes members directly.
    qohtl::Vector<iListSnoopingListener*> members;
};

class CompositeListStateListener final : public iListStateListener {
  public:
    ~CompositeListStateListener() override = default;
    void saveDeployedSettings(nQOAPALS100::tStatus& status) override;
    void restoreDeployedSettings(nQOAPALS100::tStatus& status) override;
    void onListInitiate(nQOAPALS100::tStatus& status) override;
    // As onListInitiate; a refusal tells the members before it the abort only when undoOnRefusal is set
    // (while a list of the engine may run they stay active for it).
    void onListInitiate(nQOAPALS100::tStatus& status, bool undoOnRefusal);
    void onListAbort(nQOAPALS100::tStatus& status) override;

    qohtl::Vector<iListStateListener*> members;
};

}  // namespace listmodek

// A test-only accessory device: its identity, serial number, bring-up outcome and what it finds behind
// itself come from a script keyed by the descriptor's base word; every call is logged.
#pragma once

#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/accessories/factory/accessory_factory.h"
#include "core/accessories/grovan/grovan_identity.h"
#include "core/platform/codes/platform_codes.h"

namespace factorytest {

using namespace nVEXAK000;
using nQOAPALS100::tStatus;

// Each fake reads its script by its own descriptor base; the defaults are success everywhere, a
// zero identity and serial, a flash manager present and nothing downstream.
struct FakeScript {
    rfplatki::FlashId identity{};
    u64 serial = 0;
    i64 constructError = 0;
    i64 initializeError = 0;
    i64 linkError = 0;
    i64 levelError = 0;   // what ensureStateLevel reports
    i64 shutdownError = 0;
    bool hasFlash = true;
    std::vector<tAccessoryDescriptor> downstream;  // what linkDownstream finds
    // Handed out by the next handleInterrupt and then cleared, so a second call without a new
    // script returns an all-default info.
    tAccessoryInterruptInfo interrupt{};
    // When set, ensureStateLevel announces itself and waits until the gate opens.
    std::atomic<bool>* entered = nullptr;
    // The wait happens only when gate is non-null and entered is optional. A gate that is never
    // set keeps the calling thread spinning in ensureStateLevel.
    std::atomic<bool>* gate = nullptr;
    // Reported by handleInterrupt in place of the scripted info, which then stays untouched and is
    // not cleared.
    i64 interruptError = 0;
};

// The world the fakes see: scripts, the log of calls and the number of live fakes.
struct FakeWorld {
    // script() reads through operator[], so a base with no entry gets a default script inserted on
    // first use.
    std::map<u32, FakeScript> scripts;
    // Each entry is the fake's base in decimal, a space, then the call, e.g. "5 initialize".
    std::vector<std::string> log;
    // Raised by every constructor and lowered by every destructor, so zero means each fake built
    // since the last reset was destroyed.
    int live = 0;
    // Holds the arguments of the most recently constructed fake only.
    tAccessoryCreateArgs lastArgs{};

    // A function-local static, so every fake and every test in the process shares this one world.
    static FakeWorld& get() {
        static FakeWorld world;
        return world;
    }
    // Sets live to zero whatever fakes still exist; destroying one of them afterwards drives the
    // count negative.
    void reset() { *this = FakeWorld(); }
};

// flag is always set to 1; the other FlashId fields are value-initialized to zero.
inline rfplatki::FlashId identityOf(u64 product, u8 port, u64 upstream = 0, u8 upstreamPort = 0) {
    rfplatki::FlashId id{};
    id.productCode = product;
    id.port = port;
    id.flag = 1;
    id.upstreamProductCode = upstream;
    id.upstreamPort = upstreamPort;
    return id;
}

// A descriptor the fake scripts know by base; the accessor only needs to be non-null.
inline tAccessoryDescriptor descriptorFor(u32 base, u64 typeCode) {
    tAccessoryDescriptor d{};
    // The accessor is a made-up address: 0x1000 plus the base, e.g. base 0x20 gives 0x1020.
    d.accessor = reinterpret_cast<qokova::kernel::IIoAccessor*>(static_cast<uintptr_t>(0x1000 + base));
    d.base = base;
    d.typeCode = typeCode;
    d.valid = 1;
    return d;
}

class FakeAccessory final : public iAccessoryDevice {
  public:
    // args.descriptor must be non-null, since the base is read from it before anything else.
    FakeAccessory(const tAccessoryCreateArgs& args, tStatus& status) : base_(args.descriptor->base) {
        FakeWorld::get().live++;
        FakeWorld::get().lastArgs = args;
        // A scripted construction error still leaves a counted object with recorded arguments, and
        // its destructor still lowers the count.
        if (script().constructError != 0) QO_SET_STATUS(status, script().constructError);
    }
    ~FakeAccessory() override {
        FakeWorld::get().live--;
        note("destroy");
    }

    void initialize(tStatus& status) override {
        // On a fatal incoming status nothing is logged and the script is not consulted.
        if (status.isFatal()) return;
        note("initialize");
        if (script().initializeError != 0) QO_SET_STATUS(status, script().initializeError);
    }
    void loadCalFlash(tStatus& status) override {
        if (status.isNotFatal()) note("loadCalFlash");
    }
    // Unlike initialize, shutdown logs and applies its scripted error even when the incoming
    // status is already fatal.
    void shutdown(tStatus& status) override {
        note("shutdown");
        if (script().shutdownError != 0) QO_SET_STATUS(status, script().shutdownError);
    }
    void linkDownstream(tAccessoryDescriptors& descriptors, tStatus& status) override {
        if (status.isFatal()) return;
        note("linkDownstream");
        // A scripted link error returns before appending any descriptor.
        if (script().linkError != 0) {
            QO_SET_STATUS(status, script().linkError);
            return;
        }
        // Descriptors are appended in script order, each push_back taking the running status.
        for (const auto& d : script().downstream) descriptors.push_back(d, status);
    }
    void linkDownstreamSelected(u32 selection, tAccessoryDescriptors& descriptors, tStatus& status) override {
        note("linkDownstreamSelected " + std::to_string(selection));
        // The selection is logged even on a fatal status; selection 0 finds nothing, and any other
        // value runs the full linkDownstream.
        if (selection != 0) linkDownstream(descriptors, status);
    }
    void ensureStateLevel(i32 level, tStatus& status) override {
        // Level 0 is a silent success: no log entry, no wait and no scripted error.
        if (status.isFatal() || level == 0) return;
        note("ensureStateLevel " + std::to_string(level));
        if (script().gate != nullptr) {
            if (script().entered != nullptr) script().entered->store(true);
            while (!script().gate->load()) std::this_thread::yield();
        }
        // The same levelError is reported for every nonzero level.
        if (script().levelError != 0) QO_SET_STATUS(status, script().levelError);
    }
    void registerSnoopedRegMaps(const qoifw::ContextInterface*, const qoifw::ContextInterface*,
                                tStatus& status) override {
        if (status.isNotFatal()) note("registerSnoopedRegMaps");
    }
    void reinitializeAndVerify(tStatus& status) override {
        if (status.isFatal()) return;
        note("reinitializeAndVerify");
        // Verification shares levelError with ensureStateLevel, so one field fails both.
        if (script().levelError != 0) QO_SET_STATUS(status, script().levelError);
    }
    wqtk::iFlashPartitionManager* getCalFlashManager() override {
        // The fake's own address serves only as a non-null result; the object is not a flash
        // partition manager.
        return script().hasFlash ? reinterpret_cast<wqtk::iFlashPartitionManager*>(this) : nullptr;
    }
    rfplatki::FlashId getIdentity() override { return script().identity; }
    u64 getSerialNumber() override { return script().serial; }
    // The upper 32 bits of the serial: serial 0x0000000500000001 gives 5.
    u32 getCapabilityWord() override { return static_cast<u32>(script().serial >> 32); }
    // E.g. base 2 gives 0x42.
    u32 getCapabilityByte() override { return 0x40 + base_; }
    // Index 0 gives 0x1000 plus the base and index 1 gives 0x2000 plus the base; any higher index
    // sets kStatusBadSize and returns kNoValue.
    u32 getCapabilityField(u32 index, tStatus& status) override {
        if (status.isFatal()) return kNoValue;
        if (index > 1) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
            return kNoValue;
        }
        return 0x1000 * (index + 1) + base_;
    }
    void getCapabilityPair(u32 selector, u32& current, u32& oldest) override {
        // Only the selector's low bit picks one of the two pairs, so selector 2 reads pair 0.
        current = pairs_[selector & 1][0];
        oldest = pairs_[selector & 1][1];
    }
    void setCapabilityPair(u32 selector, u32 current, u32 oldest, tStatus& status) override {
        // A fatal status leaves both pairs unchanged.
        if (status.isFatal()) return;
        pairs_[selector & 1][0] = current;
        pairs_[selector & 1][1] = oldest;
    }
    void commitCapabilities(tStatus& status) override {
        if (status.isNotFatal()) note("commitCapabilities");
    }
    void handleInterrupt(tAccessoryInterruptInfo& info, tStatus& status) override {
        if (status.isFatal()) return;
        note("handleInterrupt");
        if (script().interruptError != 0) {
            QO_SET_STATUS(status, script().interruptError);
            return;
        }
        info = script().interrupt;
        // Answered once: the sources are re-armed.
        script().interrupt = tAccessoryInterruptInfo{};
    }

    u32 base() const { return base_; }

  private:
    void note(const std::string& what) { FakeWorld::get().log.push_back(std::to_string(base_) + " " + what); }

    // Read live, so a test can change what the accessory finds after it was built.
    FakeScript& script() { return FakeWorld::get().scripts[base_]; }

    u32 base_;
    u32 pairs_[2][2] = {{0, 0}, {0, 0}};
};

// Builds a fake for every type code the tests use; refuses the rest.
inline iAccessoryDevice* createFake(const tAccessoryCreateArgs& args, tStatus& status) {
    // The fake is built with the caller's status, so a scripted construction error reaches the
    // creator's caller through it.
    return new (status, true) FakeAccessory(args, status);
}
inline tAccessoryCreator fakeLookup(u64 typeCode) {
    // All four types share one creator, so a fake's behaviour depends only on its base and never
    // on its type code.
    switch (typeCode) {
        case tAccessoryDescriptor::kTypeGrovanHead:
        case tAccessoryDescriptor::kTypeMorvexSwitch:
        case tAccessoryDescriptor::kTypeSulmarHead:
        case tAccessoryDescriptor::kTypeDrevikHead:
            return &createFake;
        default:
            return nullptr;
    }
}

// The basecard's port links as the factory sees them: the descriptor of what answers on RF port 0.
class FakePortLinks final : public iAccessoryPortLinks {
  public:
    void connectAccessoryPort(u8 port, tAccessoryDescriptor& descriptor, tStatus& status) override {
        if (status.isFatal()) return;
        // Port 1 yields port1 and every other port yields port0.
        descriptor = port == 1 ? port1 : port0;
    }
    // Only counted: the status is left as passed.
    void resetAccessoryEndpoint(u8, tStatus&) override { resets++; }
    bool cardAnswers() override { return answers; }
    // Always hands back port0, ignoring the incoming descriptor and status, and counts the call.
    void refreshAccessoryLink(tAccessoryDescriptor& descriptor, tStatus&) override {
        refreshes++;
        descriptor = port0;
    }
    tAccessoryDescriptor port0{};
    tAccessoryDescriptor port1{};
    int refreshes = 0;
    int resets = 0;
    bool answers = true;  // what the presence check finds
};

}  // namespace factorytest

/*
 * Runs random but ordered ioctl sequences for the list-mode, instrument block I/O and routing
 * groups on one open file. runOne picks a group at random, and run dispatches to the group's
 * method. Each method issues its calls through client wrappers and passes each result to note,
 * which tallies successes per code and in total, and it returns how many calls it made. Every
 * random choice comes from rng_ through below and chance, so the same seed replays the same
 * sequences. Any group may stop partway, leaving commits, mappings or routes open for the file's
 * close.
 */
#include "tests/fuzz/sequences.h"

#include <cstring>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_records.h"
#include "core/routing/routing_types.h"
#include "host/kal/platform_control.h"
#include "tools/vexak-sim/arm_client.h"
#include "tools/vexak-sim/ioctl_client.h"
#include "tools/vexak-sim/listmode.h"

namespace fuzztest {

namespace rec = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;

namespace {

// The snooped map of the virtual card and two of its registers (by name: their first field).
constexpr const char* kSnoopedMap = "If_IfCommonRegMap_IfSetupWin_IfSetupRegMap";
constexpr uint32_t kSnoopedRegisters[] = {0xC76EA0, 0x003674};

// BAR 0 of the virtual basecard: image memory no model answers for, and the bridge's read-only
// registers (geometry, channel base), whose bytes a client may try to store into.
constexpr uint64_t kScratch = 0xE0000;
constexpr uint64_t kScratchSize = 0x10000;
// Offsets of the bridge's read-only registers; visa adds 0 to 3 to these so that each of their
// bytes gets stored into.
constexpr uint64_t kBridgeReadOnly[] = {0x0C, 0x1C};

// Terminals of the reference topography that routes exist between, and some that do not exist.
constexpr uint32_t kTerminals[] = {22, 23, 45, 148, 249, 250, 0, 7, 300, 0xFFFFFFFF};

}  // namespace

// Only successes are tallied; failures leave both counts unchanged. The returned flag lets a
// sequence branch on the outcome.
bool SequenceDriver::note(uint32_t code, const ioctlclient::Result& result) {
    if (result.ok()) {
        ++succeeded_[code];
        ++total_;
    }
    return result.ok();
}

uint64_t SequenceDriver::runOne(const hostharness::File& file) {
    // Each group is chosen about a third of the time.
    switch (below(3)) {
        case 0: return run(SequenceGroup::kListMode, file);
        case 1: return run(SequenceGroup::kVisa, file);
        default: return run(SequenceGroup::kRouting, file);
    }
}

uint64_t SequenceDriver::run(SequenceGroup group, const hostharness::File& file) {
    switch (group) {
        case SequenceGroup::kListMode: return listMode(file);
        case SequenceGroup::kVisa: return visa(file);
        case SequenceGroup::kRouting: return routing(file);
    }
    // Reached only for a value cast into the enum that names none of its groups.
    return 0;
}

// Name the engine (now and then a path that names none, or a second time), deploy, open a commit,
// compile steps of snooped register writes, trigger waits and events, close it, fetch the list,
// commit, initiate and abort; any step may be the last.
uint64_t SequenceDriver::listMode(const hostharness::File& file) {
    // Both clients use the same harness and file, so register writes land on the same open as the
    // list-mode calls.
    listmodeclient::Client lm(harness_, file);
    armclient::Client regs(harness_, file);
    uint64_t calls = 0;
    std::vector<listmodeclient::PathElement> path = listmodeclient::enginePath();
    // In 10% of runs the engine path becomes a single element: half of those use 2404 and the rest
    // any value below 3000. After that, 5% of runs clear the path entirely.
    if (chance(10)) path = {{static_cast<uint16_t>(chance(50) ? 2404 : below(3000)), 0, 0}};
    if (chance(5)) path.clear();
    note(codes::listmode_setContext, lm.setContext(path));
    ++calls;
    if (chance(5)) return calls;
    // The first deploy argument is random; the second is zero half the time.
    note(codes::listmode_deployListSettings, lm.deploy(rng_(), chance(50) ? 0 : rng_()));
    ++calls;
    // When the commit does not open, 70% of runs stop here. The +1 counts the failed call, which
    // the skipped increment would otherwise have counted.
    if (!note(codes::listmode_startCommitSnooping, lm.startCommit()) && chance(70)) return calls + 1;
    ++calls;
    // Zero to five steps are compiled. Step indices usually run 0, 1, 2, but 10% of them are
    // random.
    const uint64_t steps = below(6);
    for (uint64_t s = 0; s < steps; ++s) {
        note(codes::listmode_setListStepUnderCompile, lm.step(chance(90) ? s : rng_()));
        ++calls;
        const uint64_t body = below(5);
        for (uint64_t i = 0; i < body; ++i) {
            // Cases 0 and 1 each take a quarter of the draws. The default branch takes the other
            // half and writes a value of 0 or 1 to one of the two snooped registers, with a random
            // flag.
            switch (below(4)) {
                case 0:
                    note(codes::listmode_waitForListTrigger, lm.waitForTrigger(static_cast<uint8_t>(below(20))));
                    break;
                case 1:
                    note(codes::listmode_generateListEvent, lm.generateEvent(static_cast<uint8_t>(below(20))));
                    break;
                default:
                    note(codes::arm_write, regs.write(kSnoopedMap, kSnoopedRegisters[below(2)],
                                                      static_cast<uint32_t>(below(2)), chance(50)));
                    break;
            }
            ++calls;
        }
        if (chance(5)) return calls;  // the commit stays open for the close
    }
    note(codes::listmode_stopCommitSnooping, lm.stopCommit());
    ++calls;
    std::vector<uint64_t> words;
    // 70% of runs fetch the list, counted as two calls. The rest ask for contents with a second
    // argument below 8, counted as one.
    if (chance(70)) {
        note(codes::listmode_getBufferContents, lm.fetch(words));
        calls += 2;
    } else {
        note(codes::listmode_getBufferContents, lm.contents(words, static_cast<uint32_t>(below(8))));
        ++calls;
    }
    note(codes::listmode_commit, lm.commit());
    ++calls;
    // 20% of runs stop after the commit, so the list is never initiated.
    if (chance(20)) return calls;
    note(codes::listmode_initiate, lm.initiate());
    ++calls;
    bool done = false;
    uint64_t step = 0;
    // These results are not passed to note, so they add to calls but never to the success tallies.
    lm.done(done);
    lm.stepInProgress(step);
    calls += 2;
    // 15% of runs skip the abort, leaving the initiated list for the close.
    if (chance(85)) {
        note(codes::listmode_abort, lm.abort());
        ++calls;
    }
    return calls;
}

// Initialize, look at the spaces, move blocks through BAR 0's scratch memory and the configuration
// space (and try stores of every width into the bridge's read-only registers), then finalize; the
// finalize may be left for the close.
uint64_t SequenceDriver::visa(const hostharness::File& file) {
    ioctlclient::Caller caller(harness_, file);
    uint64_t calls = 0;
    {
        // Value-initialised records, so every field not set below is zero.
        rec::tIn_visapxipluginapalcodegen_initialize in{};
        rec::tOut_visapxipluginapalcodegen_initialize out{};
        note(codes::visapxipluginapalcodegen_initialize, caller.call(codes::visapxipluginapalcodegen_initialize, in, out));
        ++calls;
    }
    // One 512-byte buffer serves every transfer; it and its UserRange live for the whole function,
    // so the address passed in each record stays valid.
    std::vector<uint8_t> buffer(512, 0);
    hostkal::UserRange user(buffer.data(), buffer.size());
    const uint64_t transfers = below(8);
    for (uint64_t t = 0; t < transfers; ++t) {
        // 20% of the loop's iterations query a space number from 0 to 8 instead of transferring.
        if (chance(20)) {
            rec::tIn_visapxipluginapalcodegen_getSpaceInfo in{};
            in.space = static_cast<uint8_t>(below(9));
            rec::tOut_visapxipluginapalcodegen_getSpaceInfo out{};
            note(codes::visapxipluginapalcodegen_getSpaceInfo, caller.call(codes::visapxipluginapalcodegen_getSpaceInfo, in, out));
            ++calls;
            continue;
        }
        static constexpr uint32_t kWidths[] = {1, 2, 4, 8, 3, 0};
        // 90% of transfers use an ordinary width of 1, 2, 4 or 8. The rest use 3 or 0, both at the
        // edges.
        const uint32_t width = kWidths[chance(90) ? below(4) : 4 + below(2)];
        rec::tIn_visapxipluginapalcodegen_writeBlock in{};
        bool write = chance(50);
        // Rolls 0 to 5 (60%) hit 8-byte-aligned scratch memory in space 0. Rolls 6 and 7 (20%)
        // read dword-aligned configuration space 6. Rolls 8 and 9 (20%) force a write into the
        // bridge's read-only registers.
        const uint64_t roll = below(10);
        if (roll < 6) {
            in.space = 0;
            in.offset = kScratch + below(kScratchSize / 8) * 8;
        } else if (roll < 8) {
            in.space = 6;
            // The mask clears the low two bits; for example, 0x47 becomes 0x44.
            in.offset = below(0x100) & ~uint64_t{3};
            write = false;  // the function's own configuration is left alone
        } else {
            in.space = 0;
            in.offset = kBridgeReadOnly[below(2)] + below(4);
            write = true;
        }
        in.width = width;
        in.increment = static_cast<uint8_t>(below(2));
        in.count = chance(90) ? below(64) : rng_();
        // Width 0 counts as 1 for this check. For example, width 8 with count 65 needs 520 bytes,
        // more than 512, so in 90% of such cases the count drops to 64. Width 8 with count 63
        // needs 504 and is kept.
        if (in.count * (width == 0 ? 1 : width) > buffer.size() && chance(90)) in.count = buffer.size() / 8;
        // Offsets below kScratch in space 0 come only from the bridge registers. Their count
        // becomes 1 when it was 0, and otherwise 1 or 2.
        if (in.space == 0 && in.offset < kScratch) in.count = in.count == 0 ? 1 : 1 + below(2);
        in.buffer = ioctlclient::userAddress(buffer.data());
        in.mode = chance(95) ? 0 : static_cast<uint32_t>(rng_());
        // The buffer is refilled with random bytes before every transfer, so writes store fresh
        // data and reads overwrite it.
        for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng_());
        if (write) {
            rec::tOut_visapxipluginapalcodegen_writeBlock out{};
            note(codes::visapxipluginapalcodegen_writeBlock, caller.call(codes::visapxipluginapalcodegen_writeBlock, in, out));
        } else {
            rec::tIn_visapxipluginapalcodegen_readBlock read{};
            // The read record is filled with the first sizeof read bytes of the write record, so
            // it takes the values just chosen wherever the two records share their layout.
            std::memcpy(&read, &in, sizeof read);
            rec::tOut_visapxipluginapalcodegen_readBlock out{};
            note(codes::visapxipluginapalcodegen_readBlock, caller.call(codes::visapxipluginapalcodegen_readBlock, read, out));
        }
        ++calls;
    }
    // 15% of runs skip the finalize, leaving it for the close.
    if (chance(85)) {
        rec::tIn_visapxipluginapalcodegen_finalize in{};
        rec::tOut_visapxipluginapalcodegen_finalize out{};
        note(codes::visapxipluginapalcodegen_finalize, caller.call(codes::visapxipluginapalcodegen_finalize, in, out));
        ++calls;
    }
    return calls;
}

// Calculate routes between known terminals (and ones that do not exist), then reserve, program, read
// the path, unprogram, unreserve and destroy each in turn; any route may be left as it is.
uint64_t SequenceDriver::routing(const hostharness::File& file) {
    ioctlclient::Caller caller(harness_, file);
    uint64_t calls = 0;
    // One to three seeds are created, each zeroed first. Each seed's cost and inversion constraint
    // are nonzero only 20% of the time.
    std::vector<qoark::RouteCalculationSeedBase> seeds(1 + below(3));
    for (auto& s : seeds) {
        s = {};
        s.terminalId = kTerminals[below(std::size(kTerminals))];
        s.initialCost = static_cast<uint32_t>(chance(80) ? 0 : below(100));
        s.inversionConstraint = static_cast<uint8_t>(chance(80) ? 0 : below(3));
    }
    std::vector<uint32_t> destinations(1 + below(4));
    for (auto& d : destinations) d = kTerminals[below(std::size(kTerminals))];
    // The results vector usually has eight slots. Otherwise it has one or none, and none sends a
    // zero pointer with zero capacity.
    std::vector<qoark::RoutePossibilityBase> results(chance(90) ? 8 : below(2));
    std::vector<qoark::RouteConflict> conflicts(1 + below(3));
    std::vector<uint32_t> terminals(16);
    hostkal::UserRange r1(seeds.data(), seeds.size() * sizeof seeds[0]);
    hostkal::UserRange r2(destinations.data(), destinations.size() * sizeof destinations[0]);
    std::optional<hostkal::UserRange> r3;
    // The range is made only for a non-empty vector.
    if (!results.empty()) r3.emplace(results.data(), results.size() * sizeof results[0]);
    hostkal::UserRange r4(conflicts.data(), conflicts.size() * sizeof conflicts[0]);
    hostkal::UserRange r5(terminals.data(), terminals.size() * sizeof terminals[0]);

    rec::tIn_routing_calculateRoute in{};
    in.calculationArgument = 0xF0 + below(4);
    in.seeds = ioctlclient::userAddress(seeds.data());
    in.seedCount = static_cast<uint32_t>(seeds.size());
    in.terminals = ioctlclient::userAddress(destinations.data());
    in.terminalCount = static_cast<uint32_t>(destinations.size());
    in.calculationOption = static_cast<uint32_t>(below(2));
    in.possibilities = results.empty() ? 0 : ioctlclient::userAddress(results.data());
    in.possibilityCapacity = static_cast<uint32_t>(results.size());
    rec::tOut_routing_calculateRoute out{};
    ++calls;
    // When the calculation fails, the sequence ends; calls already counts the failed call.
    if (!note(codes::routing_calculateRoute, caller.call(codes::routing_calculateRoute, in, out))) return calls;
    // The smaller of the reported count and the vector size, so an oversized report never reads
    // past results. For example, 12 reported with 8 slots gives 8.
    const uint32_t count = out.possibilityCount < results.size() ? out.possibilityCount
                                                                  : static_cast<uint32_t>(results.size());
    for (uint32_t i = 0; i < count; ++i) {
        // 5% of routes use a random id instead of the one the calculation returned.
        const uint32_t id = chance(95) ? results[i].routeId : static_cast<uint32_t>(rng_());
        rec::tIn_routing_reserveRoute reserve{};
        reserve.routeId = id;
        reserve.conflicts = ioctlclient::userAddress(conflicts.data());
        reserve.conflictCapacity = static_cast<uint32_t>(conflicts.size());
        rec::tOut_routing_reserveRoute reserved{};
        note(codes::routing_reserveRoute, caller.call(codes::routing_reserveRoute, reserve, reserved));
        ++calls;
        // Program, unprogram, unreserve and destroy are all sent with the same programRoute-shaped
        // record {id, 0}; only the code differs.
        auto byId = [&](uint32_t code) {
            rec::tIn_routing_programRoute idIn{id, 0};
            rec::tOut_routing_programRoute idOut{};
            note(code, caller.call(code, idIn, idOut));
            ++calls;
        };
        if (chance(80)) byId(codes::routing_programRoute);
        if (chance(30)) {
            rec::tIn_routing_getRouteTerminalPath pathIn{};
            pathIn.routeId = id;
            pathIn.terminals = ioctlclient::userAddress(terminals.data());
            // The capacity is anywhere from 0 to 16, zero included.
            pathIn.terminalCapacity = static_cast<uint32_t>(below(terminals.size() + 1));
            rec::tOut_routing_getRouteTerminalPath pathOut{};
            note(codes::routing_getRouteTerminalPath, caller.call(codes::routing_getRouteTerminalPath, pathIn, pathOut));
            ++calls;
        }
        if (chance(10)) continue;  // left reserved (and programmed) for the close
        // Each teardown step runs independently 80% of the time, so any of them may be skipped,
        // for example a destroy without an unreserve.
        if (chance(80)) byId(codes::routing_unprogramRoute);
        if (chance(80)) byId(codes::routing_unreserveRoute);
        if (chance(80)) byId(codes::routing_destroyRoute);
    }
    // 10% of runs reset a terminal drawn from the same list, with an argument from 0 to 2.
    if (chance(10)) {
        rec::tIn_routing_resetTerminal reset{};
        reset.terminalId = kTerminals[below(std::size(kTerminals))];
        reset.resetArgument = static_cast<uint32_t>(below(3));
        rec::tOut_routing_resetTerminal resetOut{};
        note(codes::routing_resetTerminal, caller.call(codes::routing_resetTerminal, reset, resetOut));
        ++calls;
    }
    return calls;
}

}  // namespace fuzztest

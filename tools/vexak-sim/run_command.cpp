// vexak-sim run: prints the instrument run (instrument_run.h) as text or as one JSON document.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/vexak-sim/instrument_run.h"
#include "tools/vexak-sim/json_out.h"
#include "tools/vexak-sim/status_meaning.h"

// Declared weak so the program still links when no driver entry is built in; its address is then
// null, and that is what goes to the run below.
extern "C" i32 nQOAPAL200_driverEntry(nQOKAL200_tDriverOperations* operations) __attribute__((weak));

namespace {

// Formats at least four uppercase hex digits, zero-padded: 0x1A2 becomes "01A2". Wider values keep
// all their digits, and the 24-byte buffer holds the 16 digits of any uint64_t.
std::string hexDigits(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%04" PRIX64, value);
    return text;
}

// Prints one line of every stored status with its meaning, and adds " (clean)" when the set as a
// whole reports clean.
void printStatuses(const char* title, const instrumentrun::Statuses& s) {
    const auto m = [](int64_t status) { return simstatus::withMeaning(status); };
    std::printf("%s: flash %s, basecard %s, daughtercard %s, FPGA load %s, FPGA context %s, instruction "
                "framework %s, discovery %s, its resources %s%s\n",
                title, m(s.flash).c_str(), m(s.basecard).c_str(), m(s.daughtercard).c_str(), m(s.fpgaLoad).c_str(),
                m(s.fpgaContext).c_str(), m(s.instructionFramework).c_str(), m(s.discovery).c_str(),
                m(s.resources).c_str(), s.clean() ? " (clean)" : "");
}

}  // namespace

// Returns 2 for an unknown model before anything runs; otherwise it returns the report's exit
// code, in either output format. The head flashes are moved into the run, so the caller's vector
// is left empty.
int instrumentRun(const std::string& model, bool json, const std::string& head, const std::string& fail,
                  std::vector<std::shared_ptr<hosthw::storage::Medium>> headFlashes) {
    auto card = hosthw::VirtualBasecard::make(model);
    if (!card) {
        jsonout::complain("", "unknown model " + simtext::quoted(model) + " (varnel, tessor or pellin)");
        return 2;
    }
    const instrumentrun::Report r = instrumentrun::run(nQOAPAL200_driverEntry, *card, {head, fail, std::move(headFlashes)});
    // The JSON path returns early, so the report goes out as one document and none of the text
    // lines below are printed.
    if (json) {
        jsonout::emit(instrumentrun::document(r));
        return r.exitCode();
    }
    // Head and failing stage are shown only when set; the empty-string pairs keep the argument
    // count fixed for the format.
    std::printf("vexak-sim run: basecard model %s%s%s%s%s\n", r.model.c_str(), r.head.empty() ? "" : ", head ",
                r.head.c_str(), r.fail.empty() ? "" : ", failing stage ", r.fail.c_str());
    std::printf("driver: %s; plug: %s (%s)\n", r.loaded ? "loaded" : "not loaded", r.bound ? "bound" : "not bound",
                simstatus::withMeaning(r.plugCode).c_str());
    std::printf("start: %.3f ms on the virtual clock; every wait booked to the stage that made it\n",
                static_cast<double>(r.startNs) / 1e6);
    // The header widths match the row format: "slept ms (n)" is 17 wide, because each row prints
    // 11 for the milliseconds, then " (", 3 for the count and ")".
    std::printf("  %-13s %10s %10s %8s %10s %17s %17s %10s  %s\n", "stage", "first ms", "last ms", "accesses",
                "waited ms", "slept ms (n)", "timed out ms (n)", "polled ms", "mandated wait");
    const auto ms = [](uint64_t ns) { return static_cast<double>(ns) / 1e6; };
    uint64_t waited = 0, slept = 0, timedOut = 0, polled = 0;
    for (const auto& s : r.stages) {
        // Any sleep or timeout that the stage's rules do not call for gets its own line before the
        // stage's row. Requests are in microseconds, so 1500 prints as 1.500 ms.
        for (const auto* requests : {&s.sleeps, &s.timeouts})
            for (uint32_t us : *requests)
                if (!stageclock::isMandatedWait(s.stage, us))
                    std::printf("  %-13s a wait of %.3f ms that no rule asks for\n", stageclock::stageName(s.stage),
                                us / 1e3);
        std::printf("  %-13s %10.3f %10.3f %8" PRIu64 " %10.3f %11.3f (%3zu) %11.3f (%3zu) %10.3f  %s\n",
                    stageclock::stageName(s.stage), ms(s.firstNs), ms(s.lastNs), s.accesses, ms(s.waitedNs()),
                    ms(s.sleptNs), s.sleeps.size(), ms(s.timedOutNs), s.timeouts.size(), ms(s.polledNs),
                    stageclock::mandateOf(s.stage, r.headOnFirstPort()).c_str());
        // When VEXAK_SIM_SLEEPS is set to any value, the raw microsecond requests follow each row
        // on a line of their own.
        if (std::getenv("VEXAK_SIM_SLEEPS") != nullptr) {
            for (uint32_t us : s.sleeps) std::printf(" %u", us);
            for (uint32_t us : s.timeouts) std::printf(" timed out after %u", us);
            std::printf("\n");
        }
        // These totals feed the "all stages" row; waitedNs() is summed rather than slept plus
        // timed out, so the row matches the per-stage waited column.
        waited += s.waitedNs();
        slept += s.sleptNs;
        timedOut += s.timedOutNs;
        polled += s.polledNs;
    }
    // The blank %5s fields sit under the per-stage counts, which are not totalled.
    std::printf("  %-13s %10s %10s %8s %10.3f %11.3f %5s %11.3f %5s %10.3f  (of the %.3f ms start)\n", "all stages",
                "", "", "", ms(waited), ms(slept), "", ms(timedOut), "", ms(polled), ms(r.startNs));
    if (r.removal) {
        const auto& m = *r.removal;
        // The count, not the sum: the polls' sleeps are virtual time that no one waited, and beside the
        // start's figures their sum would read as a wait of minutes.
        std::printf("removal: the driver polled the device's state %zu time(s)", m.sleeps.size());
        // An interval of 0 leaves out the sleep clause, so the line reads only as a count of
        // polls.
        if (m.interval() != 0)
            std::printf(", each after a sleep of %.3f ms on the virtual clock,", m.interval() / 1e3);
        std::printf(" until %s\n", instrumentrun::kRemovalWaitedFor);
        std::printf(
            "  (virtual time that no one waited: each sleep returns at once, so the count, unlike the "
            "start's figures, varies from run to run)\n");
    }
    // Statuses are only there when the card was bound; a failed start prints the reason in their
    // place.
    if (r.bound)
        printStatuses("stored statuses", r.statuses);
    else
        std::printf("stored statuses: none, start failed and the card was not taken\n");
    // Each accessory with what it hangs under: a port of the basecard, or a port of the head on a port.
    for (const auto& a : r.accessories) {
        // Only the low 16 bits of the upstream product code are used for the lookup. A match means
        // the accessory sits on a basecard port; anything else is taken as a head on a port.
        const auto* board = nVEXAK000::board::findIdentityBySubsystem(static_cast<u16>(a.upstreamProductCode));
        const std::string under =
            board != nullptr ? std::string("the basecard (") + board->name + ")"
                             : "the head on port " + std::to_string(a.upstreamPort) + " (product code 0x" +
                                   hexDigits(a.upstreamProductCode) + ")";
        std::printf("accessory: product code 0x%04" PRIX64 " on port %u of %s, serial number 0x%" PRIX64
                    ", state levels 0-4: %s\n",
                    a.productCode, a.port, under.c_str(), a.serialNumber, simstatus::withMeaning(a.levels).c_str());
    }
    for (const auto& head : r.unreadHeads) std::printf("not brought up: %s\n", head.c_str());
    for (const auto& m : r.switches) {
        std::printf("Morvex switch on the head on port %d: position %" PRId64 " on the board", m.head,
                    m.position);
        // A negative committed value means no commit position was read, so the clause is left out.
        if (m.committed >= 0) std::printf(", %" PRId64 " after the client's commit", m.committed);
        std::printf("\n");
    }
    // A negative code means no attenuator reading, and nothing is printed.
    if (r.headAttenuatorCode >= 0)
        std::printf("head's first receive attenuator code after its commit: %" PRId64 "\n", r.headAttenuatorCode);
    if (!r.initialization.empty()) {
        // Types 0 to 2 are the levels the call checks; the run asks 3 and 4 too, which do not exist.
        static const char* const kTypes[] = {"basecard and daughter card", "basecard", "daughter card"};
        std::printf("initialization status by type:");
        // Every entry but the first is preceded by a comma. Types from 3 up get the refused label
        // instead of a name.
        for (size_t type = 0; type < r.initialization.size(); ++type)
            std::printf("%s %zu (%s) %s", type ? "," : "", type, type < 3 ? kTypes[type] : "no such type, refused",
                        simstatus::withMeaning(r.initialization[type]).c_str());
        std::printf("\n");
    }
    for (const auto& s : r.steps) {
        // Check steps made no ioctl, so they report only pass or fail from the virtual card.
        if (s.check)
            std::printf("  %-46s no ioctl: checked on the virtual card, %s\n", s.name.c_str(),
                        s.ok() ? "passed" : "FAILED");
        else
            std::printf("  %-46s ioctl %s, status %s%s%s%s%s\n", s.name.c_str(), simstatus::withMeaning(s.ioctl).c_str(),
                        simstatus::withMeaning(s.status).c_str(),
                        s.ioctl == 0 && s.status == s.expected ? "" : ", expected ",
                        s.ioctl == 0 && s.status == s.expected ? "" : simstatus::withMeaning(s.expected).c_str(),
                        s.fault.empty() ? "" : ", but ", s.fault.c_str());
        if (!s.detail.empty()) std::printf("  %-46s %s\n", "", s.detail.c_str());
    }
    // The after-reset statuses are printed only when steps ran.
    if (!r.steps.empty()) printStatuses("after the reset", r.afterReset);
    const auto& u = r.unload;
    std::printf("unplug: %s; unload: %s, %" PRIu64 " allocation(s), %" PRIu64 " byte(s) still live\n",
                r.unplugged ? "removed" : "nothing to unplug", u.clean() ? "clean" : "problems",
                u.allocations.liveBlocks, u.allocations.liveBytes);
    for (const auto& p : r.problems) std::printf("problem: %s\n", p.c_str());
    for (const auto& p : u.problems) std::printf("problem: %s\n", p.c_str());
    // The failure reason is printed only for a non-zero exit code, the same code this function
    // returns.
    if (r.exitCode() != 0) std::printf("failed: %s\n", r.failure().c_str());
    return r.exitCode();
}

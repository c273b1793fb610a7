// vexak-sim ifw: plugs the virtual basecard and prints the instruction-framework context tree that the
// driver discovered at start through the register port (uid, version, instance, subsystem and base
// address, indented by depth), then unplugs and unloads.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/vexak-sim/ifw_tree.h"
#include "tools/vexak-sim/json_out.h"
#include "tools/vexak-sim/shown.h"

extern "C" i32 nQOAPAL200_driverEntry(nQOKAL200_tDriverOperations* operations) __attribute__((weak));

int ifwTree(const std::string& model, bool json) {
    auto card = hosthw::VirtualBasecard::make(model);
    if (!card) {
        jsonout::complain("ifw", "unknown model " + simtext::quoted(model) + "");
        return 2;
    }
    const ifwtree::Report report = ifwtree::discover(nQOAPAL200_driverEntry, *card);
    const bool failed = !report.problems.empty();
    if (json) {
        jsonout::emit(ifwtree::document(report));
        return failed ? 1 : 0;
    }
    for (const auto& p : report.problems) std::fprintf(stderr, "vexak-sim ifw: %s\n", p.c_str());
    if (!report.nodes.empty()) {
        std::printf("instruction-framework contexts of %s: %zu\n", report.board.c_str(), report.nodes.size());
        for (const ifwtree::Node& n : report.nodes) {
            std::printf("%*suid %u  version %u (oldest %u)  instance %u  subsystem %u  base 0x%" PRIX64 "\n",
                        2 * n.depth, "", n.uid, n.version, n.oldest, n.instance, n.subsystem, n.base);
        }
    }
    return failed ? 1 : 0;
}

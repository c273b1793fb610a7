// vexak-sim ifw: plugs the virtual basecard and prints the instruction-framework context tree that the
// driver discovered at start through the register port (uid, version, instance, subsystem and base
// address, indented by depth), then unplugs and unloads.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"

extern "C" i32 nQOAPAL200_driverEntry(nQOKAL200_tDriverOperations* operations) __attribute__((weak));

namespace {

struct Node {
    int depth;
    uint16_t uid;
    uint8_t instance;
    uint16_t version;
    uint16_t oldest;
    uint8_t subsystem;
    uint64_t base;
    size_t children;
};

// Pre-order, depth first; a malformed tree cannot loop since discovery builds it from a listing.
void collect(const qoifw::ContextInterface* context, int depth, std::vector<Node>& out) {
    nQOAPALS100::tStatus status;
    const qoifw::ContextInfo info = context->getInfo(status);
    u8 subsystem = 0;
    u64 base = 0;
    context->getSubsystemAndOffset(&subsystem, &base, status);
    qoifw::ContextVector children;
    context->getChildren(children, status);
    out.push_back({depth, info.uid, info.instance, info.version, info.oldestCompatibleVersion, subsystem, base,
                   static_cast<size_t>(children.size())});
    for (const qoifw::ContextInterface* child : children) collect(child, depth + 1, out);
}

std::string jsonNode(const std::vector<Node>& nodes, size_t& at) {
    const Node& n = nodes[at++];
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"uid\":%u,\"instance\":%u,\"version\":%u,\"oldestCompatibleVersion\":%u,\"subsystem\":%u,"
                  "\"baseAddress\":%" PRIu64 ",\"children\":[",
                  n.uid, n.instance, n.version, n.oldest, n.subsystem, n.base);
    std::string out = head;
    for (size_t i = 0; i < n.children; ++i) out += (i ? "," : "") + jsonNode(nodes, at);
    return out + "]}";
}

}  // namespace

int ifwTree(const std::string& model, bool json) {
    std::vector<std::string> problems;
    std::vector<Node> nodes;
    int64_t portCode = 0;
    int64_t discoveryCode = 0;
    std::string boardName = model;

    auto card = hosthw::VirtualBasecard::make(model);
    if (!card) {
        std::fprintf(stderr, "vexak-sim ifw: unknown model '%s'\n", model.c_str());
        return 2;
    }
    boardName = card->function().board().name;
    if (nQOAPAL200_driverEntry == nullptr) {
        problems.push_back("the driver core has no entry point");
    } else {
        hostharness::Harness harness;
        const int32_t loaded = harness.load(nQOAPAL200_driverEntry);
        if (loaded != 0) {
            problems.push_back("the driver failed to load (" + std::to_string(loaded) + ")");
        } else {
            const auto plugged = harness.plug(card->function());
            if (!plugged.bound) {
                problems.push_back("the driver did not take the board: " + plugged.message);
            } else {
                auto* device = static_cast<nVEXAK000::tTessorDevice*>(
                    static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
                portCode = device->getInstructionFrameworkStatus().getCode();
                discoveryCode = device->getDiscoveryStatus().getCode();
                const qoifw::DeviceInstructionFramework* ifw = device->getInstructionFramework();
                if (ifw == nullptr) {
                    problems.push_back("no register port (status " + std::to_string(portCode) + ")");
                } else if (ifw->getRoot() == nullptr) {
                    problems.push_back("discovery failed (status " + std::to_string(discoveryCode) + ")");
                } else {
                    collect(ifw->getRoot(), 0, nodes);
                }
                if (!harness.unplug(card->function())) problems.push_back("unplug did not complete");
            }
            const auto unload = harness.unload();
            for (const auto& p : unload.problems) problems.push_back("unload: " + p);
        }
    }
    const bool failed = !problems.empty();

    if (json) {
        std::string out = "{\"model\":\"" + boardName + "\",\"portStatus\":" + std::to_string(portCode) +
                          ",\"discoveryStatus\":" + std::to_string(discoveryCode) +
                          ",\"contexts\":" + std::to_string(nodes.size()) + ",\"tree\":";
        size_t at = 0;
        out += nodes.empty() ? "null" : jsonNode(nodes, at);
        out += ",\"problems\":[";
        for (size_t i = 0; i < problems.size(); ++i) {
            std::string escaped;
            for (char c : problems[i]) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
            out += (i ? ",\"" : "\"") + escaped + "\"";
        }
        out += "],\"exitCode\":" + std::to_string(failed ? 1 : 0) + "}";
        std::puts(out.c_str());
        return failed ? 1 : 0;
    }

    for (const auto& p : problems) std::fprintf(stderr, "vexak-sim ifw: %s\n", p.c_str());
    if (!nodes.empty()) {
        std::printf("instruction-framework contexts of %s: %zu\n", boardName.c_str(), nodes.size());
        for (const Node& n : nodes) {
            std::printf("%*suid %u  version %u (oldest %u)  instance %u  subsystem %u  base 0x%" PRIX64 "\n",
                        2 * n.depth, "", n.uid, n.version, n.oldest, n.instance, n.subsystem, n.base);
        }
    }
    return failed ? 1 : 0;
}

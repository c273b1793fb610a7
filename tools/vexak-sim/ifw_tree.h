// What vexak-sim ifw shows: the instruction-framework context tree the driver discovered at start,
// flattened in pre-order with each context's depth, and its JSON form. Shared by the command and its
// test.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/basecard/tessor_device.h"
#include "core/platform/qokal_driver.h"
#include "core/regaccess/ifw/device_ifw.h"
#include "host/harness/harness.h"
#include "host/hw/virtual_basecard.h"

namespace ifwtree {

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
inline void collect(const qoifw::ContextInterface* context, int depth, std::vector<Node>& out) {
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

inline std::string jsonNode(const std::vector<Node>& nodes, size_t& at) {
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


struct Report {
    std::string board;
    int64_t portCode = 0;
    int64_t discoveryCode = 0;
    std::vector<Node> nodes;
    std::vector<std::string> problems;
};

// Loads the driver with entry, plugs a virtual basecard of model, collects the tree, unplugs and
// unloads; every failure on the way is a problem of the report.
inline Report discover(i32 (*entry)(nQOKAL200_tDriverOperations*), hosthw::VirtualBasecard& card) {
    Report r;
    r.board = card.function().board().name;
    if (entry == nullptr) {
        r.problems.push_back("the driver core has no entry point");
        return r;
    }
    hostharness::Harness harness;
    const int32_t loaded = harness.load(entry);
    if (loaded != 0) {
        r.problems.push_back("the driver failed to load (" + std::to_string(loaded) + ")");
        return r;
    }
    const auto plugged = harness.plug(card.function());
    if (!plugged.bound) {
        r.problems.push_back("the driver did not take the board: " + plugged.message);
    } else {
        auto* device = static_cast<nVEXAK000::tTessorDevice*>(
            static_cast<nVEXAK000::nQOAPAL000::tPCIDevice*>(plugged.device));
        r.portCode = device->getInstructionFrameworkStatus().getCode();
        r.discoveryCode = device->getDiscoveryStatus().getCode();
        const qoifw::DeviceInstructionFramework* ifw = device->getInstructionFramework();
        if (ifw == nullptr) {
            r.problems.push_back("no register port (status " + std::to_string(r.portCode) + ")");
        } else if (ifw->getRoot() == nullptr) {
            r.problems.push_back("discovery failed (status " + std::to_string(r.discoveryCode) + ")");
        } else {
            collect(ifw->getRoot(), 0, r.nodes);
        }
        if (!harness.unplug(card.function())) r.problems.push_back("unplug did not complete");
    }
    const auto unload = harness.unload();
    for (const auto& p : unload.problems) r.problems.push_back("unload: " + p);
    return r;
}

inline std::string toJson(const Report& r) {
    std::string out = "{\"model\":\"" + r.board + "\",\"portStatus\":" + std::to_string(r.portCode) +
                      ",\"discoveryStatus\":" + std::to_string(r.discoveryCode) +
                      ",\"contexts\":" + std::to_string(r.nodes.size()) + ",\"tree\":";
    size_t at = 0;
    out += r.nodes.empty() ? "null" : jsonNode(r.nodes, at);
    out += ",\"problems\":[";
    for (size_t i = 0; i < r.problems.size(); ++i) {
        std::string escaped;
        for (char c : r.problems[i]) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        out += (i ? ",\"" : "\"") + escaped + "\"";
    }
    out += "],\"exitCode\":" + std::to_string(r.problems.empty() ? 0 : 1) + "}";
    return out;
}

}  // namespace ifwtree

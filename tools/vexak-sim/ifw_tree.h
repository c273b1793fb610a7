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
#include "tools/vexak-sim/status_meaning.h"
#include "tools/vexak-sim/card_eeprom.h"

#include <nlohmann/json.hpp>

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

// The tree below the node at nodes[at] (pre-order), as the document shows it. The tree is walked with a
// stack of its own: its depth is the discovered tree's, and no recursion rests on it.
inline nlohmann::ordered_json jsonTree(const std::vector<Node>& nodes) {
    using Json = nlohmann::ordered_json;
    const auto object = [](const Node& n) {
        return Json{{"uid", n.uid},
                    {"instance", n.instance},
                    {"version", n.version},
                    {"oldestCompatibleVersion", n.oldest},
                    {"subsystem", n.subsystem},
                    {"baseAddress", n.base},
                    {"children", Json::array()}};
    };
    if (nodes.empty()) return nullptr;
    Json root = object(nodes[0]);
    // Each open node's children list and how many children it still waits for.
    std::vector<std::pair<Json*, size_t>> open{{&root["children"], nodes[0].children}};
    for (size_t at = 1; at < nodes.size() && !open.empty(); ++at) {
        while (!open.empty() && open.back().second == 0) open.pop_back();
        if (open.empty()) break;
        --open.back().second;
        Json& added = open.back().first->emplace_back(object(nodes[at]));
        open.emplace_back(&added["children"], nodes[at].children);
    }
    return root;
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
        if (const std::string eeprom = cardeeprom::unread(card, plugged); !eeprom.empty()) {
            r.problems.push_back(eeprom);  // its port and tree say nothing of a card that could not start
        } else if (ifw == nullptr) {
            r.problems.push_back("no register port: status " + simstatus::withMeaning(r.portCode));
        } else if (ifw->getRoot() == nullptr) {
            r.problems.push_back("discovery failed: status " + simstatus::withMeaning(r.discoveryCode));
        } else {
            collect(ifw->getRoot(), 0, r.nodes);
        }
        if (!harness.unplug(card.function())) r.problems.push_back("unplug did not complete");
    }
    const auto unload = harness.unload();
    for (const auto& p : unload.problems) r.problems.push_back("unload: " + p);
    return r;
}

inline nlohmann::ordered_json document(const Report& r) {
    return {{"model", r.board},
            {"portStatus", r.portCode},
            {"discoveryStatus", r.discoveryCode},
            {"portStatusMeaning", simstatus::meaning(r.portCode)},
            {"discoveryStatusMeaning", simstatus::meaning(r.discoveryCode)},
            {"contexts", r.nodes.size()},
            {"tree", jsonTree(r.nodes)},
            {"problems", r.problems},
            {"exitCode", r.problems.empty() ? 0 : 1}};
}

inline std::string toJson(const Report& r) {
    return document(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ifwtree

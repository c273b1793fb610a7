/*
 * Implements the context tree's nodes and a printer for it. Every ContextInterface default sets
 * kStatusNotSupported and returns zeros or null, so only Context answers. A Context holds one
 * block's identity, subsystem and base address plus an array of child pointers; it turns offsets
 * into instructions and searches its children linearly. DebugPrinter walks a tree from its root
 * depth first, writing each node as a brace-delimited record with its info and a Children list,
 * and keeps one indentation buffer whose single terminator moves with depth.
 */
#include "core/regaccess/ifw/context.h"

#include "core/platform/codes/platform_codes.h"
#include "core/platform/debug.h"
#include "core/regaccess/ifw/ifw_codes.h"
#include "core/regaccess/ifw/version_compatibility.h"

namespace qoifw {

using nQOAPALS100::tStatus;

// ---- Defaults of the interface ----------------------------------------------------------------------

ReadInstruction ContextInterface::contextualizeRead(u64, tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    return {0, 0};
}
WriteInstruction ContextInterface::contextualizeWrite(u64, u64, tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    return {0, 0, 0};
}
ContextInfo ContextInterface::getInfo(tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    return {0, 0, 0, 0};
}
void ContextInterface::getSubsystemAndOffset(u8*, u64*, tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void ContextInterface::checkVersion(u16, u16, bool, bool*, bool*, tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
const ContextInterface* ContextInterface::getChild(u16, u8, tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
    return nullptr;
}
void ContextInterface::getChildrenWithUid(u16, ContextVector&, tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}
void ContextInterface::getChildren(ContextVector&, tStatus& status) const {
    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
}

// ---- Context ----------------------------------------------------------------------------------------

Context::~Context() {
    // Only the pointer array is freed; the child contexts it points to are not deleted here.
    if (children != nullptr) nQOAPALS100::freeArray(children);
}

void Context::initialize(u8 subsystem, u64 base, u16 kind, u8 which, u16 blockVersion, u16 oldest,
                         const ContextInterface** array, u64 count) {
    // Passing the array already held keeps it alive; any other array replaces the old one and
    // frees it, so a Context can be initialized again without leaking.
    if (children != nullptr && children != array) nQOAPALS100::freeArray(children);
    subsystemId = subsystem;
    baseAddress = base;
    uid = kind;
    instance = which;
    version = blockVersion;
    oldestCompatibleVersion = oldest;
    children = array;
    childCount = count;
}

// No bounds check: the block's registers are the caller's business, and the status is not consulted.
ReadInstruction Context::contextualizeRead(u64 offset, tStatus&) const {
    return {subsystemId, baseAddress + offset};
}

WriteInstruction Context::contextualizeWrite(u64 offset, u64 data, tStatus&) const {
    return {subsystemId, baseAddress + offset, data};
}

// Ignores the status and cannot fail, so callers such as getChild can pass a scratch status.
ContextInfo Context::getInfo(tStatus&) const {
    return {uid, instance, version, oldestCompatibleVersion};
}

void Context::getSubsystemAndOffset(u8* subsystem, u64* base, tStatus& status) const {
    // A status that is already fatal leaves both outputs untouched; a null pointer skips just that
    // output.
    if (status.isFatal()) return;
    if (subsystem != nullptr) *subsystem = subsystemId;
    if (base != nullptr) *base = baseAddress;
}

void Context::checkVersion(u16 requesterVersion, u16 requesterOldest, bool reportIncompatibility, bool* targetTooOld,
                           bool* requesterTooOld, tStatus& status) const {
    if (status.isFatal()) return;
    // Without a report the flags are the only answer, so both must have a place to go.
    if (!reportIncompatibility && (targetTooOld == nullptr || requesterTooOld == nullptr)) {
        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);
        return;
    }
    // With reportIncompatibility false the two too-old codes are passed as 0, so only the flags
    // carry an incompatibility.
    const tVersionCompatibility result(
        requesterVersion, requesterOldest, version, oldestCompatibleVersion,
        reportIncompatibility ? static_cast<i32>(kStatusTargetTooOld) : 0,
        reportIncompatibility ? static_cast<i32>(kStatusRequesterTooOld) : 0,
        static_cast<i32>(nQOAPALS100::kStatusBadSize), static_cast<i32>(nQOAPALS100::kStatusInvalidParameter));
    // The caller's status changes only when the result carries a nonzero code; the flags are still
    // written when their pointers are set, also after a code was reported.
    if (result.getStatusCode() != 0) QO_SET_STATUS(status, result.getStatusCode());
    if (targetTooOld != nullptr) *targetTooOld = result.isTargetTooOld();
    if (requesterTooOld != nullptr) *requesterTooOld = result.isRequesterTooOld();
}

const ContextInterface* Context::getChild(u16 wantedUid, u8 wantedInstance, tStatus& status) const {
    if (status.isFatal()) return nullptr;
    // Linear scan in array order: with a duplicate uid and instance the first match wins, and an
    // empty array goes straight to not found.
    for (u64 i = 0; i < childCount; ++i) {
        // Each child's info is read into a fresh status, so a child's failure never reaches the
        // caller's status.
        tStatus scratch;
        const ContextInfo info = children[i]->getInfo(scratch);
        if (info.uid == wantedUid && info.instance == wantedInstance) return children[i];
    }
    QO_SET_STATUS(status, kStatusContextNotFound);
    return nullptr;
}

void Context::getChildrenWithUid(u16 wantedUid, ContextVector& out, tStatus& status) const {
    if (status.isFatal()) return;
    // out is cleared first, so it holds only this call's matches; a push that fails sets the
    // status fatal, ends the loop and leaves the matches found so far.
    out.clear();
    for (u64 i = 0; i < childCount && status.isNotFatal(); ++i) {
        tStatus scratch;
        if (children[i]->getInfo(scratch).uid == wantedUid) out.push_back(children[i], status);
    }
}

void Context::getChildren(ContextVector& out, tStatus& status) const {
    if (status.isFatal()) return;
    out.clear();
    // Same clearing and stop-on-failure rule as getChildrenWithUid, without the uid filter.
    for (u64 i = 0; i < childCount && status.isNotFatal(); ++i) out.push_back(children[i], status);
}

// ---- DebugPrinter -----------------------------------------------------------------------------------

DebugPrinter::DebugPrinter() : depth(0), position(0) {
    // Every byte starts as a space, so moving the terminator later exposes spaces.
    for (char& c : indent) c = ' ';
}

void DebugPrinter::print(const ContextInterface* root) {
    if (root == nullptr) return;
    depth = 0;
    position = 0;
    // Empty indent at depth 0; the spaces stay behind the terminator.
    indent[0] = '\0';
    printContext(root);
}

void DebugPrinter::changeIndent(i64 delta) {
    // Puts back the space over the old terminator, so the buffer only ever holds one terminator.
    indent[position] = ' ';
    depth = static_cast<u64>(static_cast<i64>(depth) + delta);
    // Two spaces per level, capped at the last byte: depth 3 gives position 6 (six spaces), depth
    // 127 gives 254, and any depth above 127 gives 255.
    position = depth > (kIndentSize - 1) / 2 ? kIndentSize - 1 : 2 * depth;
    indent[position] = '\0';
}

void DebugPrinter::printInfo(const ContextInterface* context) {
    tStatus status;
    const ContextInfo info = context->getInfo(status);
    // A failed lookup prints one failure line instead of the four fields; the caller still goes on
    // to the children.
    if (status.isFatal()) {
        qosdbg_printfLevel(kLevel, "%sDEBUG PRINT FAILURE: Could not get info for context.\n", indent);
        return;
    }
    qosdbg_printfLevel(kLevel, "%s\"UID\": %u,\n", indent, static_cast<unsigned>(info.uid));
    qosdbg_printfLevel(kLevel, "%s\"Instance\": %u,\n", indent, static_cast<unsigned>(info.instance));
    qosdbg_printfLevel(kLevel, "%s\"Version\": %u,\n", indent, static_cast<unsigned>(info.version));
    qosdbg_printfLevel(kLevel, "%s\"Oldest Compatible Version\": %u,\n", indent,
                       static_cast<unsigned>(info.oldestCompatibleVersion));
}

void DebugPrinter::printContext(const ContextInterface* context) {
    qosdbg_printfLevel(kLevel, "%s{\n", indent);
    // The fields and the Children line sit one level below the node's braces, and the children two
    // levels below.
    changeIndent(+1);
    printInfo(context);
    {
        // Scoped so the vector of child pointers is released before the closing brace is printed.
        ContextVector children;
        tStatus status;
        context->getChildren(children, status);
        if (status.isFatal()) {
            qosdbg_printfLevel(kLevel, "%sDEBUG PRINT FAILURE: Could not get children from context.\n", indent);
        } else {
            qosdbg_printfLevel(kLevel, "%s\"Children\" : [\n", indent);
            // A childless node prints its Children brackets with no indent change between them.
            if (!children.empty()) {
                changeIndent(+1);
                // The recursion follows the tree depth first, so its stack depth equals the tree's
                // depth.
                for (const ContextInterface* child : children) printContext(child);
                changeIndent(-1);
            }
            qosdbg_printfLevel(kLevel, "%s]\n", indent);
        }
    }
    // Each +1 is matched by a -1, so depth returns to its entry value after each node.
    changeIndent(-1);
    qosdbg_printfLevel(kLevel, "%s}\n", indent);
}

}  // namespace qoifw

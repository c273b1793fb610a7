/*
 * Identifies the PXI trigger routing matrix behind a context and writes its routing registers. The
 * host constructor checks the subsystem, versions and line counts. It keeps any error in `stored`,
 * and each later write merges that into the caller's status. initialize compares the requester's
 * identity and must run before any write is accepted. The route programmer forwards writes to the
 * host, and the TB3 resources find the matrix context and own the host.
 */
#include "core/routing/pxi_routing.h"

namespace qopxiroutingmatrix {

using nQOAPALS100::tStatus;

PxiTriggerRoutingHost::PxiTriggerRoutingHost(qoifw::InstructionTarget* target, const qoifw::ContextInterface* ctx,
                                             bool shadow, tStatus& status)
    : context(ctx),
      access(target, ctx, true),
      regMap(&access, 0, 0, 0xFFFFFFFF),
      shadowEnabled(shadow),
      shadowA{},
      shadowB{},
      unknownA(0),
      unknownB(0),
      lineCounts{},
      subsystemVersion(0),
      subsystemOldestVersion(0),
      routingMatrixId(0),
      matrixVersion(0),
      matrixOldestVersion(0),
      expected{0, 0, 0},
      initialized(false) {
    (void)status;  // every error is kept in the host and reported with each later write
    // Each check here fails into `stored` and leaves the host unusable for writes.
    if (context == nullptr || target == nullptr) {
        QO_SET_STATUS(stored, kStatusWrongSubsystem);
        return;
    }
    const qoifw::ContextInfo info = context->getInfo(stored);
    if (stored.isFatal()) return;
    if (info.uid != getSubsystemId()) {
        QO_SET_STATUS(stored, kStatusWrongSubsystem);
        return;
    }
    subsystemVersion = info.version;
    subsystemOldestVersion = info.oldestCompatibleVersion;
    bool matrixTooOld = false;
    bool driverTooOld = false;
    // Each of the two too-old flags sets its own status.
    context->checkVersion(4, 3, false, &matrixTooOld, &driverTooOld, stored);
    if (matrixTooOld) QO_SET_STATUS(stored, kStatusMatrixTooOld);
    if (driverTooOld) QO_SET_STATUS(stored, kStatusDriverTooOld);
    if (stored.isFatal()) return;
    lineCounts[0] = regMap.LineCount1.readValue(stored);
    lineCounts[1] = regMap.LineCount2.readValue(stored);
    lineCounts[2] = regMap.LineCount3.readValue(stored);
    // Subsystems older than version 4 lack these registers, so lineCounts[3] and the matrix
    // identity stay 0.
    if (subsystemVersion >= 4) {
        lineCounts[3] = regMap.LineCount4.readValue(stored);
        matrixVersion = regMap.MatrixVersion.readValue(stored);
        matrixOldestVersion = regMap.MatrixOldestCompatibleVersion.readValue(stored);
        routingMatrixId = regMap.RoutingMatrixId.readValue(stored);
    }
    if (stored.isFatal()) return;
    if (lineCounts[0] > 46 || lineCounts[1] > 32 || lineCounts[2] > 32 || lineCounts[3] > 32) {
        QO_SET_STATUS(stored, kStatusTooManyLines);
        return;
    }
    // Shadows start at 0 with no unknown bits set, so the first write of a line takes 0 as its old
    // value without reading the hardware.
    if (shadowEnabled) {
        for (u32 i = 0; i < kShadowLines; ++i) shadowA[i] = shadowB[i] = 0;
    }
}

void PxiTriggerRoutingHost::initialize(const PxiRoutingMatrixIdentity& identity) {
    expected = identity;
    // Set even when the identity does not match; the mismatch lives in `stored` and fails every
    // later write.
    initialized = true;
    if (routingMatrixId != identity.routingMatrixId) QO_SET_STATUS(stored, kStatusNotInitialized);
    // Of several incompatibilities the last in this order is reported.
    i64 code = 0;
    // When the matrix is older than the requester accepts and the requester's own versions are
    // also out of order, the last check wins and code ends as -52005.
    if (matrixVersion < identity.oldestCompatibleVersion) code = kStatusTargetTooOld;
    if (identity.version < matrixOldestVersion) code = kStatusRequesterTooOld;
    if (matrixVersion < matrixOldestVersion) code = -52018;
    if (identity.version < identity.oldestCompatibleVersion) code = -52005;
    if (code != 0) QO_SET_STATUS(stored, code);
}

void PxiTriggerRoutingHost::writeRoutingRegister(u32 reg, u32 value, tStatus& status) {
    status.merge(stored);
    if (status.isFatal()) return;
    if (!initialized) {
        QO_SET_STATUS(status, kStatusNotInitialized);
        return;
    }
    if (reg > kLastAddress) {
        QO_SET_STATUS(status, kStatusAddressRefused);
        return;
    }
    const bool groupA = reg >= 0x200 && reg <= 0x2FF;
    const bool groupB = reg >= 0x300 && reg <= 0x3FF;
    if (groupA || groupB) {
        const u32 line = reg - (groupA ? 0x200 : 0x300);
        // Lines past the shadows take the path without a shadow: the old value comes from the hardware.
        u32* shadow = shadowEnabled && line < kShadowLines ? (groupA ? &shadowA[line] : &shadowB[line]) : nullptr;
        u32& unknown = groupA ? unknownA : unknownB;
        const u32 bit = line < kShadowLines ? 1u << line : 0;
        const bool trusted = shadow != nullptr && (unknown & bit) == 0;
        // Any line without a shadow, or with a shadow that is not trusted, takes its old value
        // from the hardware.
        const u32 old = trusted ? *shadow : access.read32(reg, status);
        if (status.isFatal()) return;
        if (shadow != nullptr) *shadow = old;
        unknown &= ~bit;
        // The shadow follows each write that landed; a refused write may have landed too, so the line is
        // read back before its next write.
        if (driveBit(old) == driveBit(value)) {
            if (value != old) access.write32(reg, value, status);
        } else {
            // Drive on: the new selection first with the line undriven, then the drive. Drive off: stop
            // driving the old selection first.
            const u32 undriven = driveBit(value) ? selection(value) : selection(old);
            access.write32(reg, undriven, status);
            if (status.isNotFatal() && shadow != nullptr) *shadow = undriven;
            if (status.isNotFatal()) access.write32(reg, value, status);
        }
        if (status.isFatal()) {
            // A failed write marks the line unknown, so its next write reads the hardware first.
            if (shadow != nullptr) unknown |= bit;
            return;
        }
        if (shadow != nullptr) *shadow = value;
    } else {
        access.write32(reg, value, status);
    }
    if (status.isFatal()) return;
    // The value read is discarded; only its status reaches the caller.
    regMap.ReadBack.readValue(status);
}

// The domain is ignored. A status that is already fatal returns before the host is touched.
void PxiRouteProgrammer::writeRoutingRegister(u32, u32 reg, u32 value, tStatus& status) {
    if (status.isFatal()) return;
    if (host == nullptr) {
        QO_SET_STATUS(status, kStatusNoHost);
        return;
    }
    host->writeRoutingRegister(reg, value, status);
}

}  // namespace qopxiroutingmatrix

namespace tb3ifw {

TB3RoutingResources::TB3RoutingResources(qoifw::InstructionTarget* target, const qoifw::ContextInterface* root)
    : host(nullptr) {
    // Null arguments, like a missing context, leave the holder without a host.
    if (target == nullptr || root == nullptr) return;
    nQOAPALS100::tStatus status;
    const qoifw::ContextInterface* block = root->getChild(kRoutingBlockUid, 0, status);
    if (block == nullptr || status.isFatal()) return;
    const qoifw::ContextInterface* matrix =
        block->getChild(static_cast<u16>(qopxiroutingmatrix::PxiTriggerRoutingHost::getSubsystemId()), 0, status);
    if (matrix == nullptr || status.isFatal()) return;
    // The host keeps its constructor errors in `stored`, so they surface on its first write.
    host = new (status, true) qopxiroutingmatrix::PxiTriggerRoutingHost(target, matrix, true, status);
}

// The holder owns the host and deletes it with itself.
TB3RoutingResources::~TB3RoutingResources() { delete host; }

}  // namespace tb3ifw

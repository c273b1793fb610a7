// The PXI trigger routing matrix: the host that identifies it and writes routing registers so that a
// line's drive never glitches, the route programmer the routing resources write through, and the
// instruction-framework holder that finds the matrix below context 2406.
#pragma once

#include "core/regaccess/ifw/context.h"
#include "core/regaccess/ifw/instruction_target_mxrm.h"
#include "core/regmaps/routing/pxi_routing_matrix_regmap.h"
#include "core/routing/routing_resources.h"

namespace qopxiroutingmatrix {

constexpr i64 kStatusNoHost = -1074101697;           // no routing matrix host
constexpr i64 kStatusMatrixTooOld = -1074101699;     // the routing matrix is too old for this driver
constexpr i64 kStatusDriverTooOld = -1074101700;     // this driver is too old for the routing matrix
constexpr i64 kStatusAddressRefused = -1074101702;   // a routing register address beyond the matrix
constexpr i64 kStatusTooManyLines = -1074101704;     // the matrix reports more trigger lines than it can have
constexpr i64 kStatusNotInitialized = -1074101705;   // the routing host is not initialised, or for another
constexpr i64 kStatusRequesterTooOld = -1074101706;  // the requester is older than the matrix supports
constexpr i64 kStatusTargetTooOld = -1074101707;     // the matrix is older than the requester supports
constexpr i64 kStatusWrongSubsystem = -52003;        // no routing matrix, or a context of another subsystem

constexpr u32 kDriveBit = 1u << 31;
constexpr u32 kLastAddress = 0x802;
constexpr u32 kShadowLines = 32;

struct PxiRoutingMatrixIdentity {
    u32 routingMatrixId;
    u32 version;
    u32 oldestCompatibleVersion;
};

// What the device expects of its matrix.
constexpr PxiRoutingMatrixIdentity kExpectedIdentity = {100, 1, 1};

inline bool driveBit(u32 value) { return (value & kDriveBit) != 0; }
inline u32 selection(u32 value) { return value & ~kDriveBit; }

class PxiTriggerRoutingHost : public nQOAPALS100::tHeapObject {
  public:
    PxiTriggerRoutingHost(qoifw::InstructionTarget* target, const qoifw::ContextInterface* context, bool shadowEnabled,
                          nQOAPALS100::tStatus& status);
    virtual ~PxiTriggerRoutingHost() = default;

    static u32 getSubsystemId() { return 103; }
    u32 getRoutingMatrixId() const { return routingMatrixId; }
    void initialize(const PxiRoutingMatrixIdentity& expected);
    void writeRoutingRegister(u32 reg, u32 value, nQOAPALS100::tStatus& status);

    bool isInitialized() const { return initialized; }
    const nQOAPALS100::tStatus& getStoredStatus() const { return stored; }
    u32 getLineCount(u32 i) const { return lineCounts[i]; }
    u32 getShadow(u32 group, u32 line) const { return group == 0 ? shadowA[line] : shadowB[line]; }
    u32 getMatrixVersion() const { return matrixVersion; }

  private:
    const qoifw::ContextInterface* context;
    qoifw::InstructionTargetMXRM access;
    qopxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap regMap;
    bool shadowEnabled;
    u32 shadowA[kShadowLines];
    u32 shadowB[kShadowLines];
    // A bit per line whose shadow is not trusted (a write to it was refused and may have landed): its
    // next write reads the line first.
    u32 unknownA;
    u32 unknownB;
    u32 lineCounts[4];
    u32 subsystemVersion;
    u32 subsystemOldestVersion;
    u32 routingMatrixId;
    u32 matrixVersion;
    u32 matrixOldestVersion;
    PxiRoutingMatrixIdentity expected;
    bool initialized;
    nQOAPALS100::tStatus stored;
};

class PxiRouteProgrammer final : public qoark::RouteProgrammerInterface {
  public:
    explicit PxiRouteProgrammer(PxiTriggerRoutingHost* host) : host(host) {}
    void beginProgramming(nQOAPALS100::tStatus&) override {}
    void writeRoutingRegister(u32 domain, u32 reg, u32 value, nQOAPALS100::tStatus& status) override;
    void endProgramming(nQOAPALS100::tStatus&) override {}

  private:
    PxiTriggerRoutingHost* host;
};

}  // namespace qopxiroutingmatrix

namespace tb3ifw {

// The instruction-framework routing resources of a device: the matrix host, when the FPGA has one.
class TB3RoutingResources : public nQOAPALS100::tHeapObject {
  public:
    static constexpr u16 kRoutingBlockUid = 2406;
    // Finds context 2406 below the root and the matrix below it; builds the host with the shadow on.
    // No such context leaves no host (errors dropped).
    TB3RoutingResources(qoifw::InstructionTarget* target, const qoifw::ContextInterface* root);
    virtual ~TB3RoutingResources();
    qopxiroutingmatrix::PxiTriggerRoutingHost* getPxiTriggerRoutingHost() const { return host; }

  private:
    qopxiroutingmatrix::PxiTriggerRoutingHost* host;
};

}  // namespace tb3ifw

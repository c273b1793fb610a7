// The host FPGA's routing topography, generated at build time (tools/routinggen).
#pragma once

#include "core/routing/routing_types.h"

namespace topTB3ReferenceFpga {

constexpr u32 kTerminalCount = 264;
constexpr u32 kEdgeCount = 6816;
constexpr u32 kGroupCount = 21;

extern const qoark::TopographyInfo kTopography;

}  // namespace topTB3ReferenceFpga

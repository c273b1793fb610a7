// The instruction-framework layout of the virtual basecard's host FPGA: a directory of two entries
// (subsystems 1 and 2) whose contexts form this tree, and the blocks behind them.
//
//   root (uid 1)
//     acquisition engine (uid 2401, subsystem 1, base 0x1000)
//       timer 700, trigger 701, data path 702, two clock-sync blocks 704, time measurement 108
//     generation engine (uid 2400, base 0x2000), children as the acquisition engine's
//     list-mode engine (uid 110, base 0x3000)
//     list-mode engine (uid 2404, subsystem 2, base 0): claimed by no context, so the root's
//     PXI routing block (uid 2406, subsystem 3, base 0x1000): the root's too
//       PXI trigger routing matrix (uid 103, base 0)
//
// Children sit at the engine's base + 0x100 × (position + 1). Every block is a register file but the
// time-measurement engines (108) and the list-mode engines (110, 2404). The virtual basecard adds the
// engines' register blocks, settling timers and snooped contexts on top (engine_tree.h).
#pragma once

#include "host/hw/ifw/ifw_space.h"
#include "host/hw/routing/pxi_matrix_model.h"

namespace hosthw::ifw {

struct StandardLayout {
    TimeMeasurementEngine* acquisitionTdc = nullptr;
    TimeMeasurementEngine* generationTdc = nullptr;
    ListModeEngine* listMode = nullptr;      // uid 110
    ListModeEngine* listMode2404 = nullptr;  // uid 2404
    routing::PxiMatrixModel* pxiMatrix = nullptr;  // uid 103
};

DirectoryData standardDirectory();
// Sets the standard directory and puts the blocks into space (replacing any there).
StandardLayout installStandardLayout(Space& space);

}  // namespace hosthw::ifw

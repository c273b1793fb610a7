#include "core/platform/qokal_output.h"
#include "core/platform/startup.h"

namespace nQOAPALS100 {

void pureVirtualTrap() {
    nQOKAL100_printToDebugger("[vexak|" __FILE__ "|0] !!ASSERT!!\n");
    nQOKAL100_printToDebugger("BUG: A call to a pure virtual function was made!\n");
    nQOKAL250_halt("vexak", __FILE__, __LINE__, "ASSERT");
}

}  // namespace nQOAPALS100

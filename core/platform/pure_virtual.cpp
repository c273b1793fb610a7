// The target of every pure virtual slot: a call through one is a programming error.
#include "core/platform/debug.h"
#include "core/platform/startup.h"

namespace nQOAPALS100 {

void pureVirtualTrap() {
    const qosdbg_Location location{QO_SOURCE_FILE, static_cast<u32>(__LINE__), "\n"};
    qosdbg_printf("[%s|%s|%d] !!ASSERT!!\n", "vexak", location.file, static_cast<int>(location.line));
    qosdbg_printf("BUG: A call to a pure virtual function was made!\n");
    qosdbg_halt(&location, "ASSERT");
}

}  // namespace nQOAPALS100

// The shutdown-interrupt types that the boards use, built once here so the kernel object carries them.
#include "core/fpga/interrupt/shutdown_interrupt.h"

namespace qokova {

template class ShutdownInterruptThread<IBoardSpecificInterruptHandler>;
template class ShutdownInterruptThreadController<ShutdownInterruptThreadDefault,
                                                 IBoardSpecificInterruptHandler>;
template class ShutdownInterruptHandler<ShutdownInterruptThreadControllerDefault,
                                        IBoardSpecificInterruptHandler>;

}  // namespace qokova

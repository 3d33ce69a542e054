// For the textio targets: a fault ends the current input, not the process.
#pragma once

#include "textio.h"

namespace fuzzsupport {

struct Stopped {};

inline void stop_on_fault(int) { throw Stopped{}; }

// Installs the hook once, from LLVMFuzzerInitialize.
inline int textio_faults_throw() {
    textio::set_fault_hook(stop_on_fault);
    return 0;
}

}  // namespace fuzzsupport

// Why vantu-host cannot start or go on: each such failure ends it with
// status 1, after its message on standard error.
#pragma once

#include "sim/base/error.h"

namespace vantu::host {

enum class HostFault {
    kProfile,
    kStore,
    kOutputFile,  // the trace file cannot be made
    kPlugin,      // the library cannot be loaded, or lacks an export
    kStartUp,     // the plug-in's StartUp failed
    kSignals,     // the stop requests cannot be taken over
    kCommands,    // standard input cannot be read
    kControl,     // the control channel cannot be opened
};
using HostError = vantu::base::Error<HostFault>;
template <typename Value>
using HostResult = vantu::base::Result<Value, HostFault>;

}  // namespace vantu::host

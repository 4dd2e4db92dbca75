// Why this process's IPC layer did not start, for the programs that tell
// their users: the C API's IPCStartup only answers true or false.
#pragma once

#include <string>

#include "host/ipc.h"

namespace vantu::ipc {

// One sentence on why the last IPCStartup of this process failed: what is
// wrong, the path it concerns, and the fix. Empty when the last one succeeded
// or none was made. Any thread.
[[nodiscard]] VANTU_IPC_API std::string LastStartupProblem();

}  // namespace vantu::ipc

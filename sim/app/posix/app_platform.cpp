/*
 * Answers the app's questions about its platform with plain POSIX calls and keeps no state.
 */
#include "sim/app/app_platform.h"

#include <unistd.h>

namespace vantu::app {

std::uint32_t ThisProcessId() noexcept { return static_cast<std::uint32_t>(getpid()); }

// POSIX streams write bytes as they are.
void KeepStandardOutputBytes() noexcept {}

// isatty gives 1 only for a terminal, so output sent to a pipe or file stays free of colour codes.
bool StandardOutputTakesColour() noexcept { return isatty(STDOUT_FILENO) == 1; }

const char* EndpointFolderHelp() noexcept {
    return "  VANTU_IPC_DIR    the endpoint folder (default: $XDG_RUNTIME_DIR/vantu, else\n"
           "                   /tmp/vantu-<uid>)\n"
           "  XDG_RUNTIME_DIR  the per-user runtime folder the endpoint folder is made in\n";
}

}  // namespace vantu::app

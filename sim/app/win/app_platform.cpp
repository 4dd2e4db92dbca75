#include "sim/app/app_platform.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace vantu::app {

std::uint32_t ThisProcessId() noexcept { return GetCurrentProcessId(); }

// Text mode would write CR LF.
void KeepStandardOutputBytes() noexcept { _setmode(_fileno(stdout), _O_BINARY); }

// The console shows ANSI colours only when asked to; plain text everywhere.
bool StandardOutputTakesColour() noexcept { return false; }

const char* EndpointFolderHelp() noexcept {
    return "  VANTU_IPC_DIR    the endpoint folder (default: %LOCALAPPDATA%\\vantu)\n"
           "  LOCALAPPDATA     the per-user folder the endpoint folder is made in\n";
}

}  // namespace vantu::app

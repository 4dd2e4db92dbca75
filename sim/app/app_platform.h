// What vantu-app asks of its platform about its own process and its standard
// output. Each backend (posix/, win/) defines these.
//
// Threading: the main thread.
#pragma once

#include <cstdint>

namespace vantu::app {

// This process's id, which names the app by default.
[[nodiscard]] std::uint32_t ThisProcessId() noexcept;

// Standard output takes the exact bytes, with LF line ends: --raw promises
// the reply's bytes, and scripts read the lines alike on every platform.
void KeepStandardOutputBytes() noexcept;

// Whether standard output shows ANSI colours: a terminal that takes them.
[[nodiscard]] bool StandardOutputTakesColour() noexcept;

// The lines of --help that name the endpoint folder's environment.
[[nodiscard]] const char* EndpointFolderHelp() noexcept;

}  // namespace vantu::app

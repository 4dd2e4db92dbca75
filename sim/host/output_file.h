// The platform's writes to a standard stream or a file the host opened.
#pragma once

#include <cstddef>
#include <string>

#include "sim/host/host_error.h"

namespace vantu::host {

enum class WriteOutcome {
    kWritten,
    // The reader went away (a closed pipe): nothing more will be read.
    kGone,
    // Anything else (a full disk, an I/O error); a later write may work.
    kFailed,
};

// Writes all the bytes to the descriptor, blocking as the descriptor does.
[[nodiscard]] WriteOutcome WriteAll(int fd, const char* data, std::size_t size) noexcept;

// Opens a file for writing, made empty: its descriptor, or the system's
// reason why it cannot.
[[nodiscard]] HostResult<int> OpenOutputFile(const std::string& path);
void CloseOutputFile(int fd) noexcept;

// A reader that goes away then fails the write with kGone instead of ending
// the process. Called once, by the main thread, before other threads start.
void IgnoreBrokenPipe() noexcept;

// Standard output takes the exact bytes, with LF line ends, on every
// platform: scripts read the host's lines alike.
void KeepStandardOutputBytes() noexcept;

}  // namespace vantu::host

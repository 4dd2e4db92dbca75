// The platform's writes to a standard stream or a file the host opened.
#pragma once

#include <cstddef>
#include <string>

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

// Opens a file for writing, made empty; -1 with *error set when it cannot.
[[nodiscard]] int OpenOutputFile(const std::string& path, std::string* error) noexcept;
void CloseOutputFile(int fd) noexcept;

// A reader that goes away then fails the write with kGone instead of ending
// the process. Called once, by the main thread, before other threads start.
void IgnoreBrokenPipe() noexcept;

}  // namespace vantu::host

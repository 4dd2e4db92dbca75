/*
 * Puts the host's output through the C runtime's file descriptors, in binary mode so that line
 * ends stay as written, and turns errno into the host's own results.
 */
#include "sim/host/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vantu::host {

WriteOutcome WriteAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        // _write takes an unsigned count but returns an int, so a piece stays within INT_MAX:
        // 3,000,000,000 bytes go as 2,147,483,647 and then 852,516,353.
        const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
        const int written = _write(fd, data, chunk);
        if (written < 0) {
            return errno == EPIPE ? WriteOutcome::kGone : WriteOutcome::kFailed;
        }
        // A short write is no error; the loop goes on with the rest.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return WriteOutcome::kWritten;
}

HostResult<int> OpenOutputFile(const std::string& path) {
    // An existing file is emptied, and child processes do not inherit the descriptor.
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return HostError{HostFault::kOutputFile, std::strerror(errno)};
    }
    return fd;
}

void CloseOutputFile(int fd) noexcept { _close(fd); }

// Windows raises no signal for a closed pipe: the write fails with EPIPE.
void IgnoreBrokenPipe() noexcept {}

// Text mode would write CR LF.
void KeepStandardOutputBytes() noexcept { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace vantu::host

/*
 * Opens, writes and closes output by POSIX descriptor, turning errno into the host's own results.
 * WriteAll can report kGone only while SIGPIPE is ignored, as its default action ends the process
 * before write returns EPIPE.
 */
#include "sim/host/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantu::host {

WriteOutcome WriteAll(int fd, const char* data, std::size_t size) noexcept {
    // A write may take only part: of 10 bytes, 4 go, data moves on by 4 and 6 remain.
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EPIPE ? WriteOutcome::kGone : WriteOutcome::kFailed;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return WriteOutcome::kWritten;
}

HostResult<int> OpenOutputFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return HostError{HostFault::kOutputFile, std::strerror(errno)};
    }
    return fd;
}

void CloseOutputFile(int fd) noexcept { close(fd); }

void IgnoreBrokenPipe() noexcept { signal(SIGPIPE, SIG_IGN); }

// POSIX streams write bytes as they are.
void KeepStandardOutputBytes() noexcept {}

}  // namespace vantu::host

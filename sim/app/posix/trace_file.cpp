/*
 * Reads one piece of a trace per call: it opens the path, checks the open descriptor, and copies
 * bytes from the given offset. Nothing is kept between calls, so the caller must carry the offset.
 */
#include "sim/app/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantu::app {
namespace {

// Closes the descriptor it owns.
class ScopedFd {
public:
    explicit ScopedFd(int fd) noexcept : m_fd(fd) {}
    // A copy would close the same descriptor a second time.
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }

private:
    const int m_fd;
};

}  // namespace

TraceRead ReadTraceAt(const std::string& path, std::uint64_t offset, char* buffer, std::size_t capacity) noexcept {
    TraceRead read;
    // Without O_NONBLOCK opening a FIFO waits for a writer.
    const ScopedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return read;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        return read;
    }
    if (!S_ISREG(info.st_mode)) {
        read.status = TraceRead::Status::kNotRegular;
        return read;
    }
    read.status = TraceRead::Status::kRead;
    read.size = static_cast<std::uint64_t>(info.st_size);
    // Having nothing new is still kRead, with got at 0; a size below offset tells the caller that
    // the file shrank.
    if (offset >= read.size || capacity == 0) {
        return read;
    }
    const ssize_t got = pread(fd.get(), buffer, capacity, static_cast<off_t>(offset));
    // A failed read counts as 0 bytes, so the caller's offset stays put.
    read.got = got > 0 ? static_cast<std::size_t>(got) : 0;
    return read;
}

}  // namespace vantu::app

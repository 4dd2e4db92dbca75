// One look at a trace file for vantu-app monitor: opened without blocking,
// so that a FIFO or a device put where the trace should be cannot hold the
// monitor up, and read only when it is a regular file. Each backend
// (posix/, win/) defines ReadTraceAt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantu::app {

struct TraceRead {
    enum class Status {
        kRead,        // size and got are valid
        kCannotOpen,  // missing, or not readable
        kNotRegular,  // a FIFO, device, folder or anything else not a plain file
    };
    Status status = Status::kCannotOpen;
    std::uint64_t size = 0;  // the file's size when it was looked at
    std::size_t got = 0;     // bytes read into the buffer
};

// Opens the file afresh, reads at most capacity bytes from offset into
// buffer, and closes it again: a stream that met the end of a file does not
// see what is added to it on every C library, and a host started again may
// have made a new file. Threading: any thread.
[[nodiscard]] TraceRead ReadTraceAt(const std::string& path, std::uint64_t offset, char* buffer,
                                    std::size_t capacity) noexcept;

}  // namespace vantu::app

#include "sim/app/trace_file.h"

#include <windows.h>

namespace vantu::app {
namespace {

// Closes the handle it owns.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) noexcept : m_handle(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    [[nodiscard]] HANDLE get() const noexcept { return m_handle; }

private:
    const HANDLE m_handle;
};

}  // namespace

TraceRead ReadTraceAt(const std::string& path, std::uint64_t offset, char* buffer, std::size_t capacity) noexcept {
    TraceRead read;
    // The path as the command line gave it, in the narrow encoding of the
    // platform. Shared for writing and deleting, since the host writes it.
    const ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return read;
    }
    // A pipe or a console opened by name is no file on disk.
    LARGE_INTEGER size{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
        read.status = TraceRead::Status::kNotRegular;
        return read;
    }
    read.status = TraceRead::Status::kRead;
    read.size = static_cast<std::uint64_t>(size.QuadPart);
    if (offset >= read.size || capacity == 0) {
        return read;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD ask = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (ReadFile(file.get(), buffer, ask, &got, &at)) {
        read.got = got;
    }
    return read;
}

}  // namespace vantu::app

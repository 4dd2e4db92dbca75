// Raw connections on the named pipe transport (docs/protocol.md), on the pipe
// the transport gives the endpoint's channel. One write and one read at a
// time are in flight, each with its own event.
#include "tests/hostile/wire_connection.h"

#include "platform/win32.h"

#include <cstring>

#include "sim/ipc/pipe_name.h"
#include "tests/support/endpoint_pipe_prefix.h"

namespace vantu::hostile {

struct WireHandle {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED write{};
    OVERLAPPED read{};
    bool writing = false;
    bool reading = false;
    char readBuffer[65536];
};

namespace {

void Settle(HANDLE pipe, OVERLAPPED* overlapped) noexcept {
    DWORD ignored = 0;
    (void)::CancelIoEx(pipe, overlapped);
    (void)::GetOverlappedResult(pipe, overlapped, &ignored, TRUE);
}

}  // namespace

void WireHandleDeleter::operator()(WireHandle* handle) const noexcept {
    if (handle->pipe != INVALID_HANDLE_VALUE) {
        if (handle->writing) {
            Settle(handle->pipe, &handle->write);
        }
        if (handle->reading) {
            Settle(handle->pipe, &handle->read);
        }
        ::CloseHandle(handle->pipe);
    }
    for (HANDLE event : {handle->write.hEvent, handle->read.hEvent}) {
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    }
    delete handle;
}

std::unique_ptr<WireConnection> WireConnection::Open(const std::string& endpoint, std::uint32_t channelType) {
    // Read once: the attacks open connections by the hundred.
    static const std::optional<std::wstring> prefix = vantu::test::EndpointPipePrefix();
    if (!prefix) {
        return nullptr;
    }
    const std::wstring name = vantu::ipc::PipeNameOf(*prefix, endpoint, channelType);
    std::unique_ptr<WireHandle, WireHandleDeleter> handle(new WireHandle);
    handle->write.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handle->read.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (handle->write.hEvent == nullptr || handle->read.hEvent == nullptr) {
        return nullptr;
    }
    handle->pipe = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (handle->pipe == INVALID_HANDLE_VALUE) {
        // Waits a millisecond for a free instance before the caller tries
        // again, so that it still takes one as soon as there is one: spun
        // here, eight attackers starve every process of a small machine's
        // cores and of wine's one server thread, which no host can stand
        // against, and the row would measure the machine, not the host.
        if (::GetLastError() == ERROR_PIPE_BUSY) {
            (void)::WaitNamedPipeW(name.c_str(), 1);
        }
        return nullptr;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(handle->pipe, &mode, nullptr, nullptr)) {
        return nullptr;
    }
    return std::unique_ptr<WireConnection>(new WireConnection(std::move(handle)));
}

long WireConnection::WriteSome(Pending& pending) noexcept {
    WireHandle& handle = *m_handle;
    DWORD done = 0;
    if (!handle.writing) {
        // The message goes whole; the offset only ever moves to its end.
        const std::size_t size = pending.bytes->size() - pending.offset;
        if (::WriteFile(handle.pipe, pending.bytes->data() + pending.offset, static_cast<DWORD>(size), nullptr,
                        &handle.write)) {
            handle.writing = true;
        } else if (::GetLastError() == ERROR_IO_PENDING) {
            handle.writing = true;
            return 0;
        } else {
            return -1;
        }
    }
    if (!::GetOverlappedResult(handle.pipe, &handle.write, &done, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE) {
            return 0;
        }
        handle.writing = false;
        return -1;
    }
    handle.writing = false;
    return static_cast<long>(pending.bytes->size() - pending.offset);
}

long WireConnection::ReadSome(char* buffer, std::size_t size) noexcept {
    WireHandle& handle = *m_handle;
    if (!handle.reading) {
        if (!::ReadFile(handle.pipe, handle.readBuffer, sizeof handle.readBuffer, nullptr, &handle.read) &&
            ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) {
            return -1;
        }
        handle.reading = true;
    }
    DWORD got = 0;
    if (!::GetOverlappedResult(handle.pipe, &handle.read, &got, FALSE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) {
            return 0;
        }
        if (error != ERROR_MORE_DATA) {
            handle.reading = false;
            return -1;
        }
    }
    handle.reading = false;
    const std::size_t take = got < size ? got : size;
    std::memcpy(buffer, handle.readBuffer, take);
    return static_cast<long>(take);
}

}  // namespace vantu::hostile

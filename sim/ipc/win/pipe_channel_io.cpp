#include "sim/ipc/win/pipe_channel_io.h"

#include <algorithm>

#include "sim/ipc/ipc_limits.h"

namespace vantuipc {
namespace {

// Room for one message of the largest size, so a peer that reads slowly
// still takes a burst before sends wait.
constexpr DWORD kPipeBufferBytes = kMaxPayloadBytes + kFrameHeaderBytes;

DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) noexcept {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left + 1, 60 * 60 * 1000));
}

}  // namespace

std::unique_ptr<PipeChannelIo> PipeChannelIo::Open(std::shared_ptr<PipeEndpoint> endpoint,
                                                   std::uint32_t channelType) noexcept {
    UniqueHandle wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    UniqueHandle connectEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!wake.valid() || !connectEvent.valid()) {
        return nullptr;
    }
    std::wstring name = endpoint->PipeName(endpoint->name(), channelType);
    auto io = std::make_unique<PipeChannelIo>(std::move(endpoint), channelType, std::move(name), std::move(wake),
                                              std::move(connectEvent));
    std::lock_guard<std::mutex> lock(io->mutex_);
    if (!io->ListenLocked(true)) {
        return nullptr;
    }
    return io;
}

PipeChannelIo::PipeChannelIo(std::shared_ptr<PipeEndpoint> endpoint, std::uint32_t channelType,
                             std::wstring pipeName, UniqueHandle wake, UniqueHandle connectEvent) noexcept
    : PeerChannelIo(std::move(endpoint), channelType, kMaxConnections),
      pipeName_(std::move(pipeName)),
      wake_(std::move(wake)),
      connectEvent_(std::move(connectEvent)) {}

PipeChannelIo::~PipeChannelIo() { Shutdown(); }

bool PipeChannelIo::ListenLocked(bool first) noexcept {
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first) {
        // Fails when any process already has a pipe of this name.
        openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    }
    UniqueHandle pipe(::CreateNamedPipeW(pipeName_.c_str(), openMode,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT |
                                             PIPE_REJECT_REMOTE_CLIENTS,
                                         PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0,
                                         endpoint_->security().attributes()));
    if (!pipe.valid()) {
        return false;
    }
    connectOverlapped_ = OVERLAPPED{};
    connectOverlapped_.hEvent = connectEvent_.get();
    listener_ = std::move(pipe);
    connectInFlight_ = false;
    if (::ConnectNamedPipe(listener_.get(), &connectOverlapped_)) {
        ::SetEvent(connectEvent_.get());
        return true;
    }
    switch (::GetLastError()) {
        case ERROR_IO_PENDING:
            connectInFlight_ = true;
            return true;
        case ERROR_PIPE_CONNECTED:  // a peer came between the two calls
        case ERROR_NO_DATA:         // and may have written and gone already
            ::SetEvent(connectEvent_.get());
            return true;
        default:
            listener_.reset();
            return false;
    }
}

void PipeChannelIo::StopListeningLocked() noexcept {
    // Closing the waiting instance frees the name, so new peers find nobody.
    if (connectInFlight_) {
        DWORD ignored = 0;
        ::CancelIoEx(listener_.get(), &connectOverlapped_);
        (void)::GetOverlappedResult(listener_.get(), &connectOverlapped_, &ignored, TRUE);
        connectInFlight_ = false;
    }
    listener_.reset();
}

void PipeChannelIo::AcceptLocked() noexcept {
    if (shutLocked() || !listener_.valid() || ::WaitForSingleObject(connectEvent_.get(), 0) != WAIT_OBJECT_0) {
        return;
    }
    bool connected = true;
    if (connectInFlight_) {
        DWORD ignored = 0;
        if (!::GetOverlappedResult(listener_.get(), &connectOverlapped_, &ignored, FALSE)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_INCOMPLETE) {
                return;
            }
            // A peer that wrote and went before we looked is still read.
            connected = error == ERROR_NO_DATA || error == ERROR_PIPE_CONNECTED;
        }
        connectInFlight_ = false;
    }
    ::ResetEvent(connectEvent_.get());
    UniqueHandle pipe(listener_.release());
    // On failure peers find no instance until a later round makes one.
    (void)ListenLocked(false);
    ULONG pid = 0;
    if (!connected || !::GetNamedPipeClientProcessId(pipe.get(), &pid) || !RoomForLocked(pid)) {
        (void)::DisconnectNamedPipe(pipe.get());
        return;
    }
    if (auto connection = PipeConnection::Accepted(std::move(pipe), pid, outbound())) {
        (void)AdoptLocked(std::move(connection));  // room was made above
    }
}

void PipeChannelIo::Wake() noexcept { ::SetEvent(wake_.get()); }

void PipeChannelIo::Pump(ChannelSink& sink, std::chrono::steady_clock::time_point deadline) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!shutLocked() && !listener_.valid()) {
        (void)ListenLocked(false);
    }
    const auto& polled = SnapshotLocked();
    lock.unlock();
    const ReadContext context = Context(sink);
    const Clock::time_point expires = Expire(sink);
    // Reads that finished, and messages kept back while the queue was full,
    // go first: a wait would not report them again.
    auto pumpAll = [&] {
        bool any = false;
        for (const auto& connection : polled) {
            bool delivered = false;
            const ReadResult result = connection->Pump(context, &delivered);
            if (result != ReadResult::kOpen) {
                Drop(connection, sink, result);
                any = true;
            }
            any = any || delivered;
        }
        return any;
    };
    if (pumpAll()) {
        return;
    }

    const bool room = sink.HasRoom();
    waitSet_.clear();
    waitSet_.push_back(wake_.get());
    waitSet_.push_back(connectEvent_.get());
    if (room) {
        for (const auto& connection : polled) {
            if (connection->readInFlight()) {
                waitSet_.push_back(connection->readEvent());
            }
        }
    }
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(waitSet_.size()), waitSet_.data(), FALSE,
                                                  MillisecondsUntil(std::min(deadline, expires)));
    if (result == WAIT_TIMEOUT || result == WAIT_FAILED) {
        return;
    }
    lock.lock();
    AcceptLocked();
    lock.unlock();
    if (room) {
        (void)pumpAll();
    }
}

std::shared_ptr<PipeConnection> PipeChannelIo::OpenLocked(std::string_view target, ProcessId holder,
                                                           Clock::time_point deadline) noexcept {
    const std::wstring name = endpoint_->PipeName(target, channelType_);
    UniqueHandle pipe;
    for (;;) {
        // Identification only: the peer may learn who we are, never act as us.
        pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.valid()) {
            break;
        }
        // Every instance is taken until the peer's leader makes the next one.
        const DWORD left = MillisecondsUntil(deadline);
        if (::GetLastError() != ERROR_PIPE_BUSY || left == 0 || !::WaitNamedPipeW(name.c_str(), left)) {
            return nullptr;
        }
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    ULONG pid = 0;
    if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) ||
        !::GetNamedPipeServerProcessId(pipe.get(), &pid)) {
        return nullptr;
    }
    // Only a process of this user that holds the target's name may answer
    // for it.
    if (pid == kNoProcess || pid != holder || !endpoint_->security().IsProcessOfThisUser(pid)) {
        return nullptr;
    }
    return PipeConnection::Opened(std::move(pipe), target, pid, outbound());
}

}  // namespace vantuipc

#include "sim/ipc/win/channel_io.h"

#include <algorithm>

#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {
namespace {

// Room for one message of the largest size, so a peer that reads slowly
// still takes a burst before writes wait in flight.
constexpr DWORD kPipeBufferBytes = kMaxPayloadBytes + kFrameHeaderBytes;

// Completions taken from the port in one wait.
constexpr std::size_t kEntriesPerWait = 64;

// How often the leader looks over every connection: for hellos and large
// messages overdue, and to free writes that peers have read while nothing
// else touched their connection. Deadlines fall due at most this late.
constexpr auto kTendInterval = std::chrono::milliseconds(250);

// A Wake posts a completion with no overlapped structure.
constexpr ULONG_PTR kWakeKey = 1;
constexpr ULONG_PTR kIoKey = 2;

DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) noexcept {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left + 1, 60 * 60 * 1000));
}

}  // namespace

std::unique_ptr<PipeChannelIo> PipeChannelIo::Open(std::shared_ptr<PipeEndpoint> endpoint,
                                                   std::uint32_t channelType) noexcept {
    UniqueHandle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (!port.valid()) {
        return nullptr;
    }
    std::wstring name = endpoint->PipeName(endpoint->name(), channelType);
    auto io = std::make_unique<PipeChannelIo>(std::move(endpoint), channelType, std::move(name), std::move(port));
    base::MutexLock lock(io->mutex_);
    bool first = true;
    for (Listener& listener : io->listeners_) {
        listener.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!listener.event.valid() || !io->ListenLocked(listener, first)) {
            return nullptr;
        }
        first = false;
    }
    return io;
}

PipeChannelIo::PipeChannelIo(std::shared_ptr<PipeEndpoint> endpoint, std::uint32_t channelType,
                             std::wstring pipeName, UniqueHandle port) noexcept
    : PeerChannelIo(std::move(endpoint), channelType, kPipeConnectionsPerChannel),
      pipeName_(std::move(pipeName)),
      port_(std::move(port)),
      entries_(kEntriesPerWait) {}

PipeChannelIo::~PipeChannelIo() {
    Shutdown();
    ended_.clear();
    waitingRoom_.clear();
    waitingBudget_.clear();
    // Shutdown cancelled every read; each cancel still posts its completion.
    // The bound keeps a system that never posts one from holding this thread.
    for (int round = 0; round < 100 && readsInFlight_.load() > 0; ++round) {
        ULONG taken = 0;
        if (!::GetQueuedCompletionStatusEx(port_.get(), entries_.data(), static_cast<ULONG>(entries_.size()), &taken,
                                           50, FALSE)) {
            continue;
        }
        for (ULONG i = 0; i < taken; ++i) {
            OVERLAPPED* overlapped = entries_[i].lpOverlapped;
            if (overlapped != nullptr && ListenerOf(overlapped) == nullptr) {
                PipeConnection* connection = PipeConnection::OfRead(overlapped);
                --readsInFlight_;
                connection->Break();
                (void)connection->ReadDone();
            }
        }
    }
}

bool PipeChannelIo::ListenLocked(Listener& listener, bool first) noexcept {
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
    if (!pipe.valid() || ::CreateIoCompletionPort(pipe.get(), port_.get(), kIoKey, 0) == nullptr) {
        return false;
    }
    listener.pipe = std::move(pipe);
    return AwaitPeerLocked(listener);
}

bool PipeChannelIo::AwaitPeerLocked(Listener& listener) noexcept {
    listener.overlapped = OVERLAPPED{};
    listener.overlapped.hEvent = listener.event.get();
    listener.connectedAtOnce = false;
    if (::ConnectNamedPipe(listener.pipe.get(), &listener.overlapped)) {
        return true;  // finished, and its completion is posted
    }
    switch (::GetLastError()) {
        case ERROR_IO_PENDING:
            return true;
        case ERROR_PIPE_CONNECTED:  // a peer came between the two calls
        case ERROR_NO_DATA:         // and may have written and gone already
            // Nothing was queued and the overlapped structure tells nothing,
            // so the port hears of it from us.
            listener.connectedAtOnce = true;
            return ::PostQueuedCompletionStatus(port_.get(), 0, kIoKey, &listener.overlapped) != FALSE;
        default:
            listener.pipe.reset();
            return false;
    }
}

PipeChannelIo::Listener* PipeChannelIo::ListenerOf(const OVERLAPPED* overlapped) noexcept {
    for (Listener& listener : listeners_) {
        if (overlapped == &listener.overlapped) {
            return &listener;
        }
    }
    return nullptr;
}

void PipeChannelIo::StopListeningLocked() noexcept {
    // Closing the waiting instances frees the name, so new peers find nobody.
    for (Listener& listener : listeners_) {
        if (listener.pipe.valid() && !listener.connectedAtOnce) {
            DWORD ignored = 0;
            ::CancelIoEx(listener.pipe.get(), &listener.overlapped);
            (void)::GetOverlappedResult(listener.pipe.get(), &listener.overlapped, &ignored, TRUE);
        }
        listener.pipe.reset();
    }
    for (HeldRefusal& refusal : held_) {
        EndHeld(refusal);
    }
    held_.clear();
}

void PipeChannelIo::HoldRefusedLocked(UniqueHandle pipe, Refusal refusal) noexcept {
    if (held_.size() >= kMaxHeldRefusalsPerChannel) {
        (void)::DisconnectNamedPipe(pipe.get());
        return;
    }
    auto write = refusal == Refusal::kNone ? nullptr : std::make_unique<RefusalWrite>();
    if (write != nullptr) {
        write->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    if (write != nullptr && write->event.valid()) {
        EncodeFrameHeader({FrameKind::kRefusal, static_cast<std::int32_t>(refusal), 0, 0}, write->head);
        // The event's low bit keeps the completion off the port, which knows
        // only reads and connects.
        write->overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(write->event.get()) | 1);
        if (!::WriteFile(pipe.get(), write->head, sizeof(write->head), nullptr, &write->overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            write.reset();  // the peer learns only of the end
        }
    } else {
        write.reset();
    }
    // No read is started, so the port hears nothing of it.
    held_.push_back({std::move(pipe), Clock::now() + std::chrono::milliseconds(kHelloDeadlineMs), std::move(write)});
}

void PipeChannelIo::EndHeld(HeldRefusal& refusal) noexcept {
    if (refusal.write != nullptr && !HasOverlappedIoCompleted(&refusal.write->overlapped)) {
        DWORD ignored = 0;
        ::CancelIoEx(refusal.pipe.get(), &refusal.write->overlapped);
        (void)::GetOverlappedResult(refusal.pipe.get(), &refusal.write->overlapped, &ignored, TRUE);
    }
    (void)::DisconnectNamedPipe(refusal.pipe.get());
}

void PipeChannelIo::Accept(Listener& listener, ChannelSink& sink) noexcept {
    std::shared_ptr<PipeConnection> connection;
    {
        base::MutexLock lock(mutex_);
        connection = TakeConnectedLocked(listener);
    }
    if (connection != nullptr && !StartReading(*connection)) {
        Drop(connection, sink, ReadResult::kClosed);
    }
}

std::shared_ptr<PipeConnection> PipeChannelIo::TakeConnectedLocked(Listener& listener) noexcept {
    if (shutLocked() || !listener.pipe.valid()) {
        return nullptr;  // a completion of an instance already closed
    }
    DWORD ignored = 0;
    if (!listener.connectedAtOnce &&
        !::GetOverlappedResult(listener.pipe.get(), &listener.overlapped, &ignored, FALSE)) {
        const DWORD error = ::GetLastError();
        // A completion posted for an earlier instance finds this one waiting.
        if (error == ERROR_IO_INCOMPLETE) {
            return nullptr;
        }
        // Wine cancels a thread's I/O when the thread ends: this leader waits
        // for the next peer on the same instance.
        if (error == ERROR_OPERATION_ABORTED) {
            (void)AwaitPeerLocked(listener);  // on failure a later round makes a new instance
            return nullptr;
        }
        // A peer that wrote and went before we looked is still read.
        if (error != ERROR_NO_DATA && error != ERROR_PIPE_CONNECTED) {
            listener.pipe.reset();
            (void)ListenLocked(listener, false);
            return nullptr;
        }
    }
    UniqueHandle pipe(listener.pipe.release());
    // On failure this instance is missing until a later round makes it.
    (void)ListenLocked(listener, false);
    ULONG pid = 0;
    if (!::GetNamedPipeClientProcessId(pipe.get(), &pid) || pid == kNoProcess) {
        (void)::DisconnectNamedPipe(pipe.get());
        return nullptr;
    }
    // Its message is in the pipe already: closed now, the process would
    // reconnect and send it again at once. Held, it has time to read why; one
    // that connects too often is held and told nothing, as a socket is told
    // nothing, which costs no write.
    if (!pacer_.Admit(pid, Clock::now())) {
        ReportDrop(TrafficEvent::Kind::kRefused, channelType_, {}, 0, false, 0, DropReason::kConnectingTooOften,
                   TrafficEvent::Unit::kConnection);
        HoldRefusedLocked(std::move(pipe), Refusal::kNone);
        return nullptr;
    }
    const Refusal refusal = AdmitLocked(pid);
    if (refusal != Refusal::kNone) {
        ReportNoRoomLocked();
        HoldRefusedLocked(std::move(pipe), refusal);
        return nullptr;
    }
    auto connection = PipeConnection::Accepted(std::move(pipe), pid, outbound());
    // Admitted above, so only a channel shut meanwhile refuses it here.
    if (connection == nullptr || AdoptLocked(connection) != Refusal::kNone) {
        return nullptr;
    }
    return connection;
}

bool PipeChannelIo::StartReading(PipeConnection& connection) noexcept {
    if (!connection.StartRead()) {
        return false;
    }
    ++readsInFlight_;
    return true;
}

void PipeChannelIo::Wake() noexcept {
    // One wake in the port is enough; the leader clears the flag as it takes it.
    if (!wakePosted_.exchange(true)) {
        (void)::PostQueuedCompletionStatus(port_.get(), 0, kWakeKey, nullptr);
    }
}

bool PipeChannelIo::Serve(const std::shared_ptr<PipeConnection>& connection, ChannelSink& sink) noexcept {
    bool delivered = false;
    switch (connection->Advance(Context(sink), &delivered)) {
        case PipeConnection::Step::kReading:
            ++readsInFlight_;
            return delivered;
        case PipeConnection::Step::kNeedsRoom:
            waitingRoom_.push_back(connection);
            return delivered;
        case PipeConnection::Step::kNeedsBudget:
            waitingBudget_.push_back(connection);
            return delivered;
        case PipeConnection::Step::kEnded:
            break;
    }
    if (delivered) {
        // A wait reports a disconnect before packets, so the peer's going
        // waits for a round after its last message has been reported.
        ended_.push_back(connection);
    } else {
        Drop(connection, sink, ReadResult::kClosed);
    }
    return true;
}

bool PipeChannelIo::DropEnded(ChannelSink& sink) noexcept {
    if (ended_.empty()) {
        return false;
    }
    for (const auto& connection : ended_) {
        Drop(connection, sink, ReadResult::kClosed);
    }
    ended_.clear();
    return true;
}

bool PipeChannelIo::ServeWaiting(ChannelSink& sink) noexcept {
    bool any = false;
    // Each that waits for room gets one try a round, in the order they began
    // to wait; those that still find none wait on, in the same order.
    retrying_.swap(waitingRoom_);
    for (const auto& connection : retrying_) {
        any = Serve(connection, sink) || any;
    }
    retrying_.clear();
    // Large messages take the budget in the order they came: once the
    // first finds no room, the rest would not either, and a crowd of them
    // costs a round no more than one try.
    while (!waitingBudget_.empty()) {
        const std::shared_ptr<PipeConnection> connection = std::move(waitingBudget_.front());
        waitingBudget_.pop_front();
        const std::size_t waiting = waitingBudget_.size();
        any = Serve(connection, sink) || any;
        if (waitingBudget_.size() > waiting) {
            waitingBudget_.push_front(std::move(waitingBudget_.back()));
            waitingBudget_.pop_back();
            break;
        }
    }
    return any;
}

PipeChannelIo::Clock::time_point PipeChannelIo::Tend(Clock::time_point now) noexcept {
    if (now < nextTend_) {
        return nextTend_;
    }
    auto next = now + kTendInterval;
    const std::vector<std::shared_ptr<PipeConnection>>* snapshot = nullptr;
    {
        base::MutexLock lock(mutex_);
        while (!held_.empty() && held_.front().until <= now) {
            EndHeld(held_.front());
            held_.pop_front();
        }
        if (!held_.empty()) {
            next = std::min(next, held_.front().until);
        }
        snapshot = &SnapshotLocked();
    }
    const auto& all = *snapshot;
    for (const auto& connection : all) {
        // A hello that did not come, or a large message that stopped
        // halfway: the cancelled read brings the connection back to be
        // dropped, once the system no longer writes into its packet.
        const FrameReader& frames = connection->frames();
        Clock::time_point due = frames.helloDeadline();
        const bool waitsForHello = !frames.named();
        if ((waitsForHello && now >= due) || frames.Overdue(now)) {
            connection->Break();
        } else if (waitsForHello || frames.ArrivalDeadline(&due)) {
            next = std::min(next, due);
        }
        (void)connection->Flush();  // frees what peers have read meanwhile
    }
    nextTend_ = next;
    return next;
}

void PipeChannelIo::Pump(ChannelSink& sink, std::chrono::steady_clock::time_point deadline) noexcept {
    {
        base::MutexLock lock(mutex_);
        for (Listener& listener : listeners_) {
            if (!shutLocked() && !listener.pipe.valid()) {
                (void)ListenLocked(listener, false);
            }
        }
    }
    // Connections that wait for room or budget go first: no completion
    // would bring them back.
    if (DropEnded(sink) || ServeWaiting(sink)) {
        return;
    }
    const auto tendAt = Tend(Clock::now());
    ULONG taken = 0;
    if (!::GetQueuedCompletionStatusEx(port_.get(), entries_.data(), static_cast<ULONG>(entries_.size()), &taken,
                                       MillisecondsUntil(std::min(deadline, tendAt)), FALSE)) {
        return;
    }
    for (ULONG i = 0; i < taken; ++i) {
        OVERLAPPED* overlapped = entries_[i].lpOverlapped;
        if (overlapped == nullptr) {
            wakePosted_.store(false);
        } else if (Listener* listener = ListenerOf(overlapped)) {
            Accept(*listener, sink);
        } else {
            --readsInFlight_;
            const std::shared_ptr<PipeConnection> held = PipeConnection::OfRead(overlapped)->ReadDone();
            (void)held->Flush();  // the peer that wrote has likely read what we wrote to it
            (void)Serve(held, sink);
        }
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
        // A wait is woken when one is made, but a process that opens in a
        // loop takes it first; looking again each millisecond keeps this
        // sender's share of the instances beside such a crowd.
        if (::GetLastError() != ERROR_PIPE_BUSY || MillisecondsUntil(deadline) == 0) {
            return nullptr;
        }
        (void)::WaitNamedPipeW(name.c_str(), 1);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    ULONG pid = 0;
    if (!::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr) ||
        !::GetNamedPipeServerProcessId(pipe.get(), &pid)) {
        return nullptr;
    }
    // Only a process of this user that holds the target's name may answer
    // for it.
    if (pid == kNoProcess || pid != holder || !endpoint_->security().IsProcessOfThisUser(pid) ||
        ::CreateIoCompletionPort(pipe.get(), port_.get(), kIoKey, 0) == nullptr) {
        return nullptr;
    }
    auto connection = PipeConnection::Opened(std::move(pipe), target, pid, outbound());
    // Nobody else knows the connection yet, so its first read may start here.
    if (connection == nullptr || !StartReading(*connection)) {
        return nullptr;
    }
    return connection;
}

}  // namespace vantu::ipc

#include "sim/ipc/win/connection.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc {

// One frame in flight to the peer, with the overlapped structure the system
// updates until the peer has read it.
struct PipeConnection::PendingWrite {
    OVERLAPPED overlapped{};
    DWORD size = 0;
    std::unique_ptr<std::uint8_t[]> frame;
};

namespace {

// What a write in flight costs beside its frame, so that a flood of empty
// messages is bounded too.
constexpr std::size_t kWriteOverheadBytes = 64;

// The status a cancelled operation leaves in its overlapped structure
// (STATUS_CANCELLED, which <windows.h> does not declare).
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

// An event handle with its lowest bit set keeps the system from posting the
// operation's completion to the handle's port; the event still works.
HANDLE WithoutPortCompletion(HANDLE event) noexcept {
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
}

}  // namespace

template <typename... Peer>
PipeConnection::PipeConnection(UniqueHandle pipe, UniqueHandle readEvent, UniqueHandle writeEvent, bool accepted,
                               std::shared_ptr<OutboundBudget> budget, Peer... peer) noexcept
    : pipe_(std::move(pipe)),
      readEvent_(std::move(readEvent)),
      writeEvent_(std::move(writeEvent)),
      accepted_(accepted),
      budget_(std::move(budget)),
      frames_(peer...) {
    read_.owner = this;
}

template <typename... Peer>
std::shared_ptr<PipeConnection> PipeConnection::Make(UniqueHandle pipe, bool accepted,
                                                     std::shared_ptr<OutboundBudget> budget, Peer... peer) noexcept {
    // Manual-reset events, as overlapped I/O requires; the read's event lets
    // a cancel be waited for, the writes' is never waited on.
    UniqueHandle readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle writeEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pipe.valid() || !readEvent.valid() || !writeEvent.valid()) {
        return nullptr;
    }
    return std::shared_ptr<PipeConnection>(new (std::nothrow) PipeConnection(
        std::move(pipe), std::move(readEvent), std::move(writeEvent), accepted, std::move(budget), peer...));
}

std::shared_ptr<PipeConnection> PipeConnection::Accepted(UniqueHandle pipe, ProcessId peerProcess,
                                                         std::shared_ptr<OutboundBudget> budget) noexcept {
    return Make(std::move(pipe), true, std::move(budget), peerProcess);
}

std::shared_ptr<PipeConnection> PipeConnection::Opened(UniqueHandle pipe, std::string_view peer, ProcessId process,
                                                       std::shared_ptr<OutboundBudget> budget) noexcept {
    return Make(std::move(pipe), false, std::move(budget), peer, process);
}

PipeConnection::~PipeConnection() {
    base::MutexLock lock(writeMutex_);
    if (writes_.empty()) {
        return;
    }
    ::CancelIoEx(pipe_.get(), nullptr);
    // A cancelled write finishes at once; the bound only keeps a system that
    // never finishes it from holding this thread, and then the frames leak
    // rather than be freed under the system's feet.
    for (int i = 0; i < 1000 && !writes_.empty(); ++i) {
        CollectWritesLocked();
        if (!writes_.empty()) {
            ::Sleep(1);
        }
    }
    for (auto& write : writes_) {
        if (!budgetReturned_) {
            budget_->fetch_sub(write->size + kWriteOverheadBytes, std::memory_order_relaxed);
        }
        (void)write.release();
    }
}

PipeConnection* PipeConnection::OfRead(OVERLAPPED* overlapped) noexcept {
    return reinterpret_cast<ReadSlot*>(overlapped)->owner;
}

bool PipeConnection::StartRead() noexcept {
    if (broken_.load()) {
        return false;
    }
    // The rest of a message goes straight into its packet; a header, and a
    // response nobody awaited, into the head buffer.
    void* target = head_;
    DWORD size = kHeadBytes;
    if (frames_.hasPacket()) {
        target = frames_.tail();
        size = std::min<DWORD>(frames_.missing(), kBodyChunkBytes);
    }
    read_.overlapped = OVERLAPPED{};
    read_.overlapped.hEvent = readEvent_.get();
    readHold_ = shared_from_this();
    stage_ = Stage::kReading;
    // A read that finishes at once, even with more of the message to come,
    // still posts its completion, so every read is taken from the port.
    if (!::ReadFile(pipe_.get(), target, size, nullptr, &read_.overlapped)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
            readHold_.reset();
            stage_ = Stage::kIdle;
            return false;
        }
    }
    return true;
}

std::shared_ptr<PipeConnection> PipeConnection::ReadDone() noexcept {
    DWORD got = 0;
    const BOOL done = ::GetOverlappedResult(pipe_.get(), &read_.overlapped, &got, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_OPERATION_ABORTED && got == 0 && !broken_.load()) {
        // Wine cancels a thread's I/O when the thread ends, even on a port;
        // nothing was read, so the next leader reads again.
        stage_ = Stage::kIdle;
        return std::move(readHold_);
    }
    got_ = got;
    moreData_ = error == ERROR_MORE_DATA;
    failed_ = error != ERROR_SUCCESS && error != ERROR_MORE_DATA;
    // The rest of a message comes a chunk a turn, and must end exactly where
    // its header said.
    if (frames_.hasPacket()) {
        frames_.Filled(got);
        failed_ = failed_ || moreData_ == frames_.complete();
        stage_ = moreData_ ? Stage::kIdle : Stage::kComplete;
    } else if (frames_.inBody()) {
        (void)frames_.Append(head_, got);  // dropped
        failed_ = failed_ || moreData_ != frames_.inBody();
        stage_ = Stage::kIdle;
    } else {
        stage_ = Stage::kHeadRead;
    }
    return std::move(readHold_);
}

PipeConnection::Step PipeConnection::Advance(const ReadContext& context, bool* delivered) noexcept {
    *delivered = false;
    for (;;) {
        if (broken_.load() || failed_) {
            return Step::kEnded;
        }
        switch (stage_) {
            case Stage::kReading:
                return Step::kReading;
            case Stage::kIdle:
                return StartRead() ? Step::kReading : Step::kEnded;
            case Stage::kHeadRead: {
                const Step step = TakeHead(context);
                if (step != Step::kReading) {
                    return step;
                }
                break;
            }
            case Stage::kComplete:
                if (!frames_.Offer(context.sink)) {
                    return Step::kNeedsRoom;  // kept until a fetch makes room
                }
                *delivered = true;
                // The next read's completion queues behind the other peers'.
                return StartRead() ? Step::kReading : Step::kEnded;
        }
    }
}

PipeConnection::Step PipeConnection::TakeHead(const ReadContext& context) noexcept {
    FrameHeader header;
    if (got_ < kFrameHeaderBytes || !DecodeFrameHeader(head_, &header)) {
        frames_.RefuseHeader(head_, got_, context);
        return Step::kEnded;
    }
    const DWORD body = got_ - static_cast<DWORD>(kFrameHeaderBytes);
    if (header.kind == FrameKind::kRefusal) {
        if (moreData_ || body != 0) {
            frames_.Refuse(header, DropReason::kMalformed, context);
        } else {
            frames_.TakeRefusal(header, context);
        }
        return Step::kEnded;
    }
    if (header.kind == FrameKind::kHello) {
        // A hello comes in a message of its own.
        if (moreData_ || body != header.length) {
            frames_.Refuse(header, DropReason::kMalformed, context);
            return Step::kEnded;
        }
        if (!frames_.TakeHello(std::string_view(reinterpret_cast<const char*>(head_ + kFrameHeaderBytes), body),
                               context)) {
            return Step::kEnded;
        }
        stage_ = Stage::kIdle;
        return Step::kReading;
    }
    if (!frames_.named()) {
        frames_.Refuse(header, DropReason::kNoHello, context);
        return Step::kEnded;
    }
    // A message longer or shorter than its header says is malformed.
    if (body > header.length || (!moreData_ && body != header.length) || (moreData_ && body == header.length)) {
        frames_.Refuse(header, DropReason::kMalformed, context);
        return Step::kEnded;
    }
    // With no room for this peer nothing more is read, so the pipe fills and
    // the peer's writes wait in its own bounds instead of piling up here.
    if (!context.sink.HasRoomFor(frames_.source())) {
        return Step::kNeedsRoom;
    }
    switch (frames_.BeginPacket(header, context)) {
        case FrameReader::Begin::kRefused:
            return Step::kEnded;
        case FrameReader::Begin::kWaiting:
            return Step::kNeedsBudget;  // the head stays until the budget has room
        case FrameReader::Begin::kStarted:
            break;
    }
    (void)frames_.Append(head_ + kFrameHeaderBytes, body);  // all of it, as body fits the payload
    // More of the message goes into its packet, or is read and dropped.
    stage_ = moreData_ || !frames_.hasPacket() ? Stage::kIdle : Stage::kComplete;
    return Step::kReading;
}

SendResult PipeConnection::Send(const FrameHeader& header, const void* payload) noexcept {
    const DWORD size = static_cast<DWORD>(kFrameHeaderBytes) + header.length;
    const std::size_t cost = size + kWriteOverheadBytes;
    std::unique_ptr<PendingWrite> write(new (std::nothrow) PendingWrite);
    if (write == nullptr) {
        return SendResult::kOverflow;
    }
    write->size = size;
    write->frame.reset(new (std::nothrow) std::uint8_t[size]);
    if (write->frame == nullptr) {
        return SendResult::kOverflow;
    }
    std::uint8_t head[kFrameHeaderBytes];
    EncodeFrameHeader(header, head);
    std::memcpy(write->frame.get(), head, sizeof(head));
    if (header.length > 0) {
        std::memcpy(write->frame.get() + kFrameHeaderBytes, payload, header.length);
    }

    base::MutexLock lock(writeMutex_);
    if (broken_.load()) {
        return SendResult::kBroken;
    }
    CollectWritesLocked();
    if (writeBytes_ + cost > kMaxOutboundBytesPerConnection) {
        return SendResult::kOverflow;
    }
    if (budget_->fetch_add(cost, std::memory_order_relaxed) + cost > kMaxOutboundBytesPerChannel) {
        budget_->fetch_sub(cost, std::memory_order_relaxed);
        return SendResult::kBudgetFull;
    }
    write->overlapped.hEvent = WithoutPortCompletion(writeEvent_.get());
    if (::WriteFile(pipe_.get(), write->frame.get(), size, nullptr, &write->overlapped)) {
        budget_->fetch_sub(cost, std::memory_order_relaxed);
        return SendResult::kWritten;  // in the pipe already
    }
    if (::GetLastError() != ERROR_IO_PENDING) {
        budget_->fetch_sub(cost, std::memory_order_relaxed);
        return SendResult::kBroken;  // the peer has gone; the leader's read reports it
    }
    writeBytes_ += cost;
    queued_.store(writeBytes_, std::memory_order_relaxed);
    writes_.push_back(std::move(write));
    writesInFlight_.store(true, std::memory_order_release);
    return SendResult::kWritten;
}

bool PipeConnection::Flush() noexcept {
    base::MutexLock lock(writeMutex_);
    CollectWritesLocked();
    return !broken_.load();
}

void PipeConnection::CollectWritesLocked() noexcept {
    // A pipe finishes writes in the order they were made.
    while (!writes_.empty() && HasOverlappedIoCompleted(&writes_.front()->overlapped)) {
        // Wine also cancels a write in flight when the thread that made it
        // ends. Later frames may have gone ahead of it, so the connection
        // ends rather than deliver out of order; the peer is told.
        if (writes_.front()->overlapped.Internal == kStatusCancelled && !broken_.load()) {
            Break();
        }
        if (!budgetReturned_) {
            const std::size_t cost = writes_.front()->size + kWriteOverheadBytes;
            writeBytes_ -= cost;
            budget_->fetch_sub(cost, std::memory_order_relaxed);
        }
        writes_.pop_front();
    }
    queued_.store(writeBytes_, std::memory_order_relaxed);
    writesInFlight_.store(!writes_.empty(), std::memory_order_release);
}

void PipeConnection::CutOff(std::uint32_t channelType) noexcept {
    base::MutexLock lock(writeMutex_);
    CollectWritesLocked();
    // What the peer has not read is cancelled with the connection's I/O:
    // each write still in flight is a message lost.
    for (const auto& write : writes_) {
        FrameHeader header;
        if (DecodeFrameHeader(write->frame.get(), &header) && header.kind != FrameKind::kHello) {
            const bool response = header.kind == FrameKind::kResponse;
            ReportDrop(TrafficEvent::Kind::kNotSent, channelType, frames_.peer(),
                       response ? header.respondsTo : header.requestId, response, header.length,
                       DropReason::kPeerNotReading);
        }
    }
    Break();
    // Their room is the channel's again now, not once the cancels have been
    // collected; the frames stay until then.
    budget_->fetch_sub(writeBytes_, std::memory_order_relaxed);
    writeBytes_ = 0;
    budgetReturned_ = true;
    queued_.store(0, std::memory_order_relaxed);
}

void PipeConnection::Break() noexcept {
    broken_.store(true);
    ::CancelIoEx(pipe_.get(), nullptr);
    if (accepted_) {
        (void)::DisconnectNamedPipe(pipe_.get());  // the peer sees the end now, not when the handle closes
    }
}

}  // namespace vantu::ipc

/*
 * Turns the frames of one connection into packets for the channel's sink and reports what is
 * dropped on the way. A connection a peer made must pass TakeHello before BeginPacket accepts its
 * messages; one this side made is named from the start. BeginPacket reserves room for a large
 * message and allocates the packet, Append or a direct read into tail() fills it, and Offer hands
 * it on, again and again until the sink accepts. Abandon cuts this short and returns reserved
 * room. Drops that end the connection share one flag, so only the first is reported.
 */
#include "sim/ipc/core/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"

namespace vantu::ipc {
namespace {

// A known process is one source however many connections it opens, so a
// process gains no share of the queue and no turns by opening more; a
// connection whose process the system did not tell is a source of its own.
// The two kinds are numbered apart: process numbers above 32 bits.
std::uint64_t SourceOf(ProcessId process) noexcept {
    // Counting starts above kLocalSource, which the library uses for packets it offers itself. The
    // counter stays apart from process sources: process 5 becomes 0x100000005.
    static std::atomic<std::uint64_t> next{kLocalSource + 1};
    if (process != kNoProcess) {
        return (std::uint64_t{1} << 32) | process;
    }
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

FrameReader::FrameReader(ProcessId connectingProcess) noexcept
    : connectingProcess_(connectingProcess),
      source_(SourceOf(connectingProcess)),
      helloDeadline_(Clock::now() + std::chrono::milliseconds(kHelloDeadlineMs)),
      lastActive_(Clock::now().time_since_epoch().count()),
      process_(connectingProcess) {}

// connectingProcess_ stays kNoProcess even when the process is known. That marks the connection as
// made by this side: TakeHello then refuses a hello, and TakeRefusal accepts a refusal. The hello
// deadline has no effect, because the connection is named at once.
FrameReader::FrameReader(std::string_view peer, ProcessId process) noexcept
    : connectingProcess_(kNoProcess),
      source_(SourceOf(process)),
      helloDeadline_(Clock::now()),
      lastActive_(Clock::now().time_since_epoch().count()),
      process_(process) {
    // The last byte of the zeroed buffer is never written, so the stored name stays
    // NUL-terminated; a longer name would be cut.
    peerLength_ = std::min(peer.size(), sizeof(peer_) - 1);
    std::memcpy(peer_, peer.data(), peerLength_);
    named_.store(true, std::memory_order_release);
}

bool FrameReader::TakeHello(std::string_view name, const ReadContext& context) noexcept {
    // Only the connecting side says hello, once. The process that took the
    // name may have ended since it wrote its frames.
    DropReason refused = DropReason::kBadHello;
    if (named() || !IsValidEndpointName(name) || connectingProcess_ == kNoProcess ||
        context.endpoint.LastHolderOf(name, &refused) != connectingProcess_) {
        // A name's file that is no regular file of ours says more than the
        // name not being held.
        ReportEnd(context, refused == DropReason::kUnsafeNameFile ? refused : DropReason::kBadHello,
                  TrafficEvent::Unit::kHello, named() ? peer() : name, 0, false, name.size());
        return false;
    }
    name.copy(peer_, name.size());
    peerLength_ = name.size();
    // Stored last, with release order: a thread that sees named() return true also sees the name
    // and length written before it.
    named_.store(true, std::memory_order_release);
    return true;
}

void FrameReader::TakeRefusal(const FrameHeader& header, const ReadContext& context) noexcept {
    // Only the accepting side refuses, and this side accepted when the
    // system told who connected.
    if (connectingProcess_ != kNoProcess) {
        ReportEnd(context, DropReason::kMalformed, TrafficEvent::Unit::kFrame, named() ? peer() : std::string_view(),
                  0, false, 0);
        return;
    }
    // The header must have passed DecodeFrameHeader, which limits requestId to the range of
    // refusal reasons.
    refusal_ = static_cast<Refusal>(header.requestId);
}

void FrameReader::RefuseHeader(const std::uint8_t* head, std::size_t size, const ReadContext& context) noexcept {
    const std::string_view who = named() ? peer() : std::string_view();
    // An incomplete header cannot be decoded, so its size is checked before any of its fields are
    // read.
    if (size < kFrameHeaderBytes) {
        ReportEnd(context, DropReason::kMalformed, TrafficEvent::Unit::kFrame, who, 0, false, 0);
        return;
    }
    FrameHeader header;
    if (DecodeOversizeFrameHeader(head, &header)) {
        Refuse(header, DropReason::kTooLarge, context);
        return;
    }
    ReportEnd(context, DropReason::kMalformed, TrafficEvent::Unit::kFrame, who, 0, false, 0);
}

void FrameReader::Refuse(const FrameHeader& header, DropReason reason, const ReadContext& context) noexcept {
    const bool response = header.kind == FrameKind::kResponse;
    // A response is reported under the identifier of the request it answers, not under its own.
    ReportEnd(context, reason,
              header.kind == FrameKind::kHello ? TrafficEvent::Unit::kHello : TrafficEvent::Unit::kMessage,
              named() ? peer() : std::string_view(), response ? header.respondsTo : header.requestId, response,
              header.length);
}

FrameReader::Begin FrameReader::BeginPacket(const FrameHeader& header, const ReadContext& context) noexcept {
    if (!named()) {
        Refuse(header, DropReason::kNoHello, context);
        return Begin::kRefused;
    }
    const bool isResponse = header.kind == FrameKind::kResponse;
    const bool large = header.length > kSmallMessageBytes;
    // Room comes before the awaited response is taken: on kWaiting nothing has changed, so the
    // same header can be passed in again later.
    if (large && !context.sink.ReserveReceive(source_, header.length)) {
        return Begin::kWaiting;
    }
    // From here on each path that keeps no packet must give the room back itself, because
    // reserved_ is not set yet and Abandon would not know of it.
    if (isResponse && !context.awaited.Take(header.respondsTo, peer())) {
        if (large) {
            context.sink.ReleaseReceive(source_, header.length);
        }
        // Reported directly and not through ReportEnd: the connection goes on, and a later drop
        // that ends it must still be reported.
        ReportDrop(TrafficEvent::Kind::kRefused, context.channelType, peer(), header.respondsTo, true, header.length,
                   DropReason::kUnawaitedReply);
        // Append discards this many bytes, which keeps the stream aligned on the next header. With
        // a length of 0 there is nothing to skip and inBody() stays false.
        skipping_ = header.length;
        return Begin::kStarted;
    }
    packet_ = AllocatePacket({context.channelType, peer(), header.requestId, isResponse, header.respondsTo},
                             header.length);
    filled_ = 0;
    if (packet_ == nullptr) {
        if (large) {
            context.sink.ReleaseReceive(source_, header.length);
        }
        Refuse(header, DropReason::kOutOfMemory, context);
        return Begin::kRefused;
    }
    // Small messages reserve nothing, so reserved_ stays 0 and neither Overdue nor ArrivalDeadline
    // applies to them.
    if (large) {
        reserved_ = header.length;
        arrivalDeadline_ = Clock::now() + std::chrono::milliseconds(kMessageArrivalMs);
    }
    return Begin::kStarted;
}

std::size_t FrameReader::Append(const std::uint8_t* bytes, std::size_t count) noexcept {
    if (packet_ == nullptr) {
        const std::size_t skip = std::min<std::size_t>(skipping_, count);
        skipping_ -= static_cast<std::uint32_t>(skip);
        return skip;
    }
    // Takes no more than the current payload needs: with 10 bytes missing and 25 offered it copies
    // 10 and returns 10, and the other 15 belong to the next frame.
    const std::size_t take = std::min<std::size_t>(missing(), count);
    if (take > 0) {
        std::memcpy(tail(), bytes, take);
    }
    filled_ += static_cast<std::uint32_t>(take);
    return take;
}

bool FrameReader::Offer(ChannelSink& sink) noexcept {
    const bool request = !IPCPacketIsResponse(packet_.get());
    const std::int32_t requestId = packet_->requestId;
    // Noted before the channel has it: the response may go out at once.
    if (request) {
        // The slot is filled now, but nextRecent_ moves on only after the sink accepts, so a retry
        // of the same packet overwrites its own slot and does not push out an older identifier.
        recentRequests_[nextRecent_].store(requestId, std::memory_order_release);
    }
    if (!sink.OfferPacket(packet_, source_)) {
        return false;
    }
    if (request) {
        nextRecent_ = (nextRecent_ + 1) % kRecentRequests;
    }
    // Counted only on acceptance, so a packet the sink refused does not use up one of the last
    // messages.
    if (hungUp_ && lastWords_ > 0) {
        --lastWords_;
    }
    // The queue holds the room now, until the packet is fetched.
    packet_.reset();
    Touch();
    filled_ = 0;
    reserved_ = 0;
    return true;
}

bool FrameReader::ArrivalDeadline(Clock::time_point* deadline) const noexcept {
    if (reserved_ == 0 || complete()) {
        return false;
    }
    *deadline = arrivalDeadline_;
    return true;
}

void FrameReader::Abandon(const ReadContext& context) noexcept {
    const auto now = Clock::now();
    if (packet_ != nullptr) {
        const bool response = IPCPacketIsResponse(packet_.get());
        // Overdue looks at reserved_ and packet_, so the reason must be worked out before both are
        // cleared below.
        ReportEnd(context, Overdue(now) ? DropReason::kTooSlow : DropReason::kConnectionEnded,
                  TrafficEvent::Unit::kMessage, peer(), response ? IPCPacketRespondsTo(packet_.get()) : packet_->requestId,
                  response, packet_->payloadLength);
    } else if (!named() && now >= helloDeadline_) {
        ReportEnd(context, DropReason::kNoHello, TrafficEvent::Unit::kConnection, {}, 0, false, 0);
    }
    // Only Offer and Abandon settle the reservation of a started packet; dropping a connection
    // without this call would leave the room taken in the sink's budget.
    if (reserved_ > 0) {
        context.sink.ReleaseReceive(source_, reserved_);
        reserved_ = 0;
    }
    packet_.reset();
}

void FrameReader::NoteHangUp() noexcept {
    // Later calls change nothing, so a hang-up noticed twice does not refill the allowance.
    if (!hungUp_) {
        hungUp_ = true;
        lastWords_ = kMaxMessagesAfterHangUp;
    }
}

void FrameReader::LeaveUnread(std::uint64_t bytes, const ReadContext& context) noexcept {
    ReportEnd(context, DropReason::kPeerGone, TrafficEvent::Unit::kMessage, named() ? peer() : std::string_view(), 0,
              false, bytes);
}

void FrameReader::NoteDisplaced(std::uint32_t channelType) noexcept {
    // NoteDisplaced may run on another thread than the leader; the atomic exchange lets just one
    // of the two report the end.
    if (!endReported_.exchange(true)) {
        ReportDrop(TrafficEvent::Kind::kRefused, channelType, named() ? peer() : std::string_view(), 0, false, 0,
                   DropReason::kTooManyConnections, TrafficEvent::Unit::kConnection);
    }
}

bool FrameReader::Carried(std::int32_t requestId) const noexcept {
    // Unused slots hold 0, so the caller must pass a real identifier; decoded messages never carry
    // 0.
    return std::any_of(recentRequests_.begin(), recentRequests_.end(), [requestId](const auto& id) {
        return id.load(std::memory_order_acquire) == requestId;
    });
}

void FrameReader::ReportEnd(const ReadContext& context, DropReason reason, TrafficEvent::Unit unit,
                            std::string_view peer, std::int32_t requestId, bool isResponse,
                            std::uint64_t length) noexcept {
    if (!endReported_.exchange(true)) {
        ReportDrop(TrafficEvent::Kind::kRefused, context.channelType, peer, requestId, isResponse, length, reason,
                   unit);
    }
}

}  // namespace vantu::ipc

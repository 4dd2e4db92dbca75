/*
 * Holds the state behind the C functions: whether the layer is up, its name, its endpoint and the
 * table of channels by handle. Startup must succeed before Create can, and TryCleanup succeeds
 * only once the table is empty. Operations on a channel look it up under mutex_, keep a shared_ptr
 * and work on it with the lock released, so a long wait does not block the table. Send goes one of
 * three ways: to a channel of this process, into the test controls, or out through the channel's
 * io. The test controls can also record calls and force results.
 */
#include "sim/ipc/core/library.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "sim/ipc/core/endpoint_name.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/traffic_observer.h"

namespace vantu::ipc {
namespace {

using test::Failure;
using test::Operation;

// A handle is a table key in pointer form and must not be dereferenced. That lets a destroyed
// handle be looked up harmlessly: it just finds no entry.
HCHANNEL ToHandle(std::uintptr_t id) noexcept { return reinterpret_cast<HCHANNEL>(id); }
std::uintptr_t FromHandle(HCHANNEL handle) noexcept { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

Library& Library::Instance() noexcept {
    // Never destroyed: threads may still wait in it while the process exits.
    static Library* const instance = new Library();
    return *instance;
}

// atexit takes a plain function, so the lambda captures nothing and reaches the object through
// Instance(), whose construction is over by the time exit handlers run.
Library::Library() : transport_(NativeTransport()) {
    // What sends accepted still goes out when a process ends with its
    // channels open.
    std::atexit([] { Instance().LingerAll(std::chrono::milliseconds(kExitLingerMs)); });
}

void Library::LingerAll(std::chrono::milliseconds bound) noexcept {
    std::vector<std::shared_ptr<Channel>> channels;
    {
        // The channels are copied under the lock and lingered on without it, so other threads can
        // still use the library; the shared_ptr copies keep channels alive that are destroyed
        // meanwhile.
        base::MutexLock lock(mutex_);
        for (const auto& entry : channels_) {
            channels.push_back(entry.second);
        }
    }
    // One deadline covers all channels, so exit is not delayed by the bound once per channel: with
    // a bound of 100 ms, a first channel that takes 70 leaves 30 for the others.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const auto& channel : channels) {
        channel->Linger(deadline);
    }
}

void Library::Record(Operation operation, std::uint32_t channelType, const char* target, const void* data,
                     std::uint32_t length, std::int32_t requestId, std::uint32_t timeoutMs) noexcept {
    if (!controls_.recording()) {
        return;
    }
    test::CallRecord record{operation, channelType, {}, {}, requestId, std::this_thread::get_id(), timeoutMs};
    if (target != nullptr) {
        // Bounded, since the caller may pass anything.
        record.target.assign(target, strnlen(target, 256));
    }
    // A length over the limit leaves the recorded payload empty, so data is not read for a send
    // that is going to be refused.
    if (data != nullptr && length <= kMaxPayloadBytes) {
        record.payload.assign(static_cast<const char*>(data), length);
    }
    controls_.Record(std::move(record));
}

// The returned shared_ptr keeps the channel alive for the caller even if another thread destroys
// the handle right afterwards.
std::shared_ptr<Channel> Library::Find(HCHANNEL handle) noexcept {
    base::MutexLock lock(mutex_);
    const auto it = channels_.find(FromHandle(handle));
    return it == channels_.end() ? nullptr : it->second;
}

// The caller must hold mutex_. Closed channels are passed over, so one that is closed but not yet
// destroyed does not keep its type occupied.
std::shared_ptr<Channel> Library::FindOpenLocked(std::uint32_t channelType) const noexcept {
    for (const auto& entry : channels_) {
        if (entry.second->type() == channelType && !entry.second->closed()) {
            return entry.second;
        }
    }
    return nullptr;
}

std::int32_t Library::NextRequestId() noexcept {
    for (;;) {
        // The mask keeps identifiers positive, and 0 is skipped because it means failure to
        // callers of Send. After 0x7FFFFFFF the counter reaches 0x80000000, which masks to 0, and
        // the next identifier is 1.
        const auto id = static_cast<std::int32_t>(nextRequestId_.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu);
        if (id != 0) {
            return id;
        }
    }
}

bool Library::IsActive() noexcept {
    Record(Operation::kIPCIsActive, 0);
    // A forced answer wins over the real state and leaves it unchanged.
    if (const auto forced = controls_.forcedIsActive()) {
        return *forced;
    }
    base::MutexLock lock(mutex_);
    return up_;
}

bool Library::Startup(const char* endpointName) noexcept {
    Record(Operation::kIPCStartup, 0, endpointName);
    const std::string_view name = BoundedName(endpointName);
    // Taken before the first check, because each refusal writes startupProblem_, which
    // StartupProblem reads under the same lock.
    base::MutexLock lock(mutex_);
    if (controls_.Fails(Failure::kIPCStartup)) {
        startupProblem_ = "a test made IPCStartup fail";
        return false;
    }
    // A null or overlong name arrives here as an empty view and is refused with the same message.
    if (!IsValidEndpointName(name)) {
        startupProblem_ = "the endpoint name is not 1 to 37 characters of A-Z a-z 0-9 _ . - (and not . or ..)";
        return false;
    }
    if (up_) {
        startupProblem_ = "the IPC layer of this process is already started, under the name " + name_;
        return false;
    }
    startupProblem_.clear();
    // The in-process transport has no endpoint; endpoint_ stays null, and Create then makes
    // channels without an io.
    if (transport_ != test::Transport::kInProcess) {
        StartedEndpoint started = StartTransportEndpoint(name);
        if (!started) {
            startupProblem_ = started.error().message;
            return false;
        }
        endpoint_ = std::move(*started);
    }
    // Set only after the endpoint has started, so a failed start leaves the layer down and Startup
    // can be called again.
    name_.assign(name);
    up_ = true;
    return true;
}

std::string Library::StartupProblem() {
    base::MutexLock lock(mutex_);
    return startupProblem_;
}

bool Library::TryCleanup() noexcept {
    Record(Operation::kIPCTryCleanup, 0);
    if (controls_.Fails(Failure::kIPCTryCleanup)) {
        return false;
    }
    base::MutexLock lock(mutex_);
    // Closed channels count too until they are destroyed. With no channels the call succeeds even
    // if the layer was never started.
    if (!channels_.empty()) {
        return false;
    }
    TearDownLocked();
    return true;
}

// The caller must hold mutex_, and must have emptied the channel table first, as TryCleanup and
// Reset do.
void Library::TearDownLocked() noexcept {
    up_ = false;
    name_.clear();
    endpoint_.reset();
}

HCHANNEL Library::Create(std::uint32_t channelType) noexcept {
    Record(Operation::kChannelCreate, channelType);
    if (controls_.Fails(Failure::kChannelCreate, channelType)) {
        return nullptr;
    }
    // Held from the check for an open channel until the new one is in the table, so two threads
    // cannot both create a channel of the same type.
    base::MutexLock lock(mutex_);
    // Packets are delivered by type, so one open channel per type.
    if (!up_ || FindOpenLocked(channelType) != nullptr) {
        return nullptr;
    }
    std::unique_ptr<ChannelIo> io;
    if (endpoint_ != nullptr) {
        io = endpoint_->OpenChannel(channelType);
        if (io == nullptr) {
            return nullptr;
        }
    }
    const std::uintptr_t id = nextHandle_++;
    channels_.emplace(id, std::make_shared<Channel>(channelType, std::move(io)));
    return ToHandle(id);
}

void Library::Close(HCHANNEL handle) noexcept {
    const auto channel = Find(handle);
    Record(Operation::kChannelClose, channel ? channel->type() : 0);
    if (channel != nullptr) {
        // Linger comes before Close to give accepted messages time to go out, up to
        // kCloseLingerMs. mutex_ is not held meanwhile.
        channel->Linger(std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseLingerMs));
        channel->Close();
    }
}

void Library::Destroy(HCHANNEL handle) noexcept {
    std::shared_ptr<Channel> channel;
    {
        base::MutexLock lock(mutex_);
        const auto it = channels_.find(FromHandle(handle));
        if (it != channels_.end()) {
            // Ownership moves out of the table under the lock, so new calls no longer find the
            // handle while this one lingers. A thread already working on the channel holds its own
            // shared_ptr, and the object goes away with the last of them.
            channel = std::move(it->second);
            channels_.erase(it);
        }
    }
    Record(Operation::kChannelDestroy, channel ? channel->type() : 0);
    if (channel != nullptr) {
        channel->Linger(std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseLingerMs));
        channel->Close();
    }
}

std::int32_t Library::Wait(HCHANNEL handle, std::uint32_t timeoutMs) noexcept {
    const auto channel = Find(handle);
    Record(Operation::kChannelWaitForEvent, channel ? channel->type() : 0, nullptr, nullptr, 0, 0, timeoutMs);
    // An unknown or closed handle reports closed at once and does not wait out the timeout. It
    // also comes before the script, so scripted results are only used up by open channels.
    if (channel == nullptr || channel->closed()) {
        return kChannelEventClosed;
    }
    if (const auto scripted = controls_.NextScriptedWait(channel->type())) {
        return *scripted;
    }
    return channel->Wait(timeoutMs);
}

SharePacket* Library::Fetch(HCHANNEL handle) noexcept {
    const auto channel = Find(handle);
    Record(Operation::kChannelGetRecvPacket, channel ? channel->type() : 0);
    // The null check must stay first, because the test control is asked by the channel's type.
    if (channel == nullptr || controls_.Fails(Failure::kChannelGetRecvPacket, channel->type())) {
        return nullptr;
    }
    return channel->Fetch();
}

void Library::DestroyPacket(SharePacket* packet) noexcept {
    Record(Operation::kDestroySharePacket, 0);
    if (IsLibraryPacket(packet)) {
        PacketDeleter()(packet);
    }
}

bool Library::FetchDisconnect(HCHANNEL handle, DisconnectInfo* info) noexcept {
    const auto channel = Find(handle);
    Record(Operation::kChannelGetDisconnect, channel ? channel->type() : 0);
    if (channel == nullptr || info == nullptr ||
        controls_.Fails(Failure::kChannelGetDisconnect, channel->type())) {
        return false;
    }
    return channel->FetchDisconnect(info);
}

std::int32_t Library::Send(HCHANNEL handle, const char* target, const void* data, std::uint32_t length,
                           bool isResponse, std::int32_t respondsTo) noexcept {
    const auto channel = Find(handle);
    const std::uint32_t channelType = channel ? channel->type() : 0;
    const Operation operation = isResponse ? Operation::kChannelSendResponse : Operation::kChannelSend;
    const Failure failure = isResponse ? Failure::kChannelSendResponse : Failure::kChannelSend;
    const std::string_view name = BoundedName(target);
    // Null data is accepted only with length 0. The forced failure is asked last, so only a send
    // that would otherwise be accepted reaches it.
    const bool acceptable = channel != nullptr && !channel->closed() && IsValidEndpointName(name) &&
                            (data != nullptr || length == 0) && length <= kMaxPayloadBytes &&
                            !controls_.Fails(failure, channelType);
    // Refused calls use up no identifier.
    const std::int32_t id = acceptable ? NextRequestId() : 0;
    // Recorded before the send is tried: a response under the request it answers, a request under
    // its new identifier, or 0 when refused.
    Record(operation, channelType, target, data, length, isResponse ? respondsTo : id);
    if (!acceptable) {
        // The plug-in cannot tell anyone of a reply refused for its size, so
        // the host program does; other refusals are a caller's mistakes.
        if (channel != nullptr && length > kMaxPayloadBytes) {
            ReportDrop(TrafficEvent::Kind::kNotSent, channelType, name, isResponse ? respondsTo : 0, isResponse,
                       length, DropReason::kTooLarge);
        }
        return 0;
    }

    DropReason dropped = DropReason::kNone;
    const std::int32_t sent =
        SendAccepted(channel, channelType, name, data, length, isResponse, respondsTo, id, &dropped);
    // A view of the caller's own buffer, not a copy, so it is valid only as long as that buffer.
    // The empty literal stands in for data, which may be null at length 0.
    const std::string_view payload(length > 0 ? static_cast<const char*>(data) : "", length);
    // Every send that passed the checks is reported once here, whether it went out or not; a
    // failed one carries the reason SendAccepted stored in dropped.
    ReportTraffic({sent != 0 ? TrafficEvent::Kind::kSent : TrafficEvent::Kind::kNotSent, channelType, name,
                   isResponse ? respondsTo : id, isResponse, payload, length, sent != 0 ? DropReason::kNone : dropped,
                   TrafficEvent::Unit::kMessage});
    return sent;
}

std::int32_t Library::SendAccepted(const std::shared_ptr<Channel>& channel, std::uint32_t channelType,
                                   std::string_view name, const void* data, std::uint32_t length, bool isResponse,
                                   std::int32_t respondsTo, std::int32_t id, DropReason* dropped) noexcept {
    std::shared_ptr<Channel> local;
    test::Transport transport;
    {
        // Name, local channel and transport are read under one lock, so they belong to the same
        // state even if Reset runs at the same time. The lock is released before anything is
        // copied or sent.
        base::MutexLock lock(mutex_);
        if (!up_) {
            *dropped = DropReason::kNoSuchPeer;
            return 0;
        }
        // A send to this process's own name skips the transport, whichever is in use, and needs an
        // open channel of the same type here.
        if (name == name_) {
            local = FindOpenLocked(channelType);
            if (local == nullptr) {
                *dropped = DropReason::kNoSuchPeer;
                return 0;
            }
        }
        transport = transport_;
    }
    if (local != nullptr) {
        PacketPtr packet = AllocatePacket({channelType, name, id, isResponse, respondsTo}, length);
        if (packet == nullptr) {
            *dropped = DropReason::kOutOfMemory;
            return 0;
        }
        // At length 0 data may be null, which memcpy does not allow even for zero bytes.
        if (length > 0) {
            std::memcpy(MutablePayload(packet.get()), data, length);
        }
        // The arrival reports its own refusal; the send says the same.
        if (!local->OfferPacket(packet, kLocalSource, dropped)) {
            return 0;
        }
        return id;
    }
    // Without a real transport the message is collected for tests and counts as sent, whether or
    // not a peer of that name exists.
    if (transport == test::Transport::kInProcess) {
        std::string payload(length > 0 ? static_cast<const char*>(data) : "", length);
        controls_.Collect({channelType, std::string(name), std::move(payload), isResponse ? respondsTo : id,
                           isResponse});
        return id;
    }
    OutgoingMessage message{id, isResponse, respondsTo, data, length};
    // A channel created without an endpoint has no io; it can get here if the transport was
    // switched after the caller looked the channel up.
    if (channel->io() == nullptr) {
        *dropped = DropReason::kChannelClosed;
        return 0;
    }
    return channel->io()->Send(name, message, dropped) ? id : 0;
}

bool Library::Reset(test::Transport transport) noexcept {
    // Only the in-process transport and the platform's own one can be chosen; on any other the
    // state stays as it was.
    if (transport != test::Transport::kInProcess && transport != NativeTransport()) {
        return false;
    }
    std::unordered_map<std::uintptr_t, std::shared_ptr<Channel>> channels;
    {
        base::MutexLock lock(mutex_);
        // The table is emptied and the layer taken down in one step under the lock, and the
        // channels are closed after it is released. There is no linger here, so messages still
        // waiting to go out get no extra time.
        channels.swap(channels_);
        TearDownLocked();
        transport_ = transport;
    }
    for (auto& entry : channels) {
        entry.second->Close();
    }
    controls_.Reset();
    return true;
}

bool Library::Deliver(std::uint32_t channelType, std::string_view sender, std::int32_t requestId,
                      std::string_view payload) noexcept {
    // The sender is not held to the endpoint alphabet, only to a length below kSenderNameCapacity
    // and no NUL byte, which would cut the name short for anyone reading it as a C string.
    if (sender.size() >= kSenderNameCapacity || sender.find('\0') != std::string_view::npos ||
        payload.size() > kMaxPayloadBytes) {
        return false;
    }
    std::shared_ptr<Channel> channel;
    {
        base::MutexLock lock(mutex_);
        // No app can hold the name this process holds; a reply to it would
        // come back to this process's own channel as one more packet.
        if (up_ && sender == name_) {
            return false;
        }
        channel = FindOpenLocked(channelType);
    }
    if (channel == nullptr) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Always a request, never a response: isResponse is false and respondsTo 0. The requestId is
    // taken as given and not drawn from NextRequestId.
    PacketPtr packet = AllocatePacket({channelType, sender, requestId, false, 0}, length);
    if (packet == nullptr) {
        return false;
    }
    if (length > 0) {
        std::memcpy(MutablePayload(packet.get()), payload.data(), length);
    }
    // Offered under kLocalSource, the same source as sends to this process's own name, so both
    // kinds share one source in the channel.
    return channel->OfferPacket(packet, kLocalSource);
}

bool Library::ReportDisconnect(std::uint32_t channelType, std::string_view peer) noexcept {
    std::shared_ptr<Channel> channel;
    {
        base::MutexLock lock(mutex_);
        channel = FindOpenLocked(channelType);
    }
    // False when no channel of the type is open or when the channel does not take the record.
    return channel != nullptr && channel->OfferDisconnect(peer);
}

}  // namespace vantu::ipc

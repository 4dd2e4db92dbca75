// Limits and wait results of the stand-in IPC library that apps and tests may
// rely on. Each is fixed so that a stuck or hostile peer costs a bounded
// amount of memory and time, and costs it itself rather than other peers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantu::ipc {

// Largest payload one message may carry: bounds every buffer below.
inline constexpr std::uint32_t kMaxPayloadBytes = 1u << 20;

// Packets a channel holds before they are fetched; a send beyond it is
// refused, and peers' bytes wait in the system's buffers meanwhile. A peer
// process with nothing queued still gets one packet in beside it, so the
// shares of many floods cannot shut a newcomer out.
inline constexpr std::uint32_t kMaxQueuedPackets = 256;

// Packets of one peer process a channel holds, over all its connections: a
// process that floods fills only its own share however many connections it
// opens, so others still get in, and fetches take the processes in turn.
inline constexpr std::uint32_t kMaxQueuedPacketsPerPeer = 32;

// Disconnect records a channel holds before they are fetched; later ones are
// dropped, since each only says that some peer went away.
inline constexpr std::uint32_t kMaxQueuedDisconnects = 64;

// Connections one channel keeps, in both directions, at most: each costs a
// read buffer and a turn in every wait. A socket channel keeps fewer when the
// process has fewer descriptors (ConnectionsForDescriptors); a pipe channel,
// which needs none, keeps kPipeConnectionsPerChannel. At the cap a newcomer
// takes the place of the longest-idle connection of the process that holds
// the most, when that process holds more than its fair share.
inline constexpr std::size_t kMaxConnectionsPerChannel = 1024;
inline constexpr std::size_t kPipeConnectionsPerChannel = 320;

// Connections one process may hold to a channel: a single process cannot
// take the room that the cap keeps for everyone.
inline constexpr std::size_t kMaxConnectionsPerProcess = 16;

// Descriptors a process keeps for everything but channels' connections: its
// files, its listeners and wake-ups, and accepts still to be refused.
inline constexpr std::uint64_t kDescriptorsKeptBack = 64;

// A socket channel's cap for a process with this many descriptors: a third
// of those left each, so that both channels of a host fill up and a third is
// left for the connections it accepts only to refuse or let in by eviction.
// 320 at the usual 1024; never below one process's share.
[[nodiscard]] constexpr std::size_t ConnectionsForDescriptors(std::uint64_t descriptors) noexcept {
    const std::uint64_t share = descriptors > kDescriptorsKeptBack ? (descriptors - kDescriptorsKeptBack) / 3 : 0;
    return share >= kMaxConnectionsPerChannel ? kMaxConnectionsPerChannel
           : share <= kMaxConnectionsPerProcess ? kMaxConnectionsPerProcess
                                              : static_cast<std::size_t>(share);
}

// Connections refused that a channel holds open unread until the hello
// deadline, with the refusal that tells why, rather than close at once: the
// refused peer's first frames, still on their way, would find the connection
// closed before the peer read why; and a pipe carries a whole message before
// it can be refused, so a process that reconnected at once would have the
// system copy its message again and again at everyone's cost. As many as a
// pipe channel keeps connections, so a process that opens that many is held
// back whole; past it they close at once.
inline constexpr std::size_t kMaxHeldRefusalsPerChannel = kPipeConnectionsPerChannel;

// Names a channel remembers as cut off for not reading, and how long: what
// such a peer did not read is not queued for it again at once, and a peer
// that was only stopped a while is reached again afterwards.
inline constexpr std::size_t kMaxCutOffPeers = kMaxConnectionsPerChannel;
inline constexpr std::uint32_t kCutOffMs = 1000;

// Messages still handed on from a connection once the leader sees its peer
// has hung up and its process has ended (a live peer that closed, such as a
// host that cut a slow app off, has all it wrote read): what a process wrote
// before it went arrives up to this many,
// so a peer that filled its connections and died does not keep the channel
// busy on requests nobody waits for. The rest is reported dropped, as one
// drop of its bytes.
inline constexpr std::uint32_t kMaxMessagesAfterHangUp = kMaxQueuedPacketsPerPeer;

// New connections one process may make to a channel: a burst of twice its
// share of connections, then so many a second. Past it a connection is
// refused before anything of it is read, so a process that connects and
// closes in a loop costs the leader an accept and a close each time, not a
// hello check, a connection's memory and a disconnect for the channel.
inline constexpr std::uint32_t kConnectBurstPerProcess = 2 * kMaxConnectionsPerProcess;
inline constexpr std::uint32_t kConnectsPerProcessPerSecond = kMaxConnectionsPerProcess;

// Processes whose recent connects a channel remembers for the rate above;
// past it the one with the most room left is forgotten, and would start with
// a full burst again.
inline constexpr std::size_t kMaxPacedProcesses = 1024;

// Time a name's files stay after nobody holds the name any more, since its
// last holder stamped them as it ended: a peer that still has that holder's
// messages to read checks the sender's name against them. Discovery clears
// them afterwards.
inline constexpr std::uint32_t kStaleNameGraceMs = 10'000;

// Time a peer has from connecting to naming itself; a connection that stays
// silent is dropped, so idle sockets cannot hold descriptors for ever.
inline constexpr std::uint32_t kHelloDeadlineMs = 2000;

// Time the listener rests after the system refused an accept for want of
// descriptors or memory: the pending peer keeps the listener readable, and
// trying again at once would spin.
inline constexpr std::uint32_t kAcceptBackoffMs = 100;

// Longest a first send waits for room in the target's backlog before it
// fails: a send never makes the calling thread wait on a peer for long.
inline constexpr std::uint32_t kConnectWaitMs = 10;

// Bytes queued for one peer that does not read fast enough: a message of the
// largest size and as much again. A send that would go past it disconnects
// that peer alone; the sender never waits.
inline constexpr std::size_t kMaxOutboundBytesPerConnection = 2 * (std::size_t{kMaxPayloadBytes} + 16);

// Bytes queued for all peers of one channel: a few slow peers cannot take
// the process's memory. A send past it disconnects its target.
inline constexpr std::size_t kMaxOutboundBytesPerChannel = 16u << 20;

// Received messages up to this size are always taken in (they fit the
// connection's read buffer and the queue's count bounds them); larger ones
// wait for room in the budgets below.
inline constexpr std::uint32_t kSmallMessageBytes = 64u << 10;

// Bytes of large received messages that one peer process may hold in a
// channel, partly read or not yet fetched: two messages of the largest size.
inline constexpr std::size_t kMaxReceiveBytesPerPeer = 2 * std::size_t{kMaxPayloadBytes};

// Bytes of large received messages a channel holds for all its peers, partly
// read or not yet fetched.
inline constexpr std::size_t kMaxReceiveBytesPerChannel = 16u << 20;

// Time a large message has from its header to its last byte once taken in:
// a peer that stops halfway gives its bytes back to the channel.
inline constexpr std::uint32_t kMessageArrivalMs = 2000;

// Requests a channel remembers as awaiting a response; only a response to
// one of them, from the endpoint it went to, is handed on.
inline constexpr std::size_t kMaxAwaitedResponses = 4096;

// Longest a channel being closed keeps writing what its peers have not yet
// taken, and longest a process that exits with channels open does so: what
// a send accepted is not dropped at once, and a peer that does not read
// holds up a close or an exit only this long.
inline constexpr std::uint32_t kCloseLingerMs = 100;
inline constexpr std::uint32_t kExitLingerMs = 2000;

// ChannelWaitForEvent results besides a packet (0) and a disconnect (1).
inline constexpr std::int32_t kChannelEventTimeout = 2;
inline constexpr std::int32_t kChannelEventClosed = -1;

}  // namespace vantu::ipc

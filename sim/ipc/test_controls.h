// Test-only controls of the stand-in IPC library. The plug-in never includes
// this header. A test calls Reset first: it brings the library to a pristine
// state, selects the transport and turns the call log on. A process that never
// calls Reset records nothing, so a long-running host grows no log.
//
// Every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/ipc.h"

namespace vantu::ipc::test {

enum class Transport {
    // Only this process: a send to a name other than this process's own
    // endpoint is taken into the collection below.
    kInProcess,
    // Unix domain sockets between processes; Linux only.
    kSockets,
    // Named pipes between processes; Windows only.
    kPipes,
};

enum class Operation {
    kIPCIsActive,
    kIPCStartup,
    kIPCTryCleanup,
    kChannelCreate,
    kChannelClose,
    kChannelDestroy,
    kChannelWaitForEvent,
    kChannelGetRecvPacket,
    kDestroySharePacket,
    kChannelGetDisconnect,
    kChannelSend,
    kChannelSendResponse,
};

// The exported name of the operation, e.g. "ChannelSend".
VANTU_IPC_API const char* OperationName(Operation operation) noexcept;

// Layer down, every channel gone, controls and collection cleared, call log
// on. Returns false when the transport is not available on this platform.
VANTU_IPC_API bool Reset(Transport transport = Transport::kInProcess) noexcept;

// Operations that can be made to fail. Each stays failing until cleared.
enum class Failure {
    kIPCStartup,            // returns false, the layer stays down
    kIPCTryCleanup,         // returns false and tears nothing down
    kChannelCreate,         // returns null
    kChannelGetRecvPacket,  // returns null, the packet stays queued
    kChannelGetDisconnect,  // returns false, the record stays queued
    kChannelSend,           // returns 0, nothing is sent
    kChannelSendResponse,   // returns 0, nothing is sent
};

inline constexpr std::uint32_t kAnyChannelType = 0xFFFFFFFFu;

// The channel type narrows the channel operations; the others ignore it.
VANTU_IPC_API void InjectFailure(Failure failure, std::uint32_t channelType = kAnyChannelType) noexcept;
VANTU_IPC_API void ClearFailure(Failure failure) noexcept;

// IPCIsActive answers this instead of the truth; nullopt restores the truth.
VANTU_IPC_API void ForceIsActive(std::optional<bool> answer) noexcept;

// The next waits on an open channel of the type return these results at once,
// in order, whatever is queued; queued events stay for the waits after them.
// A scripted 0 without a packet lets a test show a fetch that finds nothing.
VANTU_IPC_API void ScriptWaitResults(std::uint32_t channelType, const std::vector<std::int32_t>& results) noexcept;

struct CallRecord {
    Operation operation;
    std::uint32_t channelType;  // of the channel passed, or the type asked for; 0 if none
    std::string target;         // send target, or the endpoint name for IPCStartup
    std::string payload;        // bytes sent
    std::int32_t requestId;     // given to ChannelSend's message, or passed to ChannelSendResponse
    std::thread::id thread;
    std::uint32_t timeoutMs = 0;  // passed to ChannelWaitForEvent
};

VANTU_IPC_API std::vector<CallRecord> CallLog() noexcept;
VANTU_IPC_API void ClearCallLog() noexcept;
// Called with each record as it is logged, on the thread that made the call,
// while that call waits: a test can look at the state the call meets (is a
// worker still running? is a window still there?). The hook may run on several
// threads at once. An empty hook, or Reset, removes it.
VANTU_IPC_API void SetCallHook(std::function<void(const CallRecord&)> hook) noexcept;
// True once the log holds at least count calls of the operation on channels of
// the type, false after the timeout. Lets a test wait until another thread has
// made a call, such as a worker entering its next wait.
VANTU_IPC_API bool WaitForCalls(Operation operation, std::uint32_t channelType, std::size_t count,
                                std::chrono::milliseconds timeout) noexcept;

// Plays an app: queues a packet from this sender on this process's open
// channel of the type and wakes its waiter, as a packet from a peer would.
// False when there is no such channel, its queue is full, or the sender name
// is longer than 37 bytes, holds a NUL or is this process's own endpoint name
// (which no app can hold).
VANTU_IPC_API bool DeliverPacket(std::uint32_t channelType, std::string_view sender, std::int32_t requestId,
                                 std::string_view payload) noexcept;

// Reports that the named peer went away on this process's open channel of the
// type. False when there is no such channel or its records are full.
VANTU_IPC_API bool ReportDisconnect(std::uint32_t channelType, std::string_view peer = "app") noexcept;

// What the process sent to names other than its own in in-process mode.
struct SentMessage {
    std::uint32_t channelType;
    std::string target;
    std::string payload;
    // For a new message the identifier it was given, for a response the
    // identifier it answers.
    std::int32_t requestId;
    bool isResponse;
};

// True once at least count messages are collected, false after the timeout.
VANTU_IPC_API bool WaitForSent(std::size_t count, std::chrono::milliseconds timeout) noexcept;
VANTU_IPC_API std::vector<SentMessage> TakeSent() noexcept;

}  // namespace vantu::ipc::test

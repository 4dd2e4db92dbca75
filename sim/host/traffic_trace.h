// vantu-host --trace: every request, reply, notification, disconnect and
// dropped message of the host's channels as one JSON line each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "sim/ipc/traffic_observer.h"

namespace vantu_host {

// Fed by the host's traffic observer, which it must outlive. The library's
// threads only copy each event into a bounded queue; a writer thread of its
// own formats and writes the lines, so a slow trace file never holds up the
// UI thread or a channel. When the queue is full (in events, or in the bytes
// of requests it holds) the event is counted, and the next line written says
// how many were lost.
//
// Threading: the main thread creates it before the plug-in's StartUp and
// destroys it after ShutDown, once no observer feeds it. Observe runs on any
// thread, the writing on the writer thread only.
class TrafficTrace {
public:
    // "-" writes to standard error. Null and *error set when the file cannot
    // be made.
    [[nodiscard]] static std::unique_ptr<TrafficTrace> Open(const std::string& path, std::string* error);
    TrafficTrace(const TrafficTrace&) = delete;
    TrafficTrace& operator=(const TrafficTrace&) = delete;
    // Writes what is queued, and closes the file.
    ~TrafficTrace();

    // Queues the event for its line; quick, and never blocks on the file.
    void Observe(const vantuipc::TrafficEvent& event) noexcept;

private:
    struct Event {
        std::chrono::steady_clock::time_point at;
        vantuipc::TrafficEvent::Kind kind;
        std::uint32_t channelType;
        std::string peer;
        std::int32_t requestId;
        bool isResponse;
        std::uint64_t bytes;
        // Kept only for what arrives, whose method and verdict the trace
        // tells; empty for a message dropped before its bytes were read.
        std::string payload;
        vantuipc::DropReason reason;
        vantuipc::TrafficEvent::Unit unit;
    };

    TrafficTrace(std::FILE* file, bool owned);
    void Write();
    void WriteEvent(const Event& event, std::uint64_t lost);
    // Writer thread: the method of a request that waits for its reply.
    void RememberRequest(const Event& event, const std::string& method);
    [[nodiscard]] std::optional<std::string> TakeRequestMethod(const Event& event);

    std::FILE* const file_;
    const bool owned_;
    const std::chrono::steady_clock::time_point start_;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Event> queue_;
    std::size_t queuedPayloadBytes_ = 0;
    std::uint64_t lost_ = 0;
    bool stopping_ = false;

    // Writer thread only: requests waiting for their reply, oldest first.
    std::unordered_map<std::string, std::string> pendingMethods_;
    std::deque<std::string> pendingOrder_;

    std::thread writer_;
};

}  // namespace vantu_host

// vantu-host --trace: every request, reply, notification, disconnect and
// dropped message of the host's channels as one JSON line each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "sim/base/thread_annotations.h"
#include "sim/host/host_error.h"
#include "sim/host/output_writer.h"
#include "sim/ipc/traffic_observer.h"
#include "sim/trace/trace_line.h"

namespace vantu::host {

// Where a trace's lines go. Only the trace's writer thread calls it: it waits
// for room before each line, then writes it.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    // True once a line of that many bytes fits, or when nothing takes lines
    // any more; false at the deadline.
    [[nodiscard]] virtual bool WaitForRoom(std::size_t bytes, std::chrono::steady_clock::time_point until) = 0;
    virtual void Write(const vantu::trace::TraceLine& line) = 0;
};

// Fed by the host's traffic observer, which it must outlive. The library's
// threads only copy each event into a bounded queue; a writer thread of its
// own makes the lines and hands them to its sink (an output writer, or the
// monitors), waiting while the sink is full, so a slow trace file or a standard error nobody reads never
// holds up the UI thread, a channel or the host's stop. When the queue is full
// (in events, or in the bytes of requests it holds) the event is counted, and
// the next line written says how many were lost; lines that a trace file
// failed to take are told by a drop line of their own.
//
// Threading: the main thread creates it before the plug-in's StartUp and
// destroys it after ShutDown, once no observer feeds it. Observe runs on any
// thread, the writing on the writer thread only.
class TrafficTrace {
public:
    // "-" writes to the standard error's writer, which must outlive the
    // trace. An error when the file cannot be made.
    [[nodiscard]] static HostResult<std::unique_ptr<TrafficTrace>> Open(const std::string& path,
                                                                        OutputWriter& standardError);
    // The lines for the monitors, which must outlive the trace: with each
    // request's URL and each reply's and notification's bytes, cut at
    // kMaxShownBytes.
    [[nodiscard]] static std::unique_ptr<TrafficTrace> ForMonitors(TraceSink& monitors);

    // How much of a URL or a body a line shows; "..." marks a cut.
    static constexpr std::size_t kMaxShownBytes = 256;
    TrafficTrace(const TrafficTrace&) = delete;
    TrafficTrace& operator=(const TrafficTrace&) = delete;
    // Formats what is queued, and finishes a file of its own as Finish does.
    ~TrafficTrace();

    // Formats what is queued, then gives a file of its own until the deadline
    // to take it (see OutputWriter::Finish). The main thread, after ShutDown.
    void Finish(std::chrono::steady_clock::time_point deadline) noexcept;

    // Queues the event for its line; quick, and never blocks on the file.
    void Observe(const vantu::ipc::TrafficEvent& event) noexcept;

private:
    struct Event {
        std::chrono::steady_clock::time_point at;
        vantu::ipc::TrafficEvent::Kind kind;
        std::uint32_t channelType;
        std::string peer;
        std::int32_t requestId;
        bool isResponse;
        std::uint64_t bytes;
        // Kept for what arrives, whose method and verdict the trace tells,
        // and for the bodies a trace for the monitors shows (only as much as
        // it shows, and one byte more); empty for a message dropped before
        // its bytes were read.
        std::string payload;
        vantu::ipc::DropReason reason;
        vantu::ipc::TrafficEvent::Unit unit;
    };

    // An event taken from the queue, with the count of those lost before it.
    struct Queued {
        Event event;
        std::uint64_t lost;
    };

    TrafficTrace(TraceSink& sink, std::unique_ptr<TraceSink> ownSink, std::unique_ptr<OutputWriter> ownOutput,
                 bool bodies);
    // Writer thread: until the queue is empty and the trace is stopping.
    void Write();
    // Writer thread: waits for the next event; nullopt once stopping and
    // every event is taken.
    [[nodiscard]] std::optional<Queued> TakeNext() VANTU_EXCLUDES(mutex_);
    // Writer thread: until the output has room for a line, or the stop's
    // deadline passed.
    void WaitForRoom();
    void WriteEvent(const Event& event, std::uint64_t lost);
    // Writer thread: the method of a request that waits for its reply.
    void RememberRequest(const Event& event, const std::string& method);
    [[nodiscard]] std::optional<std::string> TakeRequestMethod(const Event& event);

    // Set for a file: the sink writes to it.
    const std::unique_ptr<OutputWriter> ownOutput_;
    // Set for an output writer: sink_ is then this one.
    const std::unique_ptr<TraceSink> ownSink_;
    TraceSink& sink_;
    const bool bodies_;
    const std::chrono::steady_clock::time_point start_;

    vantu::base::Mutex mutex_;
    std::condition_variable queued_;
    std::deque<Event> queue_ VANTU_GUARDED_BY(mutex_);
    std::size_t queuedPayloadBytes_ VANTU_GUARDED_BY(mutex_) = 0;
    std::uint64_t lost_ VANTU_GUARDED_BY(mutex_) = 0;
    bool stopping_ VANTU_GUARDED_BY(mutex_) = false;
    // Set with stopping_: past it the writer thread no longer waits for room.
    std::chrono::steady_clock::time_point stopDeadline_ VANTU_GUARDED_BY(mutex_){};

    // Writer thread only: requests waiting for their reply, oldest first.
    std::unordered_map<std::string, std::string> pendingMethods_;
    std::deque<std::string> pendingOrder_;

    std::thread writer_;
};

}  // namespace vantu::host

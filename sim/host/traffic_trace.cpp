#include "sim/host/traffic_trace.h"

#include <algorithm>
#include <utility>

#include "sim/explain/request_explainer.h"
#include "sim/host/output_file.h"

namespace vantu::host {
namespace {

using Kind = vantu::ipc::TrafficEvent::Kind;
using Unit = vantu::ipc::TrafficEvent::Unit;

// Bound the memory a flood of traffic can take while the file is slow: a
// request's bytes are kept until the writer has read its method.
constexpr std::size_t kMaxQueuedEvents = 4096;
constexpr std::size_t kMaxQueuedPayloadBytes = 16u << 20;
// Bounds the requests remembered for their replies' method; the oldest go.
constexpr std::size_t kMaxPendingRequests = 4096;
// Lines formatted and not yet in the file. Small, as the writer thread waits
// for room: what a slow file holds up waits in the event queue, whose bounds
// count what is lost.
constexpr std::size_t kMaxQueuedFileBytes = 16u << 10;

// A method or verdict longer than this is cut, so one large request makes
// one line of bounded size; "bytes" still gives the request's length.
constexpr std::size_t kMaxTracedText = 1024;
// More than any line takes: two cut texts and the rest of a line.
constexpr std::size_t kMaxLineBytes = 4 * kMaxTracedText;

std::string Cut(std::string text) {
    if (text.size() > kMaxTracedText) {
        text.resize(kMaxTracedText);
        text += "...";
    }
    return text;
}

// A trace's lines as an output writer's lines of JSON.
class OutputSink final : public TraceSink {
public:
    explicit OutputSink(OutputWriter& output) : output_(output) {}
    bool WaitForRoom(std::size_t bytes, std::chrono::steady_clock::time_point until) override {
        return output_.WaitForRoom(bytes, until) || output_.ReaderGone();
    }
    // A line the writer drops is counted by the writer (a file's) or shown
    // among standard error's dropped lines.
    void Write(const vantu::trace::TraceLine& line) override {
        static_cast<void>(output_.WriteLine(vantu::trace::FormatTraceLine(line)));
    }

private:
    OutputWriter& output_;
};

std::string Shown(std::string_view bytes) {
    std::string text(bytes.substr(0, TrafficTrace::kMaxShownBytes));
    if (bytes.size() > TrafficTrace::kMaxShownBytes) {
        text += "...";
    }
    return text;
}

std::string PendingKey(const std::string& app, std::int32_t id) { return app + '\n' + std::to_string(id); }

const char* MessageKind(bool isResponse, bool arrived) {
    if (isResponse) {
        return "reply";
    }
    return arrived ? "request" : "notify";
}

const char* DroppedUnit(Unit unit, bool isResponse, bool arrived) {
    switch (unit) {
        case Unit::kMessage:
            break;
        case Unit::kHello:
            return "hello";
        case Unit::kFrame:
            return "frame";
        case Unit::kConnection:
            return "connection";
    }
    return MessageKind(isResponse, arrived);
}

}  // namespace

HostResult<std::unique_ptr<TrafficTrace>> TrafficTrace::Open(const std::string& path, OutputWriter& standardError) {
    if (path == "-") {
        auto sink = std::make_unique<OutputSink>(standardError);
        TraceSink& output = *sink;
        return std::unique_ptr<TrafficTrace>(new TrafficTrace(output, std::move(sink), nullptr, false));
    }
    const HostResult<int> opened = OpenOutputFile(path);
    if (!opened) {
        return HostError{HostFault::kOutputFile,
                         "cannot write the trace file " + path + " (" + opened.error().message +
                             "); pass --trace with a file in a folder you can write to, or - for standard error"};
    }
    const int fd = *opened;
    const auto start = std::chrono::steady_clock::now();
    // Lines the file refused (a full disk) show as one drop line before the
    // next ones, whose "lost" counts them.
    auto file = std::make_unique<OutputWriter>(fd, true, kMaxQueuedFileBytes, [start](std::uint64_t dropped) {
        vantu::trace::TraceLine line;
        line.t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        line.event = "drop";
        line.message = "trace";
        line.direction = "out";
        line.reason = "not read in time";
        line.lost = dropped;
        return vantu::trace::FormatTraceLine(line);
    });
    auto sink = std::make_unique<OutputSink>(*file);
    TraceSink& output = *sink;
    return std::unique_ptr<TrafficTrace>(new TrafficTrace(output, std::move(sink), std::move(file), false));
}

std::unique_ptr<TrafficTrace> TrafficTrace::ForMonitors(TraceSink& monitors) {
    return std::unique_ptr<TrafficTrace>(new TrafficTrace(monitors, nullptr, nullptr, true));
}

TrafficTrace::TrafficTrace(TraceSink& sink, std::unique_ptr<TraceSink> ownSink,
                           std::unique_ptr<OutputWriter> ownOutput, bool bodies)
    : ownOutput_(std::move(ownOutput)),
      ownSink_(std::move(ownSink)),
      sink_(sink),
      bodies_(bodies),
      start_(std::chrono::steady_clock::now()) {
    writer_ = std::thread([this] { Write(); });
}

TrafficTrace::~TrafficTrace() { Finish(std::chrono::steady_clock::now() + OutputWriter::kDefaultFinishWait); }

void TrafficTrace::Finish(std::chrono::steady_clock::time_point deadline) noexcept {
    if (writer_.joinable()) {
        {
            vantu::base::MutexLock lock(mutex_);
            stopping_ = true;
            stopDeadline_ = deadline;
        }
        queued_.notify_one();
        writer_.join();
    }
    if (ownOutput_) {
        static_cast<void>(ownOutput_->Finish(deadline));
    }
}

void TrafficTrace::Observe(const vantu::ipc::TrafficEvent& event) noexcept {
    const bool arrived = event.kind == Kind::kReceived || event.kind == Kind::kRefused;
    try {
        Event copy{std::chrono::steady_clock::now(),
                   event.kind,
                   event.channelType,
                   std::string(event.peer),
                   event.requestId,
                   event.isResponse,
                   event.length,
                   arrived && !event.isResponse ? std::string(event.payload)
                   : bodies_ && event.kind == Kind::kSent
                       ? std::string(event.payload.substr(0, kMaxShownBytes + 1))
                       : std::string(),
                   event.reason,
                   event.unit};
        vantu::base::MutexLock lock(mutex_);
        if (queue_.size() >= kMaxQueuedEvents ||
            queuedPayloadBytes_ + copy.payload.size() > kMaxQueuedPayloadBytes) {
            ++lost_;
            return;
        }
        queuedPayloadBytes_ += copy.payload.size();
        queue_.push_back(std::move(copy));
    } catch (...) {  // out of memory: the event is lost, the host goes on
        vantu::base::MutexLock lock(mutex_);
        ++lost_;
        return;
    }
    queued_.notify_one();
}

void TrafficTrace::Write() {
    while (std::optional<Queued> next = TakeNext()) {
        WaitForRoom();
        WriteEvent(next->event, next->lost);
    }
}

std::optional<TrafficTrace::Queued> TrafficTrace::TakeNext() {
    vantu::base::MutexLock lock(mutex_);
    while (!stopping_ && queue_.empty()) {
        queued_.wait(lock.lock());
    }
    if (queue_.empty()) {
        return std::nullopt;  // stopping, and everything is written
    }
    Queued next{std::move(queue_.front()), std::exchange(lost_, 0)};
    queue_.pop_front();
    queuedPayloadBytes_ -= next.event.payload.size();
    return next;
}

void TrafficTrace::WaitForRoom() {
    // A reader that stopped reading holds the events in the bounded queue,
    // where they are counted when they do not fit; in slices, so that a stop
    // is seen.
    constexpr std::chrono::milliseconds kSlice{50};
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        auto until = now + kSlice;
        {
            vantu::base::MutexLock lock(mutex_);
            if (stopping_) {
                if (now >= stopDeadline_) {
                    return;
                }
                until = std::min(until, stopDeadline_);
            }
        }
        if (sink_.WaitForRoom(kMaxLineBytes, until)) {
            return;
        }
    }
}

void TrafficTrace::WriteEvent(const Event& event, std::uint64_t lost) {
    vantu::trace::TraceLine line;
    line.t = std::chrono::duration<double>(event.at - start_).count();
    line.app = event.peer;
    line.channel = event.channelType;
    line.lost = lost;
    // A disconnect has neither; a drop has what the frame said before it went.
    if (event.kind != Kind::kDisconnect && (event.unit == Unit::kMessage || event.requestId != 0)) {
        line.id = event.requestId;
    }
    if (event.kind != Kind::kDisconnect && event.unit != Unit::kConnection && event.unit != Unit::kFrame) {
        line.bytes = event.bytes;
    }
    const bool arrived = event.kind == Kind::kReceived || event.kind == Kind::kRefused;
    // A message dropped by its header alone has no bytes to read a method from.
    if (arrived && !event.isResponse && event.unit == Unit::kMessage && event.payload.size() == event.bytes) {
        // The plug-in's own reading: its parser, its handlers' rules.
        const vantu::explain::Explanation explanation = vantu::explain::ExplainRequest(event.payload, event.peer);
        line.method = Cut(explanation.method);
        if (explanation.outcome != vantu::explain::Explanation::Outcome::kReply) {
            line.verdict = Cut(explanation.verdict);
        } else if (event.kind == Kind::kReceived) {
            RememberRequest(event, *line.method);
        }
    } else if (event.isResponse) {
        line.method = TakeRequestMethod(event);
    }
    if (bodies_ && event.unit == Unit::kMessage && (event.kind == Kind::kReceived || event.kind == Kind::kSent)) {
        (event.kind == Kind::kReceived && !event.isResponse ? line.url : line.body) = Shown(event.payload);
    }
    switch (event.kind) {
        case Kind::kReceived:
        case Kind::kSent:
            line.event = MessageKind(event.isResponse, event.kind == Kind::kReceived);
            break;
        case Kind::kRefused:
        case Kind::kNotSent:
            line.event = "drop";
            line.message = DroppedUnit(event.unit, event.isResponse, arrived);
            line.direction = arrived ? "in" : "out";
            line.reason = vantu::ipc::DropReasonText(event.reason);
            break;
        case Kind::kDisconnect:
            line.event = "disconnect";
            break;
    }
    sink_.Write(line);
}

void TrafficTrace::RememberRequest(const Event& event, const std::string& method) {
    std::string key = PendingKey(event.peer, event.requestId);
    if (pendingMethods_.count(key) != 0) {
        return;
    }
    if (pendingOrder_.size() >= kMaxPendingRequests) {
        pendingMethods_.erase(pendingOrder_.front());
        pendingOrder_.pop_front();
    }
    pendingMethods_.emplace(key, method);
    pendingOrder_.push_back(std::move(key));
}

std::optional<std::string> TrafficTrace::TakeRequestMethod(const Event& event) {
    const auto it = pendingMethods_.find(PendingKey(event.peer, event.requestId));
    if (it == pendingMethods_.end()) {
        return std::nullopt;
    }
    // Its key stays in the order until it comes round: identifiers do not
    // repeat soon, and the map never outgrows the order.
    std::string method = std::move(it->second);
    pendingMethods_.erase(it);
    return method;
}

}  // namespace vantu::host

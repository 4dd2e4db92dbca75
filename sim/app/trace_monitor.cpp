#include "sim/app/trace_monitor.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/app/trace_file.h"
#include "sim/trace/utf8_sequence.h"

namespace vantu::app {
namespace {

// How often a quiet file is looked at again.
constexpr std::chrono::milliseconds kPollInterval(100);
// What one look reads at most, so that no file's size decides the memory.
constexpr std::size_t kChunkBytes = 64u << 10;
// Many times the longest line a host writes; a longer one is skipped.
constexpr std::size_t kMaxLineBytes = 64u << 10;
// How much of a skipped line standard error shows.
constexpr std::size_t kShownSkippedBytes = 80;

const char* EventColour(const std::string& event) {
    if (event == "request") return "\x1b[36m";
    if (event == "reply") return "\x1b[32m";
    if (event == "notify") return "\x1b[34m";
    if (event == "disconnect") return "\x1b[33m";
    if (event == "drop") return "\x1b[31m";
    return "";
}

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";

// Shows bytes that would move the cursor, ring the bell or start a terminal
// command as \xNN: the C0 controls, DEL, the C1 controls U+0080 to U+009F
// written as UTF-8, and bytes that are not UTF-8 (a lone 0x9B is a command
// introducer to a terminal that takes 8-bit controls). Names, methods and
// skipped lines come from peers.
std::string Printable(std::string_view text) {
    std::string shown;
    const auto escape = [&shown](unsigned char byte) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                escape(byte);
            } else {
                shown += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = vantu::trace::Utf8SequenceLength(text.substr(i));
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (length == 0 || c1) {
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < count; ++k) {
                escape(static_cast<unsigned char>(text[i + k]));
            }
            i += count;
            continue;
        }
        shown.append(text.substr(i, length));
        i += length;
    }
    return shown;
}

}  // namespace

std::string DescribeTraceLine(const vantu::trace::TraceLine& line, bool colour) {
    std::string text;
    if (line.lost != 0) {
        text += "(" + std::to_string(line.lost) + " events before this one were not traced)\n";
    }
    char head[96];
    std::snprintf(head, sizeof head, "%10.3f  %s%-10s%s  ", line.t, colour ? EventColour(line.event) : "",
                  Printable(line.event).c_str(), colour ? kReset : "");
    text += head;
    text += Printable(line.app);
    if (line.channel) {
        text += "  ch" + std::to_string(*line.channel);
    }
    if (line.id) {
        text += " #" + std::to_string(*line.id);
    }
    if (line.method && !line.method->empty()) {
        text += "  " + Printable(*line.method);
    }
    if (line.message) {
        text += "  " + Printable(*line.message) + (line.direction ? " " + Printable(*line.direction) : "");
    }
    if (line.reason) {
        text += ": " + Printable(*line.reason);
    }
    if (line.bytes) {
        text += "  " + std::to_string(*line.bytes) + " B";
    }
    if (line.verdict) {
        text += "  ";
        text += colour ? kDim : "";
        text += Printable(*line.verdict);
        text += colour ? kReset : "";
    }
    if (line.url) {
        text += "  url " + Printable(*line.url);
    }
    if (line.body) {
        text += "  body " + Printable(*line.body);
    }
    return text;
}

namespace {

// The bytes of a trace as they come, cut into lines, each shown as it ends.
//
// Threading: the thread that follows the trace.
class TraceFollower {
public:
    TraceFollower(std::optional<std::uint64_t> count, std::FILE* out, bool colour)
        : count_(count), out_(out), colour_(colour), lastNews_(std::chrono::steady_clock::now()) {}

    // The trace began anew: a line it had begun is not continued.
    void Restart() {
        partial_.clear();
        skippingLong_ = false;
    }

    // Shows the lines the bytes end; true once count lines are shown.
    bool Take(std::string_view added) {
        while (!added.empty()) {
            const std::size_t end = added.find('\n');
            const std::string_view piece = added.substr(0, end);
            if (!skippingLong_) {
                partial_.append(piece.data(), std::min(piece.size(), kMaxLineBytes + 1 - partial_.size()));
            }
            if (end == std::string_view::npos) {
                added = {};
            } else {
                added.remove_prefix(end + 1);
            }
            if (!skippingLong_ && partial_.size() > kMaxLineBytes) {
                std::fprintf(stderr, "vantu-app: skipped a line longer than %zu bytes, which no trace line is: %s\n",
                             kMaxLineBytes, Printable(partial_.substr(0, kShownSkippedBytes)).c_str());
                partial_.clear();
                skippingLong_ = true;
            }
            if (end == std::string_view::npos) {
                break;
            }
            if (skippingLong_) {
                skippingLong_ = false;
                continue;
            }
            const std::string text = std::move(partial_);
            partial_.clear();
            if (text.empty()) {
                continue;
            }
            if (Show(text)) {
                return true;
            }
        }
        return false;
    }

    // When the last line was shown, or the following began.
    [[nodiscard]] std::chrono::steady_clock::time_point LastNews() const { return lastNews_; }

private:
    // True once count lines are shown.
    bool Show(const std::string& text) {
        const std::optional<vantu::trace::TraceLine> line = vantu::trace::ParseTraceLine(text);
        if (!line) {
            std::fprintf(stderr, "vantu-app: skipped a line that is not a trace line: %s\n",
                         Printable(text.substr(0, kShownSkippedBytes)).c_str());
            return false;
        }
        std::fprintf(out_, "%s\n", DescribeTraceLine(*line, colour_).c_str());
        std::fflush(out_);
        lastNews_ = std::chrono::steady_clock::now();
        return count_ && ++shown_ == *count_;
    }

    const std::optional<std::uint64_t> count_;
    std::FILE* const out_;
    const bool colour_;
    std::uint64_t shown_ = 0;
    std::string partial_;
    // The rest of a line too long to be a trace line is passed over up to
    // its end.
    bool skippingLong_ = false;
    std::chrono::steady_clock::time_point lastNews_;
};

}  // namespace

FollowResult FollowTrace(const std::string& path, std::optional<std::uint64_t> count,
                         std::optional<std::uint32_t> quietMs, std::FILE* out, bool colour) {
    std::vector<char> chunk(kChunkBytes);
    std::uint64_t position = 0;
    TraceFollower follower(count, out, colour);
    for (bool first = true;; first = false) {
        const TraceRead read = ReadTraceAt(path, position, chunk.data(), chunk.size());
        if (read.status == TraceRead::Status::kNotRegular) {
            return {FollowResult::End::kCannotRead, "the trace " + Printable(path) + " is not a regular file"};
        }
        if (read.status == TraceRead::Status::kCannotOpen) {
            return {FollowResult::End::kCannotRead,
                    first ? "cannot read the trace " + Printable(path) + "; start the host with --trace " +
                                Printable(path) + " first"
                          : "the trace " + Printable(path) + " went away while it was followed"};
        }
        if (read.size < position) {
            position = 0;
            follower.Restart();
            continue;
        }
        position += read.got;
        if (follower.Take(std::string_view(chunk.data(), read.got))) {
            return {FollowResult::End::kCount, {}};
        }
        // Bytes that bring no line are no news, so a file of nothing but
        // junk ends a quiet wait as an idle one does.
        if (quietMs && std::chrono::steady_clock::now() - follower.LastNews() >= std::chrono::milliseconds(*quietMs)) {
            return {FollowResult::End::kQuiet, {}};
        }
        if (read.got == 0) {
            std::this_thread::sleep_for(kPollInterval);
        }
    }
}


FollowResult FollowHost(HostControl& control, bool bodies, std::chrono::milliseconds answerWait,
                        std::optional<std::uint64_t> count, std::optional<std::uint32_t> quietMs, std::FILE* out,
                        bool colour) {
    using Kind = HostControl::Received::Kind;
    const std::string& host = control.host();
    const std::optional<std::int32_t> id = control.Send(vantu::control::MonitorRequest(bodies));
    if (!id) {
        return {FollowResult::End::kHostGone,
                "the host " + host + " did not take the request; it is not running, or has no control channel"};
    }
    const HostControl::Received answered = control.Next(*id, answerWait);
    const std::optional<vantu::control::ControlAnswer> answer = vantu::control::ParseAnswer(answered.bytes);
    if (answered.kind != Kind::kAnswer || !answer) {
        return {FollowResult::End::kHostGone, answered.kind == Kind::kHostGone
                                                  ? "the host went away: " + host + " ended before it answered"
                                                  : "the host " + host + " did not answer the monitor's request"};
    }
    if (!answer->done) {
        return {FollowResult::End::kHostGone, "the host " + host + " refused the monitor: " + answer->sentence};
    }
    std::fprintf(stderr, "vantu-app: attached to %s (%s)\n", host.c_str(), answer->sentence.c_str());
    // With no --timeout, the waits are renewed for as long as it takes.
    constexpr std::chrono::milliseconds kSlice(1000);
    std::uint64_t shown = 0;
    std::uint64_t taken = 0;
    auto lastNews = std::chrono::steady_clock::now();
    for (;;) {
        const HostControl::Received received = control.Next(0, kSlice);
        if (received.kind == Kind::kHostGone) {
            return {FollowResult::End::kHostGone, "the host went away: " + host + " ended"};
        }
        if (received.kind == Kind::kLine) {
            ++taken;
            if (taken % kTakenEvery == 0 && !control.Send(vantu::control::TakenRequest(taken))) {
                return {FollowResult::End::kHostGone, "the host went away: " + host + " no longer takes messages"};
            }
            if (const std::optional<vantu::control::ControlAnswer> last = vantu::control::ParseAnswer(received.bytes)) {
                return {FollowResult::End::kHostGone, Printable(last->sentence)};
            }
            if (const std::optional<vantu::trace::TraceLine> line = vantu::trace::ParseTraceLine(received.bytes)) {
                std::fprintf(out, "%s\n", DescribeTraceLine(*line, colour).c_str());
                std::fflush(out);
                lastNews = std::chrono::steady_clock::now();
                if (count && ++shown == *count) {
                    return {FollowResult::End::kCount, {}};
                }
            }
        }
        if (quietMs && std::chrono::steady_clock::now() - lastNews >= std::chrono::milliseconds(*quietMs)) {
            return {FollowResult::End::kQuiet, {}};
        }
    }
}

}  // namespace vantu::app

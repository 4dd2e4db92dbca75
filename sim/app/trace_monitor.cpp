#include "sim/app/trace_monitor.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace vantuapp {
namespace {

// How often a quiet file is looked at again.
constexpr std::chrono::milliseconds kPollInterval(100);

const char* EventColour(const std::string& event) {
    if (event == "request") return "\x1b[36m";
    if (event == "reply") return "\x1b[32m";
    if (event == "notify") return "\x1b[34m";
    if (event == "disconnect") return "\x1b[33m";
    if (event == "drop") return "\x1b[31m";
    return "";
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";

// Shows bytes that would move the cursor or ring the bell as \xNN, since the
// method and the names come from peers.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

std::string DescribeTraceLine(const vantu_trace::TraceLine& line, bool colour) {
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
    if (line.bytes) {
        text += "  " + std::to_string(*line.bytes) + " B";
    }
    if (line.verdict) {
        text += "  ";
        text += colour ? kDim : "";
        text += Printable(*line.verdict);
        text += colour ? kReset : "";
    }
    return text;
}

FollowResult FollowTrace(const std::string& path, std::optional<std::uint64_t> count,
                         std::optional<std::uint32_t> quietMs, std::FILE* out, bool colour) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        return {FollowResult::End::kCannotRead,
                "cannot read the trace " + path + " (" + std::strerror(errno) +
                    "); start the host with --trace " + path + " first"};
    }
    std::uint64_t shown = 0;
    std::uint64_t position = 0;
    std::string partial;
    auto lastNews = std::chrono::steady_clock::now();
    char buffer[4096];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        if (got > 0) {
            position += got;
            partial.append(buffer, got);
            std::size_t start = 0;
            for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string_view text(partial.data() + start, end - start);
                if (text.empty()) {
                    continue;
                }
                const std::optional<vantu_trace::TraceLine> line = vantu_trace::ParseTraceLine(text);
                if (!line) {
                    std::fprintf(stderr, "vantu-app: skipped a line that is not a trace line: %.80s\n",
                                 std::string(text).c_str());
                    continue;
                }
                std::fprintf(out, "%s\n", DescribeTraceLine(*line, colour).c_str());
                std::fflush(out);
                lastNews = std::chrono::steady_clock::now();
                if (count && ++shown == *count) {
                    return {FollowResult::End::kCount, {}};
                }
            }
            partial.erase(0, start);
            continue;
        }
        // At the end for now: the writer may add more, or start the file anew.
        std::clearerr(file.get());
        std::error_code sizeError;
        const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
        if (!sizeError && size < position) {
            file.reset(std::fopen(path.c_str(), "rb"));
            if (file == nullptr) {
                return {FollowResult::End::kCannotRead, "the trace " + path + " went away while it was followed"};
            }
            position = 0;
            partial.clear();
            continue;
        }
        if (quietMs && std::chrono::steady_clock::now() - lastNews >= std::chrono::milliseconds(*quietMs)) {
            return {FollowResult::End::kQuiet, {}};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace vantuapp

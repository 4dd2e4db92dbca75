#include "sim/app/trace_monitor.h"

#include <chrono>
#include <filesystem>
#include <fstream>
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
    return text;
}

FollowResult FollowTrace(const std::string& path, std::optional<std::uint64_t> count,
                         std::optional<std::uint32_t> quietMs, std::FILE* out, bool colour) {
    // As the command line gives it, in the narrow encoding of the platform.
    const std::filesystem::path file(path);
    if (!std::ifstream(file, std::ios::binary)) {
        return {FollowResult::End::kCannotRead,
                "cannot read the trace " + path + "; start the host with --trace " + path + " first"};
    }
    std::uint64_t shown = 0;
    std::uint64_t position = 0;
    std::string partial;
    auto lastNews = std::chrono::steady_clock::now();
    for (;;) {
        // Opened afresh for each look: a stream that met the end of a file
        // does not see what is added to it on every C library.
        std::error_code sizeError;
        const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
        if (sizeError) {
            return {FollowResult::End::kCannotRead, "the trace " + path + " went away while it was followed"};
        }
        if (size < position) {
            position = 0;
            partial.clear();
        }
        if (size > position) {
            std::ifstream in(file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(position));
            std::string added(static_cast<std::size_t>(size - position), '\0');
            in.read(added.data(), static_cast<std::streamsize>(added.size()));
            added.resize(static_cast<std::size_t>(in.gcount()));
            position += added.size();
            partial += added;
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
            if (!added.empty()) {
                continue;
            }
        }
        if (quietMs && std::chrono::steady_clock::now() - lastNews >= std::chrono::milliseconds(*quietMs)) {
            return {FollowResult::End::kQuiet, {}};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace vantuapp

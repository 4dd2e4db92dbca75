/*
 * Starts a child and takes its endpoint from the first line it prints. When the caller wants lines
 * by callback, a wrapper keeps the first one for the starting thread and forwards the rest;
 * otherwise the line is read from the collected output. A missing or wrong first line leaves the
 * process in the result, with an empty endpoint and an error text.
 */
#include "tests/support/host_starter.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace vantu::test {
namespace {

constexpr std::string_view kReady = "ready ";

// Searching backwards from position 0 makes this a prefix test. "ready Vantu_1" gives "Vantu_1",
// while "ready" without the space gives an empty name.
std::string EndpointOf(const std::string& firstLine) {
    return firstLine.rfind(kReady, 0) == 0 ? firstLine.substr(kReady.size()) : std::string();
}

// The first line as the child's reader thread hands it over.
//
// Threading: the reader thread sets it, the starting thread waits for it.
struct FirstLine {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> line;  // guarded by mutex
};

}  // namespace

StartedHost StartHost(const std::string& program, const std::vector<std::string>& arguments,
                      const Environment& environment, ChildOptions options, std::chrono::milliseconds readyTimeout) {
    StartedHost host;
    const bool linesGoElsewhere = static_cast<bool>(options.onOutputLine);
    // Shared with the callback, which lives as long as the child and so outlasts this call.
    const auto first = std::make_shared<FirstLine>();
    if (linesGoElsewhere) {
        options.onOutputLine = [first, forward = std::move(options.onOutputLine)](const std::string& line) {
            {
                std::lock_guard<std::mutex> lock(first->mutex);
                // Whatever comes first is held back here, even when it is no ready line; it then
                // shows up in the error instead.
                if (!first->line) {
                    first->line = line;
                    first->arrived.notify_all();
                    return;
                }
            }
            // Called after the lock is released, so the caller's callback never runs under this
            // mutex.
            forward(line);
        };
    }
    host.process = ChildProcess::Start(program, arguments, environment, &host.error, std::move(options));
    if (!host.process) {
        return host;
    }
    std::optional<std::string> firstLine;
    if (linesGoElsewhere) {
        std::unique_lock<std::mutex> lock(first->mutex);
        if (first->arrived.wait_for(lock, readyTimeout, [&] { return first->line.has_value(); })) {
            firstLine = first->line;
        }
    } else if (host.process->WaitForOutput("\n", readyTimeout)) {
        const std::string output = host.process->Output();
        // The output may already hold later lines, so it is cut at the first line end.
        firstLine = output.substr(0, output.find('\n'));
    }
    if (!firstLine) {
        host.error = "it printed no line within " + std::to_string(readyTimeout.count()) + " ms";
    } else if ((host.endpoint = EndpointOf(*firstLine)).empty()) {
        host.error = "its first line was not its ready line: " + *firstLine;
    }
    if (host.endpoint.empty()) {
        // Holds what has been read up to now, and stays empty when the child shares the parent's
        // stderr.
        const std::string complaints = host.process->Error();
        if (!complaints.empty()) {
            host.error += "; it wrote to its standard error: " + complaints;
        }
    }
    return host;
}

}  // namespace vantu::test

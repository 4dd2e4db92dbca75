// A program run by a test or a test tool, with its standard streams in pipes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantu::test {

// Generous, so that a loaded machine or a sanitizer build never trips a test
// that would pass; a wait only takes this long when something is wrong.
inline constexpr std::chrono::seconds kEventTimeout{30};

// Variables set for the child on top of the parent's environment.
using Environment = std::map<std::string, std::string>;

// How far the parent reads one of the child's output streams: to its end, or
// to its first line end and no further, the stream then left open and unread
// (a reader that stopped reading) or closed (a reader that went away, as
// `| head -1` does).
enum class StreamReading { kToTheEnd, kFirstLineThenUnread, kFirstLineThenClosed };

struct ChildOptions {
    // When set, each line the child writes to stdout goes here, without its
    // line end, instead of into Output(); a last line without one counts.
    std::function<void(const std::string& line)> onOutputLine;
    // The child's stderr is the parent's instead of a pipe read into Error().
    bool shareError = false;
    StreamReading outputReading = StreamReading::kToTheEnd;
    // For stderr when it is a pipe.
    StreamReading errorReading = StreamReading::kToTheEnd;
};

// The platform's process and pipe handles (posix/, win/).
struct ChildHandles;
struct ChildHandlesDeleter {
    void operator()(ChildHandles* handles) const noexcept;
};

// Starts a program with extra environment variables and collects what it
// writes. Stdout and stderr are read by a thread each, so the child never
// blocks on a full pipe unless its options leave a stream unread. A child still running when the object goes is
// terminated.
//
// Threading: one thread starts, waits for and destroys it. Write may be called
// from any thread; writes are serialised. The reader threads append to the
// buffers under the lock, or call onOutputLine for every line, in order.
class ChildProcess {
public:
    // On failure returns null and *error says why.
    [[nodiscard]] static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                                             const std::vector<std::string>& arguments,
                                                             const Environment& environment, std::string* error,
                                                             ChildOptions options = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] std::uint32_t pid() const noexcept;

    // False when the child no longer reads its input.
    [[nodiscard]] bool Write(std::string_view bytes);
    void CloseInput();
#if !defined(_WIN32)
    // Windows has no signals, and wine cannot raise console control events for
    // a child, so only POSIX tests send them.
    void Signal(int signal) const;
#endif
    // Ends the child at once, as SIGKILL or TerminateProcess does.
    void Terminate();

    // Waits until stdout (or stderr) holds text; false after the timeout.
    [[nodiscard]] bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kEventTimeout);
    [[nodiscard]] bool WaitForError(const std::string& text, std::chrono::milliseconds timeout = kEventTimeout);
    [[nodiscard]] std::string Output();
    [[nodiscard]] std::string Error();

    // The exit status once the child ended by itself (on POSIX a signal gives
    // 128 + it); nullopt when it still runs after the timeout. Once it returned
    // a status, everything the child wrote has been read.
    [[nodiscard]] std::optional<int> Wait(std::chrono::milliseconds timeout = kEventTimeout);

private:
    ChildProcess(std::unique_ptr<ChildHandles, ChildHandlesDeleter> handles, ChildOptions options);
    void Read(bool fromOutput) noexcept;
    void Take(bool fromOutput, std::string_view bytes);
    bool WaitFor(const std::string* buffer, const std::string& text, std::chrono::milliseconds timeout);

    const std::unique_ptr<ChildHandles, ChildHandlesDeleter> m_handles;
    const ChildOptions m_options;
    std::mutex m_inputMutex;  // serialises Write and CloseInput
    std::optional<int> m_status;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;       // guarded by m_mutex
    std::string m_error;        // guarded by m_mutex
    std::string m_partialLine;  // only the stdout reader touches it
    bool m_outputClosed = false;
    bool m_errorClosed = false;
    std::thread m_outputReader;
    std::thread m_errorReader;
};

struct RunResult {
    int status = -1;
    std::string output;
    std::string error;
};

// Runs a program to its end, with nothing on its stdin; a program that cannot
// start gives status -1 and the reason as its error.
[[nodiscard]] RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                                   const Environment& environment);

}  // namespace vantu::test

// A program run by a test, with its standard streams in pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantu_e2e {

// Generous, so that a loaded machine or a sanitizer build never trips a test
// that would pass; a wait only takes this long when something is wrong.
inline constexpr std::chrono::seconds kEventTimeout{30};

// Starts a program with extra environment variables and collects what it
// writes. Stdout and stderr are read by a thread each, so the child never
// blocks on a full pipe. A child still running when the object goes is killed.
//
// Threading: one test thread owns and calls it; the reader threads only append
// to the buffers under the lock.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }

    void WriteInput(const std::string& bytes);
    void CloseInput();
    void Signal(int signal) const;

    // Waits until stdout (or stderr) holds text; false after the timeout.
    [[nodiscard]] bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kEventTimeout);
    [[nodiscard]] bool WaitForError(const std::string& text, std::chrono::milliseconds timeout = kEventTimeout);
    [[nodiscard]] std::string Output();
    [[nodiscard]] std::string Error();

    // The exit status once the child ended by itself (a signal gives 128 + it);
    // nullopt when it still runs after the timeout.
    [[nodiscard]] std::optional<int> Wait(std::chrono::milliseconds timeout = kEventTimeout);

private:
    void Read(int fd, std::string* buffer);
    bool WaitFor(const std::string* buffer, const std::string& text, std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_input = -1;
    std::optional<int> m_status;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;  // guarded by m_mutex
    std::string m_error;   // guarded by m_mutex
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

// Runs a program to its end, with nothing on its stdin.
[[nodiscard]] RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment);

}  // namespace vantu_e2e

// A program the load driver runs, with its stdin and stdout in pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantu_load {

// Starts a program and hands each line it writes to stdout to a callback;
// its stderr stays the driver's, so its complaints show in the test's output.
// A child still running when the object goes is killed.
//
// Threading: the driver's main thread starts, waits for and destroys it. The
// reader thread calls onLine for every line, in order. Write may be called
// from any thread; writes are serialised.
class ChildProcess {
public:
    using LineHandler = std::function<void(const std::string& line)>;
    using Environment = std::vector<std::pair<std::string, std::string>>;

    [[nodiscard]] static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                                             const Environment& extraEnvironment,
                                                             LineHandler onLine, std::string* error);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }

    // False when the child no longer reads its input.
    [[nodiscard]] bool Write(std::string_view bytes);

    // The exit status (128 + the signal for a child killed by one), or
    // nullopt when it still runs after the timeout. Once it returned a
    // status, every line the child wrote has been handed on.
    [[nodiscard]] std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    ChildProcess(pid_t pid, int input, int output, LineHandler onLine);
    void Read() noexcept;

    const pid_t m_pid;
    std::mutex m_inputMutex;
    int m_input;  // guarded by m_inputMutex
    const int m_output;
    const LineHandler m_onLine;
    std::optional<int> m_status;
    std::thread m_reader;
};

}  // namespace vantu_load

// The host program's standard input, read on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/host/host_command.h"

namespace vantu_host {

// Reads lines from a file descriptor and hands each command to onCommand.
// End of input ends the reading and nothing else: the host keeps running.
//
// Threading: constructed and destroyed by the main thread. onCommand runs on
// the reader's own thread, which is not the UI thread. The destructor wakes the
// reader and waits for it, so once it returns no onCommand call is running or
// will start.
class CommandReader {
public:
    using CommandHandler = std::function<void(const HostCommand& command)>;

    // Starts reading; on failure returns null and *error says why.
    [[nodiscard]] static std::unique_ptr<CommandReader> Start(int inputFd, CommandHandler onCommand,
                                                              std::string* error);

    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;
    ~CommandReader();

private:
    CommandReader(int inputFd, int wakeReadFd, int wakeWriteFd, CommandHandler onCommand);
    void Run() noexcept;
    void HandleLine(std::string_view line) noexcept;

    int m_inputFd;
    int m_wakeReadFd;
    int m_wakeWriteFd;
    CommandHandler m_onCommand;
    std::thread m_thread;
};

}  // namespace vantu_host

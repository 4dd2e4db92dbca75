// The host program's standard input, read on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/host/host_command.h"
#include "sim/host/host_error.h"

namespace vantu::host {

// Reads lines from the process's standard input and hands each command to
// onCommand. End of input ends the reading and nothing else: the host keeps
// running. The reading itself is the platform's (posix/, win/); the lines and
// commands are made here.
//
// Threading: constructed and destroyed by the main thread. onCommand runs on
// the reader's own thread, which is not the UI thread. The destructor wakes the
// reader and waits for it, so once it returns no onCommand call is running or
// will start.
class CommandReader {
public:
    using CommandHandler = std::function<void(const HostCommand& command)>;

    // Starts reading, or tells why it cannot.
    [[nodiscard]] static HostResult<std::unique_ptr<CommandReader>> Start(CommandHandler onCommand);

    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;
    ~CommandReader();

private:
    struct Input;  // the platform's reading thread and what wakes it

    explicit CommandReader(CommandHandler onCommand);
    // Called by the reading thread with each chunk read, and once at the end.
    void OnBytes(std::string_view bytes) noexcept;
    void OnEnd() noexcept;
    void HandleLine(std::string_view line) noexcept;
    // The line without what the platform's lines end with besides LF.
    static std::string_view WithoutLineEnd(std::string_view line) noexcept;

    CommandHandler m_onCommand;
    std::string m_pending;  // only the reading thread touches it
    std::unique_ptr<Input> m_input;
};

}  // namespace vantu::host

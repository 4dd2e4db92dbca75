#include "sim/host/command_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantu_host {

std::unique_ptr<CommandReader> CommandReader::Start(int inputFd, CommandHandler onCommand, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot create the command reader's wake pipe: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<CommandReader>(new CommandReader(inputFd, fds[0], fds[1], std::move(onCommand)));
}

CommandReader::CommandReader(int inputFd, int wakeReadFd, int wakeWriteFd, CommandHandler onCommand)
    : m_inputFd(inputFd), m_wakeReadFd(wakeReadFd), m_wakeWriteFd(wakeWriteFd), m_onCommand(std::move(onCommand)) {
    m_thread = std::thread([this] { Run(); });
}

CommandReader::~CommandReader() {
    // Closing the write end makes the wake pipe readable (end of file).
    close(m_wakeWriteFd);
    m_thread.join();
    close(m_wakeReadFd);
}

void CommandReader::Run() noexcept {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_inputFd, POLLIN, 0}, {m_wakeReadFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        const ssize_t got = read(m_inputFd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            // A last line without a line end still counts.
            if (!pending.empty()) {
                HandleLine(pending);
            }
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            HandleLine(std::string_view(pending).substr(start, end - start));
        }
        pending.erase(0, start);
    }
}

void CommandReader::HandleLine(std::string_view line) noexcept {
    const HostCommand command = ParseHostCommand(line);
    if (command.kind != HostCommand::Kind::kNone) {
        m_onCommand(command);
    }
}

}  // namespace vantu_host

// Standard input on POSIX: poll on it and on a wake pipe, so that the
// destructor can end the reader while it waits.
#include "sim/host/command_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vantu::host {

// What the destructor needs to end the reader. No byte is written to the pipe: closing its write
// end is the whole signal.
struct CommandReader::Input {
    int wakeReadFd = -1;
    int wakeWriteFd = -1;
    std::thread thread;
};

namespace {

void ReadInput(int wakeReadFd, const std::function<void(std::string_view)>& onBytes,
               const std::function<void()>& onEnd) noexcept {
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeReadFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the input, so a stop wins even when bytes are waiting. The closed write
        // end may show as POLLHUP alone, which poll reports unasked, so any event counts, not just
        // POLLIN.
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero is the end of the input, and other read errors are treated alike. A wake-up returns
        // without calling onEnd.
        if (got <= 0) {
            onEnd();
            return;
        }
        // The view points into buffer, which the next read overwrites, so onBytes must copy what
        // it keeps.
        onBytes(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

}  // namespace

HostResult<std::unique_ptr<CommandReader>> CommandReader::Start(CommandHandler onCommand) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return HostError{HostFault::kCommands,
                         std::string("cannot create the command reader's wake pipe: ") + std::strerror(errno)};
    }
    std::unique_ptr<CommandReader> reader(new CommandReader(std::move(onCommand)));
    reader->m_input->wakeReadFd = fds[0];
    reader->m_input->wakeWriteFd = fds[1];
    // Moving the unique_ptr to the caller leaves the object where it is, so this pointer holds
    // until the destructor has joined the thread.
    CommandReader* self = reader.get();
    reader->m_input->thread = std::thread([self, wakeReadFd = fds[0]] {
        ReadInput(
            wakeReadFd, [self](std::string_view bytes) { self->OnBytes(bytes); }, [self] { self->OnEnd(); });
    });
    return reader;
}

CommandReader::CommandReader(CommandHandler onCommand)
    : m_onCommand(std::move(onCommand)), m_input(std::make_unique<Input>()) {}

CommandReader::~CommandReader() {
    // Closing the write end makes the wake pipe readable (end of file).
    close(m_input->wakeWriteFd);
    // Joined before the read end is closed, as the thread may still be polling that descriptor.
    // Destroying the reader on its own thread would make it join itself.
    m_input->thread.join();
    close(m_input->wakeReadFd);
}

std::string_view CommandReader::WithoutLineEnd(std::string_view line) noexcept { return line; }

}  // namespace vantu::host

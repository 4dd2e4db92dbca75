/*
 * Starts a child process with its three standard streams on pipes and lets the caller feed it,
 * signal it and wait for text or for its end. The constructor spawns the child, then starts two
 * reader threads that append to the output and error buffers. Those buffers and the two closed
 * flags are shared under m_mutex, and m_changed wakes waiters after each change. Wait reaps the
 * child and keeps its status, which tells the destructor whether there is still a process to kill.
 */
#include "tests/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantu_e2e {
namespace {

// Close-on-exec keeps the original pipe ends out of the spawned program. A child that inherited
// the write end of its own stdin would never see end of file there.
void MakePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    int input[2];
    int output[2];
    int error[2];
    MakePipe(input);
    MakePipe(output);
    MakePipe(error);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors made by dup2 don't carry the close-on-exec flag, so these three stay open in
    // the child.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);

    // The strings own the bytes that argv points into, so this vector must not change once the
    // pointers are taken.
    std::vector<std::string> argumentStore{program};
    argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentStore) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Keying by name leaves one entry per variable: an inherited A=1 and a given A=2 reach the
    // child as A=2 alone.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Only the first equals sign splits, so X=a=b gives the name X and the value a=b.
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : environment) {
        merged[name] = value;
    }
    std::vector<std::string> environmentStore;
    for (const auto& [name, value] : merged) {
        environmentStore.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environmentStore) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends: while it held a write end, the reader
    // of that pipe would never get end of file.
    close(input[0]);
    close(output[1]);
    close(error[1]);
    m_input = input[1];
    // posix_spawn returns the error number itself. The destructor doesn't run for a constructor
    // that throws, so the remaining ends are closed here.
    if (spawned != 0) {
        close(output[0]);
        close(error[0]);
        close(m_input);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    m_outputReader = std::thread([this, fd = output[0]] { Read(fd, &m_output); });
    m_errorReader = std::thread([this, fd = error[0]] { Read(fd, &m_error); });
}

// The kill comes before the joins because a reader returns only once its pipe reaches end of file
// or fails.
ChildProcess::~ChildProcess() {
    CloseInput();
    if (!m_status) {
        kill(m_pid, SIGKILL);
        int status;
        waitpid(m_pid, &status, 0);
    }
    m_outputReader.join();
    m_errorReader.join();
}

void ChildProcess::Read(int fd, std::string* buffer) {
    char chunk[4096];
    for (;;) {
        // The blocking read runs without the lock, so waiters and the other reader can go on
        // meanwhile.
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (got <= 0) {
            (buffer == &m_output ? m_outputClosed : m_errorClosed) = true;
            m_changed.notify_all();
            break;
        }
        buffer->append(chunk, static_cast<std::size_t>(got));
        m_changed.notify_all();
    }
    close(fd);
}

void ChildProcess::WriteInput(const std::string& bytes) {
    std::size_t written = 0;
    // A write may take only part of the bytes: if 4 of 10 go out, the next pass sends 6 from
    // offset 4.
    while (written < bytes.size()) {
        const ssize_t n = write(m_input, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("cannot write to the child's input");
        }
        written += static_cast<std::size_t>(n);
    }
}

void ChildProcess::CloseInput() {
    if (m_input >= 0) {
        close(m_input);
        // The -1 makes a repeated call harmless, such as the destructor's after RunProgram has
        // closed the input.
        m_input = -1;
    }
}

void ChildProcess::Signal(int signal) const { kill(m_pid, signal); }

bool ChildProcess::WaitFor(const std::string* buffer, const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A closed stream ends the wait early, since no more text can come; the second find then tells
    // a match from a mere close. Searching the whole buffer also finds text split over two reads.
    return m_changed.wait_for(lock, timeout, [&] {
        const bool closed = buffer == &m_output ? m_outputClosed : m_errorClosed;
        return buffer->find(text) != std::string::npos || closed;
    }) && buffer->find(text) != std::string::npos;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(&m_output, text, timeout);
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(&m_error, text, timeout);
}

std::string ChildProcess::Output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

std::string ChildProcess::Error() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_status) {
        return m_status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // A child can be reaped only once, so the status is kept for later calls. An exit with
            // 3 gives 3, an end by signal 9 gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The child's streams end with it, unless it left a grandchild
            // holding them; the readers finish on their own either way.
            std::unique_lock<std::mutex> lock(m_mutex);
            // Lets the readers drain the pipes, so Output and Error are normally complete after
            // Wait. This wait has a full timeout of its own, on top of the time already spent.
            m_changed.wait_for(lock, timeout, [this] { return m_outputClosed && m_errorClosed; });
            return m_status;
        }
        // Checked after waitpid, so even a zero timeout looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment) {
    ChildProcess child(program, arguments, environment);
    child.CloseInput();
    RunResult result;
    const std::optional<int> status = child.Wait();
    // -1 stands for a child still running at the timeout; the destructor kills it on return, after
    // its output so far was copied.
    result.status = status ? *status : -1;
    result.output = child.Output();
    result.error = child.Error();
    return result;
}

}  // namespace vantu_e2e

/*
 * Runs a child program with its stdin and stdout on pipes. Start builds the pipes and the
 * environment, spawns the child and hands its pid and the parent's pipe ends to a ChildProcess,
 * whose reader thread passes each line of output to the handler. Write feeds stdin, Wait collects
 * the exit status, and the destructor kills a child not yet collected. Once m_status is set the
 * child has been reaped, and its pid must not be used again.
 */
#include "tests/load/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace vantu_load {

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& arguments,
                                                  const Environment& extraEnvironment, LineHandler onLine,
                                                  std::string* error) {
    int input[2];
    int output[2];
    // Close-on-exec keeps spare pipe ends out of spawned programs. A child that inherited the
    // write end of its own stdin would never see end of input. The dup2 copies made below do not
    // carry the flag.
    if (pipe2(input, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        close(input[0]);
        close(input[1]);
        return nullptr;
    }

    // A map, so that an extra variable replaces an inherited one: A=1 here and A=2 in the extras
    // give the child a single A=2.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& variable : extraEnvironment) {
        variables[variable.first] = variable.second;
    }
    std::vector<std::string> environmentText;
    for (const auto& variable : variables) {
        environmentText.push_back(variable.first + "=" + variable.second);
    }
    std::vector<char*> envp;
    // Pointers are taken once the vector is complete, since growth could move the strings. They
    // must stay alive until posix_spawn returns.
    for (std::string& text : environmentText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argumentText = arguments;
    std::vector<char*> argv;
    for (std::string& text : argumentText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    // Needs at least one argument, the program's path, as PATH is not searched. The error is the
    // return value, not errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // While the parent held this write end, the reader would never see end of file.
    close(output[1]);
    if (spawned != 0) {
        *error = "cannot start " + arguments[0] + ": " + std::strerror(spawned);
        close(input[1]);
        close(output[0]);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, input[1], output[0], std::move(onLine)));
}

ChildProcess::ChildProcess(pid_t pid, int input, int output, LineHandler onLine)
    : m_pid(pid), m_input(input), m_output(output), m_onLine(std::move(onLine)) {
    // Started last, when the members Read uses are already set.
    m_reader = std::thread([this] { Read(); });
}

ChildProcess::~ChildProcess() {
    if (!m_status) {
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_inputMutex);
        close(m_input);
        m_input = -1;
    }
    // The reader must be done before m_output is closed, because it still reads from it.
    if (m_reader.joinable()) {
        m_reader.join();
    }
    close(m_output);
}

bool ChildProcess::Write(std::string_view bytes) {
    // Held for the whole loop, because one write may take only part of the bytes and another
    // caller's could land in between.
    std::lock_guard<std::mutex> lock(m_inputMutex);
    while (!bytes.empty()) {
        const ssize_t written = write(m_input, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Runs on the reader thread, and so does the line handler; an exception from the handler would end
// the whole program here.
void ChildProcess::Read() noexcept {
    std::string pending;
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            m_onLine(pending.substr(start, end - start));
        }
        // Keeps an unfinished line for the next read: from "ab\ncd" the handler gets ab, and cd
        // waits.
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        m_onLine(pending);
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    // A later call gets the stored status, as a reaped child cannot be waited for twice.
    if (m_status) {
        return m_status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // An exit code is kept as it is; death by a signal adds 128, so SIGKILL, 9, gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The child's end closed its stdout; the reader has seen it all
            // once it ends.
            if (m_reader.joinable()) {
                m_reader.join();
            }
            return m_status;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        // Checked after waitpid, so even a timeout of 0 looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vantu_load

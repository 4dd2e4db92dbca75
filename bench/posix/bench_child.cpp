/*
 * Starts a child process of the benchmark and talks to it in lines over two pipes, one to its
 * standard input and one from its standard output. The constructor spawns the child, WriteLine and
 * ReadLine carry the conversation, and Wait collects the exit status. Bytes read past a line's end
 * stay in buffered_ for the next ReadLine. Wait resets pid_ once the child is reaped, so the
 * destructor does not signal a process that is gone.
 */
#include "bench/bench_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "bench/this_process.h"

extern char** environ;

namespace vantu_bench {

bool BenchChild::started() const noexcept { return pid_ > 0; }

BenchChild::BenchChild(const std::vector<std::string>& arguments) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies that dup2 makes lose O_CLOEXEC, while the originals close at exec. Otherwise the
    // child would hold the write end of its own input and never see it end.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string program = ProgramPath();
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        pid_ = pid;
    }
    // The parent gives up the child's ends as well: while it held fromChild[1], ReadLine could not
    // see end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
}

BenchChild::~BenchChild() {
    if (input_ >= 0) {
        ::close(input_);
    }
    // A zero timeout still asks once, so a child that has already exited is reaped without a
    // signal.
    if (pid_ > 0 && !Wait(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        (void)Wait(std::chrono::seconds(10));
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

bool BenchChild::WriteLine(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t written = 0;
    // A pipe may take only part of the bytes, so the loop carries on from what was written.
    while (written < bytes.size()) {
        const ssize_t n = ::write(input_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> BenchChild::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Under a millisecond left truncates to 0 and counts as timed out. The buffer is searched
        // first, so a line already there is returned even with a zero timeout.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{output_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::read(output_, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<int> BenchChild::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // An exit code is returned as it is; death by a signal adds 128, as shells do, so
            // SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) {
            pid_ = -1;  // not ours to wait for any more, so never ours to kill
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace vantu_bench

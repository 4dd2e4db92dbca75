/*
 * Runs a helper program as a child process with its standard output on a pipe, so that a test can
 * read what it reports and end it. The constructor spawns it, ReadMore gathers its output in
 * buffered_, and Kill or WaitForExit reaps it. Both set pid to -1 once it is reaped, so that a
 * later Kill, such as the destructor's, can't signal a pid the system has given to another
 * process.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace vantu::ipc::transport_test {

struct PeerProcess::Platform {
    pid_t pid = -1;
    int out = -1;
};

PeerProcess::PeerProcess(std::vector<std::string> args) : platform_(std::make_unique<Platform>()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy that dup2 makes lacks close-on-exec, so the child keeps the pipe only as its
    // standard output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    args.insert(args.begin(), VANTUIPC_PEER_PATH);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&platform_->pid, VANTUIPC_PEER_PATH, &actions, nullptr, argv.data(), environ) != 0) {
        platform_->pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Were this end left open here, reads would not see end of file when the child exits.
    close(fds[1]);
    platform_->out = fds[0];
}

PeerProcess::~PeerProcess() {
    Kill();
    if (platform_->out >= 0) {
        close(platform_->out);
    }
}

bool PeerProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{platform_->out, POLLIN, 0};
    // With 0.9 ms left the cast gives 0, which counts as past the deadline.
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char chunk[256];
    const ssize_t got = read(platform_->out, chunk, sizeof(chunk));
    if (got <= 0) {
        return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

void PeerProcess::Kill() {
    if (platform_->pid > 0) {
        kill(platform_->pid, SIGKILL);
        waitpid(platform_->pid, nullptr, 0);
        platform_->pid = -1;
    }
}

// False at once if the process was already reaped; after a timeout it still runs, and the
// destructor kills it.
bool PeerProcess::WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (platform_->pid > 0 && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(platform_->pid, nullptr, WNOHANG) == platform_->pid) {
            platform_->pid = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace vantu::ipc::transport_test

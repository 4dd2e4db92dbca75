// Children on POSIX: posix_spawn with the standard streams on pipes.
#include "tests/support/child_handles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// POSIX leaves the declaration of environ to the program, and MergedEnvironment reads the parent's
// variables through it.
extern char** environ;

namespace vantu::test {

// The parent's ends of the child's pipes. -1 marks an end that is closed or was never opened, as
// error is when the child shares this process's standard error.
struct ChildHandles {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int error = -1;
};

namespace {

// Resetting to -1 makes a second close do nothing, so CloseChildInput followed by the deleter
// cannot close a descriptor number that has since been given to something else.
void CloseFd(int* fd) noexcept {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// The map leaves one entry for each name, with the extra variables written last so that they win:
// a parent with A=1 and B=2 and an extra B=3 give "A=1" and "B=3". An empty extra value stays as
// "NAME=".
std::vector<std::string> MergedEnvironment(const Environment& extra) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : extra) {
        merged[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers lead into the strings' own buffers, so texts must outlive them and stay unchanged
// until the spawn is done. The closing nullptr is how posix_spawn finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// Closes the parent's pipe ends only. The child is neither ended nor collected here; that takes
// TerminateChild and WaitForChildExit.
void ChildHandlesDeleter::operator()(ChildHandles* handles) const noexcept {
    CloseFd(&handles->input);
    CloseFd(&handles->output);
    CloseFd(&handles->error);
    delete handles;
}

// Returns nullptr with *error set when a pipe or the start fails; on success *error is left alone.
OwnedChildHandles SpawnChild(const std::string& program, const std::vector<std::string>& arguments,
                             const Environment& environment, bool shareError, std::string* error) {
    OwnedChildHandles handles(new ChildHandles);
    // Starting at -1 lets the cleanup below run over all six after a partial failure and close
    // just those that were opened.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
    // own input would never see that input end.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
        (!shareError && pipe2(errors, O_CLOEXEC) != 0)) {
        *error = std::string("pipe: ") + std::strerror(errno);
        for (int* fd : {&input[0], &input[1], &output[0], &output[1], &errors[0], &errors[1]}) {
            CloseFd(fd);
        }
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes do not carry close-on-exec, so the standard streams stay open in the
    // child while the original descriptors go.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (!shareError) {
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    }
    // By convention the first argument is the program itself.
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = MergedEnvironment(environment);
    const std::vector<char*> argv = Pointers(argumentTexts);
    const std::vector<char*> envp = Pointers(environmentTexts);

    // A child starts with SIGPIPE as a shell gives it, whatever this process
    // did with it: a reader that closes its end ends a child that did not
    // choose otherwise, as `| head -1` does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // posix_spawn returns the error number instead of setting errno, which is why the message
    // below is made from spawned.
    const int spawned = posix_spawn(&handles->pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held the write end of the output,
    // ReadChildStream would never reach the end of the stream.
    CloseFd(&input[0]);
    CloseFd(&output[1]);
    CloseFd(&errors[1]);
    // Handed over before the result is checked, so that on failure the deleter closes these ends
    // too.
    handles->input = input[1];
    handles->output = output[0];
    handles->error = errors[0];
    if (spawned != 0) {
        *error = "cannot start " + program + ": " + std::strerror(spawned);
        return nullptr;
    }
    return handles;
}

std::uint32_t ChildPid(const ChildHandles& handles) noexcept { return static_cast<std::uint32_t>(handles.pid); }

// One write may take only part of the bytes, so the loop goes on with the rest. A reader that has
// gone gives false only if this process ignores SIGPIPE (IgnoreBrokenPipes); otherwise the signal
// ends the process.
bool WriteChildInput(ChildHandles& handles, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = write(handles.input, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void CloseChildInput(ChildHandles& handles) noexcept { CloseFd(&handles.input); }

// Blocks until something arrives. 0 stands for the end of the stream and for a read error alike.
std::size_t ReadChildStream(ChildHandles& handles, bool fromOutput, char* buffer, std::size_t size) noexcept {
    const int fd = fromOutput ? handles.output : handles.error;
    for (;;) {
        const ssize_t got = read(fd, buffer, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

void CloseChildStream(ChildHandles& handles, bool fromOutput) noexcept {
    CloseFd(fromOutput ? &handles.output : &handles.error);
}

// Gives the exit code, or 128 plus the signal number as a shell does: exit(3) gives 3, SIGKILL
// gives 137. A status can be collected once, so a call after a successful one gets nullopt.
std::optional<int> WaitForChildExit(ChildHandles& handles, std::chrono::milliseconds timeout) noexcept {
    const bool forever = timeout == std::chrono::milliseconds::max();
    // Adding milliseconds::max() to the current time would overflow, so waiting forever has a
    // deadline of its own.
    const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                  : std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs, which falls through to the
        // deadline check.
        const pid_t done = waitpid(handles.pid, &status, forever ? 0 : WNOHANG);
        if (done == handles.pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        // Checked after waitpid, so a timeout of zero still looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        if (!forever) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// SIGKILL cannot be caught or ignored, but the child still has to be collected with
// WaitForChildExit.
void TerminateChild(ChildHandles& handles) noexcept { kill(handles.pid, SIGKILL); }

void SignalChild(const ChildHandles& handles, int signal) noexcept { kill(handles.pid, signal); }

}  // namespace vantu::test

/*
 * Finds the running program through /proc/self/exe, builds the paths of its neighbours from that,
 * and wraps the process-wide calls for environment variables, SIGPIPE and temporary folders.
 */
#include "tests/support/this_process.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vantu::test {
namespace {

std::optional<std::string> ReadProgramPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long target short without an error, so a result that fills the buffer counts
    // as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof path) {
        return std::nullopt;
    }
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

std::string ThisProgramPath() { return ReadProgramPath().value_or("/proc/self/exe"); }

std::string FileBesideThisProgram(const std::string& fileName) {
    const std::optional<std::string> program = ReadProgramPath();
    // The + 1 keeps the slash: /build/tests and "host" give /build/host. With no slash-bearing
    // path to go by, the bare name is returned.
    return program ? program->substr(0, program->rfind('/') + 1) + fileName : fileName;
}

void SetThisProcessEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void IgnoreBrokenPipes() noexcept { static_cast<void>(::signal(SIGPIPE, SIG_IGN)); }

std::optional<std::string> MakePrivateFolder(const std::string& prefix) {
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) {
        return std::nullopt;
    }
    // mkdtemp makes the folder with mode 0700.
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return pattern;
}

}  // namespace vantu::test

#include "bench/this_process.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace vantu::bench {

std::string ProgramPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : path.string();
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> MakePrivateFolder() {
    // mkdtemp makes the folder with mode 0700.
    char pattern[] = "/tmp/vantu-roundtrip.XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    if (folder == nullptr) {
        return std::nullopt;
    }
    return std::string(folder);
}

void IgnoreBrokenPipes() { (void)::signal(SIGPIPE, SIG_IGN); }

}  // namespace vantu::bench

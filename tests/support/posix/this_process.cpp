#include "tests/support/this_process.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace vantu::test {

std::string FileBesideThisProgram(const std::string& fileName) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof path) {
        return fileName;
    }
    std::string folder(path, static_cast<std::size_t>(length));
    return folder.substr(0, folder.rfind('/') + 1) + fileName;
}

void SetThisProcessEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace vantu::test

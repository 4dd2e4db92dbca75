#include "ipc_directory.h"

#include <stdlib.h>

#include <system_error>

namespace vantu::ipc::transport_test {

IpcDirectory::IpcDirectory() {
    char pattern[] = "/tmp/vantuipc-test-XXXXXX";
    // mkdtemp makes it with mode 0700, as the endpoint requires.
    if (mkdtemp(pattern) != nullptr && setenv("VANTU_IPC_DIR", pattern, 1) == 0) {
        path_ = pattern;
    }
}

IpcDirectory::~IpcDirectory() {
    unsetenv("VANTU_IPC_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vantu::ipc::transport_test

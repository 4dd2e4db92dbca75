// Starting a host program and waiting for it to say it is ready.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vantu::test {

struct StartedHost {
    // Null when the program could not start.
    std::unique_ptr<ChildProcess> process;
    // From the host's first line, "ready ENDPOINT"; empty when that line was
    // something else or did not come in time.
    std::string endpoint;
    // Why the process or the endpoint is missing, with what the host wrote
    // to its standard error when that is a pipe.
    std::string error;
};

// Starts vantu-host, or a stand-in that prints the same ready line first,
// and waits until its first line came. With options.onOutputLine the lines
// after the ready line go there, on the child's reader thread; without it
// all of stdout, the ready line included, stays in the process's Output().
[[nodiscard]] StartedHost StartHost(const std::string& program, const std::vector<std::string>& arguments,
                                    const Environment& environment, ChildOptions options = {},
                                    std::chrono::milliseconds readyTimeout = kEventTimeout);

}  // namespace vantu::test

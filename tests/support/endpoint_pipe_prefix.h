// Windows only: what the pipe transport puts before an endpoint's name in the
// pipes of its channels, for this user and the endpoint folder VANTU_IPC_DIR
// names. Tests that play a peer by hand add the rest with vantu::ipc::PipeNameOf
// (sim/ipc/pipe_name.h).
#pragma once

#include <optional>
#include <string>

namespace vantu::test {

// Empty when the user's SID or the folder's full path cannot be read.
[[nodiscard]] std::optional<std::wstring> EndpointPipePrefix();

}  // namespace vantu::test

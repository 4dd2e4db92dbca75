// What each platform (posix/, win/) gives ChildProcess: a started child with
// its pipes, and the few operations on them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

namespace vantu::test {

using OwnedChildHandles = std::unique_ptr<ChildHandles, ChildHandlesDeleter>;

// Null on failure, and *error says why. Without shareError the child's stderr
// is a pipe of its own.
[[nodiscard]] OwnedChildHandles SpawnChild(const std::string& program, const std::vector<std::string>& arguments,
                                           const Environment& environment, bool shareError, std::string* error);

[[nodiscard]] std::uint32_t ChildPid(const ChildHandles& handles) noexcept;
[[nodiscard]] bool WriteChildInput(ChildHandles& handles, std::string_view bytes) noexcept;
void CloseChildInput(ChildHandles& handles) noexcept;
// Blocks until bytes come; 0 once the stream ended (the pipe from stdout or
// stderr). Only that stream's reader calls it.
[[nodiscard]] std::size_t ReadChildStream(ChildHandles& handles, bool fromOutput, char* buffer,
                                          std::size_t size) noexcept;
// Closes the parent's end of stdout or stderr: the child's later writes
// there fail. Only that stream's reader calls it.
void CloseChildStream(ChildHandles& handles, bool fromOutput) noexcept;
// The exit status, or nullopt when the child still runs after the timeout.
// Once it gave a status, the child is gone and must not be signalled.
[[nodiscard]] std::optional<int> WaitForChildExit(ChildHandles& handles, std::chrono::milliseconds timeout) noexcept;
void TerminateChild(ChildHandles& handles) noexcept;
#if !defined(_WIN32)
void SignalChild(const ChildHandles& handles, int signal) noexcept;
#endif

}  // namespace vantu::test

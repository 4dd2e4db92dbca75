// How the pipe transport holds an endpoint name: the holder keeps
// <name>.lock in the endpoint folder open without write sharing, so a
// second holder is refused while it lives and Windows drops the hold when
// it dies; the file keeps the last holder's process id. A name's file is
// read only when it is a plain file on disk: a link, folder or device
// another process put there is never opened through.
//
// Threading: plain functions of their arguments; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "sim/ipc/core/endpoint.h"

namespace vantu::ipc {

// Windows opens a device for CON.lock, NUL.lock and the like, whatever the
// folder: such names are refused.
[[nodiscard]] bool IsDeviceName(std::string_view name);

[[nodiscard]] std::wstring LockPath(const std::wstring& directory, std::string_view name);

// Whether the opened name's file is a plain file on disk: not a link or
// other reparse point, which the open did not follow, not a folder, and not
// a device or pipe, which a read could wait on.
[[nodiscard]] bool IsPlainFile(HANDLE file) noexcept;

// The process id a holder wrote into the lock file; kNoProcess when there is
// none, with *unsafe set when what stands there is no plain file.
[[nodiscard]] ProcessId ReadPid(const std::wstring& lockPath, bool* unsafe);

// Whether a live holder keeps the lock file: it keeps the file open for
// writing and shares only reading, so an open that shares no writing fails
// while it lives.
[[nodiscard]] bool IsHeld(const std::wstring& lockPath);

}  // namespace vantu::ipc

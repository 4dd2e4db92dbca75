// How the socket transport holds an endpoint name: a lock on <name>.lock in
// the endpoint folder, which the kernel drops when the process dies, the
// holder's process id written in the file. Open-file-description locks:
// unlike classic record locks they are not dropped when the process closes
// some other descriptor of the same file, and two starts in one process
// conflict as two processes would. A name's file is opened only when it is
// a regular file of this user, and never in a way that could wait.
//
// Threading: plain functions of their arguments; any thread.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/posix/os_handle.h"

namespace vantu::ipc {

enum class NameFile { kOpened, kMissing, kUnsafe, kFailed };

// Opens a name's file without waiting and without following a link, and
// keeps it only when it is a regular file of this user; *info is its stat.
[[nodiscard]] NameFile OpenNameFile(const std::string& path, int flags, UniqueFd* opened, struct stat* info) noexcept;

enum class LockOutcome { kTaken, kHeld, kGone, kUnsafe, kFailed };

// Locks the name's lock file. A file that a cleaner unlinked after we opened
// it guards nothing, so the file we lock must still be the one at the path;
// whoever holds that lock alone may remove the name's files.
[[nodiscard]] LockOutcome LockNameFile(const std::string& path, bool create, UniqueFd* locked) noexcept;

enum class LockState { kLocked, kUnlocked, kUnknown };

// Whether some process holds the lock on the opened file. Probing releases
// nothing: an open-file-description lock is not dropped by closing another
// description of the file.
[[nodiscard]] LockState ProbeLock(int file) noexcept;

// The process id a holder wrote into its lock file; kNoProcess when there is
// none.
[[nodiscard]] ProcessId ReadPid(int lock) noexcept;

// The name whose channel socket the file is, "<name>.<type>.sock"; empty
// when it is none.
[[nodiscard]] std::string_view SocketOwner(std::string_view file) noexcept;

// The name's channel sockets now in the directory.
[[nodiscard]] std::vector<std::string> SocketFilesOf(const std::string& directory, std::string_view name);

// Removes a name's channel sockets and then its lock file; the caller holds
// the lock. The file is emptied first, so that a process starting under the
// name meanwhile waits for us rather than reading the name as held.
void RemoveNameFiles(const std::string& directory, std::string_view name, int lock,
                     const std::vector<std::string>& sockets) noexcept;

}  // namespace vantu::ipc

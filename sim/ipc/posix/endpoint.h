// This process's endpoint on the Unix domain socket transport.
//
// Endpoints live in one directory per OS user, which only that user may
// enter: $VANTU_IPC_DIR, else $XDG_RUNTIME_DIR/vantu, else /tmp/vantu-<uid>.
// The name is held by a lock on <name>.lock, which the kernel drops when the
// process dies, so a stale endpoint is taken over and a live one is not; the
// file holds the holder's process id. Each open channel listens on
// <name>.<type>.sock. Whoever holds the lock on the file that is at the path
// may remove the name's files: the endpoint does so when it ends cleanly,
// and discovery does so for a name whose holder has gone. Any process of the
// user may put something else at a name's path; only a regular file of this
// user is opened as a name's file, and never in a way that could wait.
//
// Threading: as for every endpoint; any thread may also ask it for paths.
// The name is released when the library and the last channel transport drop
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <time.h>

#include "sim/base/thread_annotations.h"
#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/posix/os_handle.h"

namespace vantu::ipc {

class SocketEndpoint final : public Endpoint, public std::enable_shared_from_this<SocketEndpoint> {
public:
    // Fails when the name or the directory is unusable or a live endpoint
    // holds the name.
    [[nodiscard]] static StartedEndpoint Start(std::string_view name) noexcept;

    [[nodiscard]] std::unique_ptr<ChannelIo> OpenChannel(std::uint32_t channelType) noexcept override;

    [[nodiscard]] const std::string& name() const noexcept override { return name_; }
    [[nodiscard]] ProcessId LastHolderOf(std::string_view endpointName, DropReason* refused) const noexcept override;

    // Empty when the path would not fit a socket address.
    [[nodiscard]] std::string SocketPath(std::string_view endpointName, std::uint32_t channelType) const;
    [[nodiscard]] ProcessId HolderOf(std::string_view endpointName, DropReason* refused) const noexcept override;

    // Any thread: a connection we made closed while its peer may yet check
    // our name: it still had bytes of ours to read, or had not written back.
    void NoteNameStillChecked() const noexcept;

    SocketEndpoint(std::string directory, std::string name, UniqueFd lock) noexcept;
    ~SocketEndpoint() override;
    SocketEndpoint(const SocketEndpoint&) = delete;
    SocketEndpoint& operator=(const SocketEndpoint&) = delete;

private:
    // A name's lock file as it was when its holder was last read: while a
    // stat finds the same file, unchanged, the holder is the same.
    struct KnownHolder {
        std::string name;
        dev_t device;
        ino_t inode;
        timespec modified;
        off_t size;
        ProcessId holder;
    };

    [[nodiscard]] ProcessId ReadHolder(std::string_view endpointName, bool mustHoldNow, DropReason* refused,
                                       struct stat* read) const noexcept;
    void RememberHolder(std::string_view endpointName, const struct stat& read, ProcessId holder) const noexcept;

    const std::string directory_;
    const std::string name_;
    const UniqueFd lock_;
    // Written by whichever thread closes a connection, read at destruction.
    mutable std::atomic<bool> nameStillChecked_{false};
    // Any thread that sends; a few names' holders, newest last.
    mutable base::Mutex knownMutex_;
    mutable std::vector<KnownHolder> known_ VANTU_GUARDED_BY(knownMutex_);
};

}  // namespace vantu::ipc

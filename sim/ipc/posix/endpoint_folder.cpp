/*
 * Picks the folder that endpoints meet in and decides whether it may be used. ChooseDirectory
 * reads the environment afresh at each call and touches no file; its result goes to
 * CheckDirectory, which returns an empty string or a sentence for the user. The checks run from
 * the path's length, through making the folder, to its type, owner and mode, and the first that
 * fails ends them.
 */
#include "sim/ipc/posix/endpoint_folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantu::ipc {
namespace {

std::string ParentOf(const std::string& path) {
    // "/run/vantu" gives "/run", "/vantu" gives "/", and a bare "vantu" gives ".", the working
    // directory.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The longest socket path an endpoint of this folder needs under a name of
// this length: its channel with the longest type there is.
std::size_t LongestSocketPath(const std::string& directory, std::size_t nameBytes) noexcept {
    // The 1 is the slash, and the suffix holds the largest 32-bit channel type, so it takes 16
    // bytes.
    return directory.size() + 1 + nameBytes + std::string_view(".4294967295.sock").size();
}

}  // namespace

ChosenDirectory ChooseDirectory() {
    // A variable set to nothing counts as unset, here and below.
    if (const char* dir = std::getenv("VANTU_IPC_DIR"); dir != nullptr && *dir != '\0') {
        return {dir, ChosenDirectory::Source::kVariable};
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return {std::string(runtime) + "/vantu", ChosenDirectory::Source::kRuntime};
    }
    // The effective user id is also what CheckDirectory compares the owner with, so the path and
    // the check agree.
    return {"/tmp/vantu-" + std::to_string(geteuid()), ChosenDirectory::Source::kTemporary};
}

std::string OtherFolderFix(const ChosenDirectory& chosen) {
    return chosen.source == ChosenDirectory::Source::kVariable ? "set VANTU_IPC_DIR to another folder"
                                                               : "choose another folder with VANTU_IPC_DIR";
}

std::string CheckDirectory(const ChosenDirectory& chosen, bool create, std::string_view name) {
    const std::string& dir = chosen.path;
    const std::string fix = OtherFolderFix(chosen);
    // One byte of the address is kept for the terminating NUL.
    constexpr std::size_t kSocketPathRoom = sizeof(sockaddr_un{}.sun_path) - 1;
    const std::size_t needed = LongestSocketPath(dir, std::max<std::size_t>(name.size(), 1));
    // Checked before mkdir, so that a folder too long to use is not left behind. Where sun_path
    // has 108 bytes, 107 fit: a 95-byte folder with a one-letter name needs 95 + 1 + 1 + 16 = 113,
    // which is 6 too many, so the message asks for at most 89.
    if (needed > kSocketPathRoom) {
        const std::string who = name.empty() ? std::string("no endpoint can listen there: even a one-letter name")
                                             : "the endpoint " + std::string(name);
        return "the IPC folder " + dir + " is too long for a socket address: " + who + " needs " +
               std::to_string(needed) + " bytes for its socket paths, and at most " +
               std::to_string(kSocketPathRoom) + " fit; choose a folder of at most " +
               std::to_string(dir.size() - (needed - kSocketPathRoom)) + " bytes with VANTU_IPC_DIR";
    }
    // A folder that already exists is no failure here: the checks below judge it just as they do a
    // new one.
    if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno == ENOENT) {
            return "the IPC folder " + dir + " cannot be made: its parent folder " + ParentOf(dir) +
                   " does not exist; make the parent, or " + fix;
        }
        return "the IPC folder " + dir + " cannot be made: " + std::strerror(errno) + "; " + fix;
    }
    struct stat info {};
    // lstat looks at the path itself, where stat would follow a link and report on its target.
    if (::lstat(dir.c_str(), &info) != 0) {
        // Without create, a missing folder is no problem and gives the empty string; with create
        // it should exist by now, so the same error is reported.
        return create || errno != ENOENT ? "the IPC folder " + dir + " cannot be read: " + std::strerror(errno) +
                                               "; " + fix
                                         : std::string();
    }
    if (S_ISLNK(info.st_mode)) {
        return "the IPC folder " + dir +
               " is a symbolic link, and only a real folder is trusted; remove the link, or " + fix;
    }
    if (!S_ISDIR(info.st_mode)) {
        return "the IPC folder " + dir + " is not a folder; remove the file that stands there, or " + fix;
    }
    if (info.st_uid != geteuid()) {
        if (chosen.source == ChosenDirectory::Source::kTemporary) {
            return "the IPC folder " + dir + " belongs to another user (uid " + std::to_string(info.st_uid) +
                   "), so this user (uid " + std::to_string(geteuid()) +
                   ") cannot use it; set VANTU_IPC_DIR to a folder of your own";
        }
        return "the IPC folder " + dir + " belongs to another user (uid " + std::to_string(info.st_uid) +
               ", not " + std::to_string(geteuid()) + "); " + fix;
    }
    // Only the nine permission bits must match, so a set-group-id bit from the parent does no
    // harm, though the message shows it. Mode 0750 fails for letting the group in, 0500 for
    // keeping the owner from writing.
    if ((info.st_mode & 0777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
        const char* const why = (info.st_mode & 077) != 0 ? ", which lets other users in"
                                                          : ", which keeps its owner from reading, writing or entering it";
        return "the IPC folder " + dir + " has mode " + mode + why + "; run chmod 700 " + dir + ", or " + fix;
    }
    return {};
}

}  // namespace vantu::ipc

// The endpoint folder of the socket transport, one per OS user, which only
// that user may enter: $VANTU_IPC_DIR, else $XDG_RUNTIME_DIR/vantu, else
// /tmp/vantu-<uid>; and the checks that make it trusted.
//
// Threading: plain functions of the environment and the file system; any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace vantu::ipc {

struct ChosenDirectory {
    std::string path;
    // What chose it, for the fix a message names.
    enum class Source { kVariable, kRuntime, kTemporary } source;
};

[[nodiscard]] ChosenDirectory ChooseDirectory();

// The fix a message names for a folder that cannot be used.
[[nodiscard]] std::string OtherFolderFix(const ChosenDirectory& chosen);

// The directory must be ours alone: a real directory, not a link, owned by
// this user, with no access for group or others, and short enough for the
// socket addresses of an endpoint of that name length (any name, when
// empty). With create, a missing one is made so. Empty when it is usable, or
// missing without create; else one sentence: what is wrong with which path,
// and the fix.
[[nodiscard]] std::string CheckDirectory(const ChosenDirectory& chosen, bool create, std::string_view name);

}  // namespace vantu::ipc

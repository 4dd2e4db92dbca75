// The endpoint folder of the pipe transport, one per OS user:
// $VANTU_IPC_DIR, else %LOCALAPPDATA%\vantu, as a full path; and the checks
// that make it trusted.
//
// Threading: plain functions of the environment and the file system; any
// thread.
#pragma once

#include <windows.h>

#include <string>

#include "sim/base/error.h"
#include "sim/ipc/core/endpoint.h"
#include "sim/ipc/win/user_security.h"

namespace vantu::ipc {

using ChosenFolder = base::Result<std::wstring, StartFailure>;

// Fails when neither variable gives a usable path.
[[nodiscard]] ChosenFolder ChooseDirectory();

// Why the folder with these attributes is not trusted: a link elsewhere, or
// no folder at all; empty when it is a real folder. shown is its path as
// text.
[[nodiscard]] std::string FolderKindProblem(const std::string& shown, DWORD attributes);

// The chosen directory, made for this user alone when missing; fails when it
// is unusable.
[[nodiscard]] ChosenFolder PrepareDirectory(UserSecurity& security);

}  // namespace vantu::ipc

/*
 * Settles which folder holds the lock files and makes sure it is usable. ChooseDirectory only
 * works out a full path from the environment and touches no disk. PrepareDirectory builds on it
 * for an endpoint that is starting: it creates the folder if needed and then checks what really
 * stands there. FolderKindProblem is the check that starting and discovery share.
 */
#include "sim/ipc/win/endpoint_folder.h"

#include "sim/base/win/wide_text.h"

namespace vantu::ipc {
namespace {

// On success the call returns the length without the terminator, but for a buffer too small the
// size needed with it. So 259 characters fit, while 260 return 261 and count as unset, just like a
// missing or empty variable.
std::wstring Environment(const wchar_t* variable) {
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(variable, value, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(value, length);
}

}  // namespace

ChosenFolder ChooseDirectory() {
    using Failed = base::Error<StartFailure>;
    std::wstring chosen = Environment(L"VANTU_IPC_DIR");
    if (chosen.empty()) {
        const std::wstring local = Environment(L"LOCALAPPDATA");
        if (local.empty()) {
            return Failed{StartFailure::kFolderUnusable,
                          "neither VANTU_IPC_DIR nor LOCALAPPDATA names a folder for the IPC files (or the path is "
                          "longer than 259 characters); set VANTU_IPC_DIR to a folder of your own"};
        }
        chosen = local + L"\\vantu";
    }
    wchar_t full[MAX_PATH];
    // Makes a relative path absolute, so that it no longer depends on the current directory. The
    // path need not exist.
    const DWORD length = ::GetFullPathNameW(chosen.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        return Failed{StartFailure::kFolderUnusable,
                      "the IPC folder " + base::Utf8FromWide(chosen) +
                          " is too long: its full path must stay under 260 characters; choose a shorter folder with "
                          "VANTU_IPC_DIR"};
    }
    std::wstring directory(full, length);
    // The pipe prefix is made from this text, so "C:\sim\" and "C:\sim" must come out alike.
    // Stopping at 3 characters keeps the root "C:\" whole, as "C:" means the current directory of
    // that drive.
    while (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/')) {
        directory.pop_back();
    }
    return directory;
}

// Returns an empty string when the folder will do. The link test comes first because a link to a
// folder carries the directory attribute too. Callers must rule out INVALID_FILE_ATTRIBUTES
// beforehand: it has all bits set and would be reported as a link.
std::string FolderKindProblem(const std::string& shown, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "the IPC folder " + shown +
               " is a link, and only a real folder is trusted; remove the link, or choose another folder with "
               "VANTU_IPC_DIR";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "the IPC folder " + shown +
               " is not a folder; remove the file that stands there, or choose another folder with VANTU_IPC_DIR";
    }
    return {};
}

ChosenFolder PrepareDirectory(UserSecurity& security) {
    using Failed = base::Error<StartFailure>;
    ChosenFolder chosen = ChooseDirectory();
    if (!chosen) {
        return chosen;
    }
    const std::wstring& directory = *chosen;
    const std::string shown = base::Utf8FromWide(directory);
    // Creates the last level only, so a missing parent is an error with its own text. An existing
    // entry passes here even if it is a file, which is why the attributes are checked afterwards.
    // The security attributes apply only to a folder made by this call.
    if (!::CreateDirectoryW(directory.c_str(), security.attributes()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        const DWORD error = ::GetLastError();
        return Failed{StartFailure::kFolderUnusable,
                      error == ERROR_PATH_NOT_FOUND
                          ? "the IPC folder " + shown +
                                " cannot be made: its parent folder does not exist; make the parent, or choose "
                                "another folder with VANTU_IPC_DIR"
                          : "the IPC folder " + shown + " cannot be made (Windows error " + std::to_string(error) +
                                "); choose another folder with VANTU_IPC_DIR"};
    }
    // For a link this gives the attributes of the link, not of its target, so the kind check can
    // refuse it.
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return Failed{StartFailure::kFolderUnusable, "the IPC folder " + shown + " cannot be read (Windows error " +
                                                         std::to_string(error) + "); choose another folder with VANTU_IPC_DIR"};
    }
    if (std::string problem = FolderKindProblem(shown, attributes); !problem.empty()) {
        return Failed{StartFailure::kFolderUnusable, std::move(problem)};
    }
    return chosen;
}

}  // namespace vantu::ipc

/*
 * Builds the path of a name's lock file and reads two things from that file: the process id in it,
 * and whether a holder has it open for writing. ReadPid and IsHeld each open the file anew, so
 * their answers belong to different moments and the holder may change in between.
 */
#include "sim/ipc/win/name_lock.h"

#include <cctype>
#include <cstdlib>

#include "sim/ipc/win/os_handle.h"

namespace vantu::ipc {

bool IsDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return true;
    }
    // A port name is three letters and one digit: "Com1.x" has the stem "com1" and is refused,
    // while "com10" has five characters and passes.
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

std::wstring LockPath(const std::wstring& directory, std::string_view name) {
    // Endpoint names are ASCII: each byte is its character.
    return directory + L"\\" + std::wstring(name.begin(), name.end()) + L".lock";
}

bool IsPlainFile(HANDLE file) noexcept {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

ProcessId ReadPid(const std::wstring& lockPath, bool* unsafe) {
    *unsafe = false;
    // Writing must be shared here, as the holder has the file open for writing and this open would
    // otherwise fail.
    const UniqueHandle file(::CreateFileW(lockPath.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    if (!file.valid()) {
        return kNoProcess;
    }
    if (!IsPlainFile(file.get())) {
        *unsafe = true;
        return kNoProcess;
    }
    char text[16] = {};
    DWORD got = 0;
    // At most 15 bytes are read, so the last zero in text still ends the string for strtoul.
    if (!::ReadFile(file.get(), text, sizeof(text) - 1, &got, nullptr) || got == 0) {
        return kNoProcess;
    }
    char* end = nullptr;
    const unsigned long pid = std::strtoul(text, &end, 10);
    // The number must fill all that was read: "1234x" stops after 4 of 5 bytes and gives
    // kNoProcess.
    return end == text + got && pid > 0 && pid <= MAXDWORD ? static_cast<ProcessId>(pid) : kNoProcess;
}

bool IsHeld(const std::wstring& lockPath) {
    const UniqueHandle probe(::CreateFileW(lockPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Another error, such as a missing file, counts as not held.
    return !probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace vantu::ipc

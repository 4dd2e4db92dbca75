/*
 * Finds which endpoint names have lock files in the IPC folder and tells the held ones from the
 * free ones. ScanEndpointFolder chooses the folder without creating it, refuses one of the wrong
 * kind, and returns a scan whose Read has already collected the names and change times. Probe then
 * looks at a single name's lock at the moment of the call, so its answer can be newer than the
 * list.
 */
#include "sim/ipc/core/discovery.h"

#include <cstdint>
#include <unordered_map>

#include "sim/base/win/wide_text.h"
#include "sim/ipc/win/endpoint_folder.h"
#include "sim/ipc/win/name_lock.h"

namespace vantu::ipc {
namespace {

// Between the FILETIME epoch, 1601, and the system clock's, 1970, in its
// 100 ns ticks.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

// Joins the two halves of the FILETIME and moves the epoch. For example, 116444736010000000 ticks
// less the offset leaves 10,000,000, one second after the start of 1970. A time before 1970 wraps
// in the unsigned subtraction and comes out negative after the cast.
std::chrono::system_clock::time_point ToSystemClock(const FILETIME& time) noexcept {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const auto sinceUnixEpoch = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
        static_cast<std::int64_t>(ticks - kUnixEpochTicks));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceUnixEpoch));
}

// The folder's lock files as one search finds them, with the time each last
// changed.
class PipeFolderScan final : public EndpointFolderScan {
public:
    explicit PipeFolderScan(std::wstring directory) noexcept : directory_(std::move(directory)) {}

    void Read() {
        WIN32_FIND_DATAW entry;
        const HANDLE search = ::FindFirstFileW((directory_ + L"\\*.lock").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) {
            return;
        }
        do {
            constexpr std::wstring_view kLockSuffix = L".lock";
            const std::wstring_view file = entry.cFileName;
            // The suffix is 5 characters, so "ab.lock" gives "ab", while a bare ".lock" has no
            // name left and is passed over. A continue in this do-while still runs the
            // FindNextFileW condition, so skipping an entry moves the search on.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || file.size() <= kLockSuffix.size() ||
                file.substr(file.size() - kLockSuffix.size()) != kLockSuffix) {
                continue;
            }
            std::string name = base::Utf8FromWide(file.substr(0, file.size() - kLockSuffix.size()));
            // A link is never read through, nor removed as stale.
            if (IsDeviceName(name) || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                continue;
            }
            // The name is copied in as the key before the next line moves it away.
            lastWrites_[name] = entry.ftLastWriteTime;
            names_.push_back(std::move(name));
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }

    [[nodiscard]] const std::vector<std::string>& names() const noexcept override { return names_; }

    // A free name is reported with the time its file last changed, taken from the scan; a held one
    // with the process id read from the file. When ReadPid flags the file as unsafe, its id is
    // dropped and a default probe goes back.
    [[nodiscard]] NameProbe Probe(const std::string& name) noexcept override {
        const std::wstring lockPath = LockPath(directory_, name);
        if (!IsHeld(lockPath)) {
            return {NameProbe::State::kFree, kNoProcess, ToSystemClock(lastWrites_[name])};
        }
        bool unsafe = false;
        const ProcessId holder = ReadPid(lockPath, &unsafe);
        return unsafe ? NameProbe{} : NameProbe{NameProbe::State::kHeld, holder, {}};
    }

    // A holder shares no deleting, so this removes only a file that nobody
    // holds.
    void ClearStale(const std::string& name) noexcept override { ::DeleteFileW(LockPath(directory_, name).c_str()); }

private:
    const std::wstring directory_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, FILETIME> lastWrites_;
};

}  // namespace

std::unique_ptr<EndpointFolderScan> ScanEndpointFolder(LiveEndpoints* found) noexcept {
    const ChosenFolder chosen = ChooseDirectory();
    if (!chosen) {
        found->problem = chosen.error().message;
        return nullptr;
    }
    const std::wstring& directory = *chosen;
    found->directory = base::Utf8FromWide(directory);
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    // A folder that does not exist yet is no problem here: the kind check is skipped, Read finds
    // nothing, and the caller gets an empty scan rather than nullptr.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        found->problem = FolderKindProblem(found->directory, attributes);
        if (!found->problem.empty()) {
            return nullptr;
        }
    }
    auto scan = std::make_unique<PipeFolderScan>(directory);
    scan->Read();
    return scan;
}

}  // namespace vantu::ipc

/*
 * Forwards the host program's calls to the single CHostState, and outside Windows also finds and
 * opens the SQLite store file. DefaultStorePath only builds a path; OpenStoreFile is what puts a
 * store into use.
 */
#include "sim/services/host_program_api.h"

#include <cstdlib>

#include "sim/services/host_state.h"
#if !defined(_WIN32)
#  include "sim/services/sqlite_store.h"
#endif

namespace vantu::services {

#if !defined(_WIN32)
std::string DefaultStorePath() noexcept {
    // Relative values are to be ignored, as the base-directory rules say.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return std::string(dataHome) + "/vantu/store.db";
    }
    const char* home = std::getenv("HOME");
    // Reached also when XDG_DATA_HOME is set but relative: with data there and /home/u in HOME,
    // the result is /home/u/.local/share/vantu/store.db.
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/share/vantu/store.db";
    }
    return {};
}

std::optional<ServicesError> OpenStoreFile(const std::string& path) noexcept {
    base::Result<std::unique_ptr<CSqliteStore>, ServicesFailure> store = CSqliteStore::Open(path);
    if (!store) {
        return ServicesError{store.error().code, "store: " + store.error().message};
    }
    // The swap comes only after a successful open, so a failed one leaves the current store
    // working.
    CHostState::Instance().ReplaceStore(std::move(*store));
    return std::nullopt;
}
#endif

void StopStoreWrites() noexcept { CHostState::Instance().StopStoreWrites(); }

void SetChatObserver(ChatObserver observer) noexcept { CHostState::Instance().SetChatObserver(std::move(observer)); }

void SetStoreFailureObserver(StoreFailureObserver observer) noexcept {
    CHostState::Instance().SetStoreFailureObserver(std::move(observer));
}

Profile CurrentProfile() noexcept { return CHostState::Instance().GetProfile(); }

std::vector<std::uint32_t> ChatWindows() noexcept { return CHostState::Instance().ChatWindows(); }

}  // namespace vantu::services

// The one host state of the process: the signed-in user, signature and
// contacts, the chat windows asked for, the store with what each app keeps in
// it, and the observers the host program set. Every client-service operation
// reads it; the host program's API and the test controls change it.
//
// Threading: made on first use and never destroyed (objects may still be
// released while the process exits). Every member function may be called from
// any thread; one lock guards the state. The chat and store-failure observers
// are called with the lock released, so they may call back in.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/base/thread_annotations.h"
#include "sim/services/host_program_api.h"
#include "sim/services/store.h"

namespace vantu::services {

class CHostState {
public:
    static CHostState& Instance();

    // Back to the state of a freshly loaded library: no user, signature,
    // contacts, chat windows or observers, and an empty store in memory.
    void Reset() VANTU_EXCLUDES(m_mutex);

    [[nodiscard]] Profile GetProfile() VANTU_EXCLUDES(m_mutex);
    void SetProfile(Profile profile) VANTU_EXCLUDES(m_mutex);
    void SetSelfUin(std::uint32_t uin) VANTU_EXCLUDES(m_mutex);
    void SetSignature(const WideString& signature) VANTU_EXCLUDES(m_mutex);
    void SetContact(const Contact& contact) VANTU_EXCLUDES(m_mutex);
    void SetLongNickname(std::uint32_t uin, const std::optional<WideString>& longNickname) VANTU_EXCLUDES(m_mutex);
    [[nodiscard]] std::optional<Contact> FindContact(std::uint32_t uin) VANTU_EXCLUDES(m_mutex);

    // Records the chat window, then tells the observer.
    void OpenChat(std::uint32_t uin) VANTU_EXCLUDES(m_mutex);
    void SetChatObserver(ChatObserver observer) VANTU_EXCLUDES(m_mutex);
    [[nodiscard]] std::vector<std::uint32_t> ChatWindows() VANTU_EXCLUDES(m_mutex);

    [[nodiscard]] StoreRead ReadStore(std::uint32_t appNumber, const std::string& field, WideString* value)
        VANTU_EXCLUDES(m_mutex);
    [[nodiscard]] bool WriteStore(std::uint32_t appNumber, const std::string& field, const WideString& value)
        VANTU_EXCLUDES(m_mutex);
    void ReplaceStore(std::unique_ptr<CStore> store) VANTU_EXCLUDES(m_mutex);
    // Every later write fails at once, until Reset.
    void StopStoreWrites() VANTU_EXCLUDES(m_mutex);
    void SetStoreFailureObserver(StoreFailureObserver observer) VANTU_EXCLUDES(m_mutex);

private:
    // What each app holds in m_store, kept beside it so that a write checks
    // the quota without reading the store, and the writes it made lately.
    struct AppStoreUse {
        std::map<std::string, std::uint64_t> fieldBytes;
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point windowStart{};
        std::uint64_t writesInWindow = 0;
    };

    CHostState();
    // Empty when the value was stored, else why not.
    [[nodiscard]] std::string WriteWithinQuota(std::uint32_t appNumber, const std::string& field,
                                               const WideString& value) VANTU_REQUIRES(m_mutex);
    void TakeStoreUsage() VANTU_REQUIRES(m_mutex);

    base::Mutex m_mutex;
    Profile m_profile VANTU_GUARDED_BY(m_mutex);
    std::vector<std::uint32_t> m_chatWindows VANTU_GUARDED_BY(m_mutex);
    ChatObserver m_chatObserver VANTU_GUARDED_BY(m_mutex);
    StoreFailureObserver m_storeFailureObserver VANTU_GUARDED_BY(m_mutex);
    std::unique_ptr<CStore> m_store VANTU_PT_GUARDED_BY(m_mutex) VANTU_GUARDED_BY(m_mutex);
    std::map<std::uint32_t, AppStoreUse> m_storeUse VANTU_GUARDED_BY(m_mutex);
    bool m_storeWritesStopped VANTU_GUARDED_BY(m_mutex) = false;
};

}  // namespace vantu::services

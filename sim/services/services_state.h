// The one host state of the process: user, signature, contacts, chat windows,
// the store, the chat observer, and the faults and call log of the test
// controls. Every client-service operation reads it; the host-program API and
// the test controls change it.
//
// Threading: made on first use and never destroyed (objects may still be
// released while the process exits). Every member function may be called from
// any thread; all but the live-object counter are guarded by one lock. The
// counter is an atomic that object constructors and destructors write and
// LiveObjectCount() reads. The chat and store-failure observers are called
// with the lock released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/services/store.h"
#include "sim/services/test_controls.h"

namespace vantu::services {

// What a failing call leaves in its out parameter besides its code.
enum class LeftObject {
    kNone,
    // An object the host keeps: the caller gets no reference to it.
    kKeptByHost,
    // An object with one reference, the caller's to release.
    kOwnedByCaller,
};

// What an injected fault makes an operation do: fail with a negative code
// (leaving an object in the out parameter as `left` says), or succeed without
// an object. Neither, when no fault applies.
struct FaultAction {
    VELRESULT code = kVelOk;
    bool omitObject = false;
    LeftObject left = LeftObject::kNone;

    [[nodiscard]] bool Fails() const { return code < 0; }
};

class CServicesState {
public:
    static CServicesState& Instance();

    void Reset();

    void LogCall(const char* operation, std::string argument);
    [[nodiscard]] std::vector<test::CallRecord> CallLog();
    void ClearCallLog();

    // Logs the call, then says what any injected fault makes of it.
    [[nodiscard]] FaultAction Enter(test::Operation operation, const char* name, const std::string& argument);
    void AddFault(test::Operation operation, FaultAction action, const std::string& argument);

    void SetCoreAvailable(bool available);
    [[nodiscard]] bool CoreAvailable();
    void RemoveService(const GUID& serviceId);
    [[nodiscard]] bool ServiceRemoved(const GUID& serviceId);

    [[nodiscard]] Profile GetProfile();
    void SetProfile(Profile profile);
    void SetSelfUin(std::uint32_t uin);
    void SetSignature(const WideString& signature);
    void SetContact(const Contact& contact);
    void SetLongNickname(std::uint32_t uin, const std::optional<WideString>& longNickname);
    [[nodiscard]] std::optional<Contact> FindContact(std::uint32_t uin);

    // Records the chat window, then tells the observer.
    void OpenChat(std::uint32_t uin);
    void SetChatObserver(ChatObserver observer);
    [[nodiscard]] std::vector<std::uint32_t> ChatWindows();

    [[nodiscard]] StoreRead ReadStore(std::uint32_t appNumber, const std::string& field, WideString* value);
    [[nodiscard]] bool WriteStore(std::uint32_t appNumber, const std::string& field, const WideString& value);
    void ReplaceStore(std::unique_ptr<CStore> store);
    // Every later write fails at once, until Reset.
    void StopStoreWrites();
    void SetStoreFailureObserver(StoreFailureObserver observer);

    // Holds an object that a failing call leaves in its out parameter until
    // Reset(). It comes with two references: the host's own, and one that
    // stands for what a caller would wrongly give back, so that such a Release
    // shows in the call log and frees nothing the host still holds.
    void KeepLeftObject(IVelUnknown* object);

    void ObjectCreated() { m_liveObjects.fetch_add(1, std::memory_order_relaxed); }
    void ObjectFreed() { m_liveObjects.fetch_sub(1, std::memory_order_relaxed); }
    [[nodiscard]] long LiveObjects() const { return m_liveObjects.load(std::memory_order_relaxed); }

private:
    struct Fault {
        test::Operation operation;
        FaultAction action;
        std::string argument;  // empty: every call
    };

    CServicesState();
    // Under the lock: empty when the value was stored, else why not.
    [[nodiscard]] std::string WriteWithinQuota(std::uint32_t appNumber, const std::string& field,
                                               const WideString& value);

    std::mutex m_mutex;
    Profile m_profile;
    std::vector<std::uint32_t> m_chatWindows;
    ChatObserver m_chatObserver;
    StoreFailureObserver m_storeFailureObserver;
    std::unique_ptr<CStore> m_store;
    // What each app holds in m_store, kept beside it so that a write checks
    // the quota without reading the store, and the writes it made lately.
    struct AppStoreUse {
        std::map<std::string, std::uint64_t> fieldBytes;
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point windowStart{};
        std::uint64_t writesInWindow = 0;
    };
    std::map<std::uint32_t, AppStoreUse> m_storeUse;
    void TakeStoreUsage();
    bool m_storeWritesStopped = false;
    bool m_coreAvailable = true;
    std::vector<GUID> m_removedServices;
    std::vector<Fault> m_faults;
    std::vector<IVelUnknown*> m_leftObjects;
    // Off until a test resets the state, so a long-running host keeps no log.
    bool m_callLogEnabled = false;
    std::deque<test::CallRecord> m_callLog;
    std::atomic<long> m_liveObjects{0};
};

// The name under which a service appears in the call log.
[[nodiscard]] std::string ServiceName(const GUID& serviceId);

}  // namespace vantu::services

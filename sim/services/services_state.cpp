/*
 * Keeps the process-wide state behind one mutex: profile, chat windows, store, removed services,
 * injected faults and the call log. Enter records a call and looks up the fault that AddFault set
 * for it. Store writes go through a quota check that works from per-app counts kept beside the
 * store, so the counts and the store must change together. Observers, and the destructors of
 * replaced ones, run after the mutex is released, because it is not recursive and they may call
 * back in.
 */
#include "sim/services/services_state.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "sim/services/memory_store.h"

namespace vantu::services {
namespace {

constexpr std::size_t kMaxCallLog = 65536;

}  // namespace

std::string ServiceName(const GUID& serviceId) {
    if (serviceId == SID_ContactService) {
        return "ContactService";
    }
    if (serviceId == SID_StoreService) {
        return "StoreService";
    }
    // The braced form takes 38 characters (32 hex digits, four hyphens, two braces) and a
    // terminator, so 39 of the 40 bytes are used.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(serviceId.Data1), serviceId.Data2, serviceId.Data3, serviceId.Data4[0],
                  serviceId.Data4[1], serviceId.Data4[2], serviceId.Data4[3], serviceId.Data4[4],
                  serviceId.Data4[5], serviceId.Data4[6], serviceId.Data4[7]);
    return text;
}

CServicesState& CServicesState::Instance() {
    // Leaked on purpose: an object released during exit must still find it.
    static CServicesState* const state = new CServicesState();
    return *state;
}

// m_store is never null from here on: reads and writes use it unchecked, and Reset puts a new
// empty store in its place.
CServicesState::CServicesState() : m_store(std::make_unique<CMemoryStore>()) {}

void CServicesState::Reset() {
    // The list is taken out under the lock but released without it, since a Release that logged
    // through LogCall would wait on the same mutex forever.
    std::vector<IVelUnknown*> leftObjects;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        leftObjects.swap(m_leftObjects);
    }
    // Before the log is cleared: these releases are not the next test's calls.
    for (IVelUnknown* object : leftObjects) {
        // Release returns the references left, so an object still holding two is released twice,
        // returning 1 and then 0, and is freed by the second call.
        while (object->Release() != 0) {
        }
    }
    // Declared outside the locked block so that the old store and observers are destroyed only
    // after the mutex is free.
    std::unique_ptr<CStore> oldStore;
    ChatObserver oldObserver;
    StoreFailureObserver oldStoreObserver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_profile = Profile{};
        m_chatWindows.clear();
        oldObserver = std::move(m_chatObserver);
        // A move need not leave its source empty, so the member is set to null explicitly.
        m_chatObserver = nullptr;
        oldStoreObserver = std::move(m_storeFailureObserver);
        m_storeFailureObserver = nullptr;
        oldStore = std::exchange(m_store, std::make_unique<CMemoryStore>());
        m_storeUse.clear();
        m_storeWritesStopped = false;
        m_coreAvailable = true;
        m_removedServices.clear();
        m_faults.clear();
        m_callLog.clear();
        m_callLogEnabled = true;
    }
}

void CServicesState::LogCall(const char* operation, std::string argument) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_callLogEnabled) {
        return;
    }
    // A full log drops its oldest entry, so it holds the latest kMaxCallLog calls.
    if (m_callLog.size() == kMaxCallLog) {
        m_callLog.pop_front();
    }
    m_callLog.push_back({operation, std::move(argument)});
}

std::vector<test::CallRecord> CServicesState::CallLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_callLog.begin(), m_callLog.end()};
}

void CServicesState::ClearCallLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callLog.clear();
}

FaultAction CServicesState::Enter(test::Operation operation, const char* name, const std::string& argument) {
    // LogCall takes the mutex itself, so it must finish before the lock below. The call is logged
    // whether or not a fault applies.
    LogCall(name, argument);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first match in the order of adding wins, and it stays in force for later calls. A fault
    // with an empty argument matches every argument, so it hides a more specific one added after
    // it for the same operation.
    for (const Fault& fault : m_faults) {
        if (fault.operation == operation && (fault.argument.empty() || fault.argument == argument)) {
            return fault.action;
        }
    }
    return {};
}

void CServicesState::AddFault(test::Operation operation, FaultAction action, const std::string& argument) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back({operation, action, argument});
}

void CServicesState::KeepLeftObject(IVelUnknown* object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_leftObjects.push_back(object);
}

void CServicesState::SetCoreAvailable(bool available) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_coreAvailable = available;
}

bool CServicesState::CoreAvailable() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_coreAvailable;
}

void CServicesState::RemoveService(const GUID& serviceId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_removedServices.push_back(serviceId);
}

bool CServicesState::ServiceRemoved(const GUID& serviceId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_removedServices.begin(), m_removedServices.end(), serviceId) != m_removedServices.end();
}

Profile CServicesState::GetProfile() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_profile;
}

void CServicesState::SetProfile(Profile profile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profile = std::move(profile);
}

void CServicesState::SetSelfUin(std::uint32_t uin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profile.selfUin = uin;
}

void CServicesState::SetSignature(const WideString& signature) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_profile.signature = signature;
}

// Replaces the whole entry, so a contact passed without a long nickname clears the one known
// before.
void CServicesState::SetContact(const Contact& contact) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Contact& known : m_profile.contacts) {
        if (known.uin == contact.uin) {
            known = contact;
            return;
        }
    }
    m_profile.contacts.push_back(contact);
}

void CServicesState::SetLongNickname(std::uint32_t uin, const std::optional<WideString>& longNickname) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Contact& known : m_profile.contacts) {
        if (known.uin == uin) {
            known.longNickname = longNickname;
            return;
        }
    }
    // An unknown user becomes a contact with an empty nickname, so the long nickname is not lost.
    m_profile.contacts.push_back({uin, {}, longNickname});
}

std::optional<Contact> CServicesState::FindContact(std::uint32_t uin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Contact& known : m_profile.contacts) {
        if (known.uin == uin) {
            return known;
        }
    }
    return std::nullopt;
}

void CServicesState::OpenChat(std::uint32_t uin) {
    ChatObserver observer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chatWindows.push_back(uin);
        // Calling a copy keeps the observer alive even if another thread replaces it meanwhile;
        // the replaced one may therefore still get this call.
        observer = m_chatObserver;
    }
    if (observer) {
        observer(uin);
    }
}

void CServicesState::SetChatObserver(ChatObserver observer) {
    ChatObserver old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::exchange(m_chatObserver, std::move(observer));
    }
}

std::vector<std::uint32_t> CServicesState::ChatWindows() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chatWindows;
}

StoreRead CServicesState::ReadStore(std::uint32_t appNumber, const std::string& field, WideString* value) {
    StoreFailureObserver observer;
    StoreFailure failure{"read", appNumber, field, {}};
    StoreRead result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        result = m_store->Read(appNumber, field, value);
        if (result != StoreRead::Failed) {
            return result;
        }
        // Fetched under the same lock as the read, so another thread's store operation cannot
        // change the message in between.
        failure.message = m_store->LastFailure();
        observer = m_storeFailureObserver;
    }
    if (observer) {
        observer(failure);
    }
    return result;
}

bool CServicesState::WriteStore(std::uint32_t appNumber, const std::string& field, const WideString& value) {
    StoreFailureObserver observer;
    StoreFailure failure{"write", appNumber, field, {}};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An empty message means the value was stored; any other text is the reason handed to the
        // observer.
        failure.message = WriteWithinQuota(appNumber, field, value);
        if (failure.message.empty()) {
            return true;
        }
        observer = m_storeFailureObserver;
    }
    if (observer) {
        observer(failure);
    }
    return false;
}

std::string CServicesState::WriteWithinQuota(std::uint32_t appNumber, const std::string& field,
                                             const WideString& value) {
    if (m_storeWritesStopped) {
        return "the host is stopping";
    }
    AppStoreUse& use = m_storeUse[appNumber];
    const auto now = std::chrono::steady_clock::now();
    // The window is fixed, not sliding: it opens at the first attempt after the previous one ran
    // out, and the count starts again from zero.
    if (now - use.windowStart >= kStoreWriteWindow) {
        use.windowStart = now;
        use.writesInWindow = 0;
    }
    if (use.writesInWindow >= kMaxStoreWritesPerWindow) {
        return "the app made its " + std::to_string(kMaxStoreWritesPerWindow) +
               " store writes of the second; try again in a moment";
    }
    const auto old = use.fieldBytes.find(field);
    const bool added = old == use.fieldBytes.end();
    const std::uint64_t oldBytes = added ? 0 : old->second;
    const std::uint64_t newBytes = StoredBytes(field, value);
    // Only a new field is refused here; an app at its field limit can still overwrite the fields
    // it has.
    if (added && use.fieldBytes.size() >= kMaxStoredFieldsPerApp) {
        return "the app already stores " + std::to_string(kMaxStoredFieldsPerApp) + " fields, its quota";
    }
    // The old value's size is taken off first, as it is part of use.bytes and the subtraction
    // cannot go below zero. With 100 bytes in use, replacing 30 by 50 gives 120.
    if (use.bytes - oldBytes + newBytes > kMaxStoredBytesPerApp) {
        return "the value would take the app past its quota of " + std::to_string(kMaxStoredBytesPerApp) +
               " stored bytes";
    }
    // Counted before the store answers, so a write that fails there uses up the window too, while
    // the refusals above do not.
    ++use.writesInWindow;
    const bool written = m_store->Write(appNumber, field, value);
    if (!written) {
        // Must not be empty after a failed write, since WriteStore would take that for success.
        return m_store->LastFailure();
    }
    // The counts change only once the store holds the value, so a failed write leaves them as they
    // were.
    if (added) {
        use.fieldBytes.emplace(field, newBytes);
    } else {
        old->second = newBytes;
    }
    use.bytes = use.bytes - oldBytes + newBytes;
    return {};
}

// Rebuilds the counts from what the store holds, which also starts every app's write window
// afresh.
void CServicesState::TakeStoreUsage() {
    m_storeUse.clear();
    for (auto& [app, fields] : m_store->Usage()) {
        AppStoreUse& use = m_storeUse[app];
        for (const auto& [field, bytes] : fields) {
            use.bytes += bytes;
        }
        // Moved only after the loop has added up the sizes, as the move takes the fields away.
        use.fieldBytes = std::move(fields);
    }
}

void CServicesState::StopStoreWrites() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storeWritesStopped = true;
}

void CServicesState::SetStoreFailureObserver(StoreFailureObserver observer) {
    // Outlives the locked block, so the old observer is destroyed with the mutex free.
    StoreFailureObserver old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::exchange(m_storeFailureObserver, std::move(observer));
    }
}

// The new store must not be null, because its usage is read at once. Swapping and recounting under
// one lock keeps a write from being checked against the old store's counts.
void CServicesState::ReplaceStore(std::unique_ptr<CStore> store) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The old store is closed here, under the lock, so no read can be using it.
    m_store = std::move(store);
    TakeStoreUsage();
}

}  // namespace vantu::services

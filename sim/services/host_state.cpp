/*
 * Keeps the process's profile, chat windows, observers and store behind one mutex. Getters return
 * copies, so callers hold no reference into guarded data. Observers are copied out under the lock
 * and called after it is released, because they may call back in. Store writes go through
 * WriteWithinQuota, whose per-app counts in m_storeUse must match what the store in use holds.
 */
#include "sim/services/host_state.h"

#include <utility>

#include "sim/services/memory_store.h"

namespace vantu::services {

CHostState& CHostState::Instance() {
    // Leaked on purpose: an object released during exit must still find it.
    static CHostState* const state = new CHostState();
    return *state;
}

CHostState::CHostState() : m_store(std::make_unique<CMemoryStore>()) {}

void CHostState::Reset() {
    // Let go of the old store and observers after the lock: an observer's
    // destructor may call back in.
    std::unique_ptr<CStore> oldStore;
    ChatObserver oldObserver;
    StoreFailureObserver oldStoreObserver;
    {
        base::MutexLock lock(m_mutex);
        m_profile = Profile{};
        m_chatWindows.clear();
        oldObserver = std::exchange(m_chatObserver, nullptr);
        oldStoreObserver = std::exchange(m_storeFailureObserver, nullptr);
        oldStore = std::exchange(m_store, std::make_unique<CMemoryStore>());
        // The counts belong to the old store; kept, they would charge apps for fields the new one
        // does not have.
        m_storeUse.clear();
        m_storeWritesStopped = false;
    }
}

Profile CHostState::GetProfile() {
    base::MutexLock lock(m_mutex);
    return m_profile;
}

void CHostState::SetProfile(Profile profile) {
    base::MutexLock lock(m_mutex);
    m_profile = std::move(profile);
}

void CHostState::SetSelfUin(std::uint32_t uin) {
    base::MutexLock lock(m_mutex);
    m_profile.selfUin = uin;
}

void CHostState::SetSignature(const WideString& signature) {
    base::MutexLock lock(m_mutex);
    m_profile.signature = signature;
}

// Replaces the whole entry, so a contact given without a long nickname loses the one it had.
// Matching by user number avoids a second entry.
void CHostState::SetContact(const Contact& contact) {
    base::MutexLock lock(m_mutex);
    for (Contact& known : m_profile.contacts) {
        if (known.uin == contact.uin) {
            known = contact;
            return;
        }
    }
    m_profile.contacts.push_back(contact);
}

// An empty optional removes the nickname. An unknown user number becomes a new contact with an
// empty nickname, which FindContact then finds.
void CHostState::SetLongNickname(std::uint32_t uin, const std::optional<WideString>& longNickname) {
    base::MutexLock lock(m_mutex);
    for (Contact& known : m_profile.contacts) {
        if (known.uin == uin) {
            known.longNickname = longNickname;
            return;
        }
    }
    m_profile.contacts.push_back({uin, {}, longNickname});
}

std::optional<Contact> CHostState::FindContact(std::uint32_t uin) {
    base::MutexLock lock(m_mutex);
    for (const Contact& known : m_profile.contacts) {
        if (known.uin == uin) {
            return known;
        }
    }
    return std::nullopt;
}

// The window is recorded before the observer runs, so ChatWindows called from it includes this
// one. An observer replaced meanwhile may still get this call, as the copy was taken earlier.
void CHostState::OpenChat(std::uint32_t uin) {
    ChatObserver observer;
    {
        base::MutexLock lock(m_mutex);
        m_chatWindows.push_back(uin);
        observer = m_chatObserver;
    }
    if (observer) {
        observer(uin);
    }
}

void CHostState::SetChatObserver(ChatObserver observer) {
    ChatObserver old;
    {
        base::MutexLock lock(m_mutex);
        old = std::exchange(m_chatObserver, std::move(observer));
    }
}

std::vector<std::uint32_t> CHostState::ChatWindows() {
    base::MutexLock lock(m_mutex);
    return m_chatWindows;
}

StoreRead CHostState::ReadStore(std::uint32_t appNumber, const std::string& field, WideString* value) {
    StoreFailureObserver observer;
    StoreFailure failure{"read", appNumber, field, {}};
    StoreRead result;
    {
        base::MutexLock lock(m_mutex);
        result = m_store->Read(appNumber, field, value);
        if (result != StoreRead::Failed) {
            return result;
        }
        // Taken under the same lock as the read, before another thread's operation can change the
        // store's last failure.
        failure.message = m_store->LastFailure();
        observer = m_storeFailureObserver;
    }
    if (observer) {
        observer(failure);
    }
    return result;
}

bool CHostState::WriteStore(std::uint32_t appNumber, const std::string& field, const WideString& value) {
    StoreFailureObserver observer;
    StoreFailure failure{"write", appNumber, field, {}};
    {
        base::MutexLock lock(m_mutex);
        failure.message = WriteWithinQuota(appNumber, field, value);
        // An empty message is how WriteWithinQuota reports success.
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

// Call with m_mutex held, as WriteStore does. Refusals made before the store is reached use up
// none of the app's writes and change no byte counts.
std::string CHostState::WriteWithinQuota(std::uint32_t appNumber, const std::string& field,
                                             const WideString& value) {
    if (m_storeWritesStopped) {
        return "the host is stopping";
    }
    AppStoreUse& use = m_storeUse[appNumber];
    const auto now = std::chrono::steady_clock::now();
    // The window is fixed, not sliding: it restarts at the first write that comes a second or more
    // after its start. Within one window 2 * 4096 = 8192 writes pass and the next is refused.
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
    // Only a new field meets this limit; an app with 4096 fields may still rewrite them.
    if (added && use.fieldBytes.size() >= kMaxStoredFieldsPerApp) {
        return "the app already stores " + std::to_string(kMaxStoredFieldsPerApp) + " fields, its quota";
    }
    // The old size is part of use.bytes, so taking it off first cannot go below zero. With 2097000
    // bytes stored and a limit of 2097152, growing a field from 200 to 300 gives 2097100 and
    // passes; growing it to 400 gives 2097200 and is refused.
    if (use.bytes - oldBytes + newBytes > kMaxStoredBytesPerApp) {
        return "the value would take the app past its quota of " + std::to_string(kMaxStoredBytesPerApp) +
               " stored bytes";
    }
    // Counted before the attempt, so a write the store fails also uses up the window.
    ++use.writesInWindow;
    const bool written = m_store->Write(appNumber, field, value);
    if (!written) {
        return m_store->LastFailure();
    }
    if (added) {
        use.fieldBytes.emplace(field, newBytes);
    } else {
        old->second = newBytes;
    }
    use.bytes = use.bytes - oldBytes + newBytes;
    return {};
}

// Rebuilds the counts from what the store already holds, so the quotas cover fields saved in an
// earlier run. Call with m_mutex held; write windows start afresh too.
void CHostState::TakeStoreUsage() {
    m_storeUse.clear();
    for (auto& [app, fields] : m_store->Usage()) {
        AppStoreUse& use = m_storeUse[app];
        for (const auto& [field, bytes] : fields) {
            // Summed before the map is moved away below.
            use.bytes += bytes;
        }
        use.fieldBytes = std::move(fields);
    }
}

// Reset clears this flag; ReplaceStore leaves it set.
void CHostState::StopStoreWrites() {
    base::MutexLock lock(m_mutex);
    m_storeWritesStopped = true;
}

void CHostState::SetStoreFailureObserver(StoreFailureObserver observer) {
    StoreFailureObserver old;
    {
        base::MutexLock lock(m_mutex);
        old = std::exchange(m_storeFailureObserver, std::move(observer));
    }
}

void CHostState::ReplaceStore(std::unique_ptr<CStore> store) {
    base::MutexLock lock(m_mutex);
    // The old store is closed here, under the lock, so no read can be using it.
    m_store = std::move(store);
    // Must follow the assignment, since it reads the usage of the new store.
    TakeStoreUsage();
}

}  // namespace vantu::services

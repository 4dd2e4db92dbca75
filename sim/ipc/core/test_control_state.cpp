/*
 * Stores test controls and what calls leave behind, all under one mutex. InjectFailure,
 * ForceIsActive and ScriptWaits set answers that Fails, forcedIsActive and NextScriptedWait later
 * hand out. Record and Collect append to the log and the sent list and wake WaitForCalls and
 * WaitForSent, which sleep until enough entries are there or the timeout ends.
 */
#include "sim/ipc/core/test_control_state.h"

#include <algorithm>
#include <utility>

namespace vantu::ipc {

void TestControlState::Reset() noexcept {
    base::MutexLock lock(mutex_);
    failures_.clear();
    forcedIsActive_.reset();
    scripts_.clear();
    log_.clear();
    hook_ = nullptr;
    sent_.clear();
    // Turns recording on, and no other method here writes the flag. Relaxed is enough because the
    // mutex, not the flag, orders access to the log.
    recording_.store(true, std::memory_order_relaxed);
}

void TestControlState::InjectFailure(test::Failure failure, std::uint32_t channelType) noexcept {
    base::MutexLock lock(mutex_);
    // One failure may hold entries for several channel types side by side, so a new injection
    // replaces none.
    failures_.emplace(failure, channelType);
}

void TestControlState::ClearFailure(test::Failure failure) noexcept {
    base::MutexLock lock(mutex_);
    // Erasing by key drops the failure for every channel type at once.
    failures_.erase(failure);
}

bool TestControlState::Fails(test::Failure failure, std::uint32_t channelType) const noexcept {
    base::MutexLock lock(mutex_);
    const auto [first, last] = failures_.equal_range(failure);
    for (auto it = first; it != last; ++it) {
        // Injected for type 7, a failure answers true for 7 and false for 8. Asking with
        // kAnyChannelType matches only an entry injected with it.
        if (it->second == test::kAnyChannelType || it->second == channelType) {
            return true;
        }
    }
    return false;
}

void TestControlState::ForceIsActive(std::optional<bool> answer) noexcept {
    base::MutexLock lock(mutex_);
    forcedIsActive_ = answer;
}

std::optional<bool> TestControlState::forcedIsActive() const noexcept {
    base::MutexLock lock(mutex_);
    return forcedIsActive_;
}

void TestControlState::ScriptWaits(std::uint32_t channelType, const std::vector<std::int32_t>& results) noexcept {
    base::MutexLock lock(mutex_);
    auto& script = scripts_[channelType];
    // Appends, so scripting {1, 2} and then {3} yields 1, 2, 3 and then nullopt.
    script.insert(script.end(), results.begin(), results.end());
}

std::optional<std::int32_t> TestControlState::NextScriptedWait(std::uint32_t channelType) noexcept {
    base::MutexLock lock(mutex_);
    const auto it = scripts_.find(channelType);
    // A used-up script stays in the map as an empty queue, and front() on that would be undefined.
    if (it == scripts_.end() || it->second.empty()) {
        return std::nullopt;
    }
    const std::int32_t result = it->second.front();
    it->second.pop_front();
    return result;
}

void TestControlState::Record(test::CallRecord record) noexcept {
    std::function<void(const test::CallRecord&)> hook;
    {
        base::MutexLock lock(mutex_);
        log_.push_back(record);
        logChanged_.notify_all();
        // The copy keeps the hook callable if SetCallHook or Reset replaces it meanwhile; the old
        // one may thus still run once after the change.
        hook = hook_;
    }
    // Outside the lock: the hook may call the library or the controls.
    if (hook) {
        hook(record);
    }
}

void TestControlState::SetCallHook(std::function<void(const test::CallRecord&)> hook) noexcept {
    base::MutexLock lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<test::CallRecord> TestControlState::CallLog() const noexcept {
    base::MutexLock lock(mutex_);
    return log_;
}

void TestControlState::ClearCallLog() noexcept {
    base::MutexLock lock(mutex_);
    log_.clear();
}

bool TestControlState::WaitForCalls(test::Operation operation, std::uint32_t channelType, std::size_t count,
                                    std::chrono::milliseconds timeout) noexcept {
    base::MutexLock lock(mutex_);
    // The wait holds the lock whenever it asks, which the analysis cannot see.
    return logChanged_.wait_for(lock.lock(), timeout, [&]() VANTU_REQUIRES(mutex_) {
        // Counts the whole log, so calls recorded before the wait began count too, back to the
        // last ClearCallLog or Reset.
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const test::CallRecord& record) {
                   return record.operation == operation && record.channelType == channelType;
               })) >= count;
    });
}

void TestControlState::Collect(test::SentMessage message) noexcept {
    base::MutexLock lock(mutex_);
    sent_.push_back(std::move(message));
    sentChanged_.notify_all();
}

bool TestControlState::WaitForSent(std::size_t count, std::chrono::milliseconds timeout) noexcept {
    base::MutexLock lock(mutex_);
    return sentChanged_.wait_for(lock.lock(), timeout, [&]() VANTU_REQUIRES(mutex_) { return sent_.size() >= count; });
}

std::vector<test::SentMessage> TestControlState::TakeSent() noexcept {
    base::MutexLock lock(mutex_);
    // Leaves an empty list, so WaitForSent counts afresh: after three messages are taken,
    // WaitForSent(1) waits for a fourth.
    return std::exchange(sent_, {});
}

}  // namespace vantu::ipc

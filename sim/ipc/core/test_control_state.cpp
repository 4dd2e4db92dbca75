#include "sim/ipc/controls.h"

#include <algorithm>
#include <utility>

namespace vantu::ipc {

void Controls::Reset() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.clear();
    forcedIsActive_.reset();
    scripts_.clear();
    log_.clear();
    hook_ = nullptr;
    sent_.clear();
    recording_.store(true, std::memory_order_relaxed);
}

void Controls::InjectFailure(test::Failure failure, std::uint32_t channelType) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.emplace(failure, channelType);
}

void Controls::ClearFailure(test::Failure failure) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.erase(failure);
}

bool Controls::Fails(test::Failure failure, std::uint32_t channelType) const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [first, last] = failures_.equal_range(failure);
    for (auto it = first; it != last; ++it) {
        if (it->second == test::kAnyChannelType || it->second == channelType) {
            return true;
        }
    }
    return false;
}

void Controls::ForceIsActive(std::optional<bool> answer) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    forcedIsActive_ = answer;
}

std::optional<bool> Controls::forcedIsActive() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return forcedIsActive_;
}

void Controls::ScriptWaits(std::uint32_t channelType, const std::vector<std::int32_t>& results) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& script = scripts_[channelType];
    script.insert(script.end(), results.begin(), results.end());
}

std::optional<std::int32_t> Controls::NextScriptedWait(std::uint32_t channelType) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = scripts_.find(channelType);
    if (it == scripts_.end() || it->second.empty()) {
        return std::nullopt;
    }
    const std::int32_t result = it->second.front();
    it->second.pop_front();
    return result;
}

void Controls::Record(test::CallRecord record) noexcept {
    std::function<void(const test::CallRecord&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(record);
        logChanged_.notify_all();
        hook = hook_;
    }
    // Outside the lock: the hook may call the library or the controls.
    if (hook) {
        hook(record);
    }
}

void Controls::SetCallHook(std::function<void(const test::CallRecord&)> hook) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<test::CallRecord> Controls::CallLog() const noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void Controls::ClearCallLog() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

bool Controls::WaitForCalls(test::Operation operation, std::uint32_t channelType, std::size_t count,
                            std::chrono::milliseconds timeout) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    return logChanged_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const test::CallRecord& record) {
                   return record.operation == operation && record.channelType == channelType;
               })) >= count;
    });
}

void Controls::Collect(test::SentMessage message) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(std::move(message));
    sentChanged_.notify_all();
}

bool Controls::WaitForSent(std::size_t count, std::chrono::milliseconds timeout) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    return sentChanged_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
}

std::vector<test::SentMessage> Controls::TakeSent() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(sent_, {});
}

}  // namespace vantu::ipc

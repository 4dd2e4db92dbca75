// The state behind test_controls.h: injected failures, scripted wait results,
// the call log and the collection of messages sent in in-process mode.
//
// Threading: owned by the library singleton; any thread calls any method. One
// lock guards everything; the recording flag is an atomic so that a process
// that never turned the log on pays one load per call and copies nothing.
//
// Only the testing build of the library (VANTU_TEST_CONTROLS) has them. The
// shipped build gets the inert stand-in at the end: nothing can set a
// control there, so every answer is the plain one and the checks compile away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/base/thread_annotations.h"
#include "sim/ipc/test_controls.h"

namespace vantu::ipc {

#ifdef VANTU_TEST_CONTROLS

class TestControlState {
public:
    void Reset() noexcept;

    void InjectFailure(test::Failure failure, std::uint32_t channelType) noexcept;
    void ClearFailure(test::Failure failure) noexcept;
    [[nodiscard]] bool Fails(test::Failure failure, std::uint32_t channelType = test::kAnyChannelType) const noexcept;

    void ForceIsActive(std::optional<bool> answer) noexcept;
    [[nodiscard]] std::optional<bool> forcedIsActive() const noexcept;

    void ScriptWaits(std::uint32_t channelType, const std::vector<std::int32_t>& results) noexcept;
    [[nodiscard]] std::optional<std::int32_t> NextScriptedWait(std::uint32_t channelType) noexcept;

    [[nodiscard]] bool recording() const noexcept { return recording_.load(std::memory_order_relaxed); }
    // Logs the record, then calls the hook with it on this thread.
    void Record(test::CallRecord record) noexcept;
    void SetCallHook(std::function<void(const test::CallRecord&)> hook) noexcept;
    [[nodiscard]] std::vector<test::CallRecord> CallLog() const noexcept;
    void ClearCallLog() noexcept;
    [[nodiscard]] bool WaitForCalls(test::Operation operation, std::uint32_t channelType, std::size_t count,
                                    std::chrono::milliseconds timeout) noexcept;

    void Collect(test::SentMessage message) noexcept;
    [[nodiscard]] bool WaitForSent(std::size_t count, std::chrono::milliseconds timeout) noexcept;
    [[nodiscard]] std::vector<test::SentMessage> TakeSent() noexcept;

private:
    // Written by Reset, read by every logged call.
    std::atomic<bool> recording_{false};

    mutable base::Mutex mutex_;
    std::condition_variable sentChanged_;
    std::condition_variable logChanged_;
    std::multimap<test::Failure, std::uint32_t> failures_ VANTU_GUARDED_BY(mutex_);
    std::optional<bool> forcedIsActive_ VANTU_GUARDED_BY(mutex_);
    std::map<std::uint32_t, std::deque<std::int32_t>> scripts_ VANTU_GUARDED_BY(mutex_);
    std::vector<test::CallRecord> log_ VANTU_GUARDED_BY(mutex_);
    std::function<void(const test::CallRecord&)> hook_ VANTU_GUARDED_BY(mutex_);
    std::vector<test::SentMessage> sent_ VANTU_GUARDED_BY(mutex_);
};

#else

class TestControlState {
public:
    void Reset() noexcept {}
    [[nodiscard]] bool Fails(test::Failure, std::uint32_t = test::kAnyChannelType) const noexcept { return false; }
    [[nodiscard]] std::optional<bool> forcedIsActive() const noexcept { return std::nullopt; }
    [[nodiscard]] std::optional<std::int32_t> NextScriptedWait(std::uint32_t) noexcept { return std::nullopt; }
    [[nodiscard]] bool recording() const noexcept { return false; }
    void Record(test::CallRecord) noexcept {}
    void Collect(test::SentMessage) noexcept {}
};

#endif

}  // namespace vantu::ipc

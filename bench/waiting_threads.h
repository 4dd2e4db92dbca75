// The least that stopping threads that wait can cost: threads blocked on a
// condition variable, woken and joined. The baseline beside closing
// something while threads wait in it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vantu::bench {

// Threading: made, woken and destroyed on one thread; its threads only wait.
class WaitingThreads {
public:
    // Returns once every one of them waits.
    explicit WaitingThreads(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                std::unique_lock<std::mutex> lock(mutex_);
                ++waiting_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return stop_; });
            });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return waiting_ == count; });
    }
    WaitingThreads(const WaitingThreads&) = delete;
    WaitingThreads& operator=(const WaitingThreads&) = delete;
    ~WaitingThreads() { WakeAndJoin(); }

    void WakeAndJoin() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;    // guarded by mutex_
    bool stop_ = false;  // guarded by mutex_
    std::vector<std::thread> threads_;
};

// How long waking and joining count waiting threads takes, in nanoseconds.
inline std::int64_t TimeWakeAndJoin(int count) {
    WaitingThreads waiting(count);
    const auto start = std::chrono::steady_clock::now();
    waiting.WakeAndJoin();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vantu::bench

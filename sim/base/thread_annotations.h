// Clang's thread-safety analysis for the stand-in's locks: a member marked
// VANTU_GUARDED_BY(mutex_) may be touched only with mutex_ held, and a
// function marked VANTU_REQUIRES(mutex_) only be called so. The clang build
// turns the warnings into errors; other compilers see plain code.
//
// Threading: Mutex and MutexLock are used as std::mutex and its guards are.
#pragma once

#include <mutex>

#if defined(__clang__)
#  define VANTU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#  define VANTU_THREAD_ANNOTATION(x)
#endif

#define VANTU_CAPABILITY(name) VANTU_THREAD_ANNOTATION(capability(name))
#define VANTU_SCOPED_CAPABILITY VANTU_THREAD_ANNOTATION(scoped_lockable)
#define VANTU_GUARDED_BY(mutex) VANTU_THREAD_ANNOTATION(guarded_by(mutex))
#define VANTU_PT_GUARDED_BY(mutex) VANTU_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define VANTU_REQUIRES(...) VANTU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VANTU_EXCLUDES(...) VANTU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VANTU_ACQUIRE(...) VANTU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VANTU_RELEASE(...) VANTU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VANTU_TRY_ACQUIRE(...) VANTU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VANTU_RETURN_CAPABILITY(x) VANTU_THREAD_ANNOTATION(lock_returned(x))
#define VANTU_NO_THREAD_SAFETY_ANALYSIS VANTU_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vantu::base {

// A std::mutex the analysis knows as a lock.
class VANTU_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() VANTU_ACQUIRE() { mutex_.lock(); }
    void unlock() VANTU_RELEASE() { mutex_.unlock(); }
    bool try_lock() VANTU_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope. A condition variable waits on lock(): the
// analysis does not see the wait release and take the mutex again, which is
// what a wait does.
class VANTU_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) VANTU_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() VANTU_RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    std::unique_lock<std::mutex>& lock() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace vantu::base

/*
 * Checks CThread's start, stop and join behaviour through two small subclasses whose Run executes
 * on the new thread. Each test starts a thread from its own thread, joins it, then reads what Run
 * left in the object's fields and the exit code kept by the test controls. Those controls can also
 * make a thread's creation fail or hold a new thread before it begins, which makes rare orderings
 * repeatable. They outlive a single test, so the fixture resets them on both sides of each one.
 */
#include "ipc/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/test_controls.h"

namespace {

// Threading: made and joined on the test's thread; Run on the new thread.
class CountingThread : public CThread {
public:
    std::atomic<int> runs{0};

protected:
    std::uint32_t Run() override {
        ++runs;
        return 42;
    }
};

// Threading: as CountingThread. Run notes what the thread sees of itself,
// then holds until the test lets it go.
class ObservingThread : public CThread {
public:
    std::atomic<bool> sawItselfRunning{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    // Not atomic, unlike the flags: Run writes it before returning and the test reads it only
    // after Join.
    std::size_t stackBytes = 0;

    // The size of the calling thread's stack, 0 when it cannot be read.
    static std::size_t StackBytes() {
        std::size_t bytes = 0;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            (void)pthread_attr_getstacksize(&attributes, &bytes);
            pthread_attr_destroy(&attributes);
        }
        return bytes;
    }

protected:
    std::uint32_t Run() override {
        sawItselfRunning = IsRunning();
        stackBytes = StackBytes();
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Set last, so a Join that returned before Run was done would find it still false.
        finished = true;
        return 7;
    }
};

class CThreadTest : public ::testing::Test {
protected:
    void SetUp() override { vantu::win32_test::ResetTestControls(); }
    void TearDown() override { vantu::win32_test::ResetTestControls(); }
};

TEST_F(CThreadTest, SecondStartReturnsFalseAndRunsOnce) {
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start());
    EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_FALSE(thread.IsSuspended());
    EXPECT_FALSE(thread.IsRunning());
}

TEST_F(CThreadTest, JoinWithoutAThreadReturnsZeroAtOnce) {
    CountingThread neverStarted;
    EXPECT_EQ(neverStarted.Join(), 0u);

    vantu::win32_test::FailNextBeginThreadEx(1);
    CountingThread failed;
    EXPECT_FALSE(failed.Start());
    EXPECT_FALSE(failed.IsStarted());
    EXPECT_TRUE(failed.IsSuspended());
    // WAIT_OBJECT_0 is also 0, so this result alone does not tell a missing thread from a finished
    // one; IsStarted and runs do.
    EXPECT_EQ(failed.Join(), 0u);
    EXPECT_EQ(failed.runs.load(), 0);
}

TEST_F(CThreadTest, StopRequestedBeforeTheThreadBeginsSkipsRunAndExitsWithZero) {
    CountingThread ran;
    ASSERT_TRUE(ran.Start());
    EXPECT_EQ(ran.Join(), WAIT_OBJECT_0);
    // Leaves 42 as the last exit code, so the 0 expected at the end must come from the second
    // thread.
    EXPECT_EQ(vantu::win32_test::LastThreadExitCode(), 42u) << "a thread that ran exits with Run's result";

    // The hold comes before Start, or the thread could enter Run ahead of RequestStop; the release
    // comes before Join, which would otherwise wait on a held thread.
    vantu::win32_test::HoldThreadStart();
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.RequestStop();
    vantu::win32_test::ReleaseThreadStart();
    EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_EQ(vantu::win32_test::LastThreadExitCode(), 0u);
}

TEST_F(CThreadTest, JoinWaitsForRunToReturnAndRunSeesItselfRunning) {
    ObservingThread thread;
    ASSERT_TRUE(thread.Start());
    // The delay lets Join begin while Run is still looping.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        thread.release = true;
    });
    EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
    EXPECT_TRUE(thread.finished.load()) << "Join returned while Run still ran";
    releaser.join();
    EXPECT_TRUE(thread.sawItselfRunning.load());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(vantu::win32_test::LastThreadExitCode(), 7u);
}

TEST_F(CThreadTest, ThreadGetsTheDefaultStack) {
    // A thread made with no stack size asked for, as sanitizers see it too.
    std::size_t defaultBytes = 0;
    std::thread([&] { defaultBytes = ObservingThread::StackBytes(); }).join();
    ASSERT_NE(defaultBytes, 0u);

    ObservingThread thread;
    // Released before it starts, so Run records the stack size and leaves its loop without
    // waiting.
    thread.release = true;
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(thread.stackBytes, defaultBytes);
}

TEST_F(CThreadTest, StartClearsAStopRequestedBeforeIt) {
    CountingThread thread;
    thread.RequestStop();
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.IsStopRequested());
    EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_EQ(vantu::win32_test::LastThreadExitCode(), 42u);
}

}  // namespace

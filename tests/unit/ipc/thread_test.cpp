#include "ipc/thread.h"

#include <gtest/gtest.h>

#include <atomic>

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
    EXPECT_EQ(failed.Join(), 0u);
    EXPECT_EQ(failed.runs.load(), 0);
}

TEST_F(CThreadTest, StopRequestedBeforeTheThreadBeginsSkipsRunAndExitsWithZero) {
    CountingThread ran;
    ASSERT_TRUE(ran.Start());
    EXPECT_EQ(ran.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(vantu::win32_test::LastThreadExitCode(), 42u) << "a thread that ran exits with Run's result";

    vantu::win32_test::HoldThreadStart();
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    thread.RequestStop();
    vantu::win32_test::ReleaseThreadStart();
    EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_EQ(vantu::win32_test::LastThreadExitCode(), 0u);
}

}  // namespace

/*
 * Checks where OutputDebugStringA sends its text: into a capture buffer while a capture runs,
 * otherwise to stderr if an environment variable asks for it. Capture state is process-wide, so
 * the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <thread>
#include <vector>

#include "platform/posix/test_controls.h"
#include "platform/win32.h"

namespace {

namespace wt = vantu::win32_test;

class DebugOutputTest : public ::testing::Test {
protected:
    void SetUp() override { wt::ResetTestControls(); }
    void TearDown() override { wt::ResetTestControls(); }
};

TEST_F(DebugOutputTest, CaptureHoldsEachCallsExactBytes) {
    wt::StartDebugCapture();
    OutputDebugStringA("first line\n");
    OutputDebugStringA("second \xC3\xA9 no line end");
    OutputDebugStringA("");
    // Null adds no entry while the empty string does, so four calls leave three lines.
    OutputDebugStringA(nullptr);
    const auto lines = wt::TakeDebugCapture();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first line\n");
    EXPECT_EQ(lines[1], "second \xC3\xA9 no line end");
    EXPECT_EQ(lines[2], "");
    // Taking the lines also empties the capture.
    EXPECT_TRUE(wt::TakeDebugCapture().empty());
}

TEST_F(DebugOutputTest, NothingIsCapturedAfterStop) {
    wt::StartDebugCapture();
    OutputDebugStringA("kept\n");
    wt::StopDebugCapture();
    OutputDebugStringA("not kept\n");
    // Stopping discards what was held, so even the line sent during the capture is gone.
    EXPECT_TRUE(wt::TakeDebugCapture().empty());
}

TEST_F(DebugOutputTest, LinesFromManyThreadsAreAllCaptured) {
    wt::StartDebugCapture();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 100; ++j) {
                OutputDebugStringA("line\n");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Taken after the joins, so the 4 threads have finished their 100 calls each.
    const auto lines = wt::TakeDebugCapture();
    EXPECT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        EXPECT_EQ(line, "line\n");
    }
}

TEST_F(DebugOutputTest, WithoutCaptureGoesToStderrOnlyWhenAskedFor) {
    unsetenv("VANTU_DEBUG_OUTPUT");
    testing::internal::CaptureStderr();
    OutputDebugStringA("silent\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The variable is set after a call has already run without it, so the setting must be read
    // again on a later call.
    setenv("VANTU_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
    unsetenv("VANTU_DEBUG_OUTPUT");
}

}  // namespace

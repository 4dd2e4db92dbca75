// The host starter against stand-ins for a host, written in the shell: what
// it takes for the ready line, and what of the output the caller still gets.
#include "tests/support/host_starter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace vantu::test {
namespace {

using namespace std::chrono_literals;

StartedHost StartShell(const std::string& script, ChildOptions options = {},
                       std::chrono::milliseconds timeout = kEventTimeout) {
    return StartHost("/bin/sh", {"-c", script}, {}, std::move(options), timeout);
}

struct ReadyCase {
    const char* name;
    const char* script;
    const char* endpoint;
    const char* error;  // a part of the error; empty when there is none
};

class HostStarterTest : public testing::TestWithParam<ReadyCase> {};

TEST_P(HostStarterTest, TakesTheEndpointFromTheFirstLineOnly) {
    const ReadyCase& row = GetParam();
    // Both ways StartHost can get the first line, from the callback and from the kept output, must
    // give the same endpoint and error.
    for (const bool toCallback : {false, true}) {
        ChildOptions options;
        if (toCallback) {
            options.onOutputLine = [](const std::string&) {};
        }
        // The scripts sleep for 5 seconds, longer than this timeout, so a silent script keeps its
        // stdout open and the wait ends by the timeout, with 2000 ms in its error text.
        const StartedHost host = StartShell(row.script, std::move(options), 2s);
        ASSERT_NE(host.process, nullptr) << host.error;
        EXPECT_EQ(host.endpoint, row.endpoint) << (toCallback ? "lines to a callback" : "lines kept");
        // An empty expected part is found in any string, so the next check is the one that demands
        // an empty error for it.
        EXPECT_NE(host.error.find(row.error), std::string::npos) << host.error;
        EXPECT_EQ(host.error.empty(), *row.error == '\0') << host.error;
    }
}

// "echo ready" prints no space after the word, so that line lacks the full prefix and is refused
// rather than taken as an empty name.
INSTANTIATE_TEST_SUITE_P(
    Lines, HostStarterTest,
    testing::Values(
        ReadyCase{"Ready", "echo 'ready Vantu_1'; echo 'ready Vantu_2'; sleep 5", "Vantu_1", ""},
        ReadyCase{"ReadyAfterAnotherLine", "echo starting; echo 'ready Vantu_1'; sleep 5", "",
                  "its first line was not its ready line: starting"},
        ReadyCase{"ReadyWithoutAName", "echo ready; sleep 5", "", "not its ready line"},
        ReadyCase{"Silent", "echo 'cannot start' >&2; sleep 5", "",
                  "no line within 2000 ms; it wrote to its standard error: cannot start"}),
    [](const testing::TestParamInfo<ReadyCase>& info) { return std::string(info.param.name); });

TEST(HostStarterLinesTest, TheCallbackGetsTheLinesAfterTheReadyLine) {
    std::mutex mutex;
    std::vector<std::string> lines;
    ChildOptions options;
    // Runs on the child's reader thread, so the vector needs the lock. The host is declared after
    // both and is destroyed first, which joins that thread while they still exist.
    options.onOutputLine = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    };
    const StartedHost host = StartShell("echo 'ready Vantu_1'; echo chat 1; echo stopped", std::move(options));
    ASSERT_EQ(host.endpoint, "Vantu_1") << host.error;
    // Wait returns its status after stdout was marked closed, which follows the last callback, so
    // the lines are complete when they are compared.
    ASSERT_EQ(host.process->Wait(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"chat 1", "stopped"}));
}

TEST(HostStarterLinesTest, WithoutACallbackTheOutputKeepsTheReadyLine) {
    const StartedHost host = StartShell("echo 'ready Vantu_1'; echo stopped");
    ASSERT_EQ(host.endpoint, "Vantu_1") << host.error;
    ASSERT_EQ(host.process->Wait(), 0);
    // StartHost reads a copy of the output and removes nothing from it.
    EXPECT_EQ(host.process->Output(), "ready Vantu_1\nstopped\n");
}

// The failure comes from the start itself, so there is an error but neither a process nor a wait
// for a line.
TEST(HostStarterLinesTest, AProgramThatCannotStartGivesNoProcess) {
    const StartedHost host = StartHost("/nonexistent/vantu-host", {}, {});
    EXPECT_EQ(host.process, nullptr);
    EXPECT_FALSE(host.error.empty());
    EXPECT_EQ(host.endpoint, "");
}

}  // namespace
}  // namespace vantu::test

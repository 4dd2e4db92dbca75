// A copy of this benchmark program started in another role, talked to by
// lines on its standard input and output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vantu::bench {

// Starts this program again with the arguments and this process's
// environment; the child's stderr is this process's. A child still running
// when the object goes is ended.
//
// Threading: owned and called by the driver's one thread. The child's output
// reader thread queues each line under the lock.
class BenchChild {
public:
    // Throws std::runtime_error, saying why, when the child cannot start.
    explicit BenchChild(const std::vector<std::string>& arguments);
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    // False when the child no longer reads its input.
    bool WriteLine(const std::string& line);
    // The next line without its line end; nullopt when none came within the
    // timeout, as from a child that has ended.
    [[nodiscard]] std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // The words after the first of the next line, which must be the word;
    // throws std::runtime_error naming who otherwise.
    [[nodiscard]] std::vector<std::string> Expect(const std::string& word, const std::string& who,
                                                  std::chrono::milliseconds timeout);

private:
    void OnLine(std::string line);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> lines_;  // guarded by mutex_
    // Last, so that it goes first: its reader thread calls OnLine until then.
    std::unique_ptr<vantu::test::ChildProcess> child_;
};

}  // namespace vantu::bench

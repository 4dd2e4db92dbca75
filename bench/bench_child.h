// A copy of this benchmark program started in another role, talked to by
// lines on its standard input and output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include "platform/win32.h"
#else
#  include <sys/types.h>
#endif

namespace vantu_bench {

// Starts this program again with the arguments; its stderr is this process's.
// A child still running when the object goes is killed and reaped.
//
// Threading: owned and called by the driver's one thread.
class BenchChild {
public:
    explicit BenchChild(const std::vector<std::string>& arguments);
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;
    ~BenchChild();

    [[nodiscard]] bool started() const noexcept;
    // False when the child no longer reads its input.
    bool WriteLine(const std::string& line);
    // The next line without its line end; nullopt at end of output or when
    // none came within the timeout.
    [[nodiscard]] std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // The exit status, or nullopt when the child still runs after the timeout.
    [[nodiscard]] std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
#if defined(_WIN32)
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
#else
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
#endif
    std::string buffered_;
};

}  // namespace vantu_bench

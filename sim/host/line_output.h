// The host program's fixed output lines.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace vantu_host {

// Writes whole lines to a stream and flushes each at once, so that whoever
// reads the host's output (a script, a test) sees a line as soon as it holds.
//
// Threading: constructed by the main thread before other threads start and
// destroyed after they end. WriteLine may be called from any thread (the UI
// thread prints chat lines while the main thread is the UI thread too, and the
// lock keeps lines from different threads whole).
class LineOutput {
public:
    explicit LineOutput(std::FILE* stream) noexcept;
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    void WriteLine(std::string_view line) noexcept;

private:
    std::mutex m_mutex;
    std::FILE* m_stream;
};

}  // namespace vantu_host

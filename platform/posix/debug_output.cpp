// OutputDebugStringA's sink: the test capture while one is active, else
// stderr when VANTU_DEBUG_OUTPUT is set, else nowhere.
//
// Threading: one mutex guards the capture and serialises writes to stderr, so
// lines from several threads never interleave.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/debug_output.h"
#include "platform/posix/internal.h"
#include "platform/posix/test_controls.h"

namespace {

struct State {
    std::mutex mutex;
    bool capturing = false;
    std::vector<std::string> lines;
};

// Never destroyed: a thread may still write while the process exits.
State& GetState() {
    static State* state = new State;
    return *state;
}

}  // namespace

namespace vantu::win32_internal {

void ResetDebugOutputControls() { vantu::win32_test::StopDebugCapture(); }

}  // namespace vantu::win32_internal

namespace vantu::win32_test {

void StartDebugCapture() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.capturing = true;
    state.lines.clear();
}

std::vector<std::string> TakeDebugCapture() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return std::exchange(state.lines, {});
}

void StopDebugCapture() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.capturing = false;
    state.lines.clear();
}

}  // namespace vantu::win32_test

extern "C" {

void WINAPI OutputDebugStringA(LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.capturing) {
        state.lines.emplace_back(text);
        return;
    }
    if (std::getenv("VANTU_DEBUG_OUTPUT") != nullptr) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

}  // extern "C"

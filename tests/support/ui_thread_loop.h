// The message loop of a server's UI thread (the benchmark's servers, the bare
// echo), which runs until the driver writes "quit" to the server's standard
// input or closes it.
#pragma once

#include <thread>

#include "platform/win32.h"

namespace vantu::test {

// Threading: constructed, run and destroyed on the UI thread. A reader thread
// of its own reads standard input and reaches the UI thread only through a
// posted thread message.
class UiThreadLoop {
public:
    UiThreadLoop();
    UiThreadLoop(const UiThreadLoop&) = delete;
    UiThreadLoop& operator=(const UiThreadLoop&) = delete;
    ~UiThreadLoop();

    // Gets and dispatches messages until the quit line arrives.
    void Run();

private:
    DWORD uiThread_;
    std::thread reader_;
};

}  // namespace vantu::test

// A running ipc_peer process with its standard output on a pipe, for the
// cross-process transport tests. The process is killed when this goes.
//
// Threading: made, read and ended by the test's own thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantu::ipc::transport_test {

inline constexpr int kGenerousMs = 20000;

class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The next line of output without its line end, or "" after the timeout
    // or at the end of the output.
    std::string ReadLine(int timeoutMs = kGenerousMs);
    // Ends the peer at once, as a crash would, and waits until it is gone.
    void Kill();
    // Waits for the peer to end by itself; false when it is still running
    // after the generous bound.
    [[nodiscard]] bool WaitForExit();

private:
    // Appends what the output has to buffered_, waiting for it until the
    // deadline; false at the deadline or the end of the output.
    [[nodiscard]] bool ReadMore(std::chrono::steady_clock::time_point deadline);

    struct Platform;
    std::unique_ptr<Platform> platform_;
    std::string buffered_;
};

}  // namespace vantu::ipc::transport_test

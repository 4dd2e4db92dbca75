/*
 * Splits the peer's output into lines: ReadLine cuts them from buffered_, which ReadMore refills,
 * so bytes past one line wait for the next call.
 */
#include "peer_process.h"

namespace vantu::ipc::transport_test {

std::string PeerProcess::ReadLine(int timeoutMs) {
    // Fixed once, so output that trickles in without a line end cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        // On failure an unfinished line stays in buffered_, and "" looks the same as an empty
        // line.
        if (!ReadMore(deadline)) {
            return "";
        }
    }
}

}  // namespace vantu::ipc::transport_test

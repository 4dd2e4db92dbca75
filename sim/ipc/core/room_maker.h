// Which connection a full channel ends to let a newcomer in: the longest-idle
// one of the process that holds the most, and only when that process holds
// more than its fair share, the cap divided among the processes that hold
// connections, the newcomer's among them. A crowd of idle connections so
// gives way to a new app, and a process within its share keeps all of its
// own; a newcomer whose own process holds the most takes the place of its
// own longest-idle one.
//
// Threading: a plain function of its arguments; the channel calls it under
// its lock with vectors it reuses, so that making room allocates nothing
// once the channel has been full.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "sim/ipc/core/endpoint.h"

namespace vantu::ipc {

struct Holding {
    ProcessId process;
    std::chrono::steady_clock::time_point lastActive;
};

// The index into holdings of the connection to end, or holdings.size() when
// none may go. sorted and biggest are scratch space.
[[nodiscard]] inline std::size_t ChooseRoomMaker(const std::vector<Holding>& holdings, ProcessId newcomer,
                                                 std::size_t cap, std::vector<ProcessId>& sorted,
                                                 std::vector<ProcessId>& biggest) {
    sorted.clear();
    for (const Holding& holding : holdings) {
        sorted.push_back(holding.process);
    }
    std::sort(sorted.begin(), sorted.end());
    // Each process's run in the sorted list is what it holds.
    std::size_t processes = 0;
    std::size_t most = 0;
    bool newcomerHolds = false;
    biggest.clear();
    for (std::size_t run = 0; run < sorted.size();) {
        std::size_t end = run;
        while (end < sorted.size() && sorted[end] == sorted[run]) {
            ++end;
        }
        ++processes;
        if (end - run > most) {
            most = end - run;
            biggest.clear();
        }
        if (end - run == most) {
            biggest.push_back(sorted[run]);
        }
        newcomerHolds = newcomerHolds || sorted[run] == newcomer;
        run = end;
    }
    if (!newcomerHolds) {
        ++processes;
    }
    std::size_t chosen = holdings.size();
    if (most <= cap / processes) {
        return chosen;
    }
    for (std::size_t i = 0; i < holdings.size(); ++i) {
        if ((chosen == holdings.size() || holdings[i].lastActive < holdings[chosen].lastActive) &&
            std::binary_search(biggest.begin(), biggest.end(), holdings[i].process)) {
            chosen = i;
        }
    }
    return chosen;
}

}  // namespace vantu::ipc

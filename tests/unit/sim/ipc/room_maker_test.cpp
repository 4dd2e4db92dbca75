// Which connection a full channel ends for a newcomer: a table of channels,
// each connection a process and how long it has been idle.
#include "sim/ipc/core/room_maker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantu::ipc {
namespace {

using std::chrono::milliseconds;

struct Crowd {
    ProcessId process;
    std::size_t connections;
    int idleSinceMs;  // the first connection's; each later one 1 ms later
};

struct RoomCase {
    const char* name;
    std::vector<Crowd> crowds;
    std::size_t cap;
    ProcessId newcomer;
    // The process and idle time of the connection that must go; 0 for none.
    ProcessId victimProcess;
    int victimIdleSinceMs;
};

const RoomCase kCases[] = {
    {"a full crowd of equal holders yields its longest idle to a new process",
     {{1, 16, 500}, {2, 16, 100}, {3, 16, 300}}, 48, 9, 2, 100},
    {"only a process over its share gives way, though another's is idler",
     {{1, 11, 400}, {2, 11, 300}, {3, 10, 0}}, 32, 3, 2, 300},
    {"nobody over the share: the newcomer is refused", {{1, 1, 0}, {2, 1, 10}, {3, 1, 20}, {4, 1, 30}}, 4, 2, 0, 0},
    {"more processes than places: the longest idle goes", {{1, 1, 40}, {2, 1, 10}, {3, 1, 20}, {4, 1, 30}}, 4, 9, 2,
     10},
    {"a newcomer whose process holds the most takes its own place", {{1, 16, 500}, {2, 4, 0}}, 20, 1, 1, 500},
    {"the newcomer's process counts in the share", {{1, 16, 200}, {2, 16, 100}}, 32, 9, 2, 100},
    {"within the share with the newcomer's own process counted", {{1, 16, 200}, {2, 16, 100}}, 32, 1, 0, 0},
};

TEST(RoomMakerTest, EndsTheLongestIdleOfTheLargestHolderOnlyPastItsShare) {
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<ProcessId> sorted;
    std::vector<ProcessId> biggest;
    for (const RoomCase& c : kCases) {
        std::vector<Holding> holdings;
        // Interleaved, as connections arrive, so that order tells nothing.
        for (std::size_t i = 0;; ++i) {
            bool any = false;
            for (const Crowd& crowd : c.crowds) {
                if (i < crowd.connections) {
                    holdings.push_back({crowd.process, start + milliseconds(crowd.idleSinceMs + static_cast<int>(i))});
                    any = true;
                }
            }
            if (!any) {
                break;
            }
        }
        const std::size_t chosen = ChooseRoomMaker(holdings, c.newcomer, c.cap, sorted, biggest);
        if (c.victimProcess == 0) {
            EXPECT_EQ(chosen, holdings.size()) << c.name;
            continue;
        }
        ASSERT_LT(chosen, holdings.size()) << c.name;
        EXPECT_EQ(holdings[chosen].process, c.victimProcess) << c.name;
        EXPECT_EQ(holdings[chosen].lastActive, start + milliseconds(c.victimIdleSinceMs)) << c.name;
    }
}

}  // namespace
}  // namespace vantu::ipc

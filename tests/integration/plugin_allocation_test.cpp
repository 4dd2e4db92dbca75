// The plug-in running out of memory: a StartUp that fails leaves nothing
// behind, and a request that runs out is dropped unanswered, holding nothing
// of the host's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "host/ipc.h"
#include "platform/posix/test_controls.h"
#include "platform/win32.h"
#include "sim/services/host_program_api.h"
#include "tests/integration/plugin_allocations.h"
#include "tests/integration/plugin_calls.h"
#include "tests/support/plugin_harness.h"

using namespace std::string_literals;
using namespace plugin_calls;

namespace {

// The lookup fills `registration` as a side effect; only its success matters here.
bool WindowClassRegistered() {
    WNDCLASSEXW registration{};
    return win32::GetRegisteredClass(VANTU_WIDE("MOSK_IPC_MSG_WIN_CLASS"), GetModuleHandleW(nullptr), &registration);
}

void PrepareHost() {
    host::SetSelfUin(10001);
    host::SetSignature(VANTU_WIDE("0123456789abcdef0123456789ABCDEF"));
    host::SetContacts({{10001, VANTU_WIDE("Ann"), vantu::services::WideString(VANTU_WIDE("Ann of the hills"))}});
}

TEST(PluginAllocationTest, FailedStartUpLeavesNothingBehindAndALaterStartUpWorks) {
    struct Case {
        const char* name;
        std::function<void(const PluginHarness&)> inject;
        // Whether the case arms an allocation failure. Disarm must then report it as spent, which
        // proves that StartUp reached that allocation and did not fail for another reason.
        bool allocationFails;
    };
    // FailAfter(0) fails the first allocation made by the plug-in's own code and FailAfter(1) the
    // second, so the last two rows depend on the order in which StartUp allocates its sessions.
    const Case cases[] = {
        {"the IPC layer cannot start", [](const PluginHarness&) { ipc::InjectFailure(ipc::Failure::kIPCStartup); },
         false},
        {"the request session cannot be allocated",
         [](const PluginHarness& plugin) { plugin_allocations::FailAfter(0, plugin.ImageAddress()); }, true},
        {"the notification session cannot be allocated",
         [](const PluginHarness& plugin) { plugin_allocations::FailAfter(1, plugin.ImageAddress()); }, true},
    };
    for (const Case& c : cases) {
        PluginHarness plugin;
        PrepareHost();
        win32::StartDebugCapture();
        // The baselines are taken before the failure is injected, so the checks compare with what
        // this process already had and not with zero.
        const std::size_t threads = win32::RunningThreadCount();
        const std::size_t windows = win32::LiveWindowCount();
        ASSERT_FALSE(WindowClassRegistered()) << c.name;

        c.inject(plugin);
        EXPECT_EQ(plugin.StartUp(), 0) << c.name;
        EXPECT_EQ(plugin_allocations::Disarm(), c.allocationFails) << c.name;
        EXPECT_EQ(win32::RunningThreadCount(), threads) << c.name;
        EXPECT_EQ(win32::LiveWindowCount(), windows) << c.name;
        EXPECT_FALSE(WindowClassRegistered()) << c.name << ": its procedure would outlive the unloaded plug-in";
        // Notify returns 0 on success too, so the proof that nothing happened is in the two checks
        // that follow: no send and no debug line.
        EXPECT_EQ(plugin.Notify(kApp, "hi", 2), 0) << c.name;
        EXPECT_EQ(Count(ipc::Operation::kChannelSend), 0u) << c.name;
        EXPECT_TRUE(win32::TakeDebugCapture().empty()) << c.name;

        // Only the first case has this failure set; the allocation failures were disarmed above.
        // The same harness must now start, which shows that the failed attempt left no state in
        // the way.
        ipc::ClearFailure(ipc::Failure::kIPCStartup);
        ASSERT_EQ(plugin.StartUp(), 1) << c.name;
        const Exchange exchange = plugin.Request(kApp, kServedRequest);
        ASSERT_EQ(exchange.sent.size(), 1u) << c.name;
        EXPECT_EQ(exchange.sent.front().payload, "Ann"s + '\0') << c.name;
        EXPECT_EQ(plugin.ShutDown(), 1) << c.name;
        EXPECT_EQ(win32::RunningThreadCount(), threads) << c.name;
    }
}

// Each allocation that handling getinfo makes in the plug-in fails in turn,
// until the request needs no more than those that went through.
TEST(PluginAllocationTest, RequestThatRunsOutOfMemoryIsDroppedUnansweredAndReleasesWhatItGot) {
    PluginHarness plugin;
    PrepareHost();
    ASSERT_EQ(plugin.StartUp(), 1);
    constexpr std::size_t kMostAllocations = 1000;
    std::size_t successes = 0;
    // Each round lets one more allocation through. If handling makes three, rounds 0, 1 and 2 fail
    // the first, second and third, and round 3 is answered and ends the loop with successes at 3.
    for (; successes < kMostAllocations; ++successes) {
        plugin_allocations::FailAfter(successes, plugin.ImageAddress());
        const Exchange exchange = plugin.Request(kApp, "app://host/demo/getinfo.fun");
        // False means that the request finished before the armed failure was reached, so no later
        // round could fail either.
        if (!plugin_allocations::Disarm()) {
            ASSERT_EQ(exchange.sent.size(), 1u) << "answered once no allocation fails";
            break;
        }
        EXPECT_TRUE(exchange.sent.empty()) << "allocation " << successes + 1 << " failed, yet a reply went out";
        // Checked in every failing round, so a leak is pinned to the allocation whose failure
        // caused it.
        EXPECT_EQ(host::LiveObjectCount(), 0) << "allocation " << successes + 1 << " failed";
    }
    EXPECT_GT(successes, 0u) << "handling getinfo allocates";
    // Reaching the cap would mean that no round ran without a failure, so the answered case was
    // never seen.
    EXPECT_LT(successes, kMostAllocations);
    EXPECT_EQ(plugin.ShutDown(), 1);
}

}  // namespace

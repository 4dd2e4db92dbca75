// StartUp, ShutDown and Notify of the loaded plug-in, as the host drives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "platform/posix/test_controls.h"
#include "sim/services/host_program_api.h"
#include "tests/integration/plugin_calls.h"
#include "tests/support/plugin_harness.h"

using namespace std::string_literals;
using namespace plugin_calls;

namespace {

// A call of Notify and the bytes it sends; empty for one that sends nothing.
struct NotifyCase {
    const char* app;
    const char* message;
    std::uint32_t length;
    // A std::string and not a C string, since the bytes sent may include a terminating zero.
    std::string sent;
};

// Each test gets its own harness and a host that knows one contact, 10001, the one kServedRequest
// asks for. Debug capture starts before the test body, so a test can also prove that no line was
// written.
class PluginLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetSelfUin(10001);
        host::SetContacts({{10001, u"Ann", std::nullopt}});
        win32::StartDebugCapture();
    }

    // Runs before the fixture's members are destroyed, so the count is taken while the harness
    // still exists: what the plug-in took must be back by the end of the test, not by its
    // unloading.
    void TearDown() override { EXPECT_EQ(host::LiveObjectCount(), 0) << "a host object was not released"; }

    // Reduces a log to its operations in order. Waits for channel events are left out, so that a
    // comparison with an exact list does not depend on how many of them took place.
    static std::vector<ipc::Operation> Operations(const std::vector<ipc::CallRecord>& log) {
        std::vector<ipc::Operation> operations;
        for (const auto& record : log) {
            if (record.operation != ipc::Operation::kChannelWaitForEvent) {
                operations.push_back(record.operation);
            }
        }
        return operations;
    }

    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on to its own ShutDown. The expected payload is four bytes, "Ann" and its terminating zero.
    void ExpectRequestsServed() {
        const Exchange exchange = m_plugin.Request(kApp, kServedRequest);
        ASSERT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(exchange.sent.front().payload, "Ann"s + '\0');
    }

    PluginHarness m_plugin;
};

TEST_F(PluginLifecycleTest, StartUpNamesTheEndpointAfterTheProcessIdAndOpensBothChannels) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    const auto log = ipc::CallLog();
    // The name carries the process id in decimal: process 4321 gives "Vantu_4321".
    EXPECT_EQ(PluginHarness::StartedEndpointName(), "Vantu_" + std::to_string(getpid()));
    std::vector<std::uint32_t> created;
    for (const auto& record : log) {
        if (record.operation == ipc::Operation::kChannelCreate) {
            created.push_back(record.channelType);
        }
    }
    // The vectors are compared in order, so this also fixes that the request channel is created
    // before the notification channel.
    EXPECT_EQ(created, (std::vector<std::uint32_t>{kRequestChannelType, kNotifyChannelType}));
    ExpectRequestsServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, StartUpWithTheLayerAlreadyUpDoesNotStartItAgain) {
    ASSERT_TRUE(IPCStartup("Vantu_started_by_host"));
    // Drops the record of the test's own IPCStartup, which the count of 0 below would otherwise
    // include.
    ipc::ClearCallLog();
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_EQ(Count(ipc::Operation::kIPCStartup), 0u);
    ExpectRequestsServed();
    EXPECT_EQ(m_plugin.Notify(kApp, "hi", 2), 0);
    // Notify returns 0 whether or not anything was sent, so the sent message itself has to be
    // waited for.
    ASSERT_TRUE(ipc::WaitForSent(1, PluginHarness::kPatience));
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    EXPECT_EQ(Count(ipc::Operation::kIPCTryCleanup), 1u) << "cleaned up also when another party started the layer";
}

TEST_F(PluginLifecycleTest, StartUpFailsAndCreatesNothingWhenTheLayerCannotStart) {
    ipc::InjectFailure(ipc::Failure::kIPCStartup);
    const std::size_t windows = win32::LiveWindowCount();
    EXPECT_EQ(m_plugin.StartUp(), 0);
    EXPECT_EQ(Count(ipc::Operation::kChannelCreate), 0u);
    EXPECT_EQ(win32::LiveWindowCount(), windows);
    EXPECT_EQ(m_plugin.Notify(kApp, "hi", 2), 0);
    EXPECT_TRUE(win32::TakeDebugCapture().empty());
    // Leaves only what ShutDown does in the log. With no session to stop, it still returns 1 and
    // still asks the layer to clean up.
    ipc::ClearCallLog();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    EXPECT_EQ(Operations(ipc::CallLog()), std::vector<ipc::Operation>{ipc::Operation::kIPCTryCleanup});
}

TEST_F(PluginLifecycleTest, RequestChannelThatCannotBeCreatedLeavesNotificationsWorking) {
    ipc::InjectFailure(ipc::Failure::kChannelCreate, kRequestChannelType);
    // StartUp reports success with one channel missing: unlike a layer that cannot start, a failed
    // channel costs only its own session's work.
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_FALSE(ipc::DeliverPacket(kRequestChannelType, kApp, 1, kServedRequest)) << "no request channel is open";
    EXPECT_EQ(m_plugin.Notify(kApp, "hi", 2), 0);
    ASSERT_TRUE(ipc::WaitForSent(1, PluginHarness::kPatience));
    EXPECT_EQ(ipc::TakeSent().front().payload, "hi");
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, NotificationChannelThatCannotBeCreatedLeavesRequestsWorking) {
    ipc::InjectFailure(ipc::Failure::kChannelCreate, kNotifyChannelType);
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_EQ(m_plugin.Notify(kApp, "hi", 2), 0);
    // The session exists although its channel does not, so Notify gets as far as its debug line.
    // After a failed StartUp there is no line at all.
    EXPECT_EQ(win32::TakeDebugCapture().size(), 1u) << "the line is written before the send is refused";
    EXPECT_TRUE(ipc::TakeSent().empty());
    ExpectRequestsServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, NotifyOutsideARunningPluginSendsNothing) {
    EXPECT_EQ(m_plugin.Notify(kApp, "before", 6), 0);
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    EXPECT_EQ(m_plugin.Notify(kApp, "after", 5), 0);
    // Counts over the whole test, so it covers both the call before StartUp and the one after
    // ShutDown.
    EXPECT_EQ(Count(ipc::Operation::kChannelSend), 0u);
    EXPECT_TRUE(win32::TakeDebugCapture().empty());
}

TEST_F(PluginLifecycleTest, NotifyWithAMissingArgumentWritesAndSendsNothing) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    // A length of 0 counts as missing even when the message has text, as the third row shows.
    const NotifyCase cases[] = {{nullptr, "hi", 2, ""}, {kApp, nullptr, 2, ""}, {kApp, "hi", 0, ""}, {kApp, "", 0, ""}};
    for (const NotifyCase& c : cases) {
        EXPECT_EQ(m_plugin.Notify(c.app, c.message, c.length), 0);
    }
    EXPECT_TRUE(win32::TakeDebugCapture().empty());
    EXPECT_EQ(Count(ipc::Operation::kChannelSend), 0u);
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, NotifyWritesOneDebugLineAndSendsExactlyTheLength) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    // The length decides what goes out, not the end of the text: 3 of "hello" sends "hel", and 6
    // sends the five letters and the terminating zero.
    const NotifyCase cases[] = {
        {"a", "b", 1, "b"},
        {kApp, "hello", 3, "hel"},
        {kApp, "hello", 6, "hello"s + '\0'},
    };
    for (const NotifyCase& c : cases) {
        EXPECT_EQ(m_plugin.Notify(c.app, c.message, c.length), 0) << "0 also when the message went out";
        // The debug line shows the message up to its terminating zero whatever the length: the
        // second row logs "hello" but sends "hel". Taking the capture also empties it for the next
        // row.
        EXPECT_EQ(win32::TakeDebugCapture(),
                  std::vector<std::string>{"CVantuSrvSession::Notify:  pszAppName = "s + c.app +
                                           ";  pszMsg = " + c.message + "; \n"});
        ASSERT_TRUE(ipc::WaitForSent(1, PluginHarness::kPatience));
        const auto sent = ipc::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front().channelType, kNotifyChannelType);
        EXPECT_EQ(sent.front().target, c.app);
        EXPECT_EQ(sent.front().payload, c.sent);
        EXPECT_FALSE(sent.front().isResponse);
    }
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, NotifyWritesItsDebugLineBeforeItSends) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    std::vector<std::string> linesAtSend;
    // Takes the captured lines at the moment of the send. A line written only afterwards would
    // leave linesAtSend empty.
    ipc::SetCallHook([&](const ipc::CallRecord& record) {
        if (record.operation == ipc::Operation::kChannelSend) {
            linesAtSend = win32::TakeDebugCapture();
        }
    });
    EXPECT_EQ(m_plugin.Notify(kApp, "hi", 2), 0);
    // The hook refers to a local of this test, so it is removed before that local goes away.
    ipc::SetCallHook(nullptr);
    EXPECT_EQ(linesAtSend.size(), 1u) << "the line was written when the send began";
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, NotifyCutsALongDebugLineButSendsTheWholeMessage) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    const std::string message(2000, 'm');
    EXPECT_EQ(m_plugin.Notify(kApp, message.c_str(), static_cast<std::uint32_t>(message.size())), 0);
    const auto lines = win32::TakeDebugCapture();
    ASSERT_EQ(lines.size(), 1u);
    const std::string head = "CVantuSrvSession::Notify:  pszAppName = "s + kApp + ";  pszMsg = ";
    // The line is cut at 1023 characters. The head takes 64 here, which leaves 959 of the 2000
    // letters and drops the closing "; \n" as well.
    EXPECT_EQ(lines.front(), head + std::string(1023 - head.size(), 'm'));
    ASSERT_TRUE(ipc::WaitForSent(1, PluginHarness::kPatience));
    EXPECT_EQ(ipc::TakeSent().front().payload, message);
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, NotifyFromAnotherThreadWhileRequestsAreServed) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    constexpr int kRounds = 200;
    std::thread notifier = m_plugin.NotifyTicksFromAnotherThread(kRounds);
    std::size_t replies = 0;
    std::size_t notifications = 0;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(ipc::DeliverPacket(kRequestChannelType, kApp, i + 1, kServedRequest));
        const std::size_t handled = static_cast<std::size_t>(i) + 1;
        // Waits until the plug-in has given back as many packets as were delivered, so at most one
        // request is open at a time while the notifier runs freely beside it.
        ASSERT_TRUE(m_plugin.PumpUntil([&] { return m_plugin.PacketsGivenBack() >= handled; }));
        for (const auto& message : ipc::TakeSent()) {
            (message.isResponse ? replies : notifications) += 1;
        }
    }
    notifier.join();
    // Collects what was sent after the last TakeSent in the loop. After the join no further
    // notification can start, so the totals below are final.
    for (const auto& message : ipc::TakeSent()) {
        (message.isResponse ? replies : notifications) += 1;
    }
    EXPECT_EQ(replies, static_cast<std::size_t>(kRounds));
    EXPECT_EQ(notifications, static_cast<std::size_t>(kRounds));
    // One line for each notification and none for the requests, with no line lost between the two
    // threads.
    EXPECT_EQ(win32::TakeDebugCapture().size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, ShutDownStopsTheRequestSessionFirstAndSecondShutDownOnlyCleansUp) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    // Counted after StartUp, so it includes the two windows that ShutDown must remove.
    const std::size_t windows = win32::LiveWindowCount();
    ipc::ClearCallLog();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    std::vector<std::pair<ipc::Operation, std::uint32_t>> order;
    for (const auto& record : ipc::CallLog()) {
        if (record.operation != ipc::Operation::kChannelWaitForEvent) {
            order.emplace_back(record.operation, record.channelType);
        }
    }
    // Each channel is closed before it is destroyed, the request channel is finished before the
    // notification channel is touched, and the layer is cleaned up last, when no channel is left.
    const std::vector<std::pair<ipc::Operation, std::uint32_t>> expected = {
        {ipc::Operation::kChannelClose, kRequestChannelType},   {ipc::Operation::kChannelDestroy, kRequestChannelType},
        {ipc::Operation::kChannelClose, kNotifyChannelType},    {ipc::Operation::kChannelDestroy, kNotifyChannelType},
        {ipc::Operation::kIPCTryCleanup, 0},
    };
    EXPECT_EQ(order, expected);
    EXPECT_EQ(win32::LiveWindowCount(), windows - 2);
    // Two windows go but the class is unregistered once.
    EXPECT_EQ(win32::GetCallCounts().unregisterClass, 1u);

    ipc::ClearCallLog();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    EXPECT_EQ(Operations(ipc::CallLog()), std::vector<ipc::Operation>{ipc::Operation::kIPCTryCleanup});
}

TEST_F(PluginLifecycleTest, SecondStartUpMakesNothingAndShutDownLeavesNoThreadOrWindow) {
    const std::size_t threads = win32::RunningThreadCount();
    const std::size_t windows = win32::LiveWindowCount();
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_EQ(win32::RunningThreadCount(), threads + 2);
    // A running total of windows created, so it would also reveal one that the second StartUp made
    // and destroyed again, which a count of live windows would miss.
    const std::size_t windowsMade = win32::GetCallCounts().createWindow;
    ipc::ClearCallLog();

    EXPECT_EQ(m_plugin.StartUp(), 1) << "the sessions exist";
    EXPECT_TRUE(Operations(ipc::CallLog()).empty()) << "no layer started, no channel created";
    EXPECT_EQ(win32::GetCallCounts().createWindow, windowsMade);
    EXPECT_EQ(win32::RunningThreadCount(), threads + 2);
    ExpectRequestsServed();

    EXPECT_EQ(m_plugin.ShutDown(), 1);
    // Compared with the count from before the first StartUp: one ShutDown undoes both StartUp
    // calls, so they are not counted against each other.
    EXPECT_EQ(win32::RunningThreadCount(), threads) << "a worker outlives ShutDown";
    EXPECT_EQ(win32::LiveWindowCount(), windows) << "a window outlives ShutDown";
    m_plugin.Reload();
    ASSERT_EQ(m_plugin.StartUp(), 1);
    ExpectRequestsServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    EXPECT_EQ(win32::RunningThreadCount(), threads);
}

TEST_F(PluginLifecycleTest, PluginLoadedAgainServesRequests) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    ExpectRequestsServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    // Reloaded only after ShutDown, when the sessions are gone; the new load has to start and
    // serve without anything from the earlier one.
    m_plugin.Reload();
    ASSERT_EQ(m_plugin.StartUp(), 1);
    ExpectRequestsServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginLifecycleTest, PacketOnTheNotificationChannelIsGivenBackUnread) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    // Forgets the host calls made up to here, so that the empty log below speaks of the packet
    // alone.
    host::ClearCallLog();
    ASSERT_TRUE(ipc::DeliverPacket(kNotifyChannelType, kApp, 5, "app://host/demo/getinfo.fun"));
    // Waiting for the packet to come back makes the checks for nothing sent and nothing asked
    // meaningful; made earlier, they could pass before the packet was handled.
    ASSERT_TRUE(m_plugin.PumpUntil([&] { return m_plugin.PacketsGivenBack() >= 1; }));
    EXPECT_TRUE(ipc::TakeSent().empty());
    EXPECT_TRUE(host::CallLog().empty());
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

}  // namespace

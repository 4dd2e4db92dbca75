/*
 * Drives channel sessions through a test IPC library and test window system, and judges them by
 * what their handlers receive and by the log of library calls. A session's worker thread waits on
 * the channel and posts a message to the session's window for each packet or disconnect. The
 * window procedure then fetches the event on the creating thread and calls the handler, so a test
 * hears nothing until it pumps messages. The library must be started before a session is. Tests
 * that depend on timing hold the worker, script its waits or refuse its posts instead of relying
 * on sleeps alone.
 */
#include "ipc/channel_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/test_controls.h"
#include "sim/ipc/test_controls.h"
#include "tests/unit/ipc/session_test_support.h"

namespace {

using vantu::ipc::test::CallRecord;
using vantu::ipc::test::Operation;

constexpr std::uint16_t kType = 1;

// Keeps only the order of the calls, so that a test can search for one operation after another by
// position.
std::vector<Operation> Operations(const std::vector<CallRecord>& log) {
    std::vector<Operation> operations;
    for (const CallRecord& record : log) {
        operations.push_back(record.operation);
    }
    return operations;
}

std::size_t CountOf(const std::vector<CallRecord>& log, Operation operation) {
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [operation](const CallRecord& record) { return record.operation == operation; }));
}

class ChannelSessionTest : public ::testing::Test {
protected:
    // Both sets of controls are reset before the library starts, so no scripted result, refusal or
    // logged call from an earlier test is in force when a session is made.
    void SetUp() override {
        vantu::win32_test::ResetTestControls();
        ASSERT_TRUE(vantu::ipc::test::Reset());
        ASSERT_TRUE(IPCStartup("Vantu_1"));
    }
    void TearDown() override {
        (void)IPCTryCleanup();
        (void)vantu::ipc::test::Reset();
        // Sessions are locals of the test bodies and are gone by now, so the library is cleaned up
        // with none of them alive. The last reset also drops refusals that the test set but did
        // not use up.
        vantu::win32_test::ResetTestControls();
    }
};

TEST_F(ChannelSessionTest, PacketFromAnotherThreadIsHandledOnTheCreatingThreadAndGivenBack) {
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());

    std::thread app([] { EXPECT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1234_demo", 99, "hello")); });
    // The delivering thread has ended before the first message is pumped, so the handler cannot
    // have run on it.
    app.join();

    ASSERT_TRUE(PumpUntil([&] { return session.packets.size() == 1; }));
    const ReceivedPacket& packet = session.packets[0];
    EXPECT_EQ(packet.sender, "1234_demo");
    EXPECT_EQ(packet.requestId, 99);
    EXPECT_EQ(packet.payload, "hello");
    EXPECT_EQ(packet.thread, std::this_thread::get_id());

    const std::vector<CallRecord> log = vantu::ipc::test::CallLog();
    const std::vector<Operation> operations = Operations(log);
    const auto fetch = std::find(operations.begin(), operations.end(), Operation::kChannelGetRecvPacket);
    ASSERT_NE(fetch, operations.end());
    // The search begins at the fetch, so only a give-back that comes after it counts.
    EXPECT_NE(std::find(fetch, operations.end(), Operation::kDestroySharePacket), operations.end())
        << "the packet is given back after its handler";
    for (const CallRecord& record : log) {
        if (record.operation == Operation::kChannelGetRecvPacket ||
            record.operation == Operation::kDestroySharePacket) {
            // Fetching and giving back both belong to the creating thread. The worker only waits
            // and posts.
            EXPECT_EQ(record.thread, std::this_thread::get_id());
        }
    }
}

TEST_F(ChannelSessionTest, EveryPacketReachesTheHandlerOnceInOrder) {
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    constexpr int kPackets = 200;
    // Delivery runs while the main thread pumps, so packets arrive both before and during the
    // dispatching. Payloads are "0" to "199" with request identifiers 1 to 200.
    std::thread app([] {
        for (int i = 0; i < kPackets; ++i) {
            ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", i + 1, std::to_string(i)));
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return session.packets.size() >= kPackets; }));
    app.join();
    // PumpUntil stops at the 200th packet. The extra time lets a packet handled twice show up
    // before the exact count is checked.
    PumpFor(std::chrono::milliseconds(50));

    ASSERT_EQ(session.packets.size(), static_cast<std::size_t>(kPackets));
    for (int i = 0; i < kPackets; ++i) {
        EXPECT_EQ(session.packets[i].payload, std::to_string(i));
    }
    EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kDestroySharePacket), static_cast<std::size_t>(kPackets));
}

TEST_F(ChannelSessionTest, DataMessageWithoutPacketCallsNoHandlerAndGivesNothingBack) {
    // The wait reports a packet although none was delivered, so the fetch that follows finds
    // nothing.
    vantu::ipc::test::ScriptWaitResults(kType, {kChannelEventPacket});
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());

    // Waiting for the fetch itself matters: the two expectations below would also hold if the
    // message had not been dispatched yet.
    ASSERT_TRUE(PumpUntil([] { return CountOf(vantu::ipc::test::CallLog(), Operation::kChannelGetRecvPacket) == 1; }));
    EXPECT_TRUE(session.packets.empty());
    EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kDestroySharePacket), 0u);
}

TEST_F(ChannelSessionTest, OtherWaitResultsPostNothing) {
    vantu::ipc::test::ScriptWaitResults(kType, {2, -1, 7, 0x7FFFFFFF});
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    // A fifth wait begins only when the worker has finished with all four scripted results, so any
    // message posted for them is already queued.
    ASSERT_TRUE(PumpUntil([] { return CountOf(vantu::ipc::test::CallLog(), Operation::kChannelWaitForEvent) >= 5; }));
    // Dispatches whatever was posted by mistake, which would then show in the log as a fetch.
    PumpFor(std::chrono::milliseconds(20));
    const std::vector<CallRecord> log = vantu::ipc::test::CallLog();
    EXPECT_EQ(CountOf(log, Operation::kChannelGetRecvPacket), 0u);
    EXPECT_EQ(CountOf(log, Operation::kChannelGetDisconnect), 0u);
}

TEST_F(ChannelSessionTest, DisconnectReachesTheHandlerAndChangesNothing) {
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(vantu::ipc::test::ReportDisconnect(kType));
    ASSERT_TRUE(PumpUntil([&] { return session.disconnects.size() == 1; }));
    EXPECT_EQ(session.disconnects[0], std::this_thread::get_id());
    EXPECT_TRUE(session.IsStarted());

    // A packet that still arrives shows that the worker went on waiting after the disconnect.
    ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", 5, "after"));
    ASSERT_TRUE(PumpUntil([&] { return session.packets.size() == 1; }));
}

TEST_F(ChannelSessionTest, RefusedDisconnectRecordCallsNoHandler) {
    vantu::ipc::test::InjectFailure(vantu::ipc::test::Failure::kChannelGetDisconnect);
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(vantu::ipc::test::ReportDisconnect(kType));
    // The window procedure did ask for the record, so the missing handler call comes from the
    // refusal and not from a lost message.
    ASSERT_TRUE(PumpUntil([] { return CountOf(vantu::ipc::test::CallLog(), Operation::kChannelGetDisconnect) == 1; }));
    EXPECT_TRUE(session.disconnects.empty());
}

// Dispatches what the calling thread has queued now, and nothing later.
void DispatchQueued() {
    (void)PumpUntil([] { return true; });
}

// The library reports each event once, so a post the window's queue refused
// is made again before the worker's next wait. The worker is held until its
// event is queued: its first wait then reports it at once, and its second
// wait begins only after the post was made again.
TEST_F(ChannelSessionTest, RefusedPostIsMadeAgainBeforeTheNextWait) {
    // One case for each kind of event: report makes the library announce it, and heard counts how
    // often the session's handler got it.
    struct Case {
        const char* name;
        std::function<bool()> report;
        std::function<std::size_t(const RecordingSession&)> heard;
    };
    const Case cases[] = {
        {"packet", [] { return vantu::ipc::test::DeliverPacket(kType, "1_app", 1, "a"); },
         [](const RecordingSession& session) { return session.packets.size(); }},
        {"disconnect", [] { return vantu::ipc::test::ReportDisconnect(kType); },
         [](const RecordingSession& session) { return session.disconnects.size(); }},
    };
    for (const Case& c : cases) {
        // Clears the calls of the previous case, so that the two waits awaited below are those of
        // this session.
        vantu::ipc::test::ClearCallLog();
        vantu::win32_test::HoldThreadStart();
        RecordingSession session(kType);
        ASSERT_TRUE(session.Start());
        ASSERT_TRUE(c.report()) << c.name;
        // Set while the worker is held, so the single refusal falls on its first post and the
        // repost goes through.
        vantu::win32_test::FailNextPostMessage(1);
        vantu::win32_test::ReleaseThreadStart();
        ASSERT_TRUE(vantu::ipc::test::WaitForCalls(Operation::kChannelWaitForEvent, kType, 2, std::chrono::seconds(20)));
        DispatchQueued();
        // Zero would mean that the refused post was lost, two that it was made again after it had
        // already succeeded.
        EXPECT_EQ(c.heard(session), 1u) << c.name;
    }
}

// Each refused post is owed until the queue takes posts again, however many
// there are; none is dropped and none waits for a later event to be made.
TEST_F(ChannelSessionTest, EveryRefusedPostIsMadeOnceTheQueueTakesPostsAgain) {
    vantu::win32_test::HoldThreadStart();
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", 1, "a"));
    ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", 2, "b"));
    // Refused: the post for "a", its repost, the post for "b", the repost of both.
    vantu::win32_test::FailNextPostMessage(4);
    vantu::win32_test::ReleaseThreadStart();
    // The first wait reports "a" and the second "b". When the third begins, all four refusals are
    // used up and both posts are still owed.
    ASSERT_TRUE(vantu::ipc::test::WaitForCalls(Operation::kChannelWaitForEvent, kType, 3, std::chrono::seconds(20)));
    DispatchQueued();
    EXPECT_TRUE(session.packets.empty()) << "every post so far was refused";

    ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", 3, "c"));
    // The third wait reports "c", whose post the queue now takes. The fourth begins only after the
    // owed posts were made too, so all three messages are queued before the dispatch.
    ASSERT_TRUE(vantu::ipc::test::WaitForCalls(Operation::kChannelWaitForEvent, kType, 4, std::chrono::seconds(20)));
    DispatchQueued();
    ASSERT_EQ(session.packets.size(), 3u) << "the two refused posts were made before the next wait";
    EXPECT_EQ(session.packets[0].payload, "a");
    EXPECT_EQ(session.packets[1].payload, "b");
    EXPECT_EQ(session.packets[2].payload, "c");
}

// Threading: as RecordingSession; it keeps the base's handlers.
class PlainSession : public CChannelSession {
public:
    // Only the channel type is supplied, which leaves packets and disconnects to the base class.
    std::uint16_t GetChannelType() override { return kType; }
};

TEST_F(ChannelSessionTest, BaseHandlersStillGiveThePacketBack) {
    PlainSession session;
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", 1, "x"));
    // There is no handler of the test's own to record the packet, so the give-back in the log is
    // what shows that it was handled.
    ASSERT_TRUE(PumpUntil([] { return CountOf(vantu::ipc::test::CallLog(), Operation::kDestroySharePacket) == 1; }));
}

TEST_F(ChannelSessionTest, StartTwiceCreatesOneChannelAndStopUnstartedCallsNothing) {
    RecordingSession unstarted(kType);
    // Cleared after construction, so that the log shows only what Stop does.
    vantu::ipc::test::ClearCallLog();
    EXPECT_FALSE(unstarted.Stop());
    EXPECT_TRUE(vantu::ipc::test::CallLog().empty());

    RecordingSession session(kType);
    EXPECT_TRUE(session.Start());
    // The second Start reports false and leaves the running channel alone, as the count of one
    // creation confirms.
    EXPECT_FALSE(session.Start());
    EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kChannelCreate), 1u);
    EXPECT_TRUE(session.Stop());
    EXPECT_FALSE(session.Stop());
    EXPECT_FALSE(session.Start()) << "a stopped session is not started again";
    // The Start after Stop was turned down before it reached the library, so the count has not
    // moved.
    EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kChannelCreate), 1u);
}

TEST_F(ChannelSessionTest, FailedChannelCreationLeavesTheSessionUnstarted) {
    const std::size_t windowsBefore = vantu::win32_test::LiveWindowCount();
    vantu::ipc::test::InjectFailure(vantu::ipc::test::Failure::kChannelCreate);
    {
        RecordingSession session(kType);
        EXPECT_FALSE(session.Start());
        EXPECT_FALSE(session.IsStarted());
        EXPECT_FALSE(session.Stop());
        // The window is made by the constructor and not by Start, so it exists although the
        // channel does not.
        EXPECT_EQ(vantu::win32_test::LiveWindowCount(), windowsBefore + 1);
    }
    EXPECT_EQ(vantu::win32_test::LiveWindowCount(), windowsBefore) << "the window is destroyed all the same";
    const std::vector<CallRecord> log = vantu::ipc::test::CallLog();
    EXPECT_EQ(CountOf(log, Operation::kChannelWaitForEvent), 0u);
    // Without a channel there is neither a worker to wait on it nor anything for the destructor to
    // destroy.
    EXPECT_EQ(CountOf(log, Operation::kChannelDestroy), 0u);
}

TEST_F(ChannelSessionTest, WithoutAWorkerThreadTheSessionIsStartedButHearsNothing) {
    vantu::win32_test::FailNextBeginThreadEx(1);
    RecordingSession session(kType);
    // Start reports on the channel, not on the worker, so it is true here.
    EXPECT_TRUE(session.Start());
    // The channel exists, so the library accepts the packet; there is just no thread to notice it.
    ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", 1, "x"));
    // That nothing happens can only be shown by giving it time. The count of waits below confirms
    // that no worker ran.
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(session.packets.empty());
    EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kChannelWaitForEvent), 0u);
}

TEST_F(ChannelSessionTest, DestructorClosesEndsTheWorkerThenDestroysChannelAndWindow) {
    const std::size_t windowsBefore = vantu::win32_test::LiveWindowCount();
    auto session = std::make_unique<RecordingSession>(kType);
    ASSERT_TRUE(session->Start());
    // Makes sure that the destructor meets a worker that is already waiting, not one that has yet
    // to begin.
    ASSERT_TRUE(PumpUntil([] { return CountOf(vantu::ipc::test::CallLog(), Operation::kChannelWaitForEvent) >= 1; }));
    session.reset();

    const std::vector<Operation> operations = Operations(vantu::ipc::test::CallLog());
    const auto close = std::find(operations.begin(), operations.end(), Operation::kChannelClose);
    const auto destroy = std::find(operations.begin(), operations.end(), Operation::kChannelDestroy);
    ASSERT_NE(close, operations.end());
    ASSERT_NE(destroy, operations.end());
    EXPECT_LT(close, destroy);
    // The search starts at the destruction, so waits before it are allowed and one after it fails
    // the test.
    EXPECT_EQ(std::find(destroy, operations.end(), Operation::kChannelWaitForEvent), operations.end())
        << "no wait begins on a destroyed channel";
    EXPECT_EQ(vantu::win32_test::LiveWindowCount(), windowsBefore);
}

TEST_F(ChannelSessionTest, EachWaitLastsAtMostOneSecond) {
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    // At least one wait must be in the log, or the loop below would check nothing and pass.
    ASSERT_TRUE(vantu::ipc::test::WaitForCalls(Operation::kChannelWaitForEvent, kType, 1, std::chrono::seconds(20)));
    for (const CallRecord& record : vantu::ipc::test::CallLog()) {
        if (record.operation == Operation::kChannelWaitForEvent) {
            // The limit bounds how long the worker can stay inside a single wait before it gets to
            // look at anything else.
            EXPECT_EQ(record.timeoutMs, 1000u);
        }
    }
}

// The worker is held before it begins, and let go only once the destructor
// has begun to wait for it: a destructor that destroyed the channel before
// joining would do so while the worker is held, however long that takes.
TEST_F(ChannelSessionTest, DestructorJoinsTheWorkerThenDestroysTheChannelThenTheWindow) {
    const std::size_t threadsBefore = vantu::win32_test::RunningThreadCount();
    vantu::win32_test::HoldThreadStart();
    auto session = std::make_unique<RecordingSession>(kType);
    ASSERT_TRUE(session->Start());
    const HWND window = session->GetWindowHandle();

    // Both start with values that fail the checks below, so the test also fails if the channel is
    // never destroyed and the hook never records anything.
    std::size_t threadsAtDestroy = SIZE_MAX;
    bool windowAtDestroy = false;
    // The hook looks at threads and window from inside the destroy call, the one moment at which
    // the order of the three steps can be seen.
    vantu::ipc::test::SetCallHook([&](const CallRecord& record) {
        if (record.operation == Operation::kChannelDestroy) {
            threadsAtDestroy = vantu::win32_test::RunningThreadCount();
            windowAtDestroy = IsWindow(window) != FALSE;
        }
    });
    // Taken before the destructor runs, so that only a wait which begins afterwards counts as the
    // join.
    const std::size_t joinsBefore = vantu::win32_test::BlockedThreadWaitCount();
    // A plain bool is enough: only the releaser touches it while that thread runs, and this thread
    // reads it after joining.
    bool joinSeen = false;
    // The destructor blocks this thread while the worker is held, so another thread has to let the
    // worker go.
    std::thread releaser([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // After 20 seconds the worker is released in any case, so a destructor that does not join
        // fails the test instead of leaving it hanging.
        while (!joinSeen && std::chrono::steady_clock::now() < deadline) {
            joinSeen = vantu::win32_test::BlockedThreadWaitCount() > joinsBefore;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        vantu::win32_test::ReleaseThreadStart();
    });
    session.reset();
    releaser.join();
    // The hook refers to locals of this test and must be removed before they go out of scope.
    vantu::ipc::test::SetCallHook(nullptr);

    EXPECT_TRUE(joinSeen) << "the destructor did not wait for the worker";
    EXPECT_EQ(threadsAtDestroy, threadsBefore) << "the worker had not ended before its channel was destroyed";
    EXPECT_TRUE(windowAtDestroy) << "the window outlives the channel";
    EXPECT_FALSE(IsWindow(window));
}

// Windows tell their procedure of the destruction while it runs; by then the
// window must no longer lead to its owner.
TEST_F(ChannelSessionTest, WindowForgetsItsOwnerBeforeItIsDestroyed) {
    // Static because the window procedure is a plain function that can capture nothing. It
    // outlives one run of the test, hence the clearing.
    static std::vector<LONG_PTR> seen;
    seen.clear();
    struct Recorder {
        static LRESULT CALLBACK Procedure(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_DESTROY || message == WM_NCDESTROY) {
                // Reads the owner's place at the moment of the message, as a real window procedure
                // would.
                seen.push_back(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
            }
            return DefWindowProcW(hWnd, message, wParam, lParam);
        }
    };
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &Recorder::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = VANTU_WIDE("VantuScopedWindowTest");
    ASSERT_NE(RegisterClassExW(&windowClass), 0);

    ScopedWindow window;
    window.reset(CreateWindowExW(0, windowClass.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr));
    ASSERT_NE(window.get(), nullptr);
    // Any value other than zero serves as the owner, since it is only compared and not followed.
    SetWindowLongPtrW(window.get(), GWLP_USERDATA, 1234);
    window.reset();
    // One entry for WM_DESTROY and one for WM_NCDESTROY. Had the owner been cleared only after the
    // destruction, both would be 1234.
    EXPECT_EQ(seen, (std::vector<LONG_PTR>{0, 0}));
    // Gives the name back, so that a repeated run in the same process can register it again.
    EXPECT_TRUE(UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance));
}

TEST_F(ChannelSessionTest, WindowClassIsRegisteredForTheExecutableWithFourExtraBytes) {
    // Not started: constructing a session is enough to have the class registered.
    RecordingSession session(kType);
    WNDCLASSEXW registered{};
    ASSERT_TRUE(vantu::win32_test::GetRegisteredClass(VANTU_WIDE("MOSK_IPC_MSG_WIN_CLASS"), GetModuleHandleW(nullptr),
                                                      &registered));
    EXPECT_EQ(registered.cbSize, sizeof(WNDCLASSEXW));
    EXPECT_EQ(registered.style, 0u);
    // Windows of this class deliver their messages to the static procedure, which finds the
    // session through the window's user data.
    EXPECT_EQ(registered.lpfnWndProc, &CChannelSession::WindowProc);
    EXPECT_EQ(registered.cbClsExtra, 0);
    EXPECT_EQ(registered.cbWndExtra, 4);
    EXPECT_EQ(registered.hInstance, GetModuleHandleW(nullptr));
    EXPECT_EQ(registered.hIcon, nullptr);
    EXPECT_EQ(registered.hCursor, nullptr);
    EXPECT_EQ(registered.hbrBackground, nullptr);
    EXPECT_EQ(registered.hIconSm, nullptr);
}

TEST_F(ChannelSessionTest, ManyStartedSessionsDeletedWhileWaiting) {
    // Under the sanitizers this shows that no worker still uses a channel or a
    // session after the destructor has returned.
    for (int i = 0; i < 50; ++i) {
        auto session = std::make_unique<RecordingSession>(kType);
        ASSERT_TRUE(session->Start());
        // Every other session is destroyed with a packet on its way, so the destructor meets idle
        // workers as well as busy ones, possibly with a message still queued.
        if (i % 2 == 0) {
            ASSERT_TRUE(vantu::ipc::test::DeliverPacket(kType, "1_app", i + 1, "x"));
        }
        session.reset();
        // Gives a message left in the queue the chance to be dispatched after its session is gone.
        PumpFor(std::chrono::milliseconds(1));
    }
}

TEST_F(ChannelSessionTest, MessageAfterUserDataIsClearedGoesOnlyToTheDefaultProcedure) {
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    const HWND window = session.GetWindowHandle();
    ASSERT_NE(window, nullptr);
    const LONG_PTR saved = GetWindowLongPtrW(window, GWLP_USERDATA);
    // The window leads to its session through this pointer, and the procedure has no other way to
    // find it.
    EXPECT_EQ(saved, reinterpret_cast<LONG_PTR>(&session));

    // Puts the window into the state it has during its destruction, while the session itself is
    // still alive to notice a stray call.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    vantu::ipc::test::ClearCallLog();
    // Calls the procedure directly, so no pumping is needed. DefWindowProcW returns 0 for messages
    // it does not know.
    EXPECT_EQ(CChannelSession::WindowProc(window, MSG_CHANNEL_DATA, 0, 0), 0);
    EXPECT_EQ(CChannelSession::WindowProc(window, MSG_CHANNEL_DISCONNECT, 0, 0), 0);
    const std::vector<CallRecord> log = vantu::ipc::test::CallLog();
    EXPECT_EQ(CountOf(log, Operation::kChannelGetRecvPacket), 0u);
    EXPECT_EQ(CountOf(log, Operation::kChannelGetDisconnect), 0u);
    // Put back so that the destructor finds the window as the session left it.
    SetWindowLongPtrW(window, GWLP_USERDATA, saved);
}

// One refused call. Each case spoils a single argument and keeps the others valid, so the refusal
// can be traced to that argument.
struct RefusedSend {
    const char* name;
    const char* target;
    const char* data;
    std::uint32_t length;
};

TEST_F(ChannelSessionTest, SendsRefuseNullOrEmptyWithoutCallingTheLibrary) {
    const RefusedSend cases[] = {
        {"null target", nullptr, "x", 1},
        {"null data", "app", nullptr, 1},
        {"zero length", "app", "x", 0},
    };
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    for (const RefusedSend& refused : cases) {
        // Also drops the worker's waits from the log, which go on beside the sends.
        vantu::ipc::test::ClearCallLog();
        EXPECT_EQ(session.Send(refused.target, refused.data, refused.length), 0) << refused.name;
        EXPECT_EQ(session.SendResponse(refused.target, refused.data, refused.length, 5), 0) << refused.name;
        EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kChannelSend), 0u) << refused.name;
        EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kChannelSendResponse), 0u) << refused.name;
    }
}

TEST_F(ChannelSessionTest, SendsPassTheirArgumentsToTheLibrary) {
    RecordingSession session(kType);
    ASSERT_TRUE(session.Start());
    // The payload has a zero byte in the middle, so a send that measured the text itself would
    // pass on only "hi" instead of four bytes.
    EXPECT_NE(session.Send("1_app", "hi\0x", 4), 0);
    EXPECT_NE(session.SendResponse("2_app", "reply", 5, -17), 0);
    // A true result does not mean that the message is out yet, so the test waits for both before
    // it takes them.
    ASSERT_TRUE(vantu::ipc::test::WaitForSent(2, std::chrono::seconds(10)));
    const std::vector<vantu::ipc::test::SentMessage> sent = vantu::ipc::test::TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "1_app");
    // The length is given here as well, because a string made from the literal alone would end at
    // the zero byte.
    EXPECT_EQ(sent[0].payload, std::string("hi\0x", 4));
    EXPECT_FALSE(sent[0].isResponse);
    EXPECT_EQ(sent[0].channelType, kType);
    EXPECT_EQ(sent[1].target, "2_app");
    EXPECT_EQ(sent[1].payload, "reply");
    EXPECT_TRUE(sent[1].isResponse);
    // A negative identifier has to arrive with its sign.
    EXPECT_EQ(sent[1].requestId, -17);
}

TEST_F(ChannelSessionTest, SendWithoutAChannelIsRefusedByTheLibrary) {
    vantu::ipc::test::InjectFailure(vantu::ipc::test::Failure::kChannelCreate);
    RecordingSession session(kType);
    ASSERT_FALSE(session.Start());
    EXPECT_EQ(session.Send("1_app", "x", 1), 0);
    // The session does not check for a channel itself. It passes the call on once and returns the
    // library's 0.
    EXPECT_EQ(CountOf(vantu::ipc::test::CallLog(), Operation::kChannelSend), 1u) << "the library does the refusing";
}

// Each of these runs in a child process of its own, so that no earlier session
// of this test program has registered the window class already.
TEST(ChannelSessionWindowClassTest, RegisteredOnceForAllSessionsOfTheProcess) {
    // In this style the child starts the test program anew and runs only this test, so the class
    // is unregistered when the block begins. A plain fork would inherit the parent's registration.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two sessions live side by side and a third comes after both are gone, so neither a second
    // session nor the end of the last one may lead to another registration. The child reports its
    // result through the exit code.
    EXPECT_EXIT(
        {
            vantu::win32_test::ResetTestControls();
            {
                PlainSession first;
                PlainSession second;
            }
            PlainSession later;
            const bool once = vantu::win32_test::GetCallCounts().registerClass == 1;
            const bool windowMade = later.GetChannelType() == kType && vantu::win32_test::LiveWindowCount() >= 1;
            std::exit(once && windowMade ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChannelSessionWindowClassTest, UnregisteredClassIsRegisteredAgainByTheNextSession) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second session must notice that the class is gone. Two registrations and one removal
    // show that unregistering also resets what the sessions remember about the class.
    EXPECT_EXIT(
        {
            vantu::win32_test::ResetTestControls();
            { PlainSession first; }
            CChannelSession::UnregisterWindowClass();
            { PlainSession second; }
            const vantu::win32_test::CallCounts counts = vantu::win32_test::GetCallCounts();
            std::exit(counts.registerClass == 2 && counts.unregisterClass == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChannelSessionWindowClassTest, FailedRegistrationIsNotUnregisteredAndTheNextSessionTriesAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The count of two includes the attempt that failed. The removal in between must not reach the
    // system, because nothing was registered, and the one live window belongs to the second
    // session.
    EXPECT_EXIT(
        {
            vantu::win32_test::ResetTestControls();
            vantu::win32_test::FailNextRegisterClass(1);
            { PlainSession unlucky; }
            CChannelSession::UnregisterWindowClass();
            const bool nothingUnregistered = vantu::win32_test::GetCallCounts().unregisterClass == 0;
            PlainSession next;
            const bool registeredAgain = vantu::win32_test::GetCallCounts().registerClass == 2 &&
                                         vantu::win32_test::LiveWindowCount() == 1;
            std::exit(nothingUnregistered && registeredAgain ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The name is taken before the session is made, so the class is not the session's to remove. The
// final UnregisterClassW succeeds only if the class is still registered after the session's own
// clean-up.
TEST(ChannelSessionWindowClassTest, ClassAnotherModuleRegisteredOutlivesTheSessions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const WCHAR* const name = VANTU_WIDE("MOSK_IPC_MSG_WIN_CLASS");
            WNDCLASSEXW theirs{};
            theirs.cbSize = sizeof(theirs);
            theirs.lpfnWndProc = &DefWindowProcW;
            theirs.hInstance = GetModuleHandleW(nullptr);
            theirs.lpszClassName = name;
            if (RegisterClassExW(&theirs) == 0) {
                // A code of its own tells a failed preparation apart from a failed check, which
                // exits with 1.
                std::exit(2);
            }
            { PlainSession ours; }
            CChannelSession::UnregisterWindowClass();
            std::exit(UnregisterClassW(name, GetModuleHandleW(nullptr)) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

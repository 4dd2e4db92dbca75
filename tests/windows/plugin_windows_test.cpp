// The loaded plug-in on Windows itself: its windows and window class as the
// system sees them, unloading and loading again, and its debug line as the
// system's OutputDebugStringA hands it to a debugger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "platform/win32.h"
#include "sim/services/host_program_api.h"
#include "tests/support/plugin_harness.h"
#include "tests/support/debug_capture.h"

using namespace std::string_literals;
namespace ipc = vantu::ipc::test;
namespace host = vantu::services::test;

namespace {

constexpr const char* kApp = "1000_weather";
constexpr const wchar_t* kWindowClass = L"MOSK_IPC_MSG_WIN_CLASS";
constexpr const wchar_t* kPluginModule = L"VantuSrv.dll";

// Message-only windows of the plug-in's class in this process. The search
// also finds other processes' windows, such as those of tests running beside
// this one.
std::vector<HWND> OwnSessionWindows() {
    std::vector<HWND> windows;
    HWND window = nullptr;
    // Each hit is passed back as the window to search after, so the loop moves through the matches
    // until none is left.
    while ((window = FindWindowExW(HWND_MESSAGE, window, kWindowClass, nullptr)) != nullptr) {
        DWORD process = 0;
        (void)GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
            windows.push_back(window);
        }
    }
    return windows;
}

// Gives the module whose image contains the address, or null if there is none. The reference count
// is left alone, so looking the plug-in up cannot keep it loaded through a later reload. The
// address flag makes the name parameter an address, hence the cast.
HMODULE ModuleAt(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}

// The lowest TLS index no one holds: TlsAlloc hands out the lowest free one,
// so an index a module took and never gave back moves it up.
DWORD LowestFreeTlsIndex() {
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) {
        (void)TlsFree(index);
    }
    // The index has already been given back, so the number is good for comparing and not for use
    // as a slot.
    return index;
}

// Reads the size from the headers of the mapped image: the DOS header gives the offset of the NT
// headers, which hold the span of the image in memory. The module must still be loaded when this
// is called.
std::size_t ImageSize(HMODULE module) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

// Sets up one contact for the plug-in to serve and listens to the debug output. The capture is
// declared before the plug-in harness, so it is destroyed after it and still stands while the
// harness goes down.
class PluginWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::SetSelfUin(10001);
        host::SetContacts({{10001, L"Ann", std::nullopt}});
        ASSERT_TRUE(m_debug.installed());
    }

    // Runs before the members are destroyed, so host objects must have been released by the
    // plug-in's own shutdown and not by the harness's destructor.
    void TearDown() override { EXPECT_EQ(host::LiveObjectCount(), 0) << "a host object was not released"; }

    // A full round trip through the plug-in, used to show that it works after each way of starting
    // it. The reply carries a closing NUL, so "Ann" arrives as 4 bytes.
    void ExpectRequestServed() {
        const Exchange exchange = m_plugin.Request(kApp, "app://host/demo/getnickname.fun?uin=10001");
        ASSERT_EQ(exchange.sent.size(), 1u);
        EXPECT_EQ(exchange.sent.front().payload, "Ann"s + '\0');
    }

    vantu::test::DebugCapture m_debug;
    PluginHarness m_plugin;
};

TEST_F(PluginWindowsTest, StartUpNamesTheEndpointAfterTheProcessIdAndMakesTwoMessageOnlyWindows) {
    // With none beforehand, the two windows found later must come from this start.
    ASSERT_TRUE(OwnSessionWindows().empty());
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_EQ(PluginHarness::StartedEndpointName(), "Vantu_" + std::to_string(GetCurrentProcessId()));

    const auto windows = OwnSessionWindows();
    ASSERT_EQ(windows.size(), 2u) << "one message-only window per session";
    for (HWND window : windows) {
        // Windows delivers a window's messages on the thread that created it, so the owner decides
        // where the session's messages are handled.
        EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId()) << "owned by the UI thread";
        EXPECT_NE(GetWindowLongPtrW(window, GWLP_USERDATA), 0) << "the window knows its session";
        EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)), GetModuleHandleW(nullptr));
    }
    ExpectRequestServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    EXPECT_TRUE(OwnSessionWindows().empty());
}

TEST_F(PluginWindowsTest, WindowClassBelongsToTheProgramWhileRunningAndIsGoneAfterShutDown) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    WNDCLASSEXW windowClass{};
    // The system reads the size field to tell which form of the structure it was given, so it is
    // filled in before the call.
    windowClass.cbSize = sizeof(windowClass);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &windowClass));
    EXPECT_EQ(windowClass.style, 0u);
    EXPECT_EQ(windowClass.cbClsExtra, 0);
    EXPECT_EQ(windowClass.cbWndExtra, 4);
    EXPECT_EQ(windowClass.hInstance, GetModuleHandleW(nullptr)) << "registered for the executable, not the plug-in";
    EXPECT_EQ(windowClass.hIcon, nullptr);
    EXPECT_EQ(windowClass.hCursor, nullptr);
    EXPECT_EQ(windowClass.hbrBackground, nullptr);
    EXPECT_EQ(windowClass.lpszMenuName, nullptr);
    // The instance handle and the procedure point to different modules: the class is registered
    // under the executable, yet its code lies in the plug-in. Unloading the plug-in therefore
    // would not make the class go away by itself.
    EXPECT_EQ(ModuleAt(reinterpret_cast<const void*>(windowClass.lpfnWndProc)), GetModuleHandleW(kPluginModule))
        << "the window procedure lies in the plug-in";
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    // The class would outlive the plug-in's code otherwise.
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &windowClass));
}

// The user data each session window held when the system told it of its
// destruction, read by a procedure put in front of the plug-in's.
std::vector<LONG_PTR> g_userDataAtDestroy;
// One variable serves both windows, because they share a class and so had the same procedure
// before it was replaced.
WNDPROC g_pluginProcedure = nullptr;

// Notes the user data before passing the message on, so the plug-in's procedure has no chance to
// clear it first and hide a session pointer that was still set.
LRESULT CALLBACK WatchDestruction(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY || message == WM_NCDESTROY) {
        g_userDataAtDestroy.push_back(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    return CallWindowProcW(g_pluginProcedure, window, message, wParam, lParam);
}

TEST_F(PluginWindowsTest, SessionWindowsForgetTheirSessionBeforeTheyAreDestroyed) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    g_userDataAtDestroy.clear();
    for (HWND window : OwnSessionWindows()) {
        // The call returns the procedure it replaced, and null would mean that it failed. Without
        // that value the watcher would have nothing to forward to.
        g_pluginProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchDestruction)));
        ASSERT_NE(g_pluginProcedure, nullptr);
    }
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    // Two windows with two messages each make four entries. Zero in all of them means that a
    // message arriving during destruction finds no session to reach.
    EXPECT_EQ(g_userDataAtDestroy, (std::vector<LONG_PTR>{0, 0, 0, 0})) << "WM_DESTROY and WM_NCDESTROY of both";
}

TEST_F(PluginWindowsTest, SecondStartUpMakesNoWindowAndShutDownLeavesNone) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_EQ(m_plugin.StartUp(), 1);
    // Still two windows and not four, although both starts reported success.
    EXPECT_EQ(OwnSessionWindows().size(), 2u);
    ExpectRequestServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    EXPECT_TRUE(OwnSessionWindows().empty());
}

TEST_F(PluginWindowsTest, ClassAnotherModuleRegisteredOutlivesShutDown) {
    WNDCLASSEXW theirs{};
    theirs.cbSize = sizeof(theirs);
    theirs.lpfnWndProc = &DefWindowProcW;
    theirs.hInstance = GetModuleHandleW(nullptr);
    theirs.lpszClassName = kWindowClass;
    // Registered before the start and under the same instance handle, so the name is already taken
    // when the plug-in comes to need the class.
    ASSERT_NE(RegisterClassExW(&theirs), 0);
    ASSERT_EQ(m_plugin.StartUp(), 1);
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    // Unregistering succeeds only while the class exists and no window of it is left, so this also
    // shows that the session windows are gone. It clears the name for later tests in this process
    // as well.
    EXPECT_TRUE(UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr))) << "the other module's class is still there";
}

TEST_F(PluginWindowsTest, LoadedAgainAtAnotherAddressTheNewCopyServesRequests) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    ExpectRequestServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);

    void* const firstBase = GetModuleHandleW(kPluginModule);
    ASSERT_NE(firstBase, nullptr);
    // Read while the first copy is still mapped, as its headers disappear with it.
    const std::size_t firstSize = ImageSize(static_cast<HMODULE>(firstBase));
    void* reserved = nullptr;
    // Holding the old address range makes the second copy load elsewhere, so
    // anything left pointing into the first copy would now fault.
    m_plugin.Reload([&] {
        // This callback runs between the unload and the next load, the one moment when the old
        // range is free to be taken.
        EXPECT_EQ(GetModuleHandleW(kPluginModule), nullptr) << "the plug-in was really unloaded";
        // Reserving without access takes the addresses but no memory, and a read, write or call
        // into the range faults.
        reserved = VirtualAlloc(firstBase, firstSize, MEM_RESERVE, PAGE_NOACCESS);
    });
    ASSERT_NE(reserved, nullptr) << "the first copy's address range could not be held";
    EXPECT_NE(static_cast<void*>(GetModuleHandleW(kPluginModule)), firstBase);

    ASSERT_EQ(m_plugin.StartUp(), 1);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &windowClass));
    // The procedure must lie in the copy loaded now. A class left over from the first copy would
    // point into the reserved range instead.
    EXPECT_EQ(ModuleAt(reinterpret_cast<const void*>(windowClass.lpfnWndProc)), GetModuleHandleW(kPluginModule));
    EXPECT_EQ(OwnSessionWindows().size(), 2u);
    ExpectRequestServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    // Releasing a reservation takes its base address and a size of 0, which frees the whole range.
    EXPECT_TRUE(VirtualFree(reserved, 0, MEM_RELEASE));
}

// Windows has some 1,088 TLS indexes per process; a copy of the plug-in that
// keeps one after it is unloaded ends a host that reloads it often enough.
TEST_F(PluginWindowsTest, UnloadedCopiesGiveBackEveryTlsIndex) {
    // A first run and reload: the libraries beside the plug-in take what they
    // take once on first use before the probe.
    ASSERT_EQ(m_plugin.StartUp(), 1);
    ExpectRequestServed();
    EXPECT_EQ(m_plugin.ShutDown(), 1);
    m_plugin.Reload();
    // Measured with a freshly loaded, unstarted copy in place. The last check is made in the same
    // state, so whatever a loaded copy holds counts equally in both.
    const DWORD lowestFree = LowestFreeTlsIndex();
    ASSERT_NE(lowestFree, TLS_OUT_OF_INDEXES);

    for (int load = 0; load < 4; ++load) {
        // Rounds 0 and 2 start and stop the copy before it is unloaded, while rounds 1 and 3
        // unload one that never ran, so a leak on either path would raise the index.
        if (load % 2 == 0) {
            ASSERT_EQ(m_plugin.StartUp(), 1);
            ExpectRequestServed();
            EXPECT_EQ(m_plugin.ShutDown(), 1);
        }
        m_plugin.Reload();
    }
    EXPECT_EQ(LowestFreeTlsIndex(), lowestFree) << "an unloaded copy kept a TLS index";
}

TEST_F(PluginWindowsTest, NotifyWritesItsDebugLineByteForByte) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    const std::string head = "CVantuSrvSession::Notify:  pszAppName = "s + kApp + ";  pszMsg = ";
    const std::string longMessage(2000, 'm');
    struct Case {
        const char* name;
        const char* app;
        std::string message;
        std::string line;  // without the NUL that ends it
    };
    // The head for this app is 64 bytes long, so the cut line keeps 1023 - 64 = 959 of the 2000
    // letters and loses the closing "; " and newline. The percent case would come out changed if
    // the message were used as a format string.
    const Case cases[] = {
        {"one byte each", "a", "b", "CVantuSrvSession::Notify:  pszAppName = a;  pszMsg = b; \n"},
        {"high bytes pass unchanged", kApp, "caf\xC3\xA9 \x7F", head + "caf\xC3\xA9 \x7F; \n"},
        {"a percent sign is not a format", kApp, "100% %s %n", head + "100% %s %n; \n"},
        {"a long line is cut to 1023 bytes", kApp, longMessage, head + std::string(1023 - head.size(), 'm')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_plugin.Notify(c.app, c.message.c_str(), static_cast<std::uint32_t>(c.message.size())), 0);
        // Taken straight after the call without waiting, so the line must have been written by the
        // time Notify returns. Taking it also empties the capture for the next case.
        EXPECT_EQ(m_debug.Take(), std::vector<std::string>{c.line + '\0'}) << c.name;
        // The message may leave after Notify has returned, so the test waits for it before taking
        // what was sent.
        ASSERT_TRUE(ipc::WaitForSent(1, PluginHarness::kPatience)) << c.name;
        const auto sent = ipc::TakeSent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // The cut applies to the debug line alone, and the payload has no NUL added, unlike the
        // reply to a request.
        EXPECT_EQ(sent.front().payload, c.message) << c.name << ": the whole message is sent";
    }
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

TEST_F(PluginWindowsTest, NotifyFromAnotherThreadWritesOneLinePerCall) {
    ASSERT_EQ(m_plugin.StartUp(), 1);
    constexpr int kCalls = 50;
    std::thread notifier = m_plugin.NotifyTicksFromAnotherThread(kCalls);
    // Joined before the lines are taken, so all 50 calls are finished and the count is final.
    notifier.join();
    const auto lines = m_debug.Take();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        // The ticks run from 0 to 49 in the order of the calls, so a lost, doubled or mixed line
        // would fail at its index.
        EXPECT_EQ(lines[i], "CVantuSrvSession::Notify:  pszAppName = 2000_clock;  pszMsg = tick " +
                                std::to_string(i) + "; \n" + '\0');
    }
    EXPECT_EQ(m_plugin.ShutDown(), 1);
}

}  // namespace

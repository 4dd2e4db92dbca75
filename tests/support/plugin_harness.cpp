/*
 * Loads the plug-in as a shared library and drives its exported functions against simulated IPC
 * and services. Request delivers a packet, pumps this thread's messages until the plug-in has
 * given the packet back, and returns the replies and service calls that came of it. Completion is
 * judged from the simulator's call log, which also supplies the trace for a failure text. The
 * function pointers are valid only between Load and Unload.
 */
#include "tests/support/plugin_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/win32.h"
#if defined(_WIN32)
#  include "tests/support/module_path.h"
#else
#  include <dlfcn.h>

#  include "platform/posix/test_controls.h"
#endif

namespace {

// A missing export is recorded as a test failure and gives null, so the remaining lookups still
// run and report their own.
template <typename Function>
Function LoadSymbol(void* library, const char* name) {
#if defined(_WIN32)
    void* const symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    void* const symbol = dlsym(library, name);
#endif
    if (symbol == nullptr) {
        ADD_FAILURE() << "the plug-in does not export " << name;
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

// The resets come before Load, so plug-in code that runs while the library is loading already
// meets the reset state.
PluginHarness::PluginHarness() {
    EXPECT_TRUE(vantu::ipc::test::Reset(vantu::ipc::test::Transport::kInProcess));
    vantu::services::test::Reset();
#if !defined(_WIN32)
    vantu::win32_test::ResetTestControls();
#endif
    Load();
}

// The plug-in is shut down while its code is still loaded, and only if the test left it running.
PluginHarness::~PluginHarness() {
    if (m_running) {
        (void)ShutDown();
    }
    Unload();
#if !defined(_WIN32)
    vantu::win32_test::StopDebugCapture();
#endif
}

// Fatal assertions need a function that returns void, which a constructor is not. One that fails
// here leaves Load before any symbol is looked up.
void PluginHarness::Load() {
#if defined(_WIN32)
    // By full path, as a host loads its plug-ins, from beside this program.
    const std::wstring path = vantu::test::PathBesideProgram(VANTUSRV_PLUGIN_FILE);
    m_library = LoadLibraryW(path.c_str());
    ASSERT_NE(m_library, nullptr) << "LoadLibraryW failed with error " << GetLastError();
#else
    // RTLD_NOW makes an unresolved symbol fail here rather than at its first call, and RTLD_LOCAL
    // keeps the plug-in's symbols from resolving those of libraries loaded later.
    m_library = dlopen(VANTUSRV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
#endif
    m_startUp = LoadSymbol<decltype(m_startUp)>(m_library, "StartUp");
    m_shutDown = LoadSymbol<decltype(m_shutDown)>(m_library, "ShutDown");
    m_notify = LoadSymbol<decltype(m_notify)>(m_library, "Notify");
}

// Does nothing when no library is loaded, so the destructor may call it after a failed Load.
void PluginHarness::Unload() {
    if (m_library != nullptr) {
#if defined(_WIN32)
        EXPECT_TRUE(FreeLibrary(static_cast<HMODULE>(m_library))) << "FreeLibrary failed with error " << GetLastError();
#else
        EXPECT_EQ(dlclose(m_library), 0) << dlerror();
#endif
        m_library = nullptr;
    }
}

// Does not call ShutDown itself and leaves m_running as it was.
void PluginHarness::Reload(const std::function<void()>& whileUnloaded) {
    Unload();
    if (whileUnloaded) {
        whileUnloaded();
    }
    Load();
}

std::int32_t PluginHarness::StartUp() {
    // Set before the call and whatever it returns, so the destructor also shuts down after a
    // StartUp that failed.
    m_running = true;
    return m_startUp();
}

std::int32_t PluginHarness::ShutDown() {
    m_running = false;
    return m_shutDown();
}

std::int32_t PluginHarness::Notify(const char* appName, const char* message, std::uint32_t length) const {
    return m_notify(appName, message, length);
}

// Takes the first startup in the log, so a later start in the same test does not change the
// answer.
std::string PluginHarness::StartedEndpointName() {
    const std::vector<vantu::ipc::test::CallRecord> log = vantu::ipc::test::CallLog();
    const auto startup = std::find_if(log.begin(), log.end(), [](const vantu::ipc::test::CallRecord& record) {
        return record.operation == vantu::ipc::test::Operation::kIPCStartup;
    });
    return startup == log.end() ? std::string() : startup->target;
}

std::thread PluginHarness::NotifyTicksFromAnotherThread(int count) const {
    // The thread uses this harness, so the caller must join it before the harness is destroyed or
    // the library unloaded. A count of 3 sends "tick 0" to "tick 2"; zero sends nothing.
    return std::thread([this, count] {
        for (int i = 0; i < count; ++i) {
            const std::string message = "tick " + std::to_string(i);
            (void)Notify("2000_clock", message.c_str(), static_cast<std::uint32_t>(message.size()));
        }
    });
}

// Dispatches one message a round, so the plug-in's window procedures run on this thread and done
// is asked again after each. The deadline is checked every round, so a steady stream of messages
// cannot keep the loop going, and done gets a last look when it has passed.
bool PluginHarness::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        MSG message{};
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            (void)DispatchMessageW(&message);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Counts over the whole log and every channel, so callers compare it with an earlier count.
std::size_t PluginHarness::PacketsGivenBack() const {
    const auto log = vantu::ipc::test::CallLog();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& record) {
        return record.operation == vantu::ipc::test::Operation::kDestroySharePacket;
    }));
}

const void* PluginHarness::ImageAddress() const { return reinterpret_cast<const void*>(m_startUp); }

namespace {

// first is the log's size at an earlier moment; the records from that index on are the ones made
// since.
std::string CallsSince(std::size_t first) {
    // A worker that still waits but never saw the packet, one that stopped
    // waiting, and a message that never reached the window each leave a
    // different trace here.
    const auto log = vantu::ipc::test::CallLog();
    std::size_t waits = 0;
    std::size_t fetches = 0;
    for (std::size_t i = first; i < log.size(); ++i) {
        if (log[i].channelType != kRequestChannelType) {
            continue;
        }
        waits += log[i].operation == vantu::ipc::test::Operation::kChannelWaitForEvent ? 1 : 0;
        fetches += log[i].operation == vantu::ipc::test::Operation::kChannelGetRecvPacket ? 1 : 0;
    }
    std::string calls = "the request channel was waited on " + std::to_string(waits) + " times and fetched from " +
                        std::to_string(fetches) + " times";
#if defined(_WIN32)
    // A window the system took away loses every message posted to it.
    std::size_t windows = 0;
    // Passing the last window found continues the search behind it; starting from null each time
    // would find the same window forever.
    for (HWND window = nullptr;
         (window = FindWindowExW(HWND_MESSAGE, window, L"MOSK_IPC_MSG_WIN_CLASS", nullptr)) != nullptr;) {
        ++windows;
    }
    calls += ", and " + std::to_string(windows) + " of the plug-in's windows exist";
#endif
    return calls;
}

}  // namespace

Exchange PluginHarness::Request(std::string_view sender, std::string_view url, std::int32_t requestId) {
    vantu::services::test::ClearCallLog();
    (void)vantu::ipc::test::TakeSent();
    // Both numbers are taken before the delivery, because the plug-in's worker may act on the
    // packet at once. With 4 packets given back so far, the wait is for the fifth.
    const std::size_t handled = PacketsGivenBack() + 1;
    const std::size_t callsBefore = vantu::ipc::test::CallLog().size();
    if (!vantu::ipc::test::DeliverPacket(kRequestChannelType, sender, requestId, url)) {
        ADD_FAILURE() << "the request channel did not take " << Printable(url);
        return {};
    }
    if (!PumpUntil([&] { return PacketsGivenBack() >= handled; })) {
        ADD_FAILURE() << "the plug-in did not handle " << Printable(url) << "; since the delivery "
                      << CallsSince(callsBefore);
    }
    // Replies are collected once the packet was given back, so one sent after that would not be in
    // this exchange. After a timeout this still returns whatever was sent.
    return {vantu::ipc::test::TakeSent(), vantu::services::test::CallLog()};
}

Exchange RequestExpectingNoReply(PluginHarness& harness, std::string_view sender, std::string_view url) {
    Exchange exchange = harness.Request(sender, url, 41);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(exchange.sent.empty()) << Printable(url) << " was answered with "
                                       << Printable(exchange.sent.front().payload);
    // Silence alone could also mean a plug-in that stopped working. An answered control request
    // rules that out, and its different id, 42 after 41, shows that the answer is not a late one
    // to the first request.
    const Exchange control = harness.Request(sender, "app://host/demo/getinfo.fun", 42);
    EXPECT_EQ(control.sent.size(), 1u) << "the control request after " << Printable(url) << " was not answered";
    if (!control.sent.empty()) {
        EXPECT_EQ(control.sent.front().requestId, 42);
    }
    return exchange;
}

std::string Printable(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        // A plain char may be signed, and a byte such as 0xE9 would then be negative and fail the
        // range checks and the two-digit format.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte == '"') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Room for the backslash, the x, two digits and the terminating NUL: a line feed
            // becomes \x0A.
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

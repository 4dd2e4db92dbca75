/*
 * Exercises thread creation, waiting, exit codes, ids and stack sizes through the Win32 calls. The
 * small procedures at the top each report through their exit code or through memory the test
 * passes in, so a test waits for the thread before reading plain results. Handles come back as
 * integers and are checked, converted, waited on and closed. A process-wide start gate and
 * injected failures make otherwise timing-dependent cases repeatable, and the fixture resets both
 * around each test.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <set>
#include <thread>
#include <utility>

#include "platform/posix/test_controls.h"
#include "platform/win32.h"

namespace {

namespace wt = vantu::win32_test;

// Flags passed between a test and its thread. It must outlive the thread, so tests that keep it on
// the stack wait for the thread before returning.
struct Shared {
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> stop{false};
    std::atomic<DWORD> idInside{0};
    // A plain unsigned because its address is passed to _beginthreadex as the id output. The
    // thread reads it after that write, and the test reads it after the wait.
    unsigned idWritten = 0;
    std::atomic<bool> idWrittenBeforeStart{false};
};

unsigned ReturnsSeven(void*) { return 7; }

// Sets entered first, so a test can tell that the procedure is running, then polls once a
// millisecond until released. Exit code 3 marks a normal end.
unsigned WaitsForRelease(void* raw) {
    auto* shared = static_cast<Shared*>(raw);
    shared->entered = true;
    while (!shared->release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 3;
}

unsigned RecordsId(void* raw) {
    auto* shared = static_cast<Shared*>(raw);
    shared->idInside = GetCurrentThreadId();
    // The creator wrote the id before this procedure began.
    shared->idWrittenBeforeStart = shared->idWritten == shared->idInside;
    return 0;
}

// The stack size the running thread was given, as the system reports it.
unsigned RecordsStackSize(void* raw) {
    pthread_attr_t attributes;
    // Stays 0 if the attributes cannot be read, which then fails the lower bounds in the stack
    // size test.
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        (void)pthread_attr_getstacksize(&attributes, &size);
        // The attributes are initialised only by a successful query, so they are destroyed only in
        // this branch.
        pthread_attr_destroy(&attributes);
    }
    *static_cast<std::size_t*>(raw) = size;
    return 0;
}

unsigned RecordsProcessId(void* raw) {
    *static_cast<DWORD*>(raw) = GetCurrentProcessId();
    return 0;
}

// The exit code records what stop held when the procedure ran: 1 if it was already set, 2 if not.
unsigned ReportsStop(void* raw) {
    auto* shared = static_cast<Shared*>(raw);
    shared->entered = true;
    return shared->stop ? 1 : 2;
}

// Rules out 0, which refused and injected calls return, and -1, which has the same bits as
// INVALID_HANDLE_VALUE.
bool ValidHandle(std::uintptr_t handle) { return handle != 0 && handle != static_cast<std::uintptr_t>(-1); }
HANDLE AsHandle(std::uintptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

class PlatformThreadTest : public ::testing::Test {
protected:
    void SetUp() override { wt::ResetTestControls(); }
    void TearDown() override { wt::ResetTestControls(); }

    // A thread of ReportsStop begun while the start gate holds.
    static std::uintptr_t BeginHeldAtTheStartGate(Shared& shared) {
        // The gate must be held before the thread is created, or the procedure could run at once.
        // The caller has to open it again before an INFINITE wait, which would otherwise not
        // return.
        wt::HoldThreadStart();
        return _beginthreadex(nullptr, 0, ReportsStop, &shared, 0, nullptr);
    }
};

TEST_F(PlatformThreadTest, WaitReportsTheEndAndTheExitCode) {
    unsigned id = 0;
    const auto handle = _beginthreadex(nullptr, 0, ReturnsSeven, nullptr, 0, &id);
    ASSERT_TRUE(ValidHandle(handle));
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    // The handle stays valid, and signalled, until it is closed.
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(AsHandle(handle), &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
    // A second close is refused, and so are the wait and the exit code query below: a closed
    // handle no longer names the thread.
    EXPECT_FALSE(CloseHandle(AsHandle(handle)));
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), 0), WAIT_FAILED);
    EXPECT_FALSE(GetExitCodeThread(AsHandle(handle), &exitCode));
}

TEST_F(PlatformThreadTest, WaitTimesOutWhileTheThreadRuns) {
    Shared shared;
    const auto handle = _beginthreadex(nullptr, 0, WaitsForRelease, &shared, 0, nullptr);
    ASSERT_TRUE(ValidHandle(handle));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // A zero timeout polls and returns at once. The count below is still 1 after two timed-out
    // waits, so the poll was not counted as blocking.
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), 0), WAIT_TIMEOUT);
    EXPECT_EQ(wt::BlockedThreadWaitCount(), 1u) << "only a wait with a timeout on a running thread blocks";
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(AsHandle(handle), &exitCode));
    // The query succeeds on a running thread but yields STILL_ACTIVE; the real code, 3, can be
    // read after the thread ends.
    EXPECT_EQ(exitCode, STILL_ACTIVE);
    shared.release = true;
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(AsHandle(handle), &exitCode));
    EXPECT_EQ(exitCode, 3u);
    // Sampled afresh, so the next check holds whether or not the INFINITE wait above was counted.
    const std::size_t blocked = wt::BlockedThreadWaitCount();
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), 30), WAIT_OBJECT_0);
    EXPECT_EQ(wt::BlockedThreadWaitCount(), blocked) << "a wait on an ended thread does not block";
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
}

TEST_F(PlatformThreadTest, ClosingTheHandleOfARunningThreadLetsItRun) {
    static Shared shared;  // Outlives the detached thread.
    const auto handle = _beginthreadex(nullptr, 0, WaitsForRelease, &shared, 0, nullptr);
    ASSERT_TRUE(ValidHandle(handle));
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
    // With the handle closed there is nothing left to wait on, so the flag is polled to learn that
    // the procedure began.
    while (!shared.entered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shared.release = true;
}

TEST_F(PlatformThreadTest, IdIsWrittenBeforeTheProcedureRuns) {
    Shared shared;
    // With the gate held, _beginthreadex returns and has stored the id before the procedure can
    // compare it with its own.
    wt::HoldThreadStart();
    const auto handle = _beginthreadex(nullptr, 0, RecordsId, &shared, 0, &shared.idWritten);
    ASSERT_TRUE(ValidHandle(handle));
    wt::ReleaseThreadStart();
    ASSERT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(shared.idWrittenBeforeStart);
    EXPECT_EQ(shared.idInside.load(), shared.idWritten);
    EXPECT_NE(shared.idWritten, GetCurrentThreadId());
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
}

TEST_F(PlatformThreadTest, StartGateHoldsTheProcedureUntilReleased) {
    Shared shared;
    const auto handle = BeginHeldAtTheStartGate(shared);
    ASSERT_TRUE(ValidHandle(handle));
    // ReportsStop has no loop of its own, so a timeout after 50 ms means that the gate is holding
    // it.
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), 50), WAIT_TIMEOUT);
    EXPECT_FALSE(shared.entered);
    // Set before the gate opens, so the procedure must see it and return 1. A result of 2 would
    // mean it had run too early.
    shared.stop = true;
    wt::ReleaseThreadStart();
    ASSERT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(AsHandle(handle), &exitCode));
    EXPECT_EQ(exitCode, 1u);
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
}

TEST_F(PlatformThreadTest, ResetReleasesTheStartGate) {
    Shared shared;
    const auto handle = BeginHeldAtTheStartGate(shared);
    ASSERT_TRUE(ValidHandle(handle));
    // Takes the place of ReleaseThreadStart: the INFINITE wait below returns because the reset
    // opens the gate too.
    wt::ResetTestControls();
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
}

TEST_F(PlatformThreadTest, CreationFlagsAreRefused) {
    unsigned id = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, ReturnsSeven, nullptr, 4 /* CREATE_SUSPENDED */, &id), 0u);
    // A refused call leaves no thread id behind.
    EXPECT_EQ(id, 0u);
}

TEST_F(PlatformThreadTest, InjectedFailuresCreateNoThread) {
    // The budget drops by one with each call: two calls return 0 and the third creates a thread.
    wt::FailNextBeginThreadEx(2);
    EXPECT_EQ(_beginthreadex(nullptr, 0, ReturnsSeven, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(_beginthreadex(nullptr, 0, ReturnsSeven, nullptr, 0, nullptr), 0u);
    const auto handle = _beginthreadex(nullptr, 0, ReturnsSeven, nullptr, 0, nullptr);
    ASSERT_TRUE(ValidHandle(handle));
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
}

// Starts a thread with the requested stack size, 0 meaning the default, and returns the size it
// saw. The thread writes into a local, so the wait must come before the return. A failed creation
// is reported and gives 0; EXPECT is used because ASSERT needs a void function.
std::size_t StackSizeOfAThreadAskingFor(unsigned requested) {
    std::size_t size = 0;
    const auto handle = _beginthreadex(nullptr, requested, RecordsStackSize, &size, 0, nullptr);
    EXPECT_TRUE(ValidHandle(handle)) << requested;
    if (ValidHandle(handle)) {
        EXPECT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(AsHandle(handle)));
    }
    return size;
}

// The default stack is megabytes, so a size that was dropped shows. A size
// below the system's least is raised to it rather than refused. Sanitizers
// may add room of their own, so the bound above is the default.
TEST_F(PlatformThreadTest, ExplicitStackSizeIsHonoured) {
    constexpr unsigned kRequested = 256 * 1024;
    // The lower bounds allow one page less than requested. With 4096-byte pages, the request for
    // 262144 bytes must yield at least 258048.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t byDefault = StackSizeOfAThreadAskingFor(0);
    // The default must exceed 512 KiB, twice the explicit request, or staying below it would prove
    // little.
    ASSERT_GT(byDefault, 2 * std::size_t{kRequested}) << "the default stack is too small to tell the sizes apart";
    for (const auto& [requested, least] : {std::pair<unsigned, std::size_t>{kRequested, kRequested - page},
                                           std::pair<unsigned, std::size_t>{1, PTHREAD_STACK_MIN - page}}) {
        const std::size_t size = StackSizeOfAThreadAskingFor(requested);
        EXPECT_GE(size, least) << "asked for " << requested;
        EXPECT_LT(size, byDefault) << "asked for " << requested;
    }
}

TEST_F(PlatformThreadTest, ThreadIdsAreNonzeroAndUnique) {
    std::set<DWORD> ids{GetCurrentThreadId()};
    EXPECT_EQ(GetCurrentThreadId(), *ids.begin());
    for (int i = 0; i < 8; ++i) {
        DWORD id = 0;
        std::thread([&] { id = GetCurrentThreadId(); }).join();
        EXPECT_NE(id, 0u);
        // insert returns false for an id already in the set. Each thread has ended before the next
        // starts, so this also catches an id that is reused straight away.
        EXPECT_TRUE(ids.insert(id).second);
    }
    EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(PlatformThreadTest, InvalidHandlesFail) {
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST_F(PlatformThreadTest, SleepWaitsAtLeastTheTime) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    Sleep(0);
}

TEST_F(PlatformThreadTest, ProcessIdIsThatOfTheProcess) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    // Asked from a second thread as well, where an id that belonged to the thread would differ
    // from getpid().
    DWORD seenByAnotherThread = 0;
    const auto handle = _beginthreadex(nullptr, 0, RecordsProcessId, &seenByAnotherThread, 0, nullptr);
    ASSERT_TRUE(ValidHandle(handle));
    EXPECT_EQ(WaitForSingleObject(AsHandle(handle), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(AsHandle(handle)));
    EXPECT_EQ(seenByAnotherThread, static_cast<DWORD>(getpid()));
}

}  // namespace

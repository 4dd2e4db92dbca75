// Every failure the stand-in host can inject into the plug-in's calls, one row
// each, driven through the loaded plug-in's exports: what the fault must lead
// to, and that the plug-in serves again once the fault is gone. On Windows the
// Win32 calls are the system's own, so the rows that fail them run on POSIX
// only, where the Win32 layer is ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/ipc.h"
#include "host/services.h"
#include "platform/win32.h"
#include "sim/services/host_program_api.h"
#include "tests/support/plugin_harness.h"
#if defined(_WIN32)
#  include "tests/support/debug_capture.h"
#else
#  include "platform/posix/test_controls.h"
#endif

using namespace std::string_literals;
namespace ipc = vantu::ipc::test;
namespace host = vantu::services::test;
#if !defined(_WIN32)
namespace win32 = vantu::win32_test;
#endif

namespace {

// The debug lines the process writes and the windows it has, read from the
// POSIX backend's controls or, on Windows, from the system.
#if defined(_WIN32)
class ProcessWatch {
public:
    [[nodiscard]] bool ready() const noexcept { return m_debug.installed(); }
    [[nodiscard]] std::vector<std::string> TakeDebugLines() { return m_debug.Take(); }
    // Drops the lines so far; nothing is injected into the system's calls.
    void Reset() { (void)m_debug.Take(); }

    // This process's message-only windows: the search also finds those of
    // other processes, such as tests running beside this one.
    [[nodiscard]] static std::size_t LiveWindowCount() {
        std::size_t count = 0;
        HWND window = nullptr;
        while ((window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) != nullptr) {
            DWORD process = 0;
            (void)GetWindowThreadProcessId(window, &process);
            count += process == GetCurrentProcessId() ? 1 : 0;
        }
        return count;
    }

private:
    vantu::test::DebugCapture m_debug;
};
#else
class ProcessWatch {
public:
    ProcessWatch() { win32::StartDebugCapture(); }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ~ProcessWatch() { win32::StopDebugCapture(); }

    [[nodiscard]] static bool ready() noexcept { return true; }
    [[nodiscard]] static std::vector<std::string> TakeDebugLines() { return win32::TakeDebugCapture(); }
    // Drops the lines so far and every failure injected into the backend.
    static void Reset() {
        win32::ResetTestControls();  // also ends the capture
        win32::StartDebugCapture();
    }
    [[nodiscard]] static std::size_t LiveWindowCount() { return win32::LiveWindowCount(); }
};
#endif

constexpr const char* kApp = "1000_weather";
constexpr std::uint32_t kAppNumber = 1000;
constexpr std::int32_t kRequestId = 77;

const std::string kGetInfo = "app://host/demo/getinfo.fun";
const std::string kSetConfig = "app://host/demo/setappconfig.fun?theme=2";
const std::string kGetConfig = "app://host/demo/getappconfig.fun?field=theme";

std::string InfoReply(const std::string& longNickname) {
    return R"({"key":"0123456789abcdef0123456789ABCDEF","longnickname":")" + longNickname +
           R"(","nickname":"Ann","uin":"10001"})" + '\0';
}
const std::string kInfo = InfoReply("Ann of the hills");
const std::string kInfoWithoutLongNickname = InfoReply("");
const std::string kSucceeded = R"({"succeed":true})";
const std::string kFailed = R"({"succeed":false})";
const std::string kStoredTheme = R"({"succeed":true,"theme":1})";

void SetHostState() {
    host::SetSelfUin(10001);
    host::SetSignature(VANTU_WIDE("0123456789abcdef0123456789ABCDEF"));
    host::SetContacts({{10001, VANTU_WIDE("Ann"), vantu::services::WideString(VANTU_WIDE("Ann of the hills"))}});
    (void)host::WriteStore(kAppNumber, "theme", VANTU_WIDE("1"));  // the in-memory store always takes it
}

// What the row does to the running plug-in.
struct Stimulus {
    enum class Kind { kPacket, kNotify, kDisconnect, kWaits } kind;
    std::uint32_t channel = kRequestChannelType;
    std::string text;  // the request's payload, or the notification
    std::vector<std::int32_t> waits;
};

Stimulus Request(const std::string& url, std::uint32_t channel = kRequestChannelType) {
    return {Stimulus::Kind::kPacket, channel, url, {}};
}
Stimulus NotifyApp() { return {Stimulus::Kind::kNotify, kNotifyChannelType, "hi", {}}; }
Stimulus Disconnect(std::uint32_t channel) { return {Stimulus::Kind::kDisconnect, channel, {}, {}}; }
Stimulus Waits(std::vector<std::int32_t> results) {
    return {Stimulus::Kind::kWaits, kRequestChannelType, {}, std::move(results)};
}

// What still works once the fault is cleared.
enum class Serves {
    kBoth,
    kRequestsOnly,
    kNotificationsOnly,
    // Nothing until the host shuts the plug-in down and starts it again.
    kAfterRestart,
};

struct Outcome {
    std::int32_t startUp = 1;
    // The one message the stimulus sent out: the response to the request, or
    // the notification; nullopt when nothing went out.
    std::optional<std::string> sent;
    // Calls that must and must not have been made up to the end of the
    // stimulus: "ipc:Name" or "ipc:Name@channel type", "host:Operation" as the
    // client services log it, "host:*" for any client services call.
    std::vector<std::string> calls;
    std::vector<std::string> absent;
    Serves serves = Serves::kBoth;
    bool delivered = true;       // the channel took the packet
    std::size_t debugLines = 0;  // lines written while the stimulus ran
    // The request the failed fetch left queued, answered with these bytes once
    // a later data event finds it.
    std::optional<std::string> heldReply;

    // Setters, so that a row names only what differs from a plug-in that serves.
    Outcome& StartUpReturns(std::int32_t result) {
        startUp = result;
        return *this;
    }
    Outcome& Sends(std::string bytes) {
        sent = std::move(bytes);
        return *this;
    }
    Outcome& Calls(std::vector<std::string> names) {
        calls = std::move(names);
        return *this;
    }
    Outcome& NoCalls(std::vector<std::string> names) {
        absent = std::move(names);
        return *this;
    }
    Outcome& Then(Serves what) {
        serves = what;
        return *this;
    }
    Outcome& NotDelivered() {
        delivered = false;
        return *this;
    }
    Outcome& DebugLines(std::size_t count) {
        debugLines = count;
        return *this;
    }
    Outcome& HeldUntilNextEvent(std::string bytes) {
        heldReply = std::move(bytes);
        return *this;
    }
};

struct FaultRow {
    const char* name;
    std::function<void()> inject;  // before StartUp
    Stimulus stimulus;
    Outcome outcome;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

void FailIpc(ipc::Failure failure, std::uint32_t channel = ipc::kAnyChannelType) {
    ipc::InjectFailure(failure, channel);
}

const std::vector<FaultRow>& Rows() {
    using ipc::Failure;
    using Op = host::Operation;
    const auto nothing = [] {};
    const auto noLong = kInfoWithoutLongNickname;
    static const std::vector<FaultRow> rows = {
        // The IPC layer.
        {"IPCStartupFails", [] { FailIpc(Failure::kIPCStartup); }, NotifyApp(),
         Outcome().StartUpReturns(0).NoCalls({"ipc:ChannelCreate", "ipc:ChannelSend"}).Then(Serves::kAfterRestart)},
        {"IsActiveForcedTrueWhileTheLayerIsDown", [] { ipc::ForceIsActive(true); }, NotifyApp(),
         Outcome()
             .Calls({"ipc:ChannelCreate@1", "ipc:ChannelCreate@33", "ipc:ChannelSend@0"})
             .NoCalls({"ipc:IPCStartup"})
             .Then(Serves::kAfterRestart)
             .DebugLines(1)},
        {"RequestChannelCannotBeCreated", [] { FailIpc(Failure::kChannelCreate, kRequestChannelType); },
         Request(kGetInfo),
         Outcome().NoCalls({"ipc:ChannelWaitForEvent@1"}).Then(Serves::kNotificationsOnly).NotDelivered()},
        {"NotificationChannelCannotBeCreated", [] { FailIpc(Failure::kChannelCreate, kNotifyChannelType); },
         NotifyApp(), Outcome().Calls({"ipc:ChannelSend@0"}).Then(Serves::kRequestsOnly).DebugLines(1)},

#if !defined(_WIN32)
        // Threads and windows: only the POSIX backend can fail these calls.
        {"RequestWorkerCannotBeCreated", [] { win32::FailNextBeginThreadEx(1); }, Request(kGetInfo),
         Outcome()
             .NoCalls({"ipc:ChannelWaitForEvent@1", "ipc:ChannelGetRecvPacket", "host:*"})
             .Then(Serves::kNotificationsOnly)},
        {"NotificationWorkerCannotBeCreated", [] { win32::FailBeginThreadExAfter(1, 1); },
         Request(kGetInfo, kNotifyChannelType),
         Outcome().NoCalls({"ipc:ChannelWaitForEvent@33", "ipc:ChannelGetRecvPacket"})},
        {"RequestWindowCannotBeCreated", [] { win32::FailNextCreateWindow(1); }, Request(kGetInfo),
         Outcome()
             .Calls({"ipc:ChannelWaitForEvent@1"})
             .NoCalls({"ipc:ChannelGetRecvPacket", "host:*"})
             .Then(Serves::kNotificationsOnly)},
        {"WindowClassCannotBeRegistered", [] { win32::FailNextRegisterClass(1); }, Request(kGetInfo),
         Outcome()
             .Calls({"ipc:ChannelWaitForEvent@1"})
             .NoCalls({"ipc:ChannelGetRecvPacket", "host:*"})
             .Then(Serves::kNotificationsOnly)},
#endif

        // Wait results and what they fetch.
        {"DisconnectWithItsRecord", nothing, Disconnect(kRequestChannelType),
         Outcome()
             .Calls({"ipc:ChannelGetDisconnect@1"})
             .NoCalls({"ipc:ChannelClose", "ipc:ChannelGetRecvPacket", "host:*"})},
        {"DisconnectOnTheNotificationChannel", nothing, Disconnect(kNotifyChannelType),
         Outcome().Calls({"ipc:ChannelGetDisconnect@33"}).NoCalls({"ipc:ChannelClose", "ipc:ChannelGetRecvPacket"})},
        {"ScriptedDisconnectWithoutARecord", nothing, Waits({1}),
         Outcome()
             .Calls({"ipc:ChannelGetDisconnect@1"})
             .NoCalls({"ipc:ChannelClose", "ipc:ChannelGetRecvPacket", "host:*"})},
        {"DisconnectRecordCannotBeRead", [] { FailIpc(Failure::kChannelGetDisconnect); },
         Disconnect(kRequestChannelType),
         Outcome()
             .Calls({"ipc:ChannelGetDisconnect@1"})
             .NoCalls({"ipc:ChannelClose", "ipc:ChannelGetRecvPacket", "host:*"})},
        {"WaitResultTwo", nothing, Waits({2}),
         Outcome().NoCalls({"ipc:ChannelGetRecvPacket", "ipc:ChannelGetDisconnect", "host:*"})},
        {"WaitResultMinusOne", nothing, Waits({-1}),
         Outcome().NoCalls({"ipc:ChannelGetRecvPacket", "ipc:ChannelGetDisconnect", "host:*"})},
        {"WaitResultSeven", nothing, Waits({7}),
         Outcome().NoCalls({"ipc:ChannelGetRecvPacket", "ipc:ChannelGetDisconnect", "host:*"})},
        {"ScriptedDataWithoutAPacket", nothing, Waits({0}),
         Outcome().Calls({"ipc:ChannelGetRecvPacket@1"}).NoCalls({"ipc:DestroySharePacket", "host:*"})},
        {"PacketCannotBeFetched", [] { FailIpc(Failure::kChannelGetRecvPacket, kRequestChannelType); },
         Request(kGetInfo),
         Outcome()
             .Calls({"ipc:ChannelGetRecvPacket@1"})
             .NoCalls({"ipc:DestroySharePacket", "host:*"})
             .HeldUntilNextEvent(kInfo)},

        // Sends.
        {"NotificationRefused", [] { FailIpc(Failure::kChannelSend); }, NotifyApp(),
         Outcome().Calls({"ipc:ChannelSend@33"}).DebugLines(1)},
        {"ReplyRefused", [] { FailIpc(Failure::kChannelSendResponse); }, Request(kGetInfo),
         Outcome().Calls({"ipc:ChannelSendResponse@1", "ipc:DestroySharePacket"})},

        // The client services: the core and its services.
        {"NoCoreForGetInfo", [] { host::SetCoreAvailable(false); }, Request(kGetInfo),
         Outcome().Sends(noLong).NoCalls({"host:IVelCore::QueryService"})},
        {"NoCoreForSetAppConfig", [] { host::SetCoreAvailable(false); }, Request(kSetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IVelCore::QueryService"})},
        {"NoCoreForGetAppConfig", [] { host::SetCoreAvailable(false); }, Request(kGetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IVelCore::QueryService"})},
        {"NoContactService", [] { host::RemoveService(SID_ContactService); }, Request(kGetInfo),
         Outcome()
             .Sends(noLong)
             .Calls({"host:IVelCore::QueryService"})
             .NoCalls({"host:IContactService::GetContactProperties"})},
        {"NoStoreServiceForSetAppConfig", [] { host::RemoveService(SID_StoreService); }, Request(kSetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IStoreService::OpenCollection"})},
        {"NoStoreServiceForGetAppConfig", [] { host::RemoveService(SID_StoreService); }, Request(kGetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IStoreService::OpenCollection"})},
        {"QueryServiceFailsForGetInfo", [] { host::InjectFailure(Op::kQueryService, kVelFail); }, Request(kGetInfo),
         Outcome().Sends(noLong).NoCalls({"host:IContactService::GetContactProperties"})},
        {"QueryServiceFailsForSetAppConfig", [] { host::InjectFailure(Op::kQueryService, kVelFail); },
         Request(kSetConfig), Outcome().Sends(kFailed).NoCalls({"host:IStoreService::OpenCollection"})},
        {"QueryServiceFailsForGetAppConfig", [] { host::InjectFailure(Op::kQueryService, kVelFail); },
         Request(kGetConfig), Outcome().Sends(kFailed).NoCalls({"host:IStoreService::OpenCollection"})},
        {"QueryServiceWithoutObjectForGetInfo", [] { host::OmitObject(Op::kQueryService); }, Request(kGetInfo),
         Outcome().Sends(noLong).NoCalls({"host:IContactService::GetContactProperties"})},
        {"QueryServiceWithoutObjectForSetAppConfig", [] { host::OmitObject(Op::kQueryService); }, Request(kSetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IStoreService::OpenCollection"})},
        {"QueryServiceWithoutObjectForGetAppConfig", [] { host::OmitObject(Op::kQueryService); }, Request(kGetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IStoreService::OpenCollection"})},

        // The client services: the objects behind them.
        {"GetContactPropertiesFails", [] { host::InjectFailure(Op::kGetContactProperties, kVelFail); },
         Request(kGetInfo), Outcome().Sends(noLong).NoCalls({"host:IPropertySet::GetString"})},
        {"GetContactPropertiesWithoutObject", [] { host::OmitObject(Op::kGetContactProperties); }, Request(kGetInfo),
         Outcome().Sends(noLong).NoCalls({"host:IPropertySet::GetString"})},
        {"OpenCollectionFailsForSetAppConfig", [] { host::InjectFailure(Op::kOpenCollection, kVelFail); },
         Request(kSetConfig), Outcome().Sends(kFailed).NoCalls({"host:IDataCollection::GetItem"})},
        {"OpenCollectionFailsForGetAppConfig", [] { host::InjectFailure(Op::kOpenCollection, kVelFail); },
         Request(kGetConfig), Outcome().Sends(kFailed).NoCalls({"host:IDataCollection::GetItem"})},
        {"OpenCollectionWithoutObjectForSetAppConfig", [] { host::OmitObject(Op::kOpenCollection); },
         Request(kSetConfig), Outcome().Sends(kFailed).NoCalls({"host:IDataCollection::GetItem"})},
        {"OpenCollectionWithoutObjectForGetAppConfig", [] { host::OmitObject(Op::kOpenCollection); },
         Request(kGetConfig), Outcome().Sends(kFailed).NoCalls({"host:IDataCollection::GetItem"})},
        {"GetItemFailsForSetAppConfig", [] { host::InjectFailure(Op::kGetItem, vantu::services::kVelNotFound); },
         Request(kSetConfig), Outcome().Sends(kFailed).NoCalls({"host:IPropertySet::SetString"})},
        {"GetItemFailsForGetAppConfig", [] { host::InjectFailure(Op::kGetItem, vantu::services::kVelNotFound); },
         Request(kGetConfig), Outcome().Sends(kFailed).NoCalls({"host:IPropertySet::GetString"})},
        {"GetItemWithoutObjectForSetAppConfig", [] { host::OmitObject(Op::kGetItem); }, Request(kSetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IPropertySet::SetString"})},
        {"GetItemWithoutObjectForGetAppConfig", [] { host::OmitObject(Op::kGetItem); }, Request(kGetConfig),
         Outcome().Sends(kFailed).NoCalls({"host:IPropertySet::GetString"})},
        {"GetStringFailsForTheLongNickname",
         [] { host::InjectFailure(Op::kGetString, vantu::services::kVelNotFound, "strLongNickname"); },
         Request(kGetInfo), Outcome().Sends(noLong).Calls({"host:IPropertySet::GetString"})},
        {"GetStringFailsForAField", [] { host::InjectFailure(Op::kGetString, vantu::services::kVelNotFound, "theme"); },
         Request(kGetConfig), Outcome().Sends(kFailed).Calls({"host:IPropertySet::GetString"})},
        {"SetStringFails", [] { host::InjectFailure(Op::kSetString, kVelFail); }, Request(kSetConfig),
         Outcome().Sends(kFailed).Calls({"host:IPropertySet::SetString"})},
        {"LongNicknameReadsAsSuccessWithoutText", [] { host::OmitObject(Op::kGetString, "strLongNickname"); },
         Request(kGetInfo), Outcome().Sends(noLong).Calls({"host:IPropertySet::GetString"})},
        {"FieldReadsAsSuccessWithoutText", [] { host::OmitObject(Op::kGetString, "theme"); }, Request(kGetConfig),
         Outcome().Sends(R"({"succeed":true,"theme":})").Calls({"host:IPropertySet::GetString"})},
    };
    return rows;
}

bool Matches(const std::string& call, const ipc::CallRecord& record) {
    const std::string wanted = call.substr(4);
    const std::size_t at = wanted.find('@');
    if (wanted.substr(0, at) != ipc::OperationName(record.operation)) {
        return false;
    }
    return at == std::string::npos || std::to_string(record.channelType) == wanted.substr(at + 1);
}

bool WasCalled(const std::string& call, const std::vector<ipc::CallRecord>& ipcLog,
               const std::vector<host::CallRecord>& hostLog) {
    if (call.rfind("ipc:", 0) == 0) {
        return std::any_of(ipcLog.begin(), ipcLog.end(), [&](const auto& record) { return Matches(call, record); });
    }
    const std::string operation = call.substr(5);
    return std::any_of(hostLog.begin(), hostLog.end(),
                       [&](const auto& record) { return operation == "*" || record.operation == operation; });
}

std::size_t CountSince(std::size_t mark, ipc::Operation operation, std::uint32_t channel) {
    const auto log = ipc::CallLog();
    return static_cast<std::size_t>(std::count_if(
        log.begin() + static_cast<std::ptrdiff_t>(std::min(mark, log.size())), log.end(),
        [&](const ipc::CallRecord& record) { return record.operation == operation && record.channelType == channel; }));
}

void DrainMessages() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        (void)DispatchMessageW(&message);
    }
}

// Whether a worker waits on the stimulus's channel: the rows that leave that
// channel without one say that no wait is made on it.
bool ThroughWorker(const FaultRow& row) {
    if (row.stimulus.kind == Stimulus::Kind::kNotify) {
        return false;
    }
    const std::string noWait = "ipc:ChannelWaitForEvent@" + std::to_string(row.stimulus.channel);
    return std::find(row.outcome.absent.begin(), row.outcome.absent.end(), noWait) == row.outcome.absent.end();
}

class FaultMatrixTest : public ::testing::TestWithParam<FaultRow> {
protected:
    void SetUp() override {
        SetHostState();
        ASSERT_TRUE(m_watch.ready());
        m_windows = m_watch.LiveWindowCount();
    }
    void TearDown() override { ipc::SetCallHook(nullptr); }

    // A stimulus that reaches the plug-in through a worker is set off by the
    // worker itself, at the start of its first wait: that wait certainly takes
    // it, so the wait after it shows that the worker has posted what it took,
    // and no test waits out a real wait. The hook is armed before StartUp.
    void ArmStimulus(const FaultRow& row) {
        if (!ThroughWorker(row)) {
            return;
        }
        const Stimulus stimulus = row.stimulus;
        const bool delivered = row.outcome.delivered;
        ipc::SetCallHook([this, stimulus, delivered](const ipc::CallRecord& record) {
            if (record.operation != ipc::Operation::kChannelWaitForEvent || record.channelType != stimulus.channel ||
                m_fired.exchange(true)) {
                return;
            }
            m_mark = ipc::CallLog().size();
            switch (stimulus.kind) {
                case Stimulus::Kind::kPacket:
                    m_stimulusTaken = ipc::DeliverPacket(stimulus.channel, kApp, kRequestId, stimulus.text) == delivered;
                    break;
                case Stimulus::Kind::kDisconnect:
                    m_stimulusTaken = ipc::ReportDisconnect(stimulus.channel, kApp);
                    break;
                case Stimulus::Kind::kWaits:
                    // Set while this wait has yet to look: it returns the first.
                    ipc::ScriptWaitResults(stimulus.channel, stimulus.waits);
                    m_stimulusTaken = true;
                    break;
                case Stimulus::Kind::kNotify:
                    break;
            }
            m_armedDone = true;
        });
    }

    // Runs the stimulus and returns once everything it can cause has happened.
    void Stimulate(const FaultRow& row) {
        const Stimulus& stimulus = row.stimulus;
        const bool throughWorker = ThroughWorker(row);
        const std::size_t mark = ipc::CallLog().size();
        switch (stimulus.kind) {
            case Stimulus::Kind::kPacket:
                if (!throughWorker) {
                    EXPECT_EQ(ipc::DeliverPacket(stimulus.channel, kApp, kRequestId, stimulus.text),
                              row.outcome.delivered);
                }
                break;
            case Stimulus::Kind::kNotify:
                EXPECT_EQ(
                    m_plugin.Notify(kApp, stimulus.text.c_str(), static_cast<std::uint32_t>(stimulus.text.size())), 0);
                return;  // sent from this thread: done when Notify returns
            case Stimulus::Kind::kDisconnect:
            case Stimulus::Kind::kWaits:
                break;
        }
        // A stimulus that leads to calls is done once they are made and the
        // messages posted for it are dispatched.
        const bool answers = row.outcome.sent.has_value();
        EXPECT_TRUE(m_plugin.PumpUntil([&] {
            const auto log = ipc::CallLog();
            const auto hostLog = host::CallLog();
            return std::all_of(row.outcome.calls.begin(), row.outcome.calls.end(),
                               [&](const std::string& call) { return WasCalled(call, log, hostLog); }) &&
                   (!answers || m_plugin.PacketsGivenBack() >= 1);
        })) << "an expected call was not made";
        if (answers) {
            return;  // the packet was given back, so its handler has run
        }
        if (throughWorker) {
            // One that leads to none is done once its worker has waited again
            // after the wait that took it, and once per further scripted result.
            const std::size_t needed = std::max<std::size_t>(1, stimulus.waits.size());
            EXPECT_TRUE(m_plugin.PumpUntil([&] {
                return m_armedDone.load() &&
                       CountSince(m_mark.load(), ipc::Operation::kChannelWaitForEvent, stimulus.channel) >= needed;
            })) << "the worker did not wait again";
            EXPECT_TRUE(m_stimulusTaken.load()) << "the stimulus did not reach the channel as the row says";
        } else {
            // With no worker there, the other channel's worker takes a
            // disconnect report in the time a worker would have needed to
            // take the stimulus, and its message is handled as one would be.
            const std::uint32_t other =
                stimulus.channel == kRequestChannelType ? kNotifyChannelType : kRequestChannelType;
            ASSERT_TRUE(ipc::ReportDisconnect(other, kApp));
            EXPECT_TRUE(m_plugin.PumpUntil(
                [&] { return CountSince(mark, ipc::Operation::kChannelGetDisconnect, other) >= 1; }));
        }
        DrainMessages();
    }

    void ExpectOutcome(const FaultRow& row, const std::vector<ipc::SentMessage>& sent) {
        const Outcome& outcome = row.outcome;
        const auto ipcLog = ipc::CallLog();
        const auto hostLog = host::CallLog();
        for (const std::string& call : outcome.calls) {
            EXPECT_TRUE(WasCalled(call, ipcLog, hostLog)) << call << " was not called";
        }
        for (const std::string& call : outcome.absent) {
            EXPECT_FALSE(WasCalled(call, ipcLog, hostLog)) << call << " was called";
        }
        const auto responses = std::count_if(ipcLog.begin(), ipcLog.end(), [](const auto& record) {
            return record.operation == ipc::Operation::kChannelSendResponse;
        });
        EXPECT_LE(responses, 1) << "a request got more than one reply";
        if (outcome.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent.front().payload, *outcome.sent) << Printable(sent.front().payload);
            EXPECT_EQ(sent.front().target, kApp);
            if (row.stimulus.kind == Stimulus::Kind::kPacket) {
                EXPECT_TRUE(sent.front().isResponse);
                EXPECT_EQ(sent.front().requestId, kRequestId);
            }
        } else {
            EXPECT_TRUE(sent.empty()) << "sent " << Printable(sent.front().payload);
        }
        EXPECT_EQ(m_watch.TakeDebugLines().size(), outcome.debugLines);
        EXPECT_EQ(host::LiveObjectCount(), 0) << "a host object was not released";
    }

    // Clears every fault the rows inject; the host state comes back as set up.
    void ClearFaults() {
        for (const auto failure :
             {ipc::Failure::kIPCStartup, ipc::Failure::kIPCTryCleanup, ipc::Failure::kChannelCreate,
              ipc::Failure::kChannelGetRecvPacket, ipc::Failure::kChannelGetDisconnect, ipc::Failure::kChannelSend,
              ipc::Failure::kChannelSendResponse}) {
            ipc::ClearFailure(failure);
        }
        ipc::ForceIsActive(std::nullopt);
        m_watch.Reset();
        host::Reset();
        SetHostState();
    }

    void ExpectRequestsServed() {
        for (const auto& [url, reply] : {std::pair{kGetInfo, kInfo}, std::pair{kSetConfig, kSucceeded}}) {
            const Exchange exchange = m_plugin.Request(kApp, url, 5);
            ASSERT_EQ(exchange.sent.size(), 1u) << url << " was not answered";
            EXPECT_EQ(exchange.sent.front().payload, reply);
            EXPECT_EQ(exchange.sent.front().requestId, 5);
        }
    }

    void ExpectNotificationsSent() {
        (void)ipc::TakeSent();
        EXPECT_EQ(m_plugin.Notify(kApp, "ok", 2), 0);
        const auto sent = ipc::TakeSent();
        ASSERT_EQ(sent.size(), 1u) << "the notification did not go out";
        EXPECT_EQ(sent.front().payload, "ok");
        EXPECT_FALSE(sent.front().isResponse);
    }

    void ShutDownCleanly() {
        ipc::ClearCallLog();
        EXPECT_EQ(m_plugin.ShutDown(), 1);
        EXPECT_EQ(m_watch.LiveWindowCount(), m_windows) << "a window was left behind";
        EXPECT_EQ(host::LiveObjectCount(), 0);
    }

    // Set by the hook ArmStimulus installs, on the worker's thread.
    std::atomic<bool> m_fired{false};
    std::atomic<bool> m_armedDone{false};
    std::atomic<bool> m_stimulusTaken{false};
    std::atomic<std::size_t> m_mark{0};

    PluginHarness m_plugin;
    // After the harness, which resets the POSIX backend's controls.
    ProcessWatch m_watch;
    std::size_t m_windows = 0;
};

TEST_P(FaultMatrixTest, FaultHasItsOutcomeAndServingResumesOnceCleared) {
    const FaultRow& row = GetParam();
    row.inject();
    ArmStimulus(row);
    ASSERT_EQ(m_plugin.StartUp(), row.outcome.startUp);
    (void)ipc::TakeSent();
    Stimulate(row);
    ipc::SetCallHook(nullptr);
    ExpectOutcome(row, ipc::TakeSent());

    ClearFaults();
    if (row.outcome.heldReply) {
        // The failed fetch used up the packet's event; the next one finds it.
        // The disconnect report ends the worker's wait at once, so that it
        // meets the scripted event without waiting out the wait it is in.
        ipc::ScriptWaitResults(kRequestChannelType, {0});
        ASSERT_TRUE(ipc::ReportDisconnect(kRequestChannelType, kApp));
        ASSERT_TRUE(m_plugin.PumpUntil([] { return ipc::WaitForSent(1, std::chrono::milliseconds(0)); }));
        const auto sent = ipc::TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front().payload, *row.outcome.heldReply);
        EXPECT_EQ(sent.front().requestId, kRequestId);
    }
    switch (row.outcome.serves) {
        case Serves::kBoth:
            ExpectRequestsServed();
            ExpectNotificationsSent();
            break;
        case Serves::kRequestsOnly:
            ExpectRequestsServed();
            break;
        case Serves::kNotificationsOnly:
            ExpectNotificationsSent();
            break;
        case Serves::kAfterRestart: {
            ShutDownCleanly();
            if (row.outcome.startUp == 0) {
                const auto log = ipc::CallLog();
                ASSERT_EQ(log.size(), 1u) << "a failed StartUp leaves ShutDown only the clean-up";
                EXPECT_EQ(log.front().operation, ipc::Operation::kIPCTryCleanup);
            }
            ASSERT_EQ(m_plugin.StartUp(), 1);
            ExpectRequestsServed();
            ExpectNotificationsSent();
            break;
        }
    }
    ShutDownCleanly();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace

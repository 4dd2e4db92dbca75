// Arbitrary sender names and payloads delivered as packets to a started
// plug-in, through its exports and the in-process stand-in host: each request
// gets at most one reply, framed as its method says, and leaves no host object
// behind. Input: one byte giving the sender name's length (modulo the field's
// room), that many bytes of name (cut at a NUL), then the payload.
//
// Threading: libFuzzer's thread is the host's UI thread: it starts the plug-in
// and dispatches the messages its request worker posts.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/ipc.h"
#include "platform/win32.h"
#include "plugin/entry_points.h"
#include "request/request_parser.h"
#include "sim/ipc/test_controls.h"
#include "sim/services/test_controls.h"

namespace ipc = vantu::ipc::test;
namespace host = vantu::services::test;

namespace {

void Require(bool condition, const char* what, std::string_view payload = {}) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s (reply of %zu bytes: %.*s)\n", what, payload.size(),
                     static_cast<int>(payload.size()), payload.data());
        std::abort();
    }
}

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// Nicknames as the host gives them in UTF-8; the wide text of the last one
// ends at its NUL.
const std::vector<std::string> kNicknames = {"Ann", "Bo \"B\"", "Nu", ""};

void SetHostState(std::uint32_t appNumber) {
    host::Reset();
    host::SetSelfUin(10001);
    host::SetSignature(u"0123456789abcdef0123456789ABCDEF");
    host::SetContacts({{10001, u"Ann", vantu::services::WideString(u"Ann of the hills")},
                       {10002, u"Bo \"B\"", std::nullopt},
                       {10003, std::u16string(u"Nu\0ll", 5), vantu::services::WideString(u"x")}});
    if (appNumber != 0) {
        (void)host::WriteStore(appNumber, "theme", u"1");  // the in-memory store always takes it
    }
}

std::size_t Count(const std::vector<ipc::CallRecord>& log, ipc::Operation operation) {
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const ipc::CallRecord& record) { return record.operation == operation; }));
}

// Blocks until the request worker has entered its next wait since the call
// log was cleared. Each input thus runs the worker's part of the plug-in (from
// the wait that saw the packet to the next one) within that input, so libFuzzer
// counts the same coverage for an input however the two threads are timed.
void AwaitRequestWorkerWaiting() {
    Require(ipc::WaitForCalls(ipc::Operation::kChannelWaitForEvent, kRequestChannelType, 1, std::chrono::seconds(60)),
            "the request worker waits on its channel");
}

// Dispatches the one message the request worker posts for a delivered packet,
// then reads the call log once the worker waits again, so the log holds the
// same calls for an input however the two threads are timed.
std::vector<ipc::CallRecord> HandleOnePacket() {
    MSG message{};
    Require(GetMessageW(&message, nullptr, 0, 0) > 0, "the UI thread's queue broke");
    (void)DispatchMessageW(&message);
    AwaitRequestWorkerWaiting();
    return ipc::CallLog();
}

bool AnswersGetAppConfig(const RequestRecord& record, std::uint32_t appNumber) {
    return !record.params.empty() && record.params.front().first == "field" && !record.params.front().second.empty() &&
           appNumber != 0;
}

void CheckFraming(const RequestRecord& record, std::uint32_t appNumber, const std::vector<std::string>& replies) {
    const std::string_view method = record.method;
    const bool one = replies.size() == 1;
    const std::string_view reply = one ? std::string_view(replies.front()) : std::string_view();
    if (method == "getinfo") {
        Require(one, "getinfo is always answered");
        Require(StartsWith(reply, "{\"key\":\"") && reply.size() >= 2 &&
                    reply.substr(reply.size() - 2) == std::string_view("}\0", 2),
                "getinfo replies with an object and its NUL", reply);
        Require(reply.find('\0') == reply.size() - 1, "getinfo's only NUL is its last byte", reply);
    } else if (method == "getnickname") {
        if (one) {
            Require(!reply.empty() && reply.back() == '\0', "getnickname replies with its NUL", reply);
            const std::string_view text = reply.substr(0, reply.size() - 1);
            Require(text.find('\0') == std::string_view::npos, "getnickname's only NUL is its last byte", reply);
            Require(std::find(kNicknames.begin(), kNicknames.end(), text) != kNicknames.end(),
                    "getnickname replies with a nickname the host has", reply);
        }
    } else if (method == "setappconfig") {
        Require(replies.size() == (appNumber != 0 ? 1u : 0u),
                "setappconfig is answered exactly when the sender has an app number");
        if (one) {
            Require(reply == R"({"succeed":true})" || reply == R"({"succeed":false})", "setappconfig's reply", reply);
        }
    } else if (method == "getappconfig") {
        Require(
            replies.size() == (AnswersGetAppConfig(record, appNumber) ? 1u : 0u),
            "getappconfig is answered exactly when its first parameter names a field and the sender has an app number");
        if (one) {
            Require(StartsWith(reply, R"({"succeed":)") && reply.back() == '}', "getappconfig's reply is braced",
                    reply);
            Require(reply.find('\0') == std::string_view::npos, "getappconfig sends no NUL", reply);
        }
    } else {
        Require(replies.empty(), "open_chatwin and unknown methods get no reply", reply);
    }
}

std::int32_t g_requestId = 0;

constexpr const char* kHostEndpointName = "Vantu_4242";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    Require(ipc::Reset(ipc::Transport::kInProcess), "the in-process transport is available");
    // The layer is brought up under a fixed name before StartUp, which then
    // leaves it as it is. libFuzzer learns the names the library compares a
    // sender with, so a name made from the process id would make two runs over
    // one corpus take different paths.
    Require(IPCStartup(kHostEndpointName), "the IPC layer starts");
    // Nothing here uses the notification channel, and its worker's waits would
    // run out once a second, adding coverage at times of their own.
    ipc::InjectFailure(ipc::Failure::kChannelCreate, kNotifyChannelType);
    SetHostState(0);
    Require(StartUp() == 1, "StartUp succeeds");
    AwaitRequestWorkerWaiting();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t nameLength = std::min<std::size_t>(data[0] % kSenderNameCapacity, size - 1);
    std::string sender(reinterpret_cast<const char*>(data + 1), nameLength);
    sender = sender.substr(0, sender.find('\0'));  // a sender name is NUL-terminated text
    const std::string payload(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);

    const std::uint32_t appNumber = GetNumberPrefix(sender);
    SetHostState(appNumber);
    ipc::ClearCallLog();
    (void)ipc::TakeSent();
    const std::int32_t requestId = ++g_requestId;
    if (!ipc::DeliverPacket(kRequestChannelType, sender, requestId, payload)) {
        return 0;  // longer than the library carries, or the host's own name, which no app holds
    }
    const std::vector<ipc::CallRecord> log = HandleOnePacket();

    Require(Count(log, ipc::Operation::kDestroySharePacket) == 1, "the packet is given back once");
    Require(Count(log, ipc::Operation::kChannelSend) == 0, "a request sends no new message");
    std::vector<std::string> replies;
    for (const ipc::CallRecord& record : log) {
        if (record.operation == ipc::Operation::kChannelSendResponse) {
            Require(record.requestId == requestId, "the reply answers the request's packet", record.payload);
            Require(record.target == sender, "the reply goes to the sender", record.payload);
            Require(record.channelType == kRequestChannelType, "the reply goes out on the request channel");
            replies.push_back(record.payload);
        }
    }
    Require(replies.size() <= 1, "a request gets at most one reply");

    SharePacket packet{};
    std::memcpy(packet.senderName, sender.c_str(), sender.size() + 1);
    packet.payloadLength = static_cast<std::uint32_t>(payload.size());
    packet.payload = reinterpret_cast<const std::uint8_t*>(payload.data());
    RequestRecord record;
    ParseRequest(record, &packet, nullptr);
    CheckFraming(record, appNumber, replies);
    Require(host::LiveObjectCount() == 0, "every host object is released");
    return 0;
}

// This process as an app on the IPC layer itself, on the request channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "host/ipc.h"
#include "tests/support/child_process.h"
#include "tests/support/private_folder.h"

namespace vantu::e2e {

// Hands over each response as it comes, so that a test sees every reply and
// the order of them, below what the app library would make of them.
//
// Threading: one test thread.
class RequestChannel {
public:
    // Points this process at the folder and starts its IPC layer under the
    // name; throws std::runtime_error when the layer or the channel do not
    // open.
    RequestChannel(const vantu::test::PrivateFolder& dir, const std::string& name);
    RequestChannel(const RequestChannel&) = delete;
    RequestChannel& operator=(const RequestChannel&) = delete;
    ~RequestChannel();

    // The request's identifier, 0 when the host did not take it.
    [[nodiscard]] std::int32_t Send(const std::string& host, const std::string& url);
    // The identifier the next response answers and its bytes; 0 and nothing
    // when none came within the timeout.
    [[nodiscard]] std::pair<std::int32_t, std::string> NextResponse(
        std::chrono::milliseconds timeout = vantu::test::kEventTimeout);
    // A getinfo and its reply: the host's UI thread got through every request
    // sent before it. Generous, as a stuck host never answers.
    [[nodiscard]] bool RoundTrip(const std::string& host);

private:
    HCHANNEL m_channel = nullptr;
};

}  // namespace vantu::e2e

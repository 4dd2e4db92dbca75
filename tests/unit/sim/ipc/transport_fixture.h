// What every cross-process transport test starts from: a fresh endpoint
// directory, the library reset to the transport under test, and helpers to
// start this process's endpoint and wait for events.
//
// Threading: GoogleTest runs each test on one thread; the helpers may be
// called from the test's other threads too, as the library allows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/ipc.h"
#include "ipc_directory.h"
#include "peer_process.h"
#include "sim/ipc/test_controls.h"

namespace vantu::ipc::transport_test {

// This process's endpoint name in every test.
extern const std::string kSelf;

class TransportFixture : public ::testing::Test {
protected:
    explicit TransportFixture(test::Transport transport) : transport_(transport) {}

    void SetUp() override;
    void TearDown() override;

    // Starts this process's endpoint and opens its request channel.
    [[nodiscard]] static HCHANNEL StartSelf();
    // Waits for one event, skipping timeouts, up to the generous bound.
    [[nodiscard]] static std::int32_t WaitEvent(HCHANNEL channel);
    [[nodiscard]] static std::string PayloadOf(const SharePacket* packet);

    [[nodiscard]] const std::filesystem::path& dir() const noexcept { return directory_.path(); }

private:
    const test::Transport transport_;
    IpcDirectory directory_;
};

// Fetches the next `count` packets waiting on the channel and gives their
// senders, in the order fetched; fewer when the channel has fewer, which
// fails the test.
[[nodiscard]] std::vector<std::string> FetchSenders(HCHANNEL channel, int count);

}  // namespace vantu::ipc::transport_test

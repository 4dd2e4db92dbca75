/*
 * Holds each transport test to a clean library state: set-up and tear-down both reset the library,
 * and the helpers start the endpoint, wait for events and fetch packets.
 */
#include "transport_fixture.h"

#include "sim/ipc/ipc_limits.h"

namespace vantu::ipc::transport_test {

const std::string kSelf = "5678_tester";

void TransportFixture::SetUp() {
    // The path stays empty when the directory could not be set up; failing here keeps the test
    // body from running.
    ASSERT_FALSE(dir().empty());
    ASSERT_TRUE(test::Reset(transport_));
}

void TransportFixture::TearDown() { EXPECT_TRUE(test::Reset(transport_)); }

HCHANNEL TransportFixture::StartSelf() {
    EXPECT_TRUE(IPCStartup(kSelf.c_str()));
    HCHANNEL channel = ChannelCreate(kRequestChannelType);
    EXPECT_NE(channel, nullptr);
    return channel;
}

// Waits in slices of 1000 ms, so the bound rounds down to whole seconds: 2500 would give two
// slices.
std::int32_t TransportFixture::WaitEvent(HCHANNEL channel) {
    for (int i = 0; i < kGenerousMs / 1000; ++i) {
        const std::int32_t result = ChannelWaitForEvent(channel, 1000);
        if (result != kChannelEventTimeout) {
            return result;
        }
    }
    return kChannelEventTimeout;
}

std::string TransportFixture::PayloadOf(const SharePacket* packet) {
    return std::string(reinterpret_cast<const char*>(packet->payload), packet->payloadLength);
}

std::vector<std::string> FetchSenders(HCHANNEL channel, int count) {
    std::vector<std::string> senders;
    for (int i = 0; i < count; ++i) {
        SharePacket* packet = ChannelGetRecvPacket(channel);
        if (packet == nullptr) {
            ADD_FAILURE() << "packet " << i + 1 << " of " << count << " is not there";
            break;
        }
        // The name is copied before its packet is destroyed.
        senders.emplace_back(packet->senderName);
        DestroySharePacket(packet);
    }
    return senders;
}

}  // namespace vantu::ipc::transport_test

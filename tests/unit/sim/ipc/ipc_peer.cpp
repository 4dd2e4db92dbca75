// A second process for the cross-process tests: an app or host on this
// platform's transport, driven by its arguments. It prints "ready" once its
// endpoint is up, and what it received, one line each.
//
//   ipc_peer NAME echo             answer every packet on channel 1 with its own bytes
//   ipc_peer NAME deaf             open channel 1 and never read it
//   ipc_peer NAME ask TARGET TEXT  send TEXT, print "reply <matches> <text>"
//   ipc_peer NAME burst TARGET N   send N numbered messages, print "sent K"
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/ipc.h"
#include "sim/ipc/packet_info.h"

namespace {

int Echo(HCHANNEL channel) {
    for (;;) {
        if (ChannelWaitForEvent(channel, 1000) != kChannelEventPacket) {
            continue;
        }
        if (SharePacket* packet = ChannelGetRecvPacket(channel)) {
            (void)ChannelSendResponse(channel, packet->senderName, packet->payload, packet->payloadLength,
                                      packet->requestId);
            DestroySharePacket(packet);
        }
    }
}

int Ask(HCHANNEL channel, const char* target, const std::string& text) {
    const std::int32_t id = ChannelSend(channel, target, text.data(), static_cast<std::uint32_t>(text.size()));
    if (id == 0) {
        std::printf("refused\n");
        return 1;
    }
    for (int i = 0; i < 20; ++i) {
        if (ChannelWaitForEvent(channel, 1000) != kChannelEventPacket) {
            continue;
        }
        SharePacket* packet = ChannelGetRecvPacket(channel);
        if (packet == nullptr) {
            continue;
        }
        const bool matches = IPCPacketIsResponse(packet) && IPCPacketRespondsTo(packet) == id;
        std::printf("reply %d %.*s\n", matches ? 1 : 0, static_cast<int>(packet->payloadLength),
                    reinterpret_cast<const char*>(packet->payload));
        DestroySharePacket(packet);
        return 0;
    }
    std::printf("timeout\n");
    return 1;
}

int Burst(HCHANNEL channel, const char* target, int count) {
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = std::to_string(i);
        if (ChannelSend(channel, target, text.data(), static_cast<std::uint32_t>(text.size())) != 0) {
            ++sent;
        }
    }
    std::printf("sent %d\n", sent);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Windows' C runtime buffers a line-buffered pipe fully.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#endif
    if (argc < 3 || !IPCStartup(argv[1])) {
        std::printf("no endpoint\n");
        return 2;
    }
    HCHANNEL channel = ChannelCreate(kRequestChannelType);
    if (channel == nullptr) {
        std::printf("no channel\n");
        return 2;
    }
    std::printf("ready\n");
    const std::string mode = argv[2];
    if (mode == "echo") {
        return Echo(channel);
    }
    if (mode == "deaf") {
        for (;;) {
#if defined(_WIN32)
            Sleep(INFINITE);
#else
            pause();
#endif
        }
    }
    if (mode == "ask" && argc == 5) {
        return Ask(channel, argv[3], argv[4]);
    }
    if (mode == "burst" && argc == 5) {
        return Burst(channel, argv[3], std::atoi(argv[4]));
    }
    return 2;
}

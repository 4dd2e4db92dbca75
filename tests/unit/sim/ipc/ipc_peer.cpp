// A second process for the cross-process tests: an app or host on this
// platform's transport, driven by its arguments. It prints "ready" once its
// endpoint is up, and what it received, one line each.
//
//   ipc_peer NAME echo             answer every packet on channel 1 with its own bytes
//   ipc_peer NAME deaf             open channel 1 and never read it
//   ipc_peer NAME ask TARGET TEXT  send TEXT, print "reply <matches> <text>"
//   ipc_peer NAME burst TARGET N   send N numbered messages, print "sent K"
//   ipc_peer NAME burststay TARGET N  the same, and stay, waiting on the channel
//   ipc_peer NAME leave TARGET N   the same, then close the channel and clean the IPC layer up
//   ipc_peer NAME leavelater TARGET FILE  send "0", print "sent", and once FILE
//                                  exists close the channel, clean the IPC
//                                  layer up and print "left"
//   ipc_peer NAME sendlater TARGET FILE  send "0", print "sent", and once FILE
//                                  exists send "1" on the same connection and
//                                  print "sent again"
//   ipc_peer NAME sink             print "got N" for each packet of N bytes
//   ipc_peer NAME heavy TARGET N   send N messages of the largest size, 100 ms
//                                  apart, print "sent K", and keep waiting on
//                                  the channel, so what is queued goes out
//   ipc_peer NAME heavyexit TARGET N  send N messages of the largest size at
//                                  once, more than the socket takes, print
//                                  "sent K" and exit at once
//   ipc_peer NAME twice TARGET     send "first", a second later "second"; print "sent"
//   ipc_peer NAME respond TARGET ID  send a response to ID nobody asked this
//                                  peer for, then a message "after"; print "sent"
//
// On the socket transport, raw connections to TARGET's channel 1:
//   ipc_peer NAME forsake TARGET   take NAME, say hello and send "hi", let
//                                  NAME go but keep the connection; print
//                                  "released", then "got TEXT" per message
//   ipc_peer NAME pair TARGET      hold NAME, open two connections that say
//                                  hello, send message 1 on the first, 2 and
//                                  3 on the second; print "connection C
//                                  answers ID" for each response, for 5 s at
//                                  most
//   ipc_peer NAME partial TARGET   hold NAME, say hello, send half of a
//                                  message of the largest size; print "half",
//                                  then "closed" when the connection ends
//   ipc_peer NAME stuck            hold NAME and listen on its channel 1 socket
//                                  with a full backlog and no accept; print "stuck"
//   ipc_peer NAME crowd TARGET N   keep N connections that never say hello,
//                                  opening a new one for each that is closed;
//                                  print "crowding" once all are open
//   ipc_peer NAME flood TARGET C N stay|leave|close
//                                  hold NAME, open C connections, say hello and
//                                  send N messages "m" on each; print "sent K";
//                                  then keep them, exit at once, or close them
//                                  and stay
//   ipc_peer NAME churn TARGET N MS  hold NAME; N times connect, say hello,
//                                  send the count and close; print "churned";
//                                  MS later once more, sending "late"; print
//                                  "again" and exit
//
// On the pipe transport, pipes to TARGET's channel 1 opened by hand:
//   ipc_peer NAME hold TARGET N hello|silent
//                                  open N; with hello, name each NAME and send
//                                  one message on each; print "open K", then
//                                  "closed K" each time more of them have ended
//   ipc_peer NAME churn TARGET N MS  N times open one, name it NAME, send the
//                                  count and close it; print "churned"; MS
//                                  later once more, sending "late"; print
//                                  "again" and exit
//   ipc_peer NAME misfit TARGET    open one, name it NAME, and send a message
//                                  shorter than its header says; print "sent",
//                                  then "closed" when the connection ends
#if defined(_WIN32)
#  include <windows.h>

#  include <memory>

#  include "win/raw_pipe.h"
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <sys/un.h>
#  include <unistd.h>

#  include "tests/support/raw_socket.h"
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/ipc.h"
#include "sim/ipc/ipc_limits.h"
#include "sim/ipc/packet_info.h"
#include "tests/support/wire_frame.h"

namespace {

[[noreturn]] void Idle() {
    for (;;) {
#if defined(_WIN32)
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

int Respond(HCHANNEL channel, const char* target, std::int32_t respondsTo) {
    const std::string url = "app://h/a/getinfo.fun";
    (void)ChannelSendResponse(channel, target, url.data(), static_cast<std::uint32_t>(url.size()), respondsTo);
    if (ChannelSend(channel, target, "after", 5) == 0) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("sent\n");
    Idle();
}

#if !defined(_WIN32)
int RawConnect(const char* target) {
    return vantu::test::ConnectRawSocket(std::string(std::getenv("VANTU_IPC_DIR")) + "/" + target + ".1.sock");
}

bool WriteAll(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Holds the name as an endpoint does: a lock on <name>.lock that records
// this process's id. Returns the lock's descriptor, or -1.
int TakeName(const char* name) {
    const std::string path = std::string(std::getenv("VANTU_IPC_DIR")) + "/" + name + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const std::string pid = std::to_string(getpid());
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        return -1;
    }
    return fd;
}

int Forsake(const char* name, const char* target) {
    const int lock = TakeName(name);
    const int fd = lock < 0 ? -1 : RawConnect(target);
    if (fd < 0 || !WriteAll(fd, vantu::test::HelloFrame(name) + vantu::test::MessageFrame(1, "hi"))) {
        std::printf("refused\n");
        return 1;
    }
    close(lock);
    std::printf("released\n");
    std::string buffered;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0) {
            return 0;
        }
        buffered.append(chunk, static_cast<std::size_t>(got));
        while (buffered.size() >= 16) {
            const std::uint32_t length = vantu::test::AnnouncedLength(buffered);
            if (buffered.size() < 16 + length) {
                break;
            }
            std::printf("got %s\n", buffered.substr(16, length).c_str());
            buffered.erase(0, 16 + length);
        }
    }
}

int Pair(const char* name, const char* target) {
    const int lock = TakeName(name);
    const int fds[2] = {lock < 0 ? -1 : RawConnect(target), lock < 0 ? -1 : RawConnect(target)};
    for (int c = 0; c < 2; ++c) {
        const std::string asks = c == 0 ? vantu::test::MessageFrame(1, "ask")
                                        : vantu::test::MessageFrame(2, "ask") + vantu::test::MessageFrame(3, "ask");
        if (fds[c] < 0 || !WriteAll(fds[c], vantu::test::HelloFrame(name) + asks)) {
            std::printf("refused\n");
            return 1;
        }
    }
    std::printf("asked\n");
    std::string buffered[2];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        pollfd readable[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(readable, 2, 100) <= 0) {
            continue;
        }
        for (int c = 0; c < 2; ++c) {
            char chunk[4096];
            const ssize_t got = (readable[c].revents & (POLLIN | POLLHUP)) != 0 ? read(fds[c], chunk, sizeof(chunk)) : -1;
            if (got == 0) {
                return 0;
            }
            if (got > 0) {
                buffered[c].append(chunk, static_cast<std::size_t>(got));
            }
            while (buffered[c].size() >= vantu::test::kFrameHeaderBytes &&
                   buffered[c].size() >= vantu::test::kFrameHeaderBytes + vantu::test::AnnouncedLength(buffered[c])) {
                std::int32_t respondsTo = 0;
                std::memcpy(&respondsTo, buffered[c].data() + 8, sizeof(respondsTo));
                std::printf("connection %d answers %d\n", c + 1, static_cast<int>(respondsTo));
                buffered[c].erase(0, vantu::test::kFrameHeaderBytes + vantu::test::AnnouncedLength(buffered[c]));
            }
        }
    }
    return 0;
}

int Partial(const char* name, const char* target) {
    const int fd = RawConnect(target);
    const std::string half(vantu::ipc::kMaxPayloadBytes / 2, 'h');
    // A message that announces the full payload and brings half of it.
    const std::string message =
        vantu::test::FrameHeader(vantu::test::kMessageFrame, 1, vantu::ipc::kMaxPayloadBytes) + half;
    if (fd < 0 || !WriteAll(fd, vantu::test::HelloFrame(name) + message)) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("half\n");
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
    std::printf("closed\n");
    return 0;
}

int Stuck(const char* name) {
    const std::string path = std::string(std::getenv("VANTU_IPC_DIR")) + "/" + name + ".1.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    if (TakeName(name) < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 0) != 0) {
        std::printf("refused\n");
        return 1;
    }
    // Connect to itself until the backlog takes no more.
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            break;
        }
    }
    std::printf("stuck\n");
    Idle();
}

enum class AfterFlood { kStay, kLeave, kClose };

int Flood(const char* name, const char* target, int connections, int messages, AfterFlood after) {
    const int lock = TakeName(name);
    std::string bytes = vantu::test::HelloFrame(name);
    for (int i = 1; i <= messages; ++i) {
        bytes += vantu::test::MessageFrame(i, "m");
    }
    std::vector<int> open;
    for (int i = 0; i < connections; ++i) {
        const int fd = lock < 0 ? -1 : RawConnect(target);
        if (fd < 0 || !WriteAll(fd, bytes)) {
            std::printf("refused\n");
            return 1;
        }
        open.push_back(fd);
    }
    std::printf("sent %d\n", connections * messages);
    if (after == AfterFlood::kLeave) {
        return 0;
    }
    if (after == AfterFlood::kClose) {
        for (const int fd : open) {
            close(fd);
        }
    }
    Idle();
}

int Churn(const char* name, const char* target, int count, int pauseMs) {
    const int lock = TakeName(name);
    // A connect counts; the host may have closed a refused one before the
    // frames go, which is no failure of the peer.
    const auto once = [&](int id, const std::string& text) {
        const int fd = lock < 0 ? -1 : RawConnect(target);
        if (fd < 0) {
            return false;
        }
        const std::string frames = vantu::test::HelloFrame(name) + vantu::test::MessageFrame(id, text);
        (void)!::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL);
        close(fd);
        return true;
    };
    for (int i = 1; i <= count; ++i) {
        if (!once(i, std::to_string(i))) {
            std::printf("refused\n");
            return 1;
        }
    }
    std::printf("churned\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (!once(count + 1, "late")) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("again\n");
    return 0;
}

int Crowd(const char* target, int count) {
    std::vector<pollfd> open;
    for (int i = 0; i < count; ++i) {
        open.push_back({RawConnect(target), POLLIN, 0});
    }
    std::printf("crowding\n");
    for (;;) {
        if (poll(open.data(), open.size(), -1) <= 0) {
            continue;
        }
        for (pollfd& entry : open) {
            if (entry.revents != 0) {
                close(entry.fd);
                entry.fd = RawConnect(target);
                entry.revents = 0;
            }
        }
    }
}
#endif

#if defined(_WIN32)
int Hold(const char* self, const char* target, int count, bool hello) {
    using vantu::ipc::transport_test::RawPipe;
    std::vector<std::unique_ptr<RawPipe>> pipes;
    for (int i = 0; i < count; ++i) {
        auto pipe = std::make_unique<RawPipe>(target, 20000);
        if (!pipe->connected() ||
            (hello && (!pipe->Write(vantu::test::HelloFrame(self)) ||
                       !pipe->Write(vantu::test::MessageFrame(i + 1, "held"))))) {
            break;
        }
        pipes.push_back(std::move(pipe));
    }
    std::printf("open %d\n", static_cast<int>(pipes.size()));
    int reported = 0;
    for (;;) {
        int closed = 0;
        for (const auto& pipe : pipes) {
            closed += pipe->Ended() ? 1 : 0;
        }
        if (closed != reported) {
            std::printf("closed %d\n", closed);
            reported = closed;
        }
        Sleep(20);
    }
}

int Churn(const char* self, const char* target, int count, int pauseMs) {
    using vantu::ipc::transport_test::RawPipe;
    const auto once = [&](int id, const std::string& text) {
        RawPipe pipe(target, 20000);
        return pipe.connected() && pipe.Write(vantu::test::HelloFrame(self)) &&
               pipe.Write(vantu::test::MessageFrame(id, text));
    };
    for (int i = 1; i <= count; ++i) {
        if (!once(i, std::to_string(i))) {
            std::printf("refused\n");
            return 1;
        }
    }
    std::printf("churned\n");
    Sleep(static_cast<DWORD>(pauseMs));
    if (!once(count + 1, "late")) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("again\n");
    return 0;
}

int Misfit(const char* self, const char* target) {
    using vantu::ipc::transport_test::RawPipe;
    RawPipe pipe(target, 20000);
    const std::string message = vantu::test::FrameHeader(vantu::test::kMessageFrame, 1, 9) + "abc";
    if (!pipe.connected() || !pipe.Write(vantu::test::HelloFrame(self)) || !pipe.Write(message)) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("sent\n");
    while (!pipe.Ended()) {
        Sleep(20);
    }
    std::printf("closed\n");
    return 0;
}
#endif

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
        const std::int32_t event = ChannelWaitForEvent(channel, 1000);
        if (event == kChannelEventDisconnect) {
            std::printf("disconnected\n");
            return 1;
        }
        if (event != kChannelEventPacket) {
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

int Sink(HCHANNEL channel) {
    for (;;) {
        if (ChannelWaitForEvent(channel, 1000) != kChannelEventPacket) {
            continue;
        }
        if (SharePacket* packet = ChannelGetRecvPacket(channel)) {
            std::printf("got %u\n", static_cast<unsigned>(packet->payloadLength));
            DestroySharePacket(packet);
        }
    }
}

int Heavy(HCHANNEL channel, const char* target, int count) {
    const std::string large(vantu::ipc::kMaxPayloadBytes, 'H');
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        sent += ChannelSend(channel, target, large.data(), static_cast<std::uint32_t>(large.size())) != 0;
        // A wait writes what the socket did not take, as the target reads it.
        (void)ChannelWaitForEvent(channel, 100);
    }
    std::printf("sent %d\n", sent);
    for (;;) {
        (void)ChannelWaitForEvent(channel, 1000);
    }
}

int HeavyExit(HCHANNEL channel, const char* target, int count) {
    const std::string large(vantu::ipc::kMaxPayloadBytes, 'H');
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        sent += ChannelSend(channel, target, large.data(), static_cast<std::uint32_t>(large.size())) != 0;
    }
    std::printf("sent %d\n", sent);
    return 0;
}

int Twice(HCHANNEL channel, const char* target) {
    const bool first = ChannelSend(channel, target, "first", 5) != 0;
#if defined(_WIN32)
    Sleep(1000);
#else
    sleep(1);
#endif
    if (!first || ChannelSend(channel, target, "second", 6) == 0) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("sent\n");
    Idle();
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

// Waits, 20 s at most, until the file exists.
void AwaitFile(const char* file) {
    for (int i = 0; i < 2000; ++i) {
        if (std::FILE* found = std::fopen(file, "r")) {
            std::fclose(found);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What a peer that sent its first message does once the test lets it go on.
enum class Then { kLeave, kSendAgain };

int Later(HCHANNEL channel, const char* target, const char* file, Then then) {
    if (ChannelSend(channel, target, "0", 1) == 0) {
        std::printf("refused\n");
        return 1;
    }
    std::printf("sent\n");
    AwaitFile(file);
    if (then == Then::kSendAgain) {
        if (ChannelSend(channel, target, "1", 1) == 0) {
            std::printf("refused\n");
            return 1;
        }
        std::printf("sent again\n");
        Idle();
    }
    ChannelDestroy(channel);
    if (!IPCTryCleanup()) {
        return 2;
    }
    std::printf("left\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Windows' C runtime buffers a line-buffered pipe fully.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::string(argv[2]) == "forsake") {
        return Forsake(argv[1], argv[3]);
    }
    if (argc == 4 && std::string(argv[2]) == "pair") {
        return Pair(argv[1], argv[3]);
    }
    if (argc == 3 && std::string(argv[2]) == "stuck") {
        return Stuck(argv[1]);
    }
    if (argc == 5 && std::string(argv[2]) == "crowd") {
        return Crowd(argv[3], std::atoi(argv[4]));
    }
    if (argc == 7 && std::string(argv[2]) == "flood") {
        const std::string after = argv[6];
        return Flood(argv[1], argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                     after == "stay"    ? AfterFlood::kStay
                     : after == "close" ? AfterFlood::kClose
                                        : AfterFlood::kLeave);
    }
    if (argc == 6 && std::string(argv[2]) == "churn") {
        return Churn(argv[1], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    }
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
        Idle();
    }
#if !defined(_WIN32)
    if (mode == "partial" && argc == 4) {
        return Partial(argv[1], argv[3]);
    }
#endif
    if (mode == "twice" && argc == 4) {
        return Twice(channel, argv[3]);
    }
    if (mode == "sink") {
        return Sink(channel);
    }
    if (mode == "heavy" && argc == 5) {
        return Heavy(channel, argv[3], std::atoi(argv[4]));
    }
    if (mode == "heavyexit" && argc == 5) {
        return HeavyExit(channel, argv[3], std::atoi(argv[4]));
    }
    if (mode == "respond" && argc == 5) {
        return Respond(channel, argv[3], std::atoi(argv[4]));
    }
    if (mode == "ask" && argc == 5) {
        return Ask(channel, argv[3], argv[4]);
    }
    if (mode == "burst" && argc == 5) {
        return Burst(channel, argv[3], std::atoi(argv[4]));
    }
    if (mode == "burststay" && argc == 5) {
        (void)Burst(channel, argv[3], std::atoi(argv[4]));
        // Its waits write what the sends queued.
        for (;;) {
            (void)ChannelWaitForEvent(channel, 1000);
        }
    }
    if (mode == "leavelater" && argc == 5) {
        return Later(channel, argv[3], argv[4], Then::kLeave);
    }
    if (mode == "sendlater" && argc == 5) {
        return Later(channel, argv[3], argv[4], Then::kSendAgain);
    }
    if (mode == "leave" && argc == 5) {
        const int status = Burst(channel, argv[3], std::atoi(argv[4]));
        ChannelDestroy(channel);
        return IPCTryCleanup() ? status : 2;
    }
#if defined(_WIN32)
    if (mode == "hold" && argc == 6) {
        return Hold(argv[1], argv[3], std::atoi(argv[4]), std::string(argv[5]) == "hello");
    }
    if (mode == "misfit" && argc == 4) {
        return Misfit(argv[1], argv[3]);
    }
    if (mode == "churn" && argc == 6) {
        return Churn(argv[1], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    }
#endif
    return 2;
}

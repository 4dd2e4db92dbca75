// The floor under the round trip: the plug-in's structure over the system's
// own transport and nothing else. A receiver thread reads each request from
// its connection and hands it to the UI thread, which writes the fixed reply
// back on that connection. On Linux the transport is a Unix stream socket,
// each message behind its length, and the hand-off a queue under a lock; on
// Windows it is a message-mode named pipe, and the hand-off a window message
// to the UI thread's message loop, as the plug-in's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vantu::bench {

// Names a raw server to the apps beside the IPC library's endpoint names.
inline constexpr char kRawAddressPrefix[] = "raw:";

// Answers every request with the reply until the driver writes "quit" to
// standard input or closes it; false, saying why on standard error, when it
// cannot listen. The line "ready raw:ADDRESS" on standard output tells the
// driver where it listens. The folder is this run's private one, for a
// transport that listens at a path.
//
// Threading: called on the thread that becomes the server's UI thread.
bool ServeRawEcho(const std::string& folder, const std::string& reply);

// An app's side: one connection per server, made on the first request.
//
// Threading: made, used and destroyed on one thread.
class RawClient {
public:
    RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient();

    // Sends the request to the server at the address (without its prefix)
    // and returns the reply; nullopt when none came within the timeout or
    // the connection failed, which drops the connection.
    [[nodiscard]] std::optional<std::string> Request(const std::string& address, const std::string& request,
                                                     std::chrono::milliseconds timeout);

private:
    struct Connections;
    std::unique_ptr<Connections> connections_;
};

}  // namespace vantu::bench

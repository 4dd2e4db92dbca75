// The C++ face of the app client: a thin layer over the C interface in
// vantu/app.h, in this header only, so that no C++ type crosses into the app
// library and any C++ compiler can use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vantu/app.h>

namespace vantu::app {

struct AppClientOptions {
    // The endpoint name the app holds, e.g. "1234_weather": the number before
    // the first '_' is the app number under which the host keeps its values.
    std::string appName;
    // The host's endpoint, e.g. "Vantu_4242". When absent the one live host
    // endpoint is looked up, and looked up again after the host went away, so
    // requests keep working across a host restart. An empty name looks up
    // nothing, for a client that only listens for notifications.
    std::optional<std::string> hostEndpoint;
};

enum class ConnectError {
    kNone,
    // The IPC layer could not start under the app's name (taken, invalid, or
    // the endpoint directory unusable; or the process already has a client),
    // or a channel could not be opened.
    kIpcFailed,
    // No host endpoint was given and none, or more than one, is live.
    kNoHost,
};

// A reply or a notification, or why none came: bytes holds the exact bytes
// when result is VANTU_OK.
struct Received {
    vantu_result result = VANTU_TIMEOUT;
    std::string bytes;

    explicit operator bool() const noexcept { return result == VANTU_OK; }
    const std::string& operator*() const noexcept { return bytes; }
    const std::string* operator->() const noexcept { return &bytes; }
};

// An app's connection to the host (see vantu/app.h for what it does). A
// process holds one client at a time, since the IPC layer is one per process.
//
// Threading: any thread may construct and destroy it (not while another thread
// uses it). SendRequest, AwaitReply and Request are served one at a time, so
// threads may share a client and their requests queue. WaitForNotification
// may run on another thread alongside requests.
class AppClient {
public:
    // On failure returns null; *error says why and *kind which failure it was.
    [[nodiscard]] static std::unique_ptr<AppClient> Connect(const AppClientOptions& options, ConnectError* kind,
                                                            std::string* error) {
        char message[VANTU_APP_MESSAGE_CAPACITY] = {};
        vantu_app* app = nullptr;
        const vantu_result result =
            vantu_app_open(options.appName.c_str(), options.hostEndpoint ? options.hostEndpoint->c_str() : nullptr,
                           &app, message, sizeof(message));
        if (result != VANTU_OK) {
            *kind = result == VANTU_NO_HOST ? ConnectError::kNoHost : ConnectError::kIpcFailed;
            *error = message;
            return nullptr;
        }
        *kind = ConnectError::kNone;
        return std::unique_ptr<AppClient>(new AppClient(app));
    }

    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;
    ~AppClient() { vantu_app_close(m_app); }

    // Sends the URL's bytes (no NUL) to the host and returns the request
    // identifier, or nullopt when no live host took it.
    [[nodiscard]] std::optional<std::int32_t> SendRequest(std::string_view url) {
        std::int32_t id = 0;
        if (vantu_app_send(m_app, url.data(), url.size(), &id) != VANTU_OK) {
            return std::nullopt;
        }
        return id;
    }
    // Waits for the host's response to requestId; other packets that arrive
    // meanwhile are dropped. VANTU_HOST_GONE comes at once when the host
    // goes away during the wait.
    [[nodiscard]] Received AwaitReply(std::int32_t requestId, std::chrono::milliseconds timeout) {
        return Take([&](char** bytes, size_t* length) {
            return vantu_app_await(m_app, requestId, Milliseconds(timeout), bytes, length);
        });
    }
    // SendRequest and AwaitReply in one; VANTU_NOT_TAKEN when no host took it.
    [[nodiscard]] Received Request(std::string_view url, std::chrono::milliseconds timeout) {
        return Take([&](char** bytes, size_t* length) {
            return vantu_app_request(m_app, url.data(), url.size(), Milliseconds(timeout), bytes, length);
        });
    }
    // The next notification to this app's name.
    [[nodiscard]] Received WaitForNotification(std::chrono::milliseconds timeout) {
        return Take([&](char** bytes, size_t* length) {
            return vantu_app_notification(m_app, Milliseconds(timeout), bytes, length);
        });
    }

    // Notifications dropped so far for not coming from the app's host, and
    // the sender of the last of them.
    struct Dropped {
        std::uint64_t count = 0;
        std::string lastSender;
    };
    [[nodiscard]] Dropped DroppedNotifications() const {
        char sender[VANTU_APP_NAME_CAPACITY] = {};
        Dropped dropped;
        dropped.count = vantu_app_dropped_notifications(m_app, sender, sizeof(sender));
        dropped.lastSender = sender;
        return dropped;
    }

    // The host endpoint the next request goes to.
    [[nodiscard]] std::string HostEndpoint() const {
        char host[VANTU_APP_NAME_CAPACITY] = {};
        return vantu_app_host(m_app, host, sizeof(host)) == VANTU_OK ? host : "";
    }
    [[nodiscard]] const std::string& AppName() const noexcept { return m_name; }

private:
    explicit AppClient(vantu_app* app) : m_app(app), m_name(vantu_app_name(app)) {}

    static std::uint32_t Milliseconds(std::chrono::milliseconds timeout) noexcept {
        if (timeout.count() <= 0) {
            return 0;
        }
        return timeout.count() >= UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(timeout.count());
    }

    template <typename Call>
    static Received Take(const Call& call) {
        char* bytes = nullptr;
        size_t length = 0;
        Received received;
        received.result = call(&bytes, &length);
        if (received.result == VANTU_OK) {
            // Owned by the library's allocator until given back below.
            struct Release {
                char* bytes;
                ~Release() { vantu_app_free(bytes); }
            } release{bytes};
            received.bytes.assign(bytes, length);
        }
        return received;
    }

    vantu_app* const m_app;
    const std::string m_name;
};

}  // namespace vantu::app

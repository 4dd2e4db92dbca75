// The C functions of vantu/app.h over AppSession. Every entry point catches
// whatever the C++ inside throws, since no exception may reach a C caller.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "sim/app/app_session.h"
#include "sim/app/vantu/app.h"

struct vantu_app {
    std::unique_ptr<vantu::app::AppSession> session;
};

namespace {

// Copies the text, cut to fit with its NUL; nothing for a null buffer.
void CopyText(const std::string& text, char* buffer, size_t size) noexcept {
    if (buffer == nullptr || size == 0) {
        return;
    }
    const size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Hands the bytes to the caller in memory vantu_app_free gives back, with one
// uncounted NUL behind them.
vantu_result HandOver(const std::string& bytes, char** out, size_t* length) noexcept {
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) {
        return VANTU_NO_RESOURCES;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    *out = copy;
    *length = bytes.size();
    return VANTU_OK;
}

template <typename Body>
vantu_result Guarded(const Body& body) noexcept {
    try {
        return body();
    } catch (...) {
        // Only memory and the locks' system resources can fail in there.
        return VANTU_NO_RESOURCES;
    }
}

// Runs a wait that yields bytes, and passes them on on success.
template <typename Wait>
vantu_result Received(char** out, size_t* length, const Wait& wait) noexcept {
    if (out == nullptr || length == nullptr) {
        return VANTU_INVALID_ARGUMENT;
    }
    *out = nullptr;
    *length = 0;
    return Guarded([&] {
        std::string bytes;
        const vantu_result result = wait(&bytes);
        return result == VANTU_OK ? HandOver(bytes, out, length) : result;
    });
}

}  // namespace

extern "C" {

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_open(const char* name, const char* host, vantu_app** app,
                                                         char* message, size_t message_size) {
    if (app == nullptr || name == nullptr) {
        CopyText("the app's name and the place for the app must be given", message, message_size);
        return VANTU_INVALID_ARGUMENT;
    }
    *app = nullptr;
    try {
        std::optional<std::string> pinned;
        if (host != nullptr) {
            pinned = host;
        }
        vantu::app::AppSession::Opened opened = vantu::app::AppSession::Open(name, std::move(pinned));
        if (!opened.session) {
            CopyText(opened.message, message, message_size);
            return opened.result;
        }
        *app = new vantu_app{std::move(opened.session)};
        return VANTU_OK;
    } catch (...) {
        CopyText("memory ran out while opening the app", message, message_size);
        return VANTU_NO_RESOURCES;
    }
}

VANTU_APP_API void VANTU_APP_CALL vantu_app_close(vantu_app* app) { delete app; }

VANTU_APP_API const char* VANTU_APP_CALL vantu_app_name(const vantu_app* app) {
    return app == nullptr ? "" : app->session->name().c_str();
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_host(const vantu_app* app, char* buffer, size_t buffer_size) {
    if (app == nullptr || buffer == nullptr) {
        return VANTU_INVALID_ARGUMENT;
    }
    return Guarded([&] {
        const std::string host = app->session->HostEndpoint();
        if (host.size() >= buffer_size) {
            return VANTU_INVALID_ARGUMENT;
        }
        CopyText(host, buffer, buffer_size);
        return VANTU_OK;
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_send(vantu_app* app, const char* url, size_t url_length,
                                                         int32_t* request_id) {
    if (app == nullptr || (url == nullptr && url_length > 0) || request_id == nullptr) {
        return VANTU_INVALID_ARGUMENT;
    }
    *request_id = 0;
    return Guarded([&] { return app->session->Send(std::string_view(url, url_length), request_id); });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_await(vantu_app* app, int32_t request_id, uint32_t timeout_ms,
                                                          char** reply, size_t* reply_length) {
    if (app == nullptr) {
        return VANTU_INVALID_ARGUMENT;
    }
    return Received(reply, reply_length, [&](std::string* bytes) {
        return app->session->Await(request_id, std::chrono::milliseconds(timeout_ms), bytes);
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_request(vantu_app* app, const char* url, size_t url_length,
                                                            uint32_t timeout_ms, char** reply, size_t* reply_length) {
    if (app == nullptr || (url == nullptr && url_length > 0)) {
        return VANTU_INVALID_ARGUMENT;
    }
    return Received(reply, reply_length, [&](std::string* bytes) {
        return app->session->Request(std::string_view(url, url_length), std::chrono::milliseconds(timeout_ms), bytes);
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_notification(vantu_app* app, uint32_t timeout_ms, char** message,
                                                                 size_t* message_length) {
    if (app == nullptr) {
        return VANTU_INVALID_ARGUMENT;
    }
    return Received(message, message_length, [&](std::string* bytes) {
        return app->session->Notification(std::chrono::milliseconds(timeout_ms), bytes);
    });
}

VANTU_APP_API uint64_t VANTU_APP_CALL vantu_app_dropped_notifications(const vantu_app* app, char* buffer,
                                                                      size_t buffer_size) {
    if (app == nullptr) {
        CopyText("", buffer, buffer_size);
        return 0;
    }
    try {
        const vantu::app::AppSession::DroppedNotifications dropped = app->session->Dropped();
        CopyText(dropped.lastSender, buffer, buffer_size);
        return dropped.count;
    } catch (...) {
        // Only the lock's system resources can fail in there.
        CopyText("", buffer, buffer_size);
        return 0;
    }
}

VANTU_APP_API void VANTU_APP_CALL vantu_app_free(char* bytes) { std::free(bytes); }

VANTU_APP_API const char* VANTU_APP_CALL vantu_result_text(vantu_result result) {
    switch (result) {
        case VANTU_OK:
            return "done";
        case VANTU_TIMEOUT:
            return "nothing came within the timeout";
        case VANTU_NOT_TAKEN:
            return "the host did not take the request";
        case VANTU_HOST_GONE:
            return "the host went away";
        case VANTU_NO_HOST:
            return "no host was found";
        case VANTU_IPC_FAILED:
            return "the IPC layer could not start under the name";
        case VANTU_INVALID_ARGUMENT:
            return "an argument was missing or a buffer too small";
        case VANTU_NO_RESOURCES:
            return "memory or another system resource ran out";
        case VANTU_REFUSED_FULL:
            return "the host refused the connection: its channel is full, and no app holds more than its share";
        case VANTU_REFUSED_SHARE:
            return "the host refused the connection: this process holds as many connections to it as one process may";
    }
    return "unknown result";
}

}  // extern "C"

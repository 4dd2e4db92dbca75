// The C++ face of the app client: a thin layer over the C interface in
// vantu/app.h, in this header only, so that no C++ type crosses into the app
// library and any C++17 compiler can use it. Calls that can fail return an
// Expected: the value, or the Error with the library's result and message.
// Nothing here throws but std::bad_alloc.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <vantu/app.h>

namespace vantu::app {

// Why a call failed: the result, and the one line that names the cause and,
// where there is one, the fix.
struct Error {
    vantu_result result = VANTU_OK;
    std::string message;
};

// A value, or the Error that kept it from being made. Reading the value of a
// failed Expected, or the error of one that holds a value, is a fault of the
// caller's, as with std::optional.
template <typename Value>
class Expected {
public:
    Expected(Value value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : m_outcome(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool has_value() const noexcept { return m_outcome.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    [[nodiscard]] Value& value() & { return *std::get_if<0>(&m_outcome); }
    [[nodiscard]] const Value& value() const& { return *std::get_if<0>(&m_outcome); }
    [[nodiscard]] Value&& value() && { return std::move(*std::get_if<0>(&m_outcome)); }
    Value& operator*() & { return value(); }
    const Value& operator*() const& { return value(); }
    Value* operator->() { return &value(); }
    const Value* operator->() const { return &value(); }
    [[nodiscard]] const Error& error() const { return *std::get_if<1>(&m_outcome); }

private:
    std::variant<Value, Error> m_outcome;
};

// A call that gives nothing back on success.
template <>
class Expected<void> {
public:
    Expected() = default;
    Expected(Error error) : m_error(std::move(error)) {}

    [[nodiscard]] bool has_value() const noexcept { return !m_error; }
    explicit operator bool() const noexcept { return has_value(); }
    [[nodiscard]] const Error& error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

struct AppClientOptions {
    // The endpoint name the app holds, e.g. "1234_weather": the number before
    // the first '_' is the app number under which the host keeps its values.
    std::string appName;
    // The host's endpoint, e.g. "Vantu_4242". When absent, VANTU_HOST's, else
    // the one live host endpoint is looked up, and looked up again after the
    // host went away, so requests keep working across a host restart. An
    // empty name looks up nothing, for a client that only listens for
    // notifications.
    std::optional<std::string> hostEndpoint;
    // Whether a request that the plug-in is known not to answer fails at once
    // (VANTU_NO_ANSWER, with the reason), as vantu_app_set_checked.
    bool checked = true;
};

enum class ConnectError {
    kNone,
    // The IPC layer could not start under the app's name (taken, invalid, or
    // the endpoint directory unusable; or the process already has a client),
    // or a channel could not be opened.
    kIpcFailed,
    // No host endpoint was given and none, or more than one, is live; or the
    // host named is not live.
    kNoHost,
};

// A reply or a notification, or why none came: bytes holds the exact bytes
// when result is VANTU_OK, the library's message otherwise.
struct Received {
    vantu_result result = VANTU_TIMEOUT;
    std::string bytes;

    explicit operator bool() const noexcept { return result == VANTU_OK; }
    const std::string& operator*() const noexcept { return bytes; }
    const std::string* operator->() const noexcept { return &bytes; }
};

// The signed-in user, as getinfo tells it.
struct UserInfo {
    std::string key;
    std::string longnickname;
    std::string nickname;
    std::string uin;  // decimal digits, as Nickname and OpenChat take them
};

// What TakeReady took: a notification, or a request's reply.
struct ReadyItem {
    bool isNotification = false;
    std::int32_t requestId = 0;
    std::string bytes;
};

// An app's connection to the host (see vantu/app.h for what each call does).
// A process holds one client at a time, since the IPC layer is one per
// process.
//
// Threading: every member may be called from any thread at once, with any
// number of requests in flight; a call that waits holds up no other. The
// destructor closes the client: calls still waiting on other threads return
// VANTU_CLOSED, and it waits for them to leave.
class AppClient {
public:
    using Field = std::pair<std::string_view, std::string_view>;
    // A timeout that never runs out.
    static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    [[nodiscard]] static Expected<std::unique_ptr<AppClient>> Open(const AppClientOptions& options) {
        char message[VANTU_APP_MESSAGE_CAPACITY] = {};
        vantu_app* app = nullptr;
        const vantu_result result =
            vantu_app_open(options.appName.c_str(), options.hostEndpoint ? options.hostEndpoint->c_str() : nullptr,
                           &app, message, sizeof(message));
        if (result != VANTU_OK) {
            return Error{result, message};
        }
        std::unique_ptr<AppClient> client(new AppClient(app));
        if (!options.checked) {
            static_cast<void>(vantu_app_set_checked(app, 0));  // cannot fail on an open app
        }
        return Expected<std::unique_ptr<AppClient>>(std::move(client));
    }

    // Open, with the failure told as a kind and a sentence; null on failure.
    [[nodiscard]] static std::unique_ptr<AppClient> Connect(const AppClientOptions& options, ConnectError* kind,
                                                            std::string* error) {
        Expected<std::unique_ptr<AppClient>> opened = Open(options);
        if (!opened) {
            const vantu_result result = opened.error().result;
            *kind = result == VANTU_NO_HOST || result == VANTU_HOST_NOT_RUNNING ? ConnectError::kNoHost
                                                                                : ConnectError::kIpcFailed;
            *error = opened.error().message;
            return nullptr;
        }
        *kind = ConnectError::kNone;
        return std::move(*opened);
    }

    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;
    ~AppClient() { vantu_app_close(m_app); }

    // The typed calls (see vantu/app.h): each builds and checks its URL,
    // waits for the reply and reads it.
    [[nodiscard]] Expected<UserInfo> GetInfo(std::chrono::milliseconds timeout = kDefaultTimeout) {
        vantu_user_info info{};
        if (const vantu_result result = vantu_getinfo(m_app, Milliseconds(timeout), &info); result != VANTU_OK) {
            return LastError(result);
        }
        UserInfo user{info.key, info.longnickname, info.nickname, info.uin};
        vantu_user_info_free(&info);
        return user;
    }
    // uin: decimal digits, as UserInfo::uin holds them.
    [[nodiscard]] Expected<std::string> Nickname(std::string_view uin,
                                                 std::chrono::milliseconds timeout = kDefaultTimeout) {
        if (std::optional<Error> refused = HoldsNul(uin, "the user number")) {
            return *refused;
        }
        char* nickname = nullptr;
        const std::string digits(uin);
        const vantu_result result = vantu_getnickname(m_app, digits.c_str(), Milliseconds(timeout), &nickname);
        return Taken(result, nickname, nickname == nullptr ? 0 : std::char_traits<char>::length(nickname));
    }
    [[nodiscard]] Expected<std::string> Nickname(std::uint32_t uin,
                                                 std::chrono::milliseconds timeout = kDefaultTimeout) {
        return Nickname(std::to_string(uin), timeout);
    }
    // No reply ever comes; success means that the host took the request.
    [[nodiscard]] Expected<void> OpenChat(std::string_view uin) {
        if (std::optional<Error> refused = HoldsNul(uin, "the user number")) {
            return *refused;
        }
        return Done(vantu_open_chatwin(m_app, std::string(uin).c_str()));
    }
    [[nodiscard]] Expected<void> OpenChat(std::uint32_t uin) { return OpenChat(std::to_string(uin)); }
    // Stores each text as a JSON string, in one request; true when the host
    // stored them all.
    [[nodiscard]] Expected<bool> Set(const std::vector<Field>& fields,
                                     std::chrono::milliseconds timeout = kDefaultTimeout) {
        std::vector<std::string> texts;
        texts.reserve(2 * fields.size());
        for (const auto& [name, value] : fields) {
            std::optional<Error> refused = HoldsNul(name, "the field name");
            if (!refused) {
                refused = HoldsNul(value, "the value");
            }
            if (refused) {
                return *refused;
            }
            texts.emplace_back(name);
            texts.emplace_back(value);
        }
        std::vector<vantu_field> given;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            given.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
        }
        int stored = 0;
        if (const vantu_result result =
                vantu_setappconfig(m_app, given.data(), given.size(), Milliseconds(timeout), &stored);
            result != VANTU_OK) {
            return LastError(result);
        }
        return stored != 0;
    }
    [[nodiscard]] Expected<bool> Set(std::initializer_list<Field> fields,
                                     std::chrono::milliseconds timeout = kDefaultTimeout) {
        return Set(std::vector<Field>(fields), timeout);
    }
    // Each field's value (a JSON string's text, any other JSON value's text),
    // nullopt for one that holds nothing; all requests in flight at once.
    [[nodiscard]] Expected<std::vector<std::optional<std::string>>> Get(
        const std::vector<std::string_view>& names, std::chrono::milliseconds timeout = kDefaultTimeout) {
        std::vector<std::string> texts;
        for (const std::string_view name : names) {
            if (std::optional<Error> refused = HoldsNul(name, "the field name")) {
                return *refused;
            }
            texts.emplace_back(name);
        }
        std::vector<const char*> given;
        for (const std::string& text : texts) {
            given.push_back(text.c_str());
        }
        std::vector<char*> values(names.size(), nullptr);
        if (const vantu_result result =
                vantu_getappconfig(m_app, given.data(), given.size(), Milliseconds(timeout), values.data());
            result != VANTU_OK) {
            return LastError(result);
        }
        std::vector<std::optional<std::string>> read;
        for (char* value : values) {
            read.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
            vantu_app_free(value);
        }
        return read;
    }
    [[nodiscard]] Expected<std::optional<std::string>> Get(std::string_view name,
                                                           std::chrono::milliseconds timeout = kDefaultTimeout) {
        Expected<std::vector<std::optional<std::string>>> read = Get(std::vector<std::string_view>{name}, timeout);
        if (!read) {
            return read.error();
        }
        return std::move(read->front());
    }

    // Sends the URL's bytes (no NUL) to the host and returns the request
    // identifier, or nullopt when it was not sent.
    [[nodiscard]] std::optional<std::int32_t> SendRequest(std::string_view url) {
        std::int32_t id = 0;
        if (vantu_app_send(m_app, url.data(), url.size(), &id) != VANTU_OK) {
            return std::nullopt;
        }
        return id;
    }
    // The same, with why it was not sent.
    [[nodiscard]] Expected<std::int32_t> Send(std::string_view url) {
        std::int32_t id = 0;
        if (const vantu_result result = vantu_app_send(m_app, url.data(), url.size(), &id); result != VANTU_OK) {
            return LastError(result);
        }
        return id;
    }
    // Waits for the outcome of the request; VANTU_HOST_GONE comes at once
    // when the host goes away during the wait. A timeout leaves it pending.
    [[nodiscard]] Received AwaitReply(std::int32_t requestId, std::chrono::milliseconds timeout) {
        return Take([&](char** bytes, size_t* length) {
            return vantu_app_await(m_app, requestId, Milliseconds(timeout), bytes, length);
        });
    }
    // SendRequest and AwaitReply in one.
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
    // A waiting AwaitReply of the request returns VANTU_CANCELLED, and its
    // reply is dropped.
    [[nodiscard]] Expected<void> Cancel(std::int32_t requestId) { return Done(vantu_app_cancel(m_app, requestId)); }
    // Wakes every waiting call with VANTU_CLOSED; later calls get it too.
    void Shutdown() { vantu_app_shutdown(m_app); }
    // As vantu_app_set_checked.
    void SetChecked(bool checked) { static_cast<void>(vantu_app_set_checked(m_app, checked ? 1 : 0)); }

    // For an event loop: readable (POSIX) or signalled (Windows) while
    // TakeReady has something; the client's own, not to be closed.
    [[nodiscard]] std::intptr_t ReadyHandle() const { return vantu_app_ready_handle(m_app); }
    // One ready item, without waiting; VANTU_TIMEOUT when none is, or the
    // result that ended a request without a reply (the error's message names
    // the request).
    [[nodiscard]] Expected<ReadyItem> TakeReady() {
        ReadyItem item;
        char* bytes = nullptr;
        size_t length = 0;
        int isNotification = 0;
        const vantu_result result = vantu_app_take_ready(m_app, &item.requestId, &bytes, &length, &isNotification);
        if (result != VANTU_OK) {
            return LastError(result);
        }
        item.isNotification = isNotification != 0;
        item.bytes.assign(bytes, length);
        vantu_app_free(bytes);
        return item;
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
        if (timeout == kForever) {
            return VANTU_FOREVER;
        }
        if (timeout.count() <= 0) {
            return 0;
        }
        return timeout.count() >= VANTU_FOREVER ? VANTU_FOREVER - 1 : static_cast<std::uint32_t>(timeout.count());
    }

    static Error LastError(vantu_result result) { return Error{result, vantu_last_error()}; }

    static Expected<void> Done(vantu_result result) {
        if (result != VANTU_OK) {
            return LastError(result);
        }
        return {};
    }

    // A C string ends at its first NUL, and the plug-in reads a request only
    // up to it, so a text holding one is refused before it is cut short.
    static std::optional<Error> HoldsNul(std::string_view text, const char* what) {
        if (text.find('\0') == std::string_view::npos) {
            return std::nullopt;
        }
        return Error{VANTU_INVALID_ARGUMENT,
                     std::string(what) + " holds a NUL, and the plug-in reads a request only up to its first NUL"};
    }

    // The library's bytes as a string, given back to it; or the error.
    static Expected<std::string> Taken(vantu_result result, char* bytes, size_t length) {
        if (result != VANTU_OK) {
            return LastError(result);
        }
        std::string text(bytes, length);
        vantu_app_free(bytes);
        return text;
    }

    template <typename Call>
    static Received Take(const Call& call) {
        char* bytes = nullptr;
        size_t length = 0;
        Received received;
        received.result = call(&bytes, &length);
        if (received.result != VANTU_OK) {
            received.bytes = vantu_last_error();
            return received;
        }
        // Owned by the library's allocator until given back below.
        struct Release {
            char* bytes;
            ~Release() { vantu_app_free(bytes); }
        } release{bytes};
        received.bytes.assign(bytes, length);
        return received;
    }

    vantu_app* const m_app;
    const std::string m_name;
};

}  // namespace vantu::app

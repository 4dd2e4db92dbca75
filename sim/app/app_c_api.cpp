// The C functions of vantu/app.h over AppSession. Every entry point catches
// whatever the C++ inside throws, since no exception may reach a C caller,
// and leaves its thread's message for vantu_last_error.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "sim/app/app_session.h"
#include "sim/app/typed_calls.h"
#include "sim/app/vantu/app.h"
#include "sim/base/thread_annotations.h"

using vantu::app::AppSession;
using vantu::app::Deadline;
using vantu::app::Failure;
using vantu::app::Outcome;

// The session and the calls inside it, so that closing waits for them to
// leave before the session goes.
struct vantu_app {
    // Set once in vantu_app_open, before the caller gets the handle, and not replaced afterwards,
    // so calls read it without taking the mutex.
    std::unique_ptr<AppSession> session;
    vantu::base::Mutex mutex;
    // Raised and lowered by CallInside. vantu_app_close deletes the struct only after it has
    // waited for this to reach 0.
    int callsInside VANTU_GUARDED_BY(mutex) = 0;
    std::condition_variable lastCallLeft;
};

namespace {

// A fixed buffer, so that no thread's exit runs a destructor for it.
thread_local char t_lastError[VANTU_APP_MESSAGE_CAPACITY];

// Copies the text, cut to fit with its NUL; nothing for a null buffer.
void CopyText(std::string_view text, char* buffer, size_t size) noexcept {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // One byte is kept for the NUL: with size 4, "abc" is copied whole, while "abcd" is cut to
    // "abc".
    const size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Returns the result it was given, so that a caller can record the message and leave in one return
// statement. A message longer than the thread's buffer is cut.
vantu_result Fail(vantu_result result, std::string_view message) noexcept {
    CopyText(message, t_lastError, sizeof t_lastError);
    return result;
}

vantu_result Fail(const Failure& failure) noexcept { return Fail(failure.code, failure.message); }

// Missing("vantu_app_cancel", "the app") leaves the message "vantu_app_cancel: the app must be
// given". Callers name all the arguments they require, not the one that was absent.
vantu_result Missing(const char* function, const char* what) noexcept {
    return Fail(VANTU_INVALID_ARGUMENT, std::string(function) + ": " + what + " must be given");
}

// Counts the call as inside the app while it lives.
class CallInside {
public:
    explicit CallInside(vantu_app* app) : m_app(app) {
        vantu::base::MutexLock lock(m_app->mutex);
        ++m_app->callsInside;
    }
    CallInside(const CallInside&) = delete;
    CallInside& operator=(const CallInside&) = delete;
    ~CallInside() {
        vantu::base::MutexLock lock(m_app->mutex);
        // The notification goes out under the mutex. The closing thread needs the mutex to see the
        // zero and deletes the app after that, so it cannot destroy the condition variable while
        // it is still being notified.
        if (--m_app->callsInside == 0) {
            m_app->lastCallLeft.notify_all();
        }
    }

private:
    vantu_app* const m_app;
};

// Runs a call on the app, inside it, with the thread's message cleared
// first and every exception turned into a result.
template <typename Body>
vantu_result Guarded(vantu_app* app, const Body& body) noexcept {
    // Cleared before the body runs, so that after a successful call vantu_last_error gives an
    // empty text and not the message of an earlier failure.
    t_lastError[0] = '\0';
    try {
        // Without an app there is nothing to count the call in, but the body still runs: it
        // reports the missing argument itself, and vantu_app_open comes this way because its app
        // does not exist yet.
        if (app == nullptr) {
            return body();
        }
        // Lives inside the try block, so the count drops on a normal return and on a throw alike,
        // in the latter case before the handler runs. The handlers therefore must not touch the
        // app.
        CallInside inside(app);
        return body();
    } catch (const std::bad_alloc&) {
        return Fail(VANTU_NO_RESOURCES, "memory ran out inside the app library");
    } catch (const std::system_error& error) {
        return Fail(VANTU_NO_RESOURCES, std::string("the system refused the app library a resource: ") + error.what());
    } catch (...) {
        return Fail(VANTU_NO_RESOURCES, "a resource ran out inside the app library");
    }
}

Deadline DeadlineIn(uint32_t timeoutMs) {
    // An empty deadline stands for waiting without limit. Any other timeout counts from this
    // moment on the steady clock, which changes to the system time do not move; 0 gives a deadline
    // that is already due.
    if (timeoutMs == VANTU_FOREVER) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Memory vantu_app_free gives back, holding the bytes and one uncounted NUL.
char* Copied(std::string_view bytes) {
    // Uses malloc because vantu_app_free and vantu_user_info_free call free. The extra byte also
    // means that an empty text asks for 1 byte and not 0, so a null result can only mean failure.
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) {
        // Guarded turns this into VANTU_NO_RESOURCES. A function that makes several copies must
        // first free the ones it already has.
        throw std::bad_alloc();
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

// Hands the bytes to the caller, or the failure to the thread's message.
vantu_result HandOver(const Outcome<std::string>& outcome, char** out, size_t* length) {
    // On failure neither out parameter is written, so both keep the empty values that Clear gave
    // them. The copy is also made before the length is set, so an allocation that throws leaves
    // both empty too.
    if (!outcome) {
        return Fail(outcome.error());
    }
    *out = Copied(*outcome);
    *length = outcome->size();
    return VANTU_OK;
}

// Here an empty optional means success, the reverse of an Outcome, where the empty state is the
// failure.
vantu_result Reported(const std::optional<Failure>& failure) { return failure ? Fail(*failure) : VANTU_OK; }

// Sets each out parameter that was given to its empty value, so that a call
// that fails leaves none undefined.
template <typename... Out>
void Clear(Out*... out) noexcept {
    ((out != nullptr ? static_cast<void>(*out = Out{}) : static_cast<void>(0)), ...);
}

}  // namespace

extern "C" {

// The pointer is to the calling thread's own buffer. The next guarded call on that thread
// overwrites the text, so a caller that wants to keep it must copy it first.
VANTU_APP_API const char* VANTU_APP_CALL vantu_last_error(void) { return t_lastError; }

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_open(const char* name, const char* host, vantu_app** app,
                                                         char* message, size_t message_size) {
    const vantu_result result = Guarded(nullptr, [&] {
        if (app == nullptr || name == nullptr) {
            return Missing("vantu_app_open", "the app's name and the place for the app");
        }
        *app = nullptr;
        std::optional<std::string> named;
        // A null host leaves the optional unset, while an empty string is passed on as a host that
        // was named.
        if (host != nullptr) {
            named = host;
        }
        Outcome<std::unique_ptr<AppSession>> opened = AppSession::Open(name, std::move(named));
        if (!opened) {
            return Fail(opened.error());
        }
        // The unique_ptr owns the struct until release(), the last step before success. If making
        // the struct throws, the opened session is destroyed with its Outcome and the caller's
        // handle stays null.
        auto made = std::make_unique<vantu_app>();
        made->session = std::move(*opened);
        *app = made.release();
        return VANTU_OK;
    });
    // Stands after Guarded so that messages from its exception handlers are copied as well. On
    // success this writes an empty text, and a null message buffer is skipped.
    CopyText(t_lastError, message, message_size);
    return result;
}

VANTU_APP_API void VANTU_APP_CALL vantu_app_shutdown(vantu_app* app) {
    if (app != nullptr) {
        // The call has no result to return, so a failure shows only in the thread's message. The
        // handle stays valid afterwards and still has to go to vantu_app_close.
        static_cast<void>(Guarded(app, [&] {
            app->session->Shutdown();
            return VANTU_OK;
        }));
    }
}

VANTU_APP_API void VANTU_APP_CALL vantu_app_close(vantu_app* app) {
    if (app == nullptr) {
        return;
    }
    // Does not go through Guarded, which would count this call as inside the app; the wait below
    // would then wait for itself and not end.
    t_lastError[0] = '\0';
    try {
        // Must come before the wait: it makes the calls inside return. Without it, a call waiting
        // with VANTU_FOREVER could hold up the close without limit.
        app->session->Shutdown();
        vantu::base::MutexLock lock(app->mutex);
        // The predicate is tested before sleeping, so a close with no calls inside goes straight
        // on, and again after each wake-up, so a spurious one does not end the wait early.
        app->lastCallLeft.wait(lock.lock(), [&]() VANTU_REQUIRES(app->mutex) { return app->callsInside == 0; });
    } catch (...) {
        // Only the lock's system resources can fail in there; the calls
        // inside all return at once after the shutdown all the same.
    }
    // The lock's scope ended with the try block, so the mutex is not held when it is destroyed.
    // The caller must not use the handle again.
    delete app;
}

VANTU_APP_API const char* VANTU_APP_CALL vantu_app_name(const vantu_app* app) {
    return app == nullptr ? "" : app->session->name().c_str();
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_host(const vantu_app* app, char* buffer, size_t buffer_size) {
    // The const is cast away because counting the call changes the mutex and the counter.
    return Guarded(const_cast<vantu_app*>(app), [&] {
        if (app == nullptr || buffer == nullptr) {
            return Missing("vantu_app_host", "the app and the buffer");
        }
        const std::string host = app->session->HostEndpoint();
        // A name that does not fit is refused, not cut, and the buffer is left as it was. A name
        // of 9 bytes needs a buffer of 10, so a size of 9 is refused and the message gives both
        // numbers.
        if (host.size() >= buffer_size) {
            return Fail(VANTU_INVALID_ARGUMENT, "vantu_app_host: the buffer holds " + std::to_string(buffer_size) +
                                                    " bytes, and the host's name needs " +
                                                    std::to_string(host.size() + 1));
        }
        CopyText(host, buffer, buffer_size);
        return VANTU_OK;
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_set_checked(vantu_app* app, int checked) {
    return Guarded(app, [&] {
        if (app == nullptr) {
            return Missing("vantu_app_set_checked", "the app");
        }
        app->session->SetChecked(checked != 0);
        return VANTU_OK;
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_send(vantu_app* app, const char* url, size_t url_length,
                                                         int32_t* request_id) {
    return Guarded(app, [&] {
        // Comes before the argument check, so that a call rejected there also leaves a defined
        // value. Clear skips null pointers, which the check then reports.
        Clear(request_id);
        if (app == nullptr || (url == nullptr && url_length > 0) || request_id == nullptr) {
            return Missing("vantu_app_send", "the app, the URL and the place for the request identifier");
        }
        // The URL is taken by its length and needs no NUL behind it. A null pointer with length 0
        // passes the check and makes an empty view.
        const Outcome<std::int32_t> sent = app->session->Send(std::string_view(url, url_length));
        if (!sent) {
            return Fail(sent.error());
        }
        *request_id = *sent;
        return VANTU_OK;
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_await(vantu_app* app, int32_t request_id, uint32_t timeout_ms,
                                                          char** reply, size_t* reply_length) {
    return Guarded(app, [&] {
        Clear(reply, reply_length);
        if (app == nullptr || reply == nullptr || reply_length == nullptr) {
            return Missing("vantu_app_await", "the app and the places for the reply and its length");
        }
        // On success the reply belongs to the caller, who gives it back with vantu_app_free. Its
        // length leaves out the NUL that follows the bytes.
        return HandOver(app->session->Await(request_id, DeadlineIn(timeout_ms)), reply, reply_length);
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_request(vantu_app* app, const char* url, size_t url_length,
                                                            uint32_t timeout_ms, char** reply, size_t* reply_length) {
    return Guarded(app, [&] {
        Clear(reply, reply_length);
        if (app == nullptr || (url == nullptr && url_length > 0) || reply == nullptr || reply_length == nullptr) {
            return Missing("vantu_app_request", "the app, the URL and the places for the reply and its length");
        }
        return HandOver(app->session->Request(std::string_view(url, url_length), DeadlineIn(timeout_ms)), reply,
                        reply_length);
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_cancel(vantu_app* app, int32_t request_id) {
    return Guarded(app, [&] {
        if (app == nullptr) {
            return Missing("vantu_app_cancel", "the app");
        }
        return Reported(app->session->Cancel(request_id));
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_notification(vantu_app* app, uint32_t timeout_ms, char** message,
                                                                 size_t* message_length) {
    return Guarded(app, [&] {
        Clear(message, message_length);
        if (app == nullptr || message == nullptr || message_length == nullptr) {
            return Missing("vantu_app_notification", "the app and the places for the message and its length");
        }
        return HandOver(app->session->Notification(DeadlineIn(timeout_ms)), message, message_length);
    });
}

VANTU_APP_API intptr_t VANTU_APP_CALL vantu_app_ready_handle(vantu_app* app) {
    // Clears the message itself, since Guarded returns a vantu_result and this function returns a
    // handle. For a null app the result of Missing is dropped: -1 signals the failure and the
    // thread's message explains it.
    t_lastError[0] = '\0';
    if (app == nullptr) {
        Missing("vantu_app_ready_handle", "the app");
        return -1;
    }
    return app->session->ReadyHandle();
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_take_ready(vantu_app* app, int32_t* request_id, char** bytes,
                                                               size_t* length, int* is_notification) {
    return Guarded(app, [&] {
        Clear(request_id, bytes, length, is_notification);
        if (app == nullptr || request_id == nullptr || bytes == nullptr || length == nullptr ||
            is_notification == nullptr) {
            return Missing("vantu_app_take_ready",
                           "the app and the places for the request identifier, the bytes, their length and the kind");
        }
        Outcome<vantu::app::ReadyItem> taken = app->session->TakeReady();
        // Nothing was taken here, so the request identifier and the kind keep their cleared
        // values.
        if (!taken) {
            return Fail(taken.error());
        }
        *request_id = taken->requestId;
        *is_notification = taken->notification ? 1 : 0;
        // An item can itself report a failed request, and its bytes are then the message, not a
        // reply. The identifier and the kind are already set above, so the caller can tell which
        // request the failure belongs to.
        if (taken->result != VANTU_OK) {
            return Fail(taken->result, taken->bytes);
        }
        *bytes = Copied(taken->bytes);
        *length = taken->bytes.size();
        return VANTU_OK;
    });
}

VANTU_APP_API uint64_t VANTU_APP_CALL vantu_app_dropped_notifications(const vantu_app* app, char* buffer,
                                                                      size_t buffer_size) {
    // Kept outside the body, so that a null app or an exception gives 0.
    uint64_t count = 0;
    CopyText("", buffer, buffer_size);
    static_cast<void>(Guarded(const_cast<vantu_app*>(app), [&] {
        if (app != nullptr) {
            const AppSession::DroppedNotifications dropped = app->session->Dropped();
            // A sender name too long for the buffer is cut, unlike the host's name in
            // vantu_app_host. A null buffer is allowed for callers that want only the count.
            CopyText(dropped.lastSender, buffer, buffer_size);
            count = dropped.count;
        }
        return VANTU_OK;
    }));
    return count;
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_getinfo(vantu_app* app, uint32_t timeout_ms, vantu_user_info* info) {
    return Guarded(app, [&] {
        // Overwrites the pointers without freeing them, so a struct still holding texts from an
        // earlier call must go through vantu_user_info_free first.
        Clear(info);
        if (app == nullptr || info == nullptr) {
            return Missing("vantu_getinfo", "the app and the place for the user's details");
        }
        const Outcome<vantu::app::UserInfo> read = vantu::app::GetInfo(*app->session, DeadlineIn(timeout_ms));
        if (!read) {
            return Fail(read.error());
        }
        // Filled aside and handed over only when complete. It starts with null pointers, so the
        // cleanup can free it half made: if the third copy throws, key and longnickname are freed,
        // and nickname and uin are still null.
        vantu_user_info made{};
        try {
            made.key = Copied(read->key);
            made.longnickname = Copied(read->longnickname);
            made.nickname = Copied(read->nickname);
            made.uin = Copied(read->uin);
        } catch (...) {
            vantu_user_info_free(&made);
            throw;
        }
        *info = made;
        return VANTU_OK;
    });
}

VANTU_APP_API void VANTU_APP_CALL vantu_user_info_free(vantu_user_info* info) {
    if (info == nullptr) {
        return;
    }
    // Walks over the addresses of the members, so that setting each to null reaches the struct and
    // freeing it a second time does nothing. The struct itself stays the caller's.
    for (char** text : {&info->key, &info->longnickname, &info->nickname, &info->uin}) {
        std::free(*text);
        *text = nullptr;
    }
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_getnickname(vantu_app* app, const char* uin, uint32_t timeout_ms,
                                                            char** nickname) {
    return Guarded(app, [&] {
        Clear(nickname);
        if (app == nullptr || uin == nullptr || nickname == nullptr) {
            return Missing("vantu_getnickname", "the app, the user number and the place for the nickname");
        }
        // Needed only because HandOver writes a length. The caller gets none and reads the
        // nickname up to its NUL.
        size_t length = 0;
        return HandOver(vantu::app::GetNickname(*app->session, uin, DeadlineIn(timeout_ms)), nickname, &length);
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_open_chatwin(vantu_app* app, const char* uin) {
    return Guarded(app, [&] {
        if (app == nullptr || uin == nullptr) {
            return Missing("vantu_open_chatwin", "the app and the user number");
        }
        return Reported(vantu::app::OpenChatWindow(*app->session, uin));
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_setappconfig(vantu_app* app, const vantu_field* fields, size_t count,
                                                             uint32_t timeout_ms, int* stored) {
    return Guarded(app, [&] {
        Clear(stored);
        if (app == nullptr || (fields == nullptr && count > 0) || stored == nullptr) {
            return Missing("vantu_setappconfig", "the app, the fields and the place for whether they were stored");
        }
        std::vector<vantu::app::StoredField> given;
        for (size_t i = 0; i < count; ++i) {
            if (fields[i].name == nullptr || fields[i].value == nullptr) {
                // Returns before anything is sent, so one incomplete field means that none of the
                // fields is stored.
                return Missing("vantu_setappconfig", "every field's name and value");
            }
            given.emplace_back(fields[i].name, fields[i].value);
        }
        // Two answers come back: the result says whether the call went through, and stored says
        // whether the fields were written. VANTU_OK with stored at 0 is therefore possible.
        const Outcome<bool> written = vantu::app::SetAppConfig(*app->session, given, DeadlineIn(timeout_ms));
        if (!written) {
            return Fail(written.error());
        }
        *stored = *written ? 1 : 0;
        return VANTU_OK;
    });
}

VANTU_APP_API vantu_result VANTU_APP_CALL vantu_getappconfig(vantu_app* app, const char* const* names, size_t count,
                                                             uint32_t timeout_ms, char** values) {
    return Guarded(app, [&] {
        if (values != nullptr) {
            // Empties every slot before the first check that can fail, so the caller may free all
            // count values whatever the result. The cleanup below also relies on these nulls.
            std::fill(values, values + count, nullptr);
        }
        if (app == nullptr || ((names == nullptr || values == nullptr) && count > 0)) {
            return Missing("vantu_getappconfig", "the app, the names and the place for the values");
        }
        // Views of the caller's own strings, not copies, so the names must stay unchanged until
        // the call returns.
        std::vector<std::string_view> given;
        for (size_t i = 0; i < count; ++i) {
            if (names[i] == nullptr) {
                return Missing("vantu_getappconfig", "every field's name");
            }
            given.emplace_back(names[i]);
        }
        const Outcome<std::vector<std::optional<std::string>>> read =
            vantu::app::GetAppConfig(*app->session, given, DeadlineIn(timeout_ms));
        if (!read) {
            return Fail(read.error());
        }
        try {
            for (size_t i = 0; i < count; ++i) {
                // Relies on one entry for each name, in the order given. A null pointer tells the
                // caller that the field has no value, while an empty value arrives as an allocated
                // empty string.
                values[i] = (*read)[i] ? Copied(*(*read)[i]) : nullptr;
            }
        } catch (...) {
            // Goes over all the slots, since freeing null does nothing. With count 3 and the
            // second copy throwing, slot 0 is freed and slots 1 and 2 are still null from the
            // fill.
            for (size_t i = 0; i < count; ++i) {
                std::free(values[i]);
                values[i] = nullptr;
            }
            throw;
        }
        return VANTU_OK;
    });
}

// Callers must use this and not their own free, because a program and a library can have separate
// C heaps. Null is accepted.
VANTU_APP_API void VANTU_APP_CALL vantu_app_free(char* bytes) { std::free(bytes); }

// Gives fixed text for a code, valid for as long as the library is loaded and not to be freed;
// vantu_last_error has the details of a particular failure.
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
            return "an argument was missing, too small or not one the request can carry";
        case VANTU_NO_RESOURCES:
            return "memory or another system resource ran out";
        case VANTU_REFUSED_FULL:
            return "the host refused the connection: its channel is full, and no app holds more than its share";
        case VANTU_REFUSED_SHARE:
            return "the host refused the connection: this process holds as many connections to it as one process may";
        case VANTU_CLOSED:
            return "the app was shut down";
        case VANTU_CANCELLED:
            return "the request was cancelled";
        case VANTU_NO_ANSWER:
            return "the plug-in does not answer this request";
        case VANTU_TOO_LARGE:
            return "the request is larger than the host takes";
        case VANTU_HOST_NOT_RUNNING:
            return "the host is not running";
        case VANTU_NO_HOST_BOUND:
            return "the app was opened without a host";
        case VANTU_BAD_REPLY:
            return "the reply is not what the request gets";
    }
    // Reached by any value without a case above, since a C caller can pass any number. A new
    // result code needs its own case or it ends here.
    return "unknown result";
}

}  // extern "C"

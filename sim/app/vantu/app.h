/* The app client's C interface: an app opens a connection to the host under
 * its endpoint name, sends requests (as URLs, or through the typed calls that
 * build them) with as many in flight as it likes, takes their replies as they
 * come, and receives the notifications the host pushes to it. Nothing here is
 * C++: any language that calls C can use it, and no exception leaves the
 * library.
 *
 * Ownership: vantu_app_open gives the caller an app, which vantu_app_close
 * ends. Every reply, notification or text the library hands over is memory it
 * allocated for the caller, who gives it back with vantu_app_free (a
 * vantu_user_info with vantu_user_info_free). Strings passed in are only read
 * during the call.
 *
 * Threads: one app per process, since the IPC layer under it is one per
 * process. Every call may be made from any thread at any time between open
 * and close, by any number of threads at once: each request is matched to its
 * reply by its identifier, no lock is held while a call waits, and one
 * request that gets no reply holds up no other. Two threads of the library's
 * own receive what comes, so replies and notifications arrive while no app
 * thread waits. vantu_app_close may come from any thread, also while others
 * wait (they return VANTU_CLOSED); no call may start once it has returned.
 *
 * Errors: every call that fails leaves a one-line message for its thread in
 * vantu_last_error: the cause and, where there is one, the fix. */
#ifndef VANTU_APP_H
#define VANTU_APP_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(VANTUAPP_BUILDING)
#    define VANTU_APP_API __declspec(dllexport)
#  else
#    define VANTU_APP_API __declspec(dllimport)
#  endif
#  define VANTU_APP_CALL __cdecl
#else
#  define VANTU_APP_API __attribute__((visibility("default")))
#  define VANTU_APP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Room for any endpoint name with its NUL: names are 1 to 37 bytes of
 * A-Z a-z 0-9 _ . - */
#define VANTU_APP_NAME_CAPACITY 38

/* A timeout_ms that never runs out. */
#define VANTU_FOREVER 0xFFFFFFFFu

typedef struct vantu_app vantu_app;

/* What a call ended with. Every function that can fail returns one. */
typedef enum vantu_result {
    VANTU_OK = 0,
    /* Nothing came within the timeout. */
    VANTU_TIMEOUT = 1,
    /* The host is live but did not take the request: its backlog stayed
     * full, or it cut this app off for not reading. */
    VANTU_NOT_TAKEN = 2,
    /* The host the request went to went away while the app waited. */
    VANTU_HOST_GONE = 3,
    /* No host was named and none, or more than one, is live. */
    VANTU_NO_HOST = 4,
    /* The IPC layer could not start under the name (another live endpoint
     * holds it, it is not a valid name, the endpoint directory is unusable,
     * or this process already has an app), or the app's channels could not
     * be opened. */
    VANTU_IPC_FAILED = 5,
    /* A required pointer was null, a buffer too small, a text that a request
     * cannot carry, or a request identifier that is not pending. */
    VANTU_INVALID_ARGUMENT = 6,
    /* Memory or another system resource ran out inside the library. */
    VANTU_NO_RESOURCES = 7,
    /* The host refused the app's connection, and the request with it: every
     * place on its channel is taken, and no app holds more than its share. */
    VANTU_REFUSED_FULL = 8,
    /* The host refused the app's connection, and the request with it: this
     * process already holds as many connections to the host as one process
     * may. */
    VANTU_REFUSED_SHARE = 9,
    /* The app was shut down or closed while the call waited, or before it. */
    VANTU_CLOSED = 10,
    /* vantu_app_cancel ended the wait for this request. */
    VANTU_CANCELLED = 11,
    /* The plug-in is known not to answer this request; vantu_last_error says
     * why, as vantu-app explain does. */
    VANTU_NO_ANSWER = 12,
    /* The request is larger than the host takes (1 MiB). */
    VANTU_TOO_LARGE = 13,
    /* The host named, or the one the request went to, is not live. */
    VANTU_HOST_NOT_RUNNING = 14,
    /* The app was opened with host "" and can only listen. */
    VANTU_NO_HOST_BOUND = 15,
    /* A typed call's reply is not what its request gets. */
    VANTU_BAD_REPLY = 16
} vantu_result;

/* Room for any message of vantu_app_open whose paths fit in 3 KiB. */
#define VANTU_APP_MESSAGE_CAPACITY 4096

/* The one-line message of the last call on this thread that failed: the
 * cause and, where there is one, the fix; "" after a call that succeeded.
 * Never NULL; valid until this thread's next call into the library. */
VANTU_APP_API const char* VANTU_APP_CALL vantu_last_error(void);

/* Opens the app under its endpoint name, for example "1234_weather": the
 * number in front of the first '_' is the app number under which the host
 * keeps the app's configuration values.
 *
 * host: NULL takes the endpoint in the environment variable VANTU_HOST when
 * it is set and not empty, else finds the one live host endpoint (a
 * "Vantu_<pid>" name) and finds it again after that host went away, so
 * requests keep working across a host restart; "" names no host, for an app
 * that only listens for notifications; any other text is the host's
 * endpoint, used as given. A host named here or by VANTU_HOST that is not
 * live fails the open with VANTU_HOST_NOT_RUNNING.
 *
 * On VANTU_OK *app is the open app. On failure *app is NULL and, when message
 * is not NULL, message holds vantu_last_error's sentence, cut to message_size
 * bytes (see VANTU_APP_MESSAGE_CAPACITY). */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_open(const char* name, const char* host, vantu_app** app,
                                                         char* message, size_t message_size);

/* Shuts the app down (as vantu_app_shutdown), waits until every other call
 * on it has returned, then closes it and the process's IPC layer. NULL is
 * ignored. */
VANTU_APP_API void VANTU_APP_CALL vantu_app_close(vantu_app* app);

/* Wakes every call that waits on the app, at once, with VANTU_CLOSED, and
 * makes every later call but vantu_app_close return it. The app stays valid
 * until vantu_app_close. Any thread; NULL is ignored. */
VANTU_APP_API void VANTU_APP_CALL vantu_app_shutdown(vantu_app* app);

/* The endpoint name the app holds; valid until vantu_app_close. */
VANTU_APP_API const char* VANTU_APP_CALL vantu_app_name(const vantu_app* app);

/* Copies the endpoint name of the host the next request goes to, with its
 * NUL, into buffer (VANTU_APP_NAME_CAPACITY bytes are enough). An app opened
 * with host "" copies the empty text. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_host(const vantu_app* app, char* buffer, size_t buffer_size);

/* checked 1 (the default): a request that the plug-in is known not to answer
 * (as vantu-app explain tells it) fails at once with VANTU_NO_ANSWER and
 * explain's reason; one that it ignores outright is not even sent. checked 0:
 * every request is sent as it is and waited for, for tools that test a
 * host. Applies to the calls that start after it. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_set_checked(vantu_app* app, int checked);

/* Sends the URL's url_length bytes (no NUL is added) to the host and stores
 * the identifier of the request in *request_id. The request is then pending
 * until its outcome is taken (vantu_app_await, vantu_app_take_ready) or it is
 * cancelled; of more than 4096 pending, the oldest that no thread waits for
 * is forgotten. A failed send to a host that went away is tried once more at
 * the host that is live now, when the host was not named at open. Checked, a
 * request that the plug-in acts on but never answers (open_chatwin) is sent
 * and its outcome, VANTU_NO_ANSWER, is ready at once; one that it ignores is
 * not sent and the call returns VANTU_NO_ANSWER. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_send(vantu_app* app, const char* url, size_t url_length,
                                                         int32_t* request_id);

/* Waits up to timeout_ms milliseconds (VANTU_FOREVER: without end) for the
 * outcome of the pending request request_id. Only a response to that
 * identifier from the host the request went to counts. On VANTU_OK *reply
 * points to the reply's *reply_length bytes, exactly as the host sent them,
 * followed by one more NUL byte that is not counted, so a text reply can be
 * used as a C string; give it back with vantu_app_free. On failure *reply is
 * NULL and *reply_length 0. VANTU_TIMEOUT leaves the request pending;
 * VANTU_REFUSED_FULL or VANTU_REFUSED_SHARE comes as soon as the host refuses
 * the connection the request went on, and VANTU_HOST_GONE as soon as the
 * host's disconnect is seen. One thread at a time may wait for a request. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_await(vantu_app* app, int32_t request_id, uint32_t timeout_ms,
                                                          char** reply, size_t* reply_length);

/* vantu_app_send and vantu_app_await in one; the request is forgotten when
 * no reply came within the timeout. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_request(vantu_app* app, const char* url, size_t url_length,
                                                            uint32_t timeout_ms, char** reply, size_t* reply_length);

/* Ends a pending request: a thread waiting for it returns VANTU_CANCELLED,
 * and its reply, if one comes, is dropped. VANTU_INVALID_ARGUMENT for an
 * identifier that is not pending (its outcome already taken, for one). */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_cancel(vantu_app* app, int32_t request_id);

/* Waits up to timeout_ms milliseconds (VANTU_FOREVER: without end) for the
 * next notification the host sends to this app's name. Only the host the app
 * is bound to counts: the host named at open, or, opened with NULL or "", any
 * live host (an endpoint "Vantu_<pid>" held by that very process). A
 * notification from any other endpoint is dropped and counted (see
 * vantu_app_dropped_notifications). On VANTU_OK *message and *message_length
 * are as a reply's for vantu_app_await. Of notifications nobody has taken
 * yet the library keeps up to 2 MiB; the rest wait in the IPC layer, and a
 * host that has more for an app that takes none cuts the app off. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_notification(vantu_app* app, uint32_t timeout_ms, char** message,
                                                                 size_t* message_length);

/* For an event loop: a handle that is readable (POSIX: a file descriptor, for
 * poll, select or epoll) or signalled (Windows: an event HANDLE, for
 * WaitForMultipleObjects) while something is ready for vantu_app_take_ready:
 * a notification, or the outcome of a request that no thread waits for in
 * vantu_app_await. It stays so until all of it is taken, and becomes so for
 * good once the app is shut down. The handle is the app's: do not read from
 * it, reset it or close it. -1 for NULL. */
VANTU_APP_API intptr_t VANTU_APP_CALL vantu_app_ready_handle(vantu_app* app);

/* Takes one ready item without waiting. VANTU_OK with a notification
 * (*is_notification 1, *request_id 0) or a reply (*is_notification 0,
 * *request_id its request), *bytes and *length as a reply's for
 * vantu_app_await; or the result that ended request *request_id without a
 * reply (VANTU_HOST_GONE, VANTU_REFUSED_FULL, VANTU_REFUSED_SHARE,
 * VANTU_NO_ANSWER), with *bytes NULL; VANTU_TIMEOUT when nothing is ready;
 * VANTU_CLOSED once the app is shut down. The request taken is no longer
 * pending. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_take_ready(vantu_app* app, int32_t* request_id, char** bytes,
                                                               size_t* length, int* is_notification);

/* The number of notifications dropped since open because they did not come
 * from the app's host. When buffer is not NULL it gets the endpoint name of
 * the last one's sender, with its NUL ("" when none was dropped), cut to
 * buffer_size bytes (VANTU_APP_NAME_CAPACITY bytes are enough). 0 for a NULL
 * app. */
VANTU_APP_API uint64_t VANTU_APP_CALL vantu_app_dropped_notifications(const vantu_app* app, char* buffer,
                                                                      size_t buffer_size);

/* The typed calls: each builds its request URL, sends it, waits up to
 * timeout_ms milliseconds for the reply and reads it. A text that the URL
 * cannot carry (a '&' or NUL in a value; an '=', '&' or NUL in a field name;
 * an empty field name) is refused with VANTU_INVALID_ARGUMENT before
 * anything is sent; a reply that is not what the request gets gives
 * VANTU_BAD_REPLY. Stored values follow one convention in every binding: a
 * value is stored as its JSON text, so a text as a JSON string. */

/* The signed-in user, each member a NUL-terminated UTF-8 text. */
typedef struct vantu_user_info {
    char* key;
    char* longnickname;
    char* nickname;
    /* The user number in decimal digits, as vantu_getnickname takes it. */
    char* uin;
} vantu_user_info;

/* On VANTU_OK *info holds the four texts; give them back with
 * vantu_user_info_free. On failure every member is NULL. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_getinfo(vantu_app* app, uint32_t timeout_ms, vantu_user_info* info);

/* Gives back the texts of a vantu_user_info and sets them to NULL. NULL and
 * members already NULL are ignored. */
VANTU_APP_API void VANTU_APP_CALL vantu_user_info_free(vantu_user_info* info);

/* The nickname of the user whose number uin gives in decimal digits (as
 * vantu_user_info's uin), as text without the reply's trailing NUL; "" for a
 * user the host does not know. Give it back with vantu_app_free. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_getnickname(vantu_app* app, const char* uin, uint32_t timeout_ms,
                                                            char** nickname);

/* Asks the host to open its chat window with the user. No reply ever comes:
 * VANTU_OK means the host took the request. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_open_chatwin(vantu_app* app, const char* uin);

/* One value to store: the field's name and its value, both UTF-8 text. */
typedef struct vantu_field {
    const char* name;
    const char* value;
} vantu_field;

/* Stores each field's value, as a JSON string, in this app's configuration,
 * in one request. *stored is 1 when the host stored them all, 0 when it
 * refused any (the others are stored still). */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_setappconfig(vantu_app* app, const vantu_field* fields, size_t count,
                                                             uint32_t timeout_ms, int* stored);

/* Reads count fields of this app's configuration, one request each, all in
 * flight at once, within timeout_ms in all. On VANTU_OK values[i] is the
 * value of names[i]: the text of a JSON string, or the JSON text of any other
 * value as stored; NULL for a field that holds nothing. Give each back with
 * vantu_app_free. On failure every values[i] is NULL. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_getappconfig(vantu_app* app, const char* const* names, size_t count,
                                                             uint32_t timeout_ms, char** values);

/* Gives back a reply, notification or text. NULL is ignored. */
VANTU_APP_API void VANTU_APP_CALL vantu_app_free(char* bytes);

/* A short, fixed English text for a result; never NULL. */
VANTU_APP_API const char* VANTU_APP_CALL vantu_result_text(vantu_result result);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* VANTU_APP_H */

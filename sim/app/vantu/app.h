/* The app client's C interface: an app opens a connection to the host under
 * its endpoint name, sends request URLs and waits for their replies, and
 * receives the notifications the host pushes to it. Nothing here is C++: any
 * language that calls C can use it, and no exception leaves the library.
 *
 * Ownership: vantu_app_open gives the caller an app, which vantu_app_close
 * ends. Every reply or notification comes in memory the library allocated for
 * the caller, who gives it back with vantu_app_free. Strings passed in are
 * only read during the call.
 *
 * Threads: one app per process, since the IPC layer under it is one per
 * process. Any thread may open and close the app, but not while another
 * thread still uses it. Requests are served one at a time: vantu_app_send,
 * vantu_app_await and vantu_app_request take the app's request lock, so
 * threads may share an app and their requests queue. vantu_app_notification
 * takes another lock and may wait on one thread while others make requests.
 * vantu_app_name, vantu_app_host and vantu_result_text may be called from any
 * thread at any time while the app is open. */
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

typedef struct vantu_app vantu_app;

/* What a call ended with. Every function that can fail returns one. */
typedef enum vantu_result {
    VANTU_OK = 0,
    /* Nothing came within the timeout. Many requests get no reply at all. */
    VANTU_TIMEOUT = 1,
    /* The host did not take the request: it is not running or not
     * reachable, the payload is larger than 1 MiB, or the app has no host. */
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
    /* A required pointer was null, or a buffer too small. */
    VANTU_INVALID_ARGUMENT = 6,
    /* Memory or another system resource ran out inside the library. */
    VANTU_NO_RESOURCES = 7,
    /* The host refused the app's connection, and the request with it: every
     * place on its channel is taken, and no app holds more than its share. */
    VANTU_REFUSED_FULL = 8,
    /* The host refused the app's connection, and the request with it: this
     * process already holds as many connections to the host as one process
     * may. */
    VANTU_REFUSED_SHARE = 9
} vantu_result;

/* Room for any message of vantu_app_open whose paths fit in 3 KiB. */
#define VANTU_APP_MESSAGE_CAPACITY 4096

/* Opens the app under its endpoint name, for example "1234_weather": the
 * number in front of the first '_' is the app number under which the host
 * keeps the app's configuration values.
 *
 * host: NULL finds the one live host endpoint (a "Vantu_<pid>" name) and
 * finds it again after that host went away, so requests keep working across a
 * host restart; "" names no host, for an app that only listens for
 * notifications; any other text is the host's endpoint, used as given.
 *
 * On VANTU_OK *app is the open app. On failure *app is NULL and, when message
 * is not NULL, message holds one NUL-terminated sentence saying why, cut to
 * message_size bytes (see VANTU_APP_MESSAGE_CAPACITY). */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_open(const char* name, const char* host, vantu_app** app,
                                                         char* message, size_t message_size);

/* Closes the app and the process's IPC layer. NULL is ignored. */
VANTU_APP_API void VANTU_APP_CALL vantu_app_close(vantu_app* app);

/* The endpoint name the app holds; valid until vantu_app_close. */
VANTU_APP_API const char* VANTU_APP_CALL vantu_app_name(const vantu_app* app);

/* Copies the endpoint name of the host the next request goes to, with its
 * NUL, into buffer (VANTU_APP_NAME_CAPACITY bytes are enough). An app opened
 * with host "" copies the empty text. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_host(const vantu_app* app, char* buffer, size_t buffer_size);

/* Sends the URL's url_length bytes (no NUL is added) to the host and stores
 * the request identifier its reply will carry in *request_id. A failed send
 * to a host that went away is tried once more at the host that is live now,
 * when the host was not named at open. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_send(vantu_app* app, const char* url, size_t url_length,
                                                         int32_t* request_id);

/* Waits up to timeout_ms milliseconds for the reply to request_id. Only a
 * response to that identifier from the host the request went to counts;
 * anything else that arrives meanwhile (late replies to earlier requests,
 * responses from other endpoints) is dropped. On VANTU_OK *reply points to
 * the reply's *reply_length bytes, exactly as the host sent them, followed by
 * one more NUL byte that is not counted, so a text reply can be used as a C
 * string; give it back with vantu_app_free. On failure *reply is NULL and
 * *reply_length 0. VANTU_REFUSED_FULL or VANTU_REFUSED_SHARE comes as soon as
 * the host refuses the connection the request went on, and VANTU_HOST_GONE
 * as soon as the host's disconnect is
 * seen, without waiting out the timeout. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_await(vantu_app* app, int32_t request_id, uint32_t timeout_ms,
                                                          char** reply, size_t* reply_length);

/* vantu_app_send and vantu_app_await under one hold of the request lock, so
 * that another thread's wait cannot take this request's reply. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_request(vantu_app* app, const char* url, size_t url_length,
                                                            uint32_t timeout_ms, char** reply, size_t* reply_length);

/* Waits up to timeout_ms milliseconds for the next notification the host
 * sends to this app's name. Only the host the app is bound to counts: the
 * host named at open, or, opened with NULL or "", any live host (an endpoint
 * "Vantu_<pid>" held by that very process). A notification from any other
 * endpoint is dropped and counted (see vantu_app_dropped_notifications), and
 * the wait goes on. On VANTU_OK *message and *message_length are as a
 * reply's for vantu_app_await. */
VANTU_APP_API vantu_result VANTU_APP_CALL vantu_app_notification(vantu_app* app, uint32_t timeout_ms, char** message,
                                                                 size_t* message_length);

/* The number of notifications dropped since open because they did not come
 * from the app's host. When buffer is not NULL it gets the endpoint name of
 * the last one's sender, with its NUL ("" when none was dropped), cut to
 * buffer_size bytes (VANTU_APP_NAME_CAPACITY bytes are enough). 0 for a NULL
 * app. */
VANTU_APP_API uint64_t VANTU_APP_CALL vantu_app_dropped_notifications(const vantu_app* app, char* buffer,
                                                                      size_t buffer_size);

/* Gives back a reply or notification. NULL is ignored. */
VANTU_APP_API void VANTU_APP_CALL vantu_app_free(char* bytes);

/* A short, fixed English text for a result; never NULL. */
VANTU_APP_API const char* VANTU_APP_CALL vantu_result_text(vantu_result result);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* VANTU_APP_H */

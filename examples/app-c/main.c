/* A small weather app in C against the running host: it stores its
 * settings and reads two of them back at once, asks for two nicknames and
 * takes the replies on an event loop, where it also waits for a
 * notification, and shows the reason of a call that fails.
 *
 *   app-c [UNITS [SECONDS]]   UNITS defaults to "metric"; SECONDS, how long
 *                             to wait for a notification, to 5
 *
 * The host is the one live vantu-host, or the one VANTU_HOST names. Send the
 * notification with `notify 1234_cexample TEXT` on the host's input. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vantu/app.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

static int failed(const char* what, vantu_result result) {
    fprintf(stderr, "app-c: %s: %s (%s)\n", what, vantu_last_error(), vantu_result_text(result));
    return 1;
}

/* Waits up to ms milliseconds until the app has something ready. */
static int wait_until_ready(vantu_app* app, int ms) {
#if defined(_WIN32)
    return WaitForSingleObject((HANDLE)vantu_app_ready_handle(app), (DWORD)ms) == WAIT_OBJECT_0;
#else
    struct pollfd ready;
    ready.fd = (int)vantu_app_ready_handle(app);
    ready.events = POLLIN;
    ready.revents = 0;
    return poll(&ready, 1, ms) == 1;
#endif
}

static int store_and_read(vantu_app* app, const char* units) {
    const vantu_field fields[] = {{"units", units}, {"city", "Z\xC3\xBCrich \"Nord\""}};
    const char* names[] = {"units", "city"};
    char* values[2];
    int stored = 0;
    size_t i;
    vantu_result result = vantu_setappconfig(app, fields, 2, 5000, &stored);
    if (result != VANTU_OK) {
        return failed("storing the settings", result);
    }
    /* Both reads are in flight at once. */
    result = vantu_getappconfig(app, names, 2, 5000, values);
    if (result != VANTU_OK) {
        return failed("reading the settings", result);
    }
    for (i = 0; i < 2; ++i) {
        printf("%s: %s\n", names[i], values[i] != NULL ? values[i] : "(not stored)");
        vantu_app_free(values[i]);
    }
    return 0;
}

/* Sends two requests, then takes their replies and a notification as the
 * ready handle tells of them, as an event loop would. */
static int event_loop(vantu_app* app, int seconds) {
    const char* urls[] = {"app://vantu/example/getnickname.fun?uin=10001",
                          "app://vantu/example/getnickname.fun?uin=10002"};
    int32_t ids[2];
    int replies = 0;
    int notified = 0;
    int waited = 0;
    size_t i;
    for (i = 0; i < 2; ++i) {
        const vantu_result result = vantu_app_send(app, urls[i], strlen(urls[i]), &ids[i]);
        if (result != VANTU_OK) {
            return failed("sending a request", result);
        }
    }
    printf("waiting %d s for a notification to 1234_cexample\n", seconds);
    fflush(stdout);
    /* The replies come within moments; the notification whenever it is sent. */
    while ((replies < 2 && waited < 30000) || (!notified && waited < 1000 * seconds)) {
        if (!wait_until_ready(app, 100)) {
            waited += 100;
            continue;
        }
        for (;;) {
            int32_t id = 0;
            char* bytes = NULL;
            size_t length = 0;
            int is_notification = 0;
            const vantu_result result = vantu_app_take_ready(app, &id, &bytes, &length, &is_notification);
            if (result == VANTU_TIMEOUT) {
                break; /* all taken */
            }
            if (result != VANTU_OK) {
                return failed("taking what is ready", result);
            }
            if (is_notification) {
                printf("notification: %.*s\n", (int)length, bytes);
                notified = 1;
            } else {
                printf("reply to request %ld: %s\n", (long)id, bytes);
                ++replies;
            }
            vantu_app_free(bytes);
        }
    }
    if (!notified) {
        printf("no notification came\n");
    }
    return replies == 2 ? 0 : failed("waiting for the replies", VANTU_TIMEOUT);
}

int main(int argc, char** argv) {
    const char* units = argc > 1 ? argv[1] : "metric";
    const int seconds = argc > 2 ? atoi(argv[2]) : 5;
    char why[VANTU_APP_MESSAGE_CAPACITY];
    vantu_app* app = NULL;
    int status;
    const vantu_field unfit = {"units", "fast&loose"};
    int stored = 0;
    vantu_result result;

    if (vantu_app_open("1234_cexample", NULL, &app, why, sizeof why) != VANTU_OK) {
        fprintf(stderr, "app-c: %s\n", why);
        return 1;
    }
    status = store_and_read(app, units) || event_loop(app, seconds);

    /* A call that fails says why: here a value the URL cannot carry. */
    result = vantu_setappconfig(app, &unfit, 1, 5000, &stored);
    printf("refused as expected: %s\n", result == VANTU_INVALID_ARGUMENT ? vantu_last_error() : "no");
    vantu_app_close(app);
    return status;
}

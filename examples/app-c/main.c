/* Keeps one value in the host's configuration store for app 1234 and reads
 * it back.
 *
 *   app-c [VALUE]      VALUE defaults to "metric"; letters and digits only
 *
 * The host is the one live vantu-host. */
#include <stdio.h>
#include <string.h>

#include <vantu/app.h>

/* Sends the URL and prints its reply; 0 when a reply came. */
static int request(vantu_app* app, const char* url) {
    char* reply = NULL;
    size_t length = 0;
    const vantu_result result = vantu_app_request(app, url, strlen(url), 5000, &reply, &length);
    if (result != VANTU_OK) {
        fprintf(stderr, "app-c: %s: %s\n", url, vantu_result_text(result));
        return 1;
    }
    printf("%s\n", reply);
    vantu_app_free(reply);
    return 0;
}

int main(int argc, char** argv) {
    const char* value = argc > 1 ? argv[1] : "metric";
    char message[256];
    vantu_app* app = NULL;
    const vantu_result opened = vantu_app_open("1234_cexample", NULL, &app, message, sizeof message);
    if (opened != VANTU_OK) {
        fprintf(stderr, "app-c: %s\n", message);
        return 1;
    }

    char set[256];
    snprintf(set, sizeof set, "app://vantu/example/setappconfig.fun?units=%s", value);
    const int failed = request(app, set) || request(app, "app://vantu/example/getappconfig.fun?field=units");
    vantu_app_close(app);
    return failed;
}

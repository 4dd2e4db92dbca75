/* The headers an app in C includes, compiled as strict C99: <vantu/ipc.h>,
 * the IPC library's declarations with the packet layout the plug-in reads and
 * the packet helpers, as the install has it, and the app interface. The
 * checks that need no host run here. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <vantu/app.h>
#include <vantu/ipc.h>

/* C99 has no _Static_assert: an array of negative size fails the build. */
#define CHECK_AT_BUILD(name, condition) typedef char check_##name[(condition) ? 1 : -1]

/* The offsets are written out because the two sides of a packet must agree on them byte for byte:
   a member added or a packing changed stops the build here. The four bytes of payloadLength at 76
   end at 80, a multiple of 8, so the pointer follows without padding on 64-bit targets too. */
CHECK_AT_BUILD(sender_name_at_34, offsetof(SharePacket, senderName) == 34);
CHECK_AT_BUILD(request_id_at_72, offsetof(SharePacket, requestId) == 72);
CHECK_AT_BUILD(payload_length_at_76, offsetof(SharePacket, payloadLength) == 76);
CHECK_AT_BUILD(payload_at_80, offsetof(SharePacket, payload) == 80);
/* RecordNaming and the peer checks in main count on this size: 35 bytes of name and a closing NUL. */
CHECK_AT_BUILD(disconnect_record_is_36_bytes, sizeof(DisconnectInfo) == 36);
/* An array size at file scope must be an integer constant expression, so these names have to be
   enumerators or macros; a const int would not compile in C99. */
CHECK_AT_BUILD(channel_types, kRequestChannelType == 1 && kNotifyChannelType == 33);
CHECK_AT_BUILD(wait_results, kChannelEventPacket == 0 && kChannelEventDisconnect == 1);
/* Ties the interface's buffer size to the packet's name field, so that a buffer declared like host
   in main has room for what that field holds. */
CHECK_AT_BUILD(name_fits, VANTU_APP_NAME_CAPACITY == kSenderNameCapacity);
/* The results' numbers are the interface's: bindings write them down. */
CHECK_AT_BUILD(result_numbers, VANTU_REFUSED_SHARE == 9 && VANTU_CLOSED == 10 && VANTU_CANCELLED == 11 &&
                                   VANTU_NO_ANSWER == 12 && VANTU_TOO_LARGE == 13 && VANTU_HOST_NOT_RUNNING == 14 &&
                                   VANTU_NO_HOST_BOUND == 15 && VANTU_BAD_REPLY == 16);
CHECK_AT_BUILD(forever, VANTU_FOREVER == 0xFFFFFFFFu);

/* Counted rather than ending at the first failure, so that one run reports them all; main turns
   the count into the exit status. */
static int failures = 0;

/* The caller has evaluated the condition by now, so the text is all that tells which check failed.
   It returns either way, and the checks behind it still run. */
static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

/* Zeroing the record first leaves a NUL behind the name, because the copy stops one byte short of
   the array. A name of 10 bytes is copied whole; one of 38 keeps its first 35. */
static DisconnectInfo RecordNaming(const char* peer) {
    DisconnectInfo info;
    memset(&info, 0, sizeof(info));
    memcpy(info.bytes, peer, strlen(peer) < sizeof(info.bytes) - 1 ? strlen(peer) : sizeof(info.bytes) - 1);
    return info;
}

/* Needs no host because no call gets as far as opening an app: open lacks either the name or the
   place for the result, and the other calls get a NULL app. */
int main(void) {
    char message[256] = "unchanged";
    /* A marker that is compared and not used as an app: after the refused open it must still point
       at message, which shows that the call left the caller's pointer alone. */
    vantu_app* app = (vantu_app*)&message;
    char* bytes = message;
    size_t length = 7;
    int32_t id = 7;
    char host[VANTU_APP_NAME_CAPACITY];

    /* Missing arguments are refused before anything starts. */
    Expect(vantu_app_open(NULL, NULL, &app, message, sizeof(message)) == VANTU_INVALID_ARGUMENT, "open without name");
    /* The message has to be both non-empty and different from its first text, so a buffer that was
       cleared or left alone fails too. */
    Expect(app == (vantu_app*)&message && message[0] != '\0' && strcmp(message, "unchanged") != 0,
           "open without name explains itself");
    Expect(vantu_app_open("1_c", NULL, NULL, NULL, 0) == VANTU_INVALID_ARGUMENT, "open without a place for the app");
    /* The other arguments are filled in here and below, so that the missing app is what gets each
       call refused. */
    Expect(vantu_app_send(NULL, "u", 1, &id) == VANTU_INVALID_ARGUMENT, "send without app");
    Expect(vantu_app_request(NULL, "u", 1, 0, &bytes, &length) == VANTU_INVALID_ARGUMENT, "request without app");
    Expect(vantu_app_notification(NULL, 0, &bytes, &length) == VANTU_INVALID_ARGUMENT, "notification without app");
    Expect(vantu_app_host(NULL, host, sizeof(host)) == VANTU_INVALID_ARGUMENT, "host without app");
    /* Set to something else first, so that the empty string can only come from the call, which has
       to write the buffer even without an app. */
    host[0] = 'x';
    Expect(vantu_app_dropped_notifications(NULL, host, sizeof(host)) == 0 && host[0] == '\0',
           "no drops and no sender without app");
    {
        vantu_user_info info;
        vantu_field field = {"a", "1"};
        const char* name = "a";
        int stored = 0;
        int is_notification = 0;
        /* The struct has no initial value, so the NULL key must be written by the call even as it
           refuses. */
        Expect(vantu_getinfo(NULL, 0, &info) == VANTU_INVALID_ARGUMENT && info.key == NULL, "getinfo without app");
        Expect(vantu_getnickname(NULL, "1", 0, &bytes) == VANTU_INVALID_ARGUMENT, "nickname without app");
        Expect(vantu_open_chatwin(NULL, "1") == VANTU_INVALID_ARGUMENT, "open_chatwin without app");
        Expect(vantu_setappconfig(NULL, &field, 1, 0, &stored) == VANTU_INVALID_ARGUMENT, "set without app");
        Expect(vantu_getappconfig(NULL, &name, 1, 0, &bytes) == VANTU_INVALID_ARGUMENT, "get without app");
        Expect(vantu_app_cancel(NULL, 1) == VANTU_INVALID_ARGUMENT, "cancel without app");
        Expect(vantu_app_set_checked(NULL, 0) == VANTU_INVALID_ARGUMENT, "set_checked without app");
        Expect(vantu_app_take_ready(NULL, &id, &bytes, &length, &is_notification) == VANTU_INVALID_ARGUMENT,
               "take_ready without app");
        /* The handle has no room for a result code, so the reason is read from vantu_last_error.
           The next check expects this call's message: put no other interface call between them. */
        Expect(vantu_app_ready_handle(NULL) == -1, "no handle without app");
        /* Each failure leaves its reason for the thread; a success clears it. */
        Expect(strstr(vantu_last_error(), "vantu_app_ready_handle") != NULL, "the last failure's message");
        /* With no message buffer given, the thread's last error is the one place for the reason,
           and it must replace the message left by the call before. */
        Expect(vantu_app_open("1_c", NULL, NULL, NULL, 0) == VANTU_INVALID_ARGUMENT &&
                   strstr(vantu_last_error(), "vantu_app_open") != NULL,
               "open's message");
        /* Nothing is compared for these or for close and free below: the check is that NULL gets
           through without a crash. */
        vantu_user_info_free(NULL);
        vantu_app_shutdown(NULL);
    }
    vantu_app_close(NULL);
    vantu_app_free(NULL);

    /* Every result has its own text. */
    {
        /* Kept by hand, so a new result must be added here to have its text checked. */
        const vantu_result results[] = {VANTU_OK,         VANTU_TIMEOUT,          VANTU_NOT_TAKEN,
                                        VANTU_HOST_GONE,  VANTU_NO_HOST,          VANTU_IPC_FAILED,
                                        VANTU_INVALID_ARGUMENT, VANTU_NO_RESOURCES, VANTU_REFUSED_FULL,
                                        VANTU_REFUSED_SHARE, VANTU_CLOSED,      VANTU_CANCELLED,
                                        VANTU_NO_ANSWER,  VANTU_TOO_LARGE,      VANTU_HOST_NOT_RUNNING,
                                        VANTU_NO_HOST_BOUND, VANTU_BAD_REPLY};
        const size_t count = sizeof(results) / sizeof(results[0]);
        size_t i, j;
        for (i = 0; i < count; ++i) {
            Expect(vantu_result_text(results[i]) != NULL && vantu_result_text(results[i])[0] != '\0', "result text");
            /* Stopping below i compares each pair once, 136 pairs for the 17 results, and keeps a
               text from being compared with itself. */
            for (j = 0; j < i; ++j) {
                Expect(strcmp(vantu_result_text(results[i]), vantu_result_text(results[j])) != 0,
                       "distinct result texts");
            }
        }
    }

    /* A disconnect record names its peer, the first 35 bytes of a long one. */
    {
        DisconnectInfo info = RecordNaming("Vantu_4242");
        Expect(IPCDisconnectNames(&info, "Vantu_4242"), "record names its peer");
        /* The name is a prefix of the record, so comparing only the name's length would wrongly
           match. */
        Expect(!IPCDisconnectNames(&info, "Vantu_424"), "a shorter name is another");
        Expect(!IPCDisconnectNames(&info, "Vantu_42421"), "a longer name is another");
        Expect(!IPCDisconnectNames(NULL, "Vantu_4242") && !IPCDisconnectNames(&info, NULL), "null is nobody");
        info = RecordNaming("a123456789b123456789c123456789d1234567");
        /* The name has 38 bytes and the record ends after "d1234", so the lost "567" must not
           count against it. Names that differ only behind byte 35 give the same record. */
        Expect(IPCDisconnectNames(&info, "a123456789b123456789c123456789d1234567"), "a long name on its kept bytes");
        info = RecordNaming("");
        /* An all-zero record equals the empty name byte for byte, so this needs a rule of its own. */
        Expect(!IPCDisconnectNames(&info, ""), "an empty record names nobody");
    }
    return failures == 0 ? 0 : 1;
}

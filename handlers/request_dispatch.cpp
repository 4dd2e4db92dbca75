#include "handlers/request_dispatch.h"

#include <string_view>

#include "handlers/app_config_handlers.h"
#include "handlers/chat_window_handler.h"
#include "handlers/user_info_handlers.h"

namespace {

struct MethodHandler {
    std::string_view method;
    void (*handler)(const RequestRecord&);
};

// Each handler frames its own reply: getinfo and getnickname send the text's
// NUL, the configuration replies do not, open_chatwin sends nothing.
constexpr MethodHandler kMethodHandlers[] = {
    {"getinfo", &HandleGetInfo},
    {"getnickname", &HandleGetNickname},
    {"open_chatwin", &HandleOpenChatWin},
    {"setappconfig", &HandleSetAppConfig},
    {"getappconfig", &HandleGetAppConfig},
};

}  // namespace

void DispatchRequest(const RequestRecord& record) {
    for (const MethodHandler& entry : kMethodHandlers) {
        if (record.method == entry.method) {
            entry.handler(record);
            return;
        }
    }
}

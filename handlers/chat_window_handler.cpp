#include "handlers/chat_window_handler.h"

#include <cstdint>

#include "handlers/uin_parameter.h"
#include "host/services.h"

void HandleOpenChatWin(const RequestRecord& record) {
    std::uint32_t uin = 0;
    if (!ReadUinParameter(record, &uin)) {
        return;
    }
    Util::ChatSession::OpenContactChatSession(uin, nullptr);
}

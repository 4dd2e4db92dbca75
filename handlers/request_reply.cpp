#include "handlers/request_reply.h"

#include "handlers/request_session.h"

std::int32_t SendReply(const RequestRecord& record, const char* text, std::uint32_t length) {
    return record.session->SendResponse(record.packet->senderName, text, length, record.packet->requestId);
}

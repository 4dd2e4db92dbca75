#include "handlers/request_session.h"

#include <new>

#include "handlers/request_dispatch.h"
#include "request/request_parser.h"
#include "request/request_record.h"

void CRequestSession::OnRecvPacket(SharePacket* packet) {
    // The host's message loop sits above this call and cannot take an
    // exception; a request that runs out of memory is dropped unanswered.
    try {
        RequestRecord record;
        DispatchRequest(ParseRequest(record, packet, this));
    } catch (const std::bad_alloc&) {
    }
}
